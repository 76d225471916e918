// Floor control of a push-to-talk room: every transition of the floor state
// driven through the chat service's notifications, as the service and the
// room send them, and the exact floor messages the room sends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "iPad/UI/calls/PTT_Room.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/NotificationCenter.h"
#include "tests/iPad/UI/app/ShellFixture.h"

namespace {

// Drives a PTT_Room by posting notifications to the default centre and checks its state, its
// speaker and the delegate calls it makes. The fixture signs in as alice and joins the room to two
// recorders: recorder_ takes the delegate calls and sent_ the outgoing stanzas as text. deliver()
// turns a short text into the matching notification, which lets one table cover floor messages,
// connection changes and presence. Posts from the main thread take effect before post() returns,
// while those from another thread wait until the main loop is run.
constexpr char kMe[] = "alice";
constexpr char kRoom[] = "team";

// Records the delegate calls in order, with what the room held at the time.
struct Recorder : PTT_Room_Delegte {
  // Compared as a whole list, so a missing, extra or misplaced call fails a test just as a wrong
  // one does.
  std::vector<std::string> calls;
  void onParticipantJoin(PTT_Room&, const std::string& p) override { calls.push_back("join:" + p); }
  void onParticipantLeave(PTT_Room&, const std::string& p) override { calls.push_back("leave:" + p); }
  void onParticipantsChanged(PTT_Room&) override { calls.push_back("participants"); }
  void onIAmAdmin(PTT_Room&, bool justCreated) override {
    // Keeps the flag in the text: "new" for a room just created, "old" for one that already
    // existed.
    calls.push_back(justCreated ? "iamadmin:new" : "iamadmin:old");
  }
  // The name is read from the room during the call, which also checks that the room stores the new
  // chairman before telling its delegate. No chairman gives a bare "admin:".
  void onAdminChanged(PTT_Room& r) override { calls.push_back("admin:" + r.adminPTT()); }
  void onSpeakerChanged(PTT_Room&) override { calls.push_back("speaker"); }
  void onStatusChanged(PTT_Room&) override { calls.push_back("status"); }
  // The speaker must still be set while this runs, though it is empty once the message is handled.
  // "offline:bob" in the tables therefore pins the order: delegate first, then the speaker is
  // cleared.
  void onSpeakerOffline(PTT_Room& r) override { calls.push_back("offline:" + r.currentSpeaker()); }
};

XMPPElementPtr floorMessage(const std::string& from, const std::string& body, bool delayed = false) {
  auto m = XMPPElement::make("message");
  // An empty sender means no "from" attribute at all, the case of a service grant that does not
  // say who sent it.
  if (!from.empty()) m->setAttribute("from", from);
  // An address on the conference host gives a groupchat message, and the service's address or none
  // gives a chat message.
  m->setAttribute("type", from.find("conference") != std::string::npos ? "groupchat" : "chat");
  m->addTextChild("body", body);
  m->addChild("extension")->addTextChild("type", "ptt");
  // A delay element marks a copy replayed from the room's history. Without it the same body counts
  // as live.
  if (delayed) m->addChild("delay", "urn:xmpp:delay")->setAttribute("stamp", "2026-01-01T00:00:00Z");
  return m;
}

XMPPElementPtr presence(const std::string& from, const std::string& type) {
  auto p = XMPPElement::make("presence");
  p->setAttribute("from", from);
  // In XMPP a presence without a type means available, so an empty type is left out and not
  // written as an empty attribute.
  if (!type.empty()) p->setAttribute("type", type);
  return p;
}

// Service and Room build the same notification. The split labels the rows, and the sender's
// address is what tells the two apart.
enum class Kind { Service, Room, Connection, Presence };

struct Row {
  const char* name;
  // The states are written as numbers to keep rows short. Going by the row names, 0 is idle, 1
  // connecting, 3 requesting, 4 talking, 5 listening, 6 disconnected and 7 service offline.
  // Renumbering the status enum means rewriting this table.
  int from;            // starting state
  const char* speaker;  // starting speaker
  Kind kind;
  const char* text;    // body, connection text or "nick type"
  const char* sender;  // for room messages: the room address with nick; service: "" or an address
  int to;
  // The exact delegate calls in order. An empty list claims that the delegate hears nothing, even
  // where the state or the speaker changes.
  std::vector<std::string> calls;
  const char* speakerAfter;
};

class PushToTalkFloorTest : public shelltest::ShellTest {
 protected:
  // The engine has to be up before its configuration can take the identity, so the base runs
  // first. That identity is what makes "PUSH-alice" this user's own grant and "PUSH-bob"
  // another's. The sender is replaced by one that keeps the XML, so tests can compare the text.
  void SetUp() override {
    ShellTest::SetUp();
    NgnEngine::getInstance()->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, kMe);
    room_ = std::make_unique<PTT_Room>();
    room_->setDelegate(&recorder_);
    room_->setSender([this](const XMPPElementPtr& m) { sent_.push_back(m->XMLString()); });
    room_->setRoomId(kRoom);
  }
  // The room goes before the shell environment it was created in, the reverse of the set-up order.
  void TearDown() override {
    room_.reset();
    ShellTest::TearDown();
  }
  void post(const char* name, std::shared_ptr<platform::Object> object) {
    platform::NotificationCenter::defaultCenter().post(name, nullptr, std::move(object));
  }
  void deliver(Kind kind, const std::string& text, const std::string& sender) {
    switch (kind) {
      case Kind::Service:
        post(xmppnotif::kReceivePTTMessage, floorMessage(sender, text));
        break;
      case Kind::Room:
        post(xmppnotif::kReceivePTTMessage, floorMessage(sender, text));
        break;
      case Kind::Connection:
        post(xmppnotif::kGroupChatDisconnect, std::make_shared<XMPPTextObject>(text));
        break;
      case Kind::Presence: {
        auto space = text.find(' ');
        post(xmppnotif::kReceivePresence,
             presence(std::string(kRoom) + "@conference.sip/" + text.substr(0, space),
                      space == std::string::npos ? "" : text.substr(space + 1)));
        break;
      }
    }
  }

  // The recorders are declared before the room that refers to them, so they are destroyed after
  // it.
  Recorder recorder_;
  std::vector<std::string> sent_;
  std::unique_ptr<PTT_Room> room_;
};

TEST_F(PushToTalkFloorTest, EveryTransitionOfTheFloor) {
  const char* svc = "pushtt@ptt";
  const char* bob = "team@conference.sip/bob";
  // Some rows differ in what they report and not just in the state. A release of the current
  // speaker moves 4 or 5 to 0 and reports "status", but while requesting (3) it clears the speaker
  // and reports nothing. DISCARD also returns to 0 without a call. "connected" leads to 0 from 1
  // and 6 only: a floor that is requested or in use survives it, and 7 waits for the service's own
  // presence.
  const std::vector<Row> rows = {
      {"own grant from the room", 3, "", Kind::Room, "PUSH-alice", bob, 4, {"speaker"}, "alice"},
      {"own grant from any state", 6, "", Kind::Room, "PUSH-alice", bob, 4, {"speaker"}, "alice"},
      {"another's grant from the room", 0, "", Kind::Room, "PUSH-bob", bob, 5, {"speaker"}, "bob"},
      {"another's grant while talking", 4, "alice", Kind::Room, "PUSH-bob", bob, 5, {"speaker"}, "bob"},
      {"service grant", 3, "", Kind::Service, "PUSH-alice-team@conference.sip", svc, 4, {"speaker"}, "alice"},
      {"service grant without sender", 3, "", Kind::Service, "PUSH-bob-team@conference.sip", "", 5, {"speaker"}, "bob"},
      {"service grant for another room", 3, "", Kind::Service, "PUSH-alice-other@conference.sip", svc, 3, {}, ""},
      {"service grant for a room containing ours", 3, "", Kind::Service, "PUSH-alice-myteam@conference.sip", svc, 3,
       {}, ""},
      {"room message of a room containing ours", 0, "", Kind::Room, "PUSH-alice", "myteam@conference.sip/bob", 0,
       {}, ""},
      {"room release of the speaker while talking", 4, "alice", Kind::Room, "RELEASE-alice", bob, 0, {"status"}, ""},
      {"room release of the speaker while listening", 5, "bob", Kind::Room, "RELEASE-bob", bob, 0, {"status"}, ""},
      {"room release while requesting clears silently", 3, "bob", Kind::Room, "RELEASE-bob", bob, 3, {}, ""},
      {"room release of someone else", 5, "bob", Kind::Room, "RELEASE-carol", bob, 5, {}, "bob"},
      {"discard resets", 5, "bob", Kind::Room, "DISCARD", bob, 0, {}, ""},
      {"unknown command", 5, "bob", Kind::Room, "HELLO-bob", bob, 5, {}, "bob"},
      {"short push refused", 5, "bob", Kind::Room, "PUSH", bob, 5, {}, "bob"},
      {"short participants refused", 0, "", Kind::Service, "PARTICIPANTS-[a]", svc, 0, {}, ""},
      {"room grant naming nobody refused", 0, "", Kind::Room, "PUSH-", bob, 0, {}, ""},
      {"service grant naming nobody refused", 3, "", Kind::Service, "PUSH--team@conference.sip", svc, 3, {}, ""},
      {"connecting", 4, "alice", Kind::Connection, "CONNECTING", "", 1, {"status"}, ""},
      {"connected after connecting", 1, "", Kind::Connection, "connected", "", 0, {"status"}, ""},
      {"connected after disconnect", 6, "", Kind::Connection, "connected", "", 0, {"status"}, ""},
      {"connected while idle", 0, "", Kind::Connection, "connected", "", 0, {}, ""},
      {"connected while requesting", 3, "", Kind::Connection, "connected", "", 3, {}, ""},
      {"connected while talking", 4, "alice", Kind::Connection, "connected", "", 4, {}, "alice"},
      {"connected while listening", 5, "bob", Kind::Connection, "connected", "", 5, {}, "bob"},
      {"connected while the service is offline", 7, "", Kind::Connection, "connected", "", 7, {}, ""},
      {"disconnect", 5, "bob", Kind::Connection, "Disconnect", "", 6, {"status"}, ""},
      {"other connection text", 5, "bob", Kind::Connection, "whatever", "", 5, {}, "bob"},
      {"service leaves while talking", 4, "alice", Kind::Presence, "pushtt unavailable", "", 7, {"status"}, ""},
      {"service leaves while idle", 0, "", Kind::Presence, "pushtt unavailable", "", 7, {"status"}, ""},
      {"service back after leaving", 7, "", Kind::Presence, "pushtt", "", 0, {"status"}, ""},
      {"service available otherwise", 5, "bob", Kind::Presence, "pushtt", "", 5, {}, "bob"},
      {"speaker leaves", 5, "bob", Kind::Presence, "bob unavailable", "", 0, {"offline:bob", "status"}, ""},
      {"another member leaves", 5, "bob", Kind::Presence, "carol unavailable", "", 5, {}, "bob"},
  };
  // One room serves all rows, so each row first sets its own state and speaker and drops the calls
  // of the row before. EXPECT lets the remaining rows run after a failure.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    room_->setPtt_status(row.from);
    room_->setCurrentSpeaker(row.speaker);
    recorder_.calls.clear();
    deliver(row.kind, row.text, row.sender);
    EXPECT_EQ(room_->ptt_status(), row.to);
    EXPECT_EQ(recorder_.calls, row.calls);
    EXPECT_EQ(room_->currentSpeaker(), row.speakerAfter);
  }
}

// The steps build on one another: each message meets the members and chairman left by the one
// before, so their order matters.
TEST_F(PushToTalkFloorTest, MembersAndChairman) {
  post(xmppnotif::kReceivePTTMessage, floorMessage("pushtt@ptt", "CHAIRMAN-team@conference.sip"));
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"iamadmin:new", "admin:alice"}));
  EXPECT_TRUE(room_->isChairman());

  recorder_.calls.clear();
  post(xmppnotif::kReceivePTTMessage, floorMessage("pushtt@ptt", "PARTICIPANTS-[a;b;;c]-team@conference.sip"));
  EXPECT_EQ(room_->participants(), (std::vector<std::string>{"a", "b", "c"}));
  // This list has no field after the room, so it names no chairman and the one set above is
  // cleared.
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"participants", "admin:"}));

  recorder_.calls.clear();
  post(xmppnotif::kReceivePTTMessage, floorMessage("pushtt@ptt", "PARTICIPANTS-[a;b]-team@conference.sip-a"));
  EXPECT_EQ(room_->adminPTT(), "a");
  post(xmppnotif::kReceivePTTMessage, floorMessage("pushtt@ptt", "CHAIRMAN-team@conference.sip"));
  // The calls were not cleared between the two posts, so the list holds both. The second CHAIRMAN
  // finds a room that is no longer new and reports "iamadmin:old".
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"participants", "admin:a", "iamadmin:old", "admin:alice"}));

  // Another room's list changes nothing.
  recorder_.calls.clear();
  post(xmppnotif::kReceivePTTMessage, floorMessage("pushtt@ptt", "PARTICIPANTS-[x;y]-other@conference.sip"));
  post(xmppnotif::kReceivePTTMessage, floorMessage("pushtt@ptt", "CHAIRMAN-other@conference.sip"));
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(room_->participants(), (std::vector<std::string>{"a", "b"}));

  // The body carries the list as it stands after the change, including the member who joined. The
  // trailing semicolon leaves an empty id, which is dropped.
  post(xmppnotif::kReceivePTTMessage, floorMessage("team@conference.sip/bob", "JOIN-carol-a;b;carol;"));
  EXPECT_EQ(room_->participants(), (std::vector<std::string>{"a", "b", "carol"}));
  post(xmppnotif::kReceivePTTMessage, floorMessage("team@conference.sip/bob", "LEAVE-b-a;carol"));
  EXPECT_EQ(room_->participants(), (std::vector<std::string>{"a", "carol"}));
  // A join or leave naming nobody is refused whole.
  post(xmppnotif::kReceivePTTMessage, floorMessage("team@conference.sip/bob", "JOIN--x;y"));
  post(xmppnotif::kReceivePTTMessage, floorMessage("team@conference.sip/bob", "LEAVE--x"));
  EXPECT_EQ(room_->participants(), (std::vector<std::string>{"a", "carol"}));
  // Four messages but two calls: the refused join and leave add nothing, and an accepted one does
  // not also report "participants".
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"join:carol", "leave:b"}));

  // This user leaving empties the list silently.
  recorder_.calls.clear();
  // The ids in the body are not taken over when the leaving member is this user.
  post(xmppnotif::kReceivePTTMessage, floorMessage("team@conference.sip/bob", "LEAVE-alice-a;carol"));
  EXPECT_TRUE(room_->participants().empty());
  EXPECT_TRUE(recorder_.calls.empty());
  // The count does not fall below one, even with an empty list.
  EXPECT_EQ(room_->getParticipantsCount(), 1);

  // A lost connection forfeits the chair; getting it back does not restore it.
  post(xmppnotif::kGroupChatDisconnect, std::make_shared<XMPPTextObject>("Disconnect"));
  EXPECT_FALSE(room_->isChairman());
  post(xmppnotif::kGroupChatDisconnect, std::make_shared<XMPPTextObject>("connected"));
  EXPECT_FALSE(room_->isChairman());
}

TEST_F(PushToTalkFloorTest, IgnoredMessages) {
  // Requesting is the state in which a grant matters most: had the replayed one been accepted, the
  // room would now be talking and "speaker" would be recorded.
  room_->setPtt_status(PTTStatusRequesting);
  // A replayed grant from the room's history.
  post(xmppnotif::kReceivePTTMessage, floorMessage("team@conference.sip/bob", "PUSH-alice", /*delayed=*/true));
  // No room set.
  PTT_Room bare;
  Recorder other;
  bare.setDelegate(&other);
  // Both rooms hear this post. Its empty room field would equal the empty id of the bare room, so
  // that room must refuse the message for having no id. The other room refuses it because the
  // field is not "team".
  post(xmppnotif::kReceivePTTMessage, floorMessage("pushtt@ptt", "PUSH-alice-"));
  EXPECT_TRUE(other.calls.empty());
  EXPECT_EQ(bare.ptt_status(), PTTStatusIdle);
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(room_->ptt_status(), PTTStatusRequesting);
}

TEST_F(PushToTalkFloorTest, RoomIdAndCount) {
  EXPECT_EQ(room_->getParticipantsCount(), 1);
  room_->setParticipants({"a", "b"});
  EXPECT_EQ(room_->getParticipantsCount(), 2);
  room_->setPtt_status(PTTStatusListening);
  room_->setIsChairman(true);
  room_->setRoomId(kRoom);  // the same room keeps its floor
  EXPECT_EQ(room_->ptt_status(), PTTStatusListening);
  EXPECT_TRUE(room_->isChairman());
  EXPECT_EQ(room_->getParticipantsCount(), 2);
  // A different id starts afresh: idle, no chair, marked as just created and with no members,
  // which counts as 1. The delegate is not told, so the caller has to refresh whatever it shows.
  room_->setRoomId("other");
  EXPECT_EQ(room_->ptt_status(), PTTStatusIdle);
  EXPECT_FALSE(room_->isChairman());
  EXPECT_TRUE(room_->isJustCreated());
  EXPECT_EQ(room_->getParticipantsCount(), 1);
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(PushToTalkFloorTest, OutgoingFloorMessagesAreExact) {
  room_->requestSpeak();
  EXPECT_EQ(room_->ptt_status(), PTTStatusRequesting);
  room_->releaseSpeak();
  EXPECT_EQ(room_->ptt_status(), PTTStatusRequesting);  // freed only by the room's RELEASE
  // The chair changes two things in the next request: the command word becomes PUSHCHAIRMAN and
  // the chairman element says YES.
  room_->setIsChairman(true);
  room_->requestSpeak();
  const std::string tail = "<extension><type>ptt</type></extension>";
  // Compared as serialised text, so the order of attributes and child elements counts too. The
  // commands carry the room's address but no member name.
  EXPECT_EQ(sent_, (std::vector<std::string>{
                       "<message type=\"chat\" to=\"pushtt@ptt\"><body>PUSH-team@conference.sip</body>" + tail +
                           "<chairman>NO</chairman></message>",
                       "<message type=\"chat\" to=\"pushtt@ptt\"><body>RELEASE-team@conference.sip</body>" + tail +
                           "<chairman>NO</chairman></message>",
                       "<message type=\"chat\" to=\"pushtt@ptt\"><body>PUSHCHAIRMAN-team@conference.sip</body>" +
                           tail + "<chairman>YES</chairman></message>"}));
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(PushToTalkFloorTest, BackgroundPresenceReachesTheMainThreadInOrder) {
  room_->setPtt_status(PTTStatusListening);
  room_->setCurrentSpeaker("bob");
  // All three posts are made before join() returns, so the empty list checked next shows that the
  // room held its work back, not that the thread was late.
  std::thread chat([this] {
    deliver(Kind::Presence, "bob unavailable", "");
    deliver(Kind::Presence, "pushtt unavailable", "");
    deliver(Kind::Presence, "pushtt", "");
  });
  chat.join();
  EXPECT_TRUE(recorder_.calls.empty());  // nothing yet off the main thread
  ui_.settle();
  // Bob's leaving gives "offline:bob" and "status" (5 to 0), the service's leaving gives "status"
  // (0 to 7), and its return gives "status" (7 to 0). Handled in another order, with the return
  // before the leaving, the room would end at 7.
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"offline:bob", "status", "status", "status"}));
  EXPECT_EQ(room_->ptt_status(), PTTStatusIdle);
}

}  // namespace
