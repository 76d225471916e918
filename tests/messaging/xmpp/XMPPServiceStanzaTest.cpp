// The chat service's stanzas and its sorting of incoming ones, without a
// server: the stream's send observer shows what would go out, and stanzas are
// injected as if the server had sent them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "messaging/xmpp/XMPPRoster.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/UserDefaults.h"
#include "tests/messaging/xmpp/XMPPTestSupport.h"
#include "tests/support/PlatformTestEnv.h"

using platform::test::PlatformTest;
using xmpptest::parse;

namespace {

class XMPPServiceStanzaTest : public PlatformTest {
 protected:
  void SetUp() override {
    env.echoLog(false);
    service = XMPPService::create();
    service->setMyJID("0911");
    recorder = std::make_unique<xmpptest::Recorder>(service.get());
    sent = std::make_unique<xmpptest::SentStanzas>(service->xmppStream());
  }
  void TearDown() override {
    platform::dispatch::drainGlobal();
    recorder.reset();
    service.reset();
  }
  void inject(const std::string& xml) {
    service->xmppStream()->injectIncoming(parse(xml));
    env.runUntilIdle();
  }

  std::shared_ptr<XMPPService> service;
  std::unique_ptr<xmpptest::Recorder> recorder;
  std::unique_ptr<xmpptest::SentStanzas> sent;
};

}  // namespace

TEST_F(XMPPServiceStanzaTest, WithoutSignInDataConnectRefusesSilentlyAndTheCheckKeepsTrying) {
  service->setMyJID("");
  EXPECT_FALSE(service->connect());
  env.advance(platform::seconds(13));
  EXPECT_TRUE(recorder->all().empty());
  EXPECT_FALSE(service->connecting());
  EXPECT_EQ(XMPPService::reconnectTimerCount(), 1);
  // Rebuilding the stream adds no timer.
  service->teardownStream();
  service->setupStream();
  service->setPort(5999);
  service->connect();
  EXPECT_EQ(XMPPService::reconnectTimerCount(), 1);
}

TEST_F(XMPPServiceStanzaTest, PushTokenMessagesCarryABlankTokenWhenThereIsNone) {
  service->registerToken();
  service->setDeviceToken("ab12");
  service->setDeviceType("ipad");
  service->setAppID("com.vantrelmore.itulvex.pro");
  service->unRegisterToken();
  EXPECT_EQ(sent->xml(),
            (std::vector<std::string>{
                "<message type=\"chat\" to=\"service.sip\"><body/><register><app-id/><token> </token><type/>"
                "</register></message>",
                "<message type=\"chat\" to=\"service.sip\"><body/><unregister><app-id>com.vantrelmore.itulvex.pro"
                "</app-id><token>ab12</token><type>ipad</type></unregister></message>"}));
}

TEST_F(XMPPServiceStanzaTest, ReceiptsFriendRequestsAndScheduleRequests) {
  service->sendResponseMessage("m1", "0911", "delivered");  // to ourselves: nothing
  service->sendResponseMessage("m1", "0922", "delivered");
  service->sendResponseMessage("m2", "0922@sip", "displayed");
  service->sendAddContactSMS("0911@sip", "0922@sip", "f1", "1");
  service->getScheduleList();
  service->deleteScheduleSms("sched4");
  service->sendPTPTextMessage("hi", "0922@sip", "t1");
  auto floor = XMPPElement::make("message");
  floor->setAttribute("to", "old");
  service->sendPTPMessage(floor, "r@conference.sip", "");
  EXPECT_EQ(sent->xml(),
            (std::vector<std::string>{
                "<message id=\"m1\" to=\"0922@sip\"><x xmlns=\"jabber:x:event\"><id>m1</id><delivered/></x></message>",
                "<message id=\"m2\" to=\"0922@sip\"><x xmlns=\"jabber:x:event\"><id>m2</id><displayed/></x></message>",
                "<message type=\"chat\" to=\"0922@sip\" from=\"0911@sip\" id=\"f1\">"
                "<x xmlns=\"jabber:x:tulvex:command\"><add_contact>1</add_contact></x></message>",
                "<message to=\"service.sip\" type=\"chat\"><body/><x xmlns=\"jabber:x:schedule_event\">"
                "<action>get</action></x></message>",
                "<message to=\"service.sip\" type=\"chat\" id=\"sched4\"><body/>"
                "<x xmlns=\"jabber:x:schedule_event\"><action>delete</action><ids>sched4</ids></x></message>",
                "<message type=\"chat\" to=\"0922@sip\" id=\"t1\"><body>hi</body>"
                "<x xmlns=\"jabber:x:event\"><offline/><delivered/></x></message>",
                "<message to=\"r@conference.sip\"/>"}));
}

TEST_F(XMPPServiceStanzaTest, KickAndBanSendTheSameOutcastStanza) {
  auto room = std::make_shared<XMPPRoom>(*XMPPJID::parse("r@conference.sip"));
  service->kickUser(room, "0922");
  service->banUser(room, "0922");
  auto all = sent->all();
  ASSERT_EQ(all.size(), 2u);
  all[0]->removeAttribute("id");
  all[1]->removeAttribute("id");
  EXPECT_EQ(all[0]->XMLString(), all[1]->XMLString());
  EXPECT_EQ(all[0]->XMLString(),
            "<iq type=\"set\" to=\"r@conference.sip\"><query xmlns=\"http://jabber.org/protocol/muc#admin\">"
            "<item affiliation=\"outcast\" jid=\"0922@sip\"><reason/></item></query></iq>");
  EXPECT_FALSE(service->sendRoomTextMessage("x", "r@conference.sip", "m1"));  // not joined
}

TEST_F(XMPPServiceStanzaTest, SortsIncomingMessages) {
  struct Case {
    const char* xml;
    std::vector<std::string> posted;
  } cases[] = {
      {"<message type='groupchat' from='r@conference.sip'><subject>S</subject><body>b</body></message>",
       {"GROUP_MESSAGE_IMCOMMING"}},
      {"<message from='service.sip'><body>{\"list\":[]}</body><x xmlns='jabber:x:schedule_event'/></message>",
       {"XMPP_RECEIVE_SCHEDULE_LIST", "GROUP_MESSAGE_IMCOMMING"}},
      {"<message from='service.sip'><body>{\"code\":1,\"id\":\"x\"}</body><x xmlns='jabber:x:schedule_event'/>"
       "</message>",
       {"XMPP_RECEIVE_SCHEDULE_LIST", "GROUP_MESSAGE_IMCOMMING"}},
      {"<message from='service.sip'><body>not json</body><x xmlns='jabber:x:schedule_event'/></message>",
       {"GROUP_MESSAGE_IMCOMMING"}},
      {"<message type='chat' from='0922@sip/p'><x xmlns='jabber:x:tulvex:command'><add_contact>-1</add_contact>"
       "</x></message>",
       {"GROUP_MESSAGE_IMCOMMING"}},
      {"<message from='r@conference.sip/pushtt'><body>INVITE</body><extension><type>ptt</type></extension>"
       "</message>",
       {"kReceivePTTPresence", "kReceivePTTMessage"}},
      {"<message from='0922@sip/p'><composing xmlns='http://jabber.org/protocol/chatstates'/></message>",
       {"GROUP_MESSAGE_IMCOMMING"}},
      {"<message from='0922@sip/p' id='m1'><x xmlns='jabber:x:event'><id>m1</id><delivered/></x></message>",
       {"GROUP_MESSAGE_IMCOMMING"}},
  };
  for (const auto& c : cases) {
    recorder->clear();
    inject(c.xml);
    EXPECT_EQ(recorder->names(), c.posted) << c.xml;
    for (const auto& p : recorder->all()) EXPECT_TRUE(p.onMainThread) << p.name;
  }
  EXPECT_TRUE(service->getRoomPTTFlag("r@conference.sip"));
  EXPECT_TRUE(env.logContains("isTyping state "));
  // The last scheduling answer had no list: the list is null again, and the
  // notification carried no object.
  EXPECT_TRUE(service->ListSchedule().isNull());

  recorder->clear();
  inject(
      "<message from='service.sip'><body>{\"list\":[{\"id\":\"s1\"}]}</body>"
      "<x xmlns='jabber:x:schedule_event'/></message>");
  ASSERT_TRUE(service->ListSchedule().isArray());
  EXPECT_EQ(service->ListSchedule()[size_t{0}]["id"].asString(), "s1");
  EXPECT_TRUE(recorder->all().at(0).hasObject);

  // Only the scheduler answers for the schedule: the same answer from a
  // user, a look-alike address or a room changes nothing and is not passed on.
  for (const char* from : {"0933@sip/pad", "service.sip/pad", "service.sip@sip", "r@conference.sip/service.sip"}) {
    recorder->clear();
    inject(std::string("<message from='") + from +
           "'><body>{\"list\":[{\"id\":\"evil\"}]}</body><x xmlns='jabber:x:schedule_event'/></message>");
    EXPECT_TRUE(recorder->names().empty()) << from;
    EXPECT_EQ(service->ListSchedule()[size_t{0}]["id"].asString(), "s1") << from;
  }

  recorder->clear();
  inject(
      "<message from='r@conference.sip/pushtt'><body>DISCARD</body><extension><type>ptt</type></extension>"
      "</message>");
  EXPECT_FALSE(service->getRoomPTTFlag("r@conference.sip"));
}

TEST_F(XMPPServiceStanzaTest, AnInvitationJoinsTheRoomAndRecordsTheInviterWithoutPosting) {
  // The inviter comes as its own address or (prosody) as its occupant
  // address in the room, whose nickname is its id; never the room's name.
  const struct {
    const char* room;
    const char* inviter;
    const char* members;
  } cases[] = {
      {"crew@conference.sip", "crew@conference.sip/0933", "0933,0933"},
      {"lab@conference.sip", "lab@conference.sip", ""},
      {"team@conference.sip", "0922@sip/phone", "0922,0922"},
  };
  for (const auto& c : cases) {
    sent->clear();
    inject(std::string("<message from='") + c.room + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite from='" +
           c.inviter + "'><reason/></invite></x></message>");
    EXPECT_EQ(service->getParticipantsName(c.room), c.members) << c.inviter;
  }
  EXPECT_TRUE(recorder->all().empty());
  auto all = sent->all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->name(), "presence");
  EXPECT_EQ(all[0]->attributeString("to"), "team@conference.sip/0911");
  auto history = all[0]->elementForName("x", "http://jabber.org/protocol/muc")->elementForName("history");
  ASSERT_NE(history, nullptr);
  // No offline point: the whole history since 1970.
  double now = std::chrono::duration<double>(env.loop().clock().wallNow().time_since_epoch()).count();
  EXPECT_NEAR(std::stod(history->attributeString("seconds")), now, 2);
}

TEST_F(XMPPServiceStanzaTest, AffiliationAnswersFillTheMemberListAndNameTheOwner) {
  const char* room = "team@conference.sip";
  service->iqReceived(
      parse("<iq type='result' from='team@conference.sip'>"
            "<query xmlns='http://jabber.org/protocol/muc#admin'>"
            "<item affiliation='owner' jid='0901@sip'/><item affiliation='admin' jid='0902@sip'/>"
            "<item affiliation='admin' jid='0903@sip'/><item affiliation='admin' jid='pushtt@ptt'/>"
            "</query></iq>"));
  EXPECT_EQ(service->getRoomAdmin(room), "0901");
  EXPECT_EQ(service->getParticipantsName(room), "0901,0901;0902,0902;0903,0903");
  service->iqReceived(
      parse("<iq type='result' from='team@conference.sip'>"
            "<query xmlns='http://jabber.org/protocol/muc#admin'>"
            "<item affiliation='admin' jid='0904@sip'/></query></iq>"));
  EXPECT_EQ(recorder->names(), (std::vector<std::string>{"XMPP_ADMIN_UPDATE", "XMPP_PARTICIPANT_CHANGED"}));
}

TEST_F(XMPPServiceStanzaTest, RoomPresenceUpdatesMembersPushToTalkAndKicks) {
  const char* room = "team@conference.sip";
  auto presence = [&](const std::string& xml) { service->backgroundPresenceReceived(parse(xml)); };
  presence(
      "<presence from='team@conference.sip/0902'><x xmlns='http://jabber.org/protocol/muc#user'>"
      "<item affiliation='admin' role='participant'/></x></presence>");
  presence(
      "<presence from='team@conference.sip/pushtt'><x xmlns='http://jabber.org/protocol/muc#user'>"
      "<item affiliation='member' role='participant'/></x></presence>");
  EXPECT_EQ(service->getParticipantsName(room), "0902,0902");
  EXPECT_TRUE(service->getRoomPTTFlag(room));
  presence(
      "<presence type='unavailable' from='team@conference.sip/0902'>"
      "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' jid='0902@sip/x'/></x>"
      "<status>leaving room</status></presence>");
  EXPECT_EQ(service->getParticipantsName(room), "");
  EXPECT_FALSE(service->isKickedFromRoom("team"));
  // A ban lists 110 before 301.
  presence(
      "<presence type='unavailable' from='team@conference.sip/0911'>"
      "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='outcast' role='none'/>"
      "<status code='110'/><status code='301'/></x></presence>");
  EXPECT_TRUE(service->isKickedFromRoom("team"));
  EXPECT_EQ(recorder->names(),
            (std::vector<std::string>{"XMPP_RECEIVE_PRESENCE", "kReceivePTTPresence", "XMPP_RECEIVE_PRESENCE",
                                      "XMPP_ADMIN_UPDATE", "XMPP_RECEIVE_PRESENCE", "XMPP_ADMIN_UPDATE",
                                      "kReceiveKickedPresence", "XMPP_RECEIVE_PRESENCE"}));
  EXPECT_EQ(recorder->count("kReceiveKickedPresence", "team@conference.sip"), 1);
}

// Who is in a room follows its occupants' presence: the owner's names the
// owner (members may not ask the room for it); one who joins without an
// affiliation (added back by a member, who may not make administrators)
// is in the room; only an unavailable presence, or "leaving room", takes
// one out.
TEST_F(XMPPServiceStanzaTest, OccupantsPresenceNamesTheOwnerAndKeepsMembersWhoJoinWithoutAffiliation) {
  const char* room = "crew@conference.sip";
  auto presence = [&](const std::string& type, const std::string& nick, const std::string& affiliation) {
    service->backgroundPresenceReceived(
        parse("<presence" + (type.empty() ? std::string() : " type='" + type + "'") + " from='crew@conference.sip/" +
              nick + "'><x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='" + affiliation + "' jid='" +
              nick + "@sip/x'/></x></presence>"));
  };
  presence("", "0901", "owner");
  EXPECT_EQ(service->getRoomAdmin(room), "0901");
  EXPECT_EQ(recorder->count("XMPP_ADMIN_UPDATE"), 1);
  presence("", "0901", "owner");
  EXPECT_EQ(recorder->count("XMPP_ADMIN_UPDATE"), 1) << "the same owner again changes nothing";
  presence("", "0903", "none");
  EXPECT_EQ(service->getParticipantsName(room), "0901,0901;0903,0903");
  presence("unavailable", "0903", "none");
  EXPECT_EQ(service->getRoomParticipantsCount(room), 1);
}

// A kicked or banned member leaves the room's list: seen by everyone through
// her outcast presence (with or without her jid), and by the one who kicked
// her at once, also when she is not in the room to get a presence.
TEST_F(XMPPServiceStanzaTest, AKickedOrBannedMemberLeavesTheList) {
  const char* room = "crew@conference.sip";
  auto join = [&](const std::string& nick) {
    service->backgroundPresenceReceived(
        parse("<presence from='crew@conference.sip/" + nick +
              "'><x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='admin' jid='" + nick +
              "@sip/x'/></x></presence>"));
  };
  for (const char* nick : {"0901", "0902", "0903", "0904"}) join(nick);
  ASSERT_EQ(service->getRoomParticipantsCount(room), 4);
  const struct {
    const char* who;
    std::string xml;
  } cases[] = {
      {"0902",
       "<presence type='unavailable' from='crew@conference.sip/0902'><x xmlns='http://jabber.org/protocol/muc#user'>"
       "<item affiliation='outcast' role='none' jid='0902@sip/x'/><status code='301'/></x></presence>"},
      {"0903",  // a room that hides jids: the nickname is the id
       "<presence type='unavailable' from='crew@conference.sip/0903'><x xmlns='http://jabber.org/protocol/muc#user'>"
       "<item affiliation='none' role='none'/><status code='307'/></x></presence>"},
  };
  for (const auto& c : cases) {
    recorder->clear();
    service->backgroundPresenceReceived(parse(c.xml));
    EXPECT_EQ(service->getParticipantsName(room).find(c.who), std::string::npos) << c.xml;
    EXPECT_EQ(recorder->count("XMPP_ADMIN_UPDATE"), 1) << c.xml;
    EXPECT_FALSE(service->isKickedFromRoom("crew")) << "another member was removed, not us";
  }
  EXPECT_EQ(service->getRoomParticipantsCount(room), 2);

  // Kicked by us while away from the room: no presence comes; the list
  // forgets her at once.
  auto roomObject = std::make_shared<XMPPRoom>(*XMPPJID::parse(room));
  recorder->clear();
  service->kickUser(roomObject, "0904");
  EXPECT_EQ(service->getParticipantsName(room).find("0904"), std::string::npos);
  EXPECT_EQ(service->getRoomParticipantsCount(room), 1);
  EXPECT_EQ(recorder->count("XMPP_ADMIN_UPDATE"), 1);
  // Invited back, she is listed again.
  service->addWillInviteList(room, {"0904@sip"}, "0904,0904");
  EXPECT_EQ(service->getRoomParticipantsCount(room), 2);
}

// Removed while her client was away, a member hears nothing from the room:
// the server refuses her join as an outcast ("forbidden"). She is told once,
// leaves her own list, and the saved rooms after it are still joined. An
// invitation (she was added back) joins at once, and the room is hers again.
TEST_F(XMPPServiceStanzaTest, AJoinRefusedToAnOutcastTellsHerOnceAndAnInvitationJoinsAgain) {
  const std::string crew = "crew@conference.sip", lab = "lab@conference.sip";
  service->addJoinedRoomToBackup(lab);
  service->addJoinedRoomToBackup(crew);  // saved first: joined first
  service->addParticipantsName(crew, "0901,Al;0911,Me;0922,Bo");
  platform::dispatch::drainGlobal();
  auto joinsOf = [&](const std::string& room) {
    size_t n = 0;
    for (const auto& stanza : sent->all())
      n += stanza->name() == "presence" && stanza->attributeString("to") == room + "/0911";
    return n;
  };
  auto refuse = [&](const std::string& room, const char* condition) {
    inject("<presence type='error' from='" + room +
           "/0911'><x xmlns='http://jabber.org/protocol/muc'/>"
           "<error type='auth'><" +
           condition + " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>");
  };
  auto enter = [&](const std::string& room) {
    inject("<presence from='" + room +
           "/0911'><x xmlns='http://jabber.org/protocol/muc#user'>"
           "<item affiliation='admin' role='moderator'/><status code='110'/></x></presence>");
  };
  auto invite = [&](const std::string& room) {
    inject("<message from='" + room + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite from='" + room +
           "/0901'><reason/></invite></x></message>");
  };

  ASSERT_EQ(service->searchRoomNotJoin(), crew);
  service->xmppCreateOrJoinRoom(crew);
  refuse(crew, "forbidden");
  EXPECT_TRUE(service->isKickedFromRoom("crew"));
  EXPECT_EQ(recorder->count("kReceiveKickedPresence", crew), 1);
  EXPECT_EQ(service->getParticipantsName(crew).find("0911"), std::string::npos);
  EXPECT_EQ(service->searchRoomFromId(crew), nullptr);
  // The next saved room a second later, not the refused one again.
  env.advance(platform::seconds(1.5));
  env.runUntilIdle();
  EXPECT_EQ(joinsOf(lab), 1u);
  EXPECT_EQ(joinsOf(crew), 1u);
  enter(lab);
  env.advance(platform::seconds(1.5));
  env.runUntilIdle();
  EXPECT_EQ(joinsOf(crew), 1u) << "asked once per sign-in";

  // An invitation asks again; refused again, she is not told twice.
  invite(crew);
  EXPECT_EQ(joinsOf(crew), 2u);
  refuse(crew, "forbidden");
  EXPECT_EQ(recorder->count("kReceiveKickedPresence"), 1);
  // Added back: the next invitation joins, the room is no longer marked.
  invite(crew);
  EXPECT_EQ(joinsOf(crew), 3u);
  enter(crew);
  platform::dispatch::drainGlobal();  // presence is handled on a background queue
  EXPECT_NE(service->searchRoomFromId(crew), nullptr);
  EXPECT_FALSE(service->isKickedFromRoom("crew"));
  EXPECT_NE(service->getParticipantsName(crew).find("0911,"), std::string::npos);

  // Any other refusal is no removal, and the room can be asked again.
  const std::string hall = "hall@conference.sip";
  service->xmppCreateOrJoinRoom(hall);
  refuse(hall, "conflict");
  EXPECT_FALSE(service->isKickedFromRoom("hall"));
  EXPECT_EQ(recorder->count("kReceiveKickedPresence"), 1);
  service->xmppCreateOrJoinRoom(hall);
  EXPECT_EQ(joinsOf(hall), 2u);
}

// Removed from a room and added back, a member reads what is said from her
// join on, not what was said while she was out: the join asks for no
// history, and the room's history lines written before it are dropped
// should a server send them all the same (a later rejoin asking from an
// older point brings them again too).
TEST_F(XMPPServiceStanzaTest, BackInARoomAfterARemovalShowsNothingSaidWhileOut) {
  const std::string crew = "crew@conference.sip";
  auto historyAsked = [&]() -> std::string {
    for (const auto& stanza : sent->all()) {
      if (stanza->name() != "presence" || stanza->attributeString("to") != crew + "/0911") continue;
      auto x = stanza->elementForName("x", "http://jabber.org/protocol/muc");
      auto history = x ? x->elementForName("history") : nullptr;
      return history ? history->attributeString("seconds") : "(none)";
    }
    return "(no join)";
  };
  auto stamp = [](double seconds) {
    time_t t = time_t(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return std::string(text);
  };
  auto roomLine = [&](const std::string& id, const std::string& delay) {
    return "<message type='groupchat' id='" + id + "' from='" + crew + "/0901'><body>" + id + "</body>" + delay +
           "</message>";
  };
  auto shown = [&](const std::string& id) {
    for (const auto& p : recorder->all())
      if (p.name == xmppnotif::kGroupMessageIncoming && p.text.find("id=\"" + id + "\"") != std::string::npos)
        return true;
    return false;
  };

  // Refused as an outcast: she learns she was removed.
  service->xmppCreateOrJoinRoom(crew);
  inject("<presence type='error' from='" + crew +
         "/0911'><x xmlns='http://jabber.org/protocol/muc'/><error type='auth'><forbidden "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>");
  ASSERT_TRUE(service->isKickedFromRoom("crew"));
  env.advance(platform::seconds(600));  // the room goes on without her
  env.runUntilIdle();
  const double back = std::chrono::duration<double>(env.loop().clock().wallNow().time_since_epoch()).count();
  sent->clear();
  inject("<message from='" + crew + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite from='" + crew +
         "/0901'><reason/></invite></x></message>");
  EXPECT_EQ(historyAsked(), "0");
  inject("<presence from='" + crew +
         "/0911'><x xmlns='http://jabber.org/protocol/muc#user'>"
         "<item affiliation='admin' role='moderator'/><status code='110'/></x></presence>");
  platform::dispatch::drainGlobal();
  ASSERT_NE(service->searchRoomFromId(crew), nullptr);

  const struct {
    const char* id;
    std::string delay;
    bool shown;
  } cases[] = {
      {"while-out", "<delay xmlns='urn:xmpp:delay' stamp='" + stamp(back - 300) + "'/>", false},
      {"before-kick", "<delay xmlns='urn:xmpp:delay' stamp='" + stamp(back - 3000) + "'/>", false},
      {"unreadable-stamp", "<delay xmlns='urn:xmpp:delay' stamp='yesterday'/>", false},
      {"after-join", "<delay xmlns='urn:xmpp:delay' stamp='" + stamp(back + 5) + "'/>", true},
      {"live", "", true},
  };
  for (const auto& c : cases) {
    inject(roomLine(c.id, c.delay));
    EXPECT_EQ(shown(c.id), c.shown) << c.id;
  }
  // Another room's history is not touched.
  inject("<message type='groupchat' id='elsewhere' from='lab@conference.sip/0901'><body>x</body>"
         "<delay xmlns='urn:xmpp:delay' stamp='" + stamp(back - 300) + "'/></message>");
  EXPECT_TRUE(shown("elsewhere"));

  // Quit and started again, a member once more: the floor holds. The join
  // asks for nothing older than it, though the client was last online
  // before the removal, and the room's lines from while she was out stay
  // dropped.
  platform::dispatch::drainGlobal();
  recorder.reset();
  service.reset();
  env.advance(platform::seconds(600));
  env.runUntilIdle();
  const double restarted = std::chrono::duration<double>(env.loop().clock().wallNow().time_since_epoch()).count();
  service = XMPPService::create();
  service->setMyJID("0911");
  recorder = std::make_unique<xmpptest::Recorder>(service.get());
  sent = std::make_unique<xmpptest::SentStanzas>(service->xmppStream());
  service->setOfflinePoint((back - 3600) * 1000000.0);
  ASSERT_FALSE(service->isKickedFromRoom("crew"));
  service->xmppCreateOrJoinRoom(crew);
  const std::string asked = historyAsked();
  ASSERT_NE(asked.find_first_of("0123456789"), std::string::npos) << asked;
  EXPECT_NEAR(std::stod(asked), restarted - back, 1.0);
  inject("<presence from='" + crew +
         "/0911'><x xmlns='http://jabber.org/protocol/muc#user'>"
         "<item affiliation='member' role='participant'/><status code='110'/></x></presence>");
  platform::dispatch::drainGlobal();
  ASSERT_NE(service->searchRoomFromId(crew), nullptr);
  for (const auto& c : cases) {
    if (std::string(c.id) == "live") continue;
    inject(roomLine(std::string(c.id) + "-again", c.delay));
    EXPECT_EQ(shown(std::string(c.id) + "-again"), c.shown) << c.id << " after the restart";
  }
}

// Removed while her client ran, then picked back while it was not running:
// the invitation the server kept for her carries its stamp, and what was
// said since is hers. The join asks for the history since the invitation,
// and only the lines from her time out are dropped.
TEST_F(XMPPServiceStanzaTest, PickedBackWhileAwayReadsWhatWasSaidSinceTheInvitation) {
  const std::string crew = "crew@conference.sip";
  auto historyAsked = [&]() -> std::string {
    for (const auto& stanza : sent->all()) {
      if (stanza->name() != "presence" || stanza->attributeString("to") != crew + "/0911") continue;
      auto x = stanza->elementForName("x", "http://jabber.org/protocol/muc");
      auto history = x ? x->elementForName("history") : nullptr;
      return history ? history->attributeString("seconds") : "(none)";
    }
    return "(no join)";
  };
  auto stamp = [](double seconds) {
    time_t t = time_t(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return std::string(text);
  };
  auto shown = [&](const std::string& id) {
    for (const auto& p : recorder->all())
      if (p.name == xmppnotif::kGroupMessageIncoming && p.text.find("id=\"" + id + "\"") != std::string::npos)
        return true;
    return false;
  };

  service->xmppCreateOrJoinRoom(crew);
  inject("<presence type='error' from='" + crew +
         "/0911'><x xmlns='http://jabber.org/protocol/muc'/><error type='auth'><forbidden "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>");
  ASSERT_TRUE(service->isKickedFromRoom("crew"));
  env.advance(platform::seconds(600));
  env.runUntilIdle();
  const double now = std::chrono::duration<double>(env.loop().clock().wallNow().time_since_epoch()).count();
  const double invited = std::floor(now) - 120;  // two minutes before her client took the invitation
  sent->clear();
  inject("<message from='" + crew + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite from='" + crew +
         "/0901'><reason/></invite></x><delay xmlns='urn:xmpp:delay' from='sip' stamp='" + stamp(invited) +
         "'/></message>");
  const std::string asked = historyAsked();
  ASSERT_NE(asked.find_first_of("0123456789"), std::string::npos) << asked;
  EXPECT_GE(std::stod(asked), now - invited) << "the history since the invitation";
  EXPECT_LE(std::stod(asked), now - invited + 3);
  inject("<presence from='" + crew +
         "/0911'><x xmlns='http://jabber.org/protocol/muc#user'>"
         "<item affiliation='admin' role='moderator'/><status code='110'/></x></presence>");
  platform::dispatch::drainGlobal();
  ASSERT_NE(service->searchRoomFromId(crew), nullptr);
  EXPECT_FALSE(service->isKickedFromRoom("crew"));

  const struct {
    const char* id;
    double at;
    bool shown;
  } cases[] = {
      {"while-out", invited - 60, false},
      {"as-picked-back", invited, true},
      {"since-picked-back", invited + 60, true},
  };
  for (const auto& c : cases) {
    inject("<message type='groupchat' id='" + std::string(c.id) + "' from='" + crew + "/0901'><body>" + c.id +
           "</body><delay xmlns='urn:xmpp:delay' stamp='" + stamp(c.at) + "'/></message>");
    EXPECT_EQ(shown(c.id), c.shown) << c.id;
  }
}

// Removed while her client was not running and picked back before it
// started again: no removal ever reached her, only the invitation the
// server kept, to a room she belongs to here. Nothing said before that
// invitation is hers, whether it comes before her saved rooms are joined
// again or while one is being joined; she is a member again, so no
// "kicked" line says otherwise. An invitation to a room new to her, or a
// live one, cuts nothing.
TEST_F(XMPPServiceStanzaTest, AKeptInvitationToARoomSheBelongsToKeepsWhatWasSaidWhileAwayFromHer) {
  const struct {
    const char* room;
    bool belongs;   // joined before her client stopped
    bool joinFirst;  // the saved room's join is on its way when the invitation comes
    bool delayed;
    bool told;
  } cases[] = {
      {"first@conference.sip", true, false, true, true},
      {"joining@conference.sip", true, true, true, true},
      {"newroom@conference.sip", false, false, true, false},
      {"live@conference.sip", true, false, false, false},
  };
  auto wallNow = [&] { return std::chrono::duration<double>(env.loop().clock().wallNow().time_since_epoch()).count(); };
  auto stamp = [](double seconds) {
    time_t t = time_t(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return std::string(text);
  };
  auto selfPresence = [&](const std::string& room) {
    inject("<presence from='" + room +
           "/0911'><x xmlns='http://jabber.org/protocol/muc#user'>"
           "<item affiliation='member' role='participant'/><status code='110'/></x></presence>");
    platform::dispatch::drainGlobal();
  };
  auto shown = [&](const std::string& id) {
    for (const auto& p : recorder->all())
      if (p.name == xmppnotif::kGroupMessageIncoming && p.text.find("id=\"" + id + "\"") != std::string::npos)
        return true;
    return false;
  };
  const double lastOnline = wallNow();
  for (const auto& c : cases) {
    if (!c.belongs) continue;
    service->xmppCreateOrJoinRoom(c.room);
    selfPresence(c.room);
    ASSERT_NE(service->searchRoomFromId(c.room), nullptr) << c.room;
  }

  // Her client stops; the rooms go on an hour without her.
  platform::dispatch::drainGlobal();
  recorder.reset();
  service.reset();
  env.advance(platform::seconds(3600));
  env.runUntilIdle();
  service = XMPPService::create();
  service->setMyJID("0911");
  recorder = std::make_unique<xmpptest::Recorder>(service.get());
  sent = std::make_unique<xmpptest::SentStanzas>(service->xmppStream());
  service->setOfflinePoint(lastOnline * 1000000.0);
  const double now = wallNow();
  const double invited = std::floor(now) - 600;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    const std::string room = c.room;
    if (c.joinFirst) service->xmppCreateOrJoinRoom(room);
    const std::string delay =
        c.delayed ? "<delay xmlns='urn:xmpp:delay' from='sip' stamp='" + stamp(invited) + "'/>" : std::string();
    inject("<message from='" + room + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite from='" + room +
           "/0901'><reason/></invite></x>" + delay + "</message>");
    // She is a member again: no "kicked" line says otherwise.
    EXPECT_EQ(recorder->count("kReceiveKickedPresence", room), 0);
    if (c.told && !c.joinFirst) {
      std::string asked = "(no join)";
      for (const auto& stanza : sent->all()) {
        if (stanza->name() != "presence" || stanza->attributeString("to") != room + "/0911") continue;
        auto x = stanza->elementForName("x", "http://jabber.org/protocol/muc");
        auto history = x ? x->elementForName("history") : nullptr;
        asked = history ? history->attributeString("seconds") : "(none)";
      }
      ASSERT_NE(asked.find_first_of("0123456789"), std::string::npos) << asked;
      EXPECT_LE(std::stod(asked), now - invited + 3) << "the history since the invitation, no more";
    }
    selfPresence(room);
    ASSERT_NE(service->searchRoomFromId(room), nullptr);
    EXPECT_FALSE(service->isKickedFromRoom(room.substr(0, room.find('@'))));
    const struct {
      std::string id;
      double at;
      bool shown;
    } lines[] = {{room + "-while-out", invited - 60, !c.told}, {room + "-since", invited + 60, true}};
    for (const auto& l : lines) {
      inject("<message type='groupchat' id='" + l.id + "' from='" + room + "/0901'><body>x</body>" +
             "<delay xmlns='urn:xmpp:delay' stamp='" + stamp(l.at) + "'/></message>");
      EXPECT_EQ(shown(l.id), l.shown) << l.id;
    }
  }
}

// An invitation's stamp is its sender's word: one from before the kick (or
// from 1970) asks for nothing said before the kick.
TEST_F(XMPPServiceStanzaTest, AnInvitationStampedBeforeTheKickReadsNothingFromBeforeIt) {
  const struct {
    const char* room;
    const char* stamp;  // "": five minutes before the kick
  } cases[] = {{"early@conference.sip", ""}, {"epoch@conference.sip", "1970-01-01T00:00:00Z"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    const std::string room = c.room;
    service->xmppCreateOrJoinRoom(room);
    inject("<presence type='error' from='" + room +
           "/0911'><x xmlns='http://jabber.org/protocol/muc'/><error type='auth'><forbidden "
           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>");
    const double kicked = std::chrono::duration<double>(env.loop().clock().wallNow().time_since_epoch()).count();
    env.advance(platform::seconds(600));
    env.runUntilIdle();
    const double now = std::chrono::duration<double>(env.loop().clock().wallNow().time_since_epoch()).count();
    std::string stamp = c.stamp;
    if (stamp.empty()) {
      time_t t = time_t(kicked - 300);
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
      stamp = text;
    }
    sent->clear();
    inject("<message from='" + room + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite from='" + room +
           "/0901'><reason/></invite></x><delay xmlns='urn:xmpp:delay' from='sip' stamp='" + stamp + "'/></message>");
    std::string asked = "(no join)";
    for (const auto& stanza : sent->all()) {
      if (stanza->name() != "presence" || stanza->attributeString("to") != room + "/0911") continue;
      auto x = stanza->elementForName("x", "http://jabber.org/protocol/muc");
      auto history = x ? x->elementForName("history") : nullptr;
      asked = history ? history->attributeString("seconds") : "(none)";
    }
    ASSERT_NE(asked.find_first_of("0123456789"), std::string::npos) << asked;
    EXPECT_LE(std::stod(asked), now - kicked + 3) << "nothing from before the kick";
  }
}

// An affiliation given or taken while its member is away from the room
// reaches the occupants as a message from the room: every member's list
// follows it (an outcast or "none" out, an administrator in).
TEST_F(XMPPServiceStanzaTest, AnAffiliationChangeOfAMemberAwayFromTheRoomReachesEveryList) {
  const char* room = "crew@conference.sip";
  service->addParticipantsName(room, "0901,Al;0911,Me;0922,Bo;0933,Cy");
  auto notice = [&](const std::string& jid, const std::string& affiliation, const std::string& code) {
    recorder->clear();
    inject("<message from='crew@conference.sip'><x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='" +
           affiliation + "' jid='" + jid + "'/>" + (code.empty() ? "" : "<status code='" + code + "'/>") +
           "</x></message>");
  };
  const struct {
    const char* jid;
    const char* affiliation;
    const char* code;
    const char* after;
  } cases[] = {
      {"0922@sip", "outcast", "301", "0901,Al;0911,Me;;0933,Cy"},
      {"0933@sip", "none", "321", "0901,Al;0911,Me;;"},
      {"0922@sip", "admin", "", "0901,Al;0911,Me;;;0922,0922"},
      {"pushtt@sip", "outcast", "301", "0901,Al;0911,Me;;;0922,0922"},
      {"team@conference.sip", "outcast", "301", "0901,Al;0911,Me;;;0922,0922"},
  };
  for (const auto& c : cases) {
    notice(c.jid, c.affiliation, c.code);
    EXPECT_EQ(service->getParticipantsName(room), c.after) << c.jid << " " << c.affiliation;
  }
  // A notice from what is not a room changes nothing.
  inject(
      "<message from='0901@sip/x'><x xmlns='http://jabber.org/protocol/muc#user'>"
      "<item affiliation='outcast' jid='0922@sip'/></x></message>");
  EXPECT_EQ(service->getParticipantsName(room), "0901,Al;0911,Me;;;0922,0922");
}

// The push-to-talk flag is news only when it changes, and floor messages
// from the room's history (delayed) do not change it: a member who joins
// or starts again after a session ended sees no second end.
TEST_F(XMPPServiceStanzaTest, ThePushToTalkFlagIsAnnouncedOnlyWhenItChanges) {
  const char* room = "r@conference.sip";
  auto floor = [&](const std::string& body, bool delayed) {
    inject("<message type='groupchat' from='r@conference.sip/pushtt'><body>" + body +
           "</body><extension><type>ptt</type></extension>" +
           (delayed ? "<delay xmlns='urn:xmpp:delay' stamp='2026-12-15T17:42:05Z'/>" : "") + "</message>");
  };
  floor("DISCARD", false);
  EXPECT_EQ(recorder->count("kReceivePTTPresence"), 0) << "no session was running";
  floor("INVITE", false);
  floor("INVITE", false);
  EXPECT_EQ(recorder->count("kReceivePTTPresence"), 1);
  EXPECT_TRUE(service->getRoomPTTFlag(room));
  floor("DISCARD", false);
  EXPECT_EQ(recorder->count("kReceivePTTPresence"), 2);
  EXPECT_FALSE(service->getRoomPTTFlag(room));
  // The history again, as a restarted member's join brings it.
  floor("INVITE", true);
  floor("DISCARD", true);
  EXPECT_EQ(recorder->count("kReceivePTTPresence"), 2);
  EXPECT_FALSE(service->getRoomPTTFlag(room));
  EXPECT_EQ(recorder->count("kReceivePTTMessage"), 6) << "every floor message is still passed on";
}

// Removal codes count wherever they stand among the status codes: a kick
// (307) after the self-presence code 110 marks the room, a nickname change
// (303) does not.
TEST_F(XMPPServiceStanzaTest, AKickAmongOtherStatusCodesMarksTheRoom) {
  auto presence = [&](const std::string& xml) { service->backgroundPresenceReceived(parse(xml)); };
  presence(
      "<presence type='unavailable' from='crew@conference.sip/0911'>"
      "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='none'/>"
      "<status code='110'/><status code='303'/></x></presence>");
  EXPECT_FALSE(service->isKickedFromRoom("crew"));
  presence(
      "<presence type='unavailable' from='crew@conference.sip/0911'>"
      "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='none'/>"
      "<status code='110'/><status code='307'/></x></presence>");
  EXPECT_TRUE(service->isKickedFromRoom("crew"));
  EXPECT_EQ(recorder->count("kReceiveKickedPresence", "crew@conference.sip"), 1);
}

// A room being joined, or joined, is not joined a second time: a second
// room object would see the same presence and list the room twice.
TEST_F(XMPPServiceStanzaTest, ASecondJoinOfAPendingOrJoinedRoomSendsNothing) {
  service->xmppCreateOrJoinRoom("team@conference.sip");
  ASSERT_EQ(sent->all().size(), 1u);
  service->xmppCreateOrJoinRoom("team@conference.sip");
  EXPECT_EQ(sent->all().size(), 1u) << "pending";

  inject(
      "<presence from='team@conference.sip/0911'><x xmlns='http://jabber.org/protocol/muc#user'>"
      "<item affiliation='owner' role='moderator'/><status code='110'/></x></presence>");
  ASSERT_TRUE(service->searchRoomFromId("team@conference.sip"));
  sent->clear();
  service->xmppCreateOrJoinRoom("team@conference.sip");
  for (const auto& stanza : sent->all()) EXPECT_NE(stanza->name(), "presence") << stanza->XMLString();
  // Another room is still joined as usual.
  service->xmppCreateOrJoinRoom("other@conference.sip");
  size_t joins = 0;
  for (const auto& stanza : sent->all()) joins += stanza->attributeString("to") == "other@conference.sip/0911";
  EXPECT_EQ(joins, 1u);
}

// An invitee that could join before its grant would be seen joining with
// affiliation "none", which the presence handler reads as leaving: each
// grant goes out before its invitation.
TEST_F(XMPPServiceStanzaTest, InviteesAreGrantedBeforeTheyAreInvited) {
  service->xmppCreateOrJoinRoom("team@conference.sip");
  inject(
      "<presence from='team@conference.sip/0911'><x xmlns='http://jabber.org/protocol/muc#user'>"
      "<item affiliation='owner' role='moderator'/><status code='110'/></x></presence>");
  platform::dispatch::drainGlobal();
  sent->clear();
  service->addWillInviteList("team@conference.sip", {"0922@sip", "0933@sip"}, "0911,Al;0922,Bo;0933,Cy");
  service->inviteUsersInWillList("team@conference.sip");
  platform::dispatch::drainGlobal();

  std::vector<std::string> steps;
  for (const auto& stanza : sent->all()) {
    if (auto query = stanza->elementForName("query", "http://jabber.org/protocol/muc#admin")) {
      auto item = query->elementForName("item");
      steps.push_back("grant " + item->attributeString("jid") + " " + item->attributeString("affiliation"));
    } else if (auto x = stanza->elementForName("x", "http://jabber.org/protocol/muc#user")) {
      steps.push_back("invite " + x->elementForName("invite")->attributeString("to"));
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"grant 0922@sip admin", "invite 0922@sip", "grant 0933@sip admin",
                                             "invite 0933@sip"}));
}

TEST_F(XMPPServiceStanzaTest, LeavingSendsTheNoticeToTheKnownOwnerOnly) {
  auto room = std::make_shared<XMPPRoom>(*XMPPJID::parse("team@conference.sip"));
  service->saveRoomAdmin("team@conference.sip", "0901");
  service->leaveRoom(room);
  auto all = sent->all();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0]->XMLString(),
            "<presence to=\"team@conference.sip\" type=\"unavailable\"><status>leaving room</status></presence>");
  all[1]->removeAttribute("id");
  EXPECT_EQ(all[1]->XMLString(),
            "<iq type=\"set\" to=\"0901@sip\"><query xmlns=\"kd:group\">"
            "<item affiliation=\"none\" jid=\"team@conference.sip\"/></query></iq>");

  // Owner unknown: ask for the owners, and send the notice 2 s later only
  // when the answer named one.
  auto other = std::make_shared<XMPPRoom>(*XMPPJID::parse("solo@conference.sip"));
  platform::dispatch::drainGlobal();  // the backup's store stanza
  sent->clear();
  service->leaveRoom(other);
  env.advance(platform::seconds(2.5));
  platform::dispatch::drainGlobal();
  auto xml = sent->xml();
  ASSERT_GE(xml.size(), 2u);
  EXPECT_NE(xml[1].find("affiliation=\"owner\""), std::string::npos) << xml[1];
  for (const auto& s : xml) EXPECT_EQ(s.find("kd:group"), std::string::npos) << s;
  EXPECT_TRUE(env.logContains("owner of solo@conference.sip unknown"));

  auto third = std::make_shared<XMPPRoom>(*XMPPJID::parse("late@conference.sip"));
  platform::dispatch::drainGlobal();
  sent->clear();
  service->leaveRoom(third);
  service->saveRoomAdmin("late@conference.sip", "0903");
  env.advance(platform::seconds(2.5));
  platform::dispatch::drainGlobal();
  xml = sent->xml();
  ASSERT_FALSE(xml.empty());
  EXPECT_EQ(std::count_if(xml.begin(), xml.end(),
                          [](const std::string& x) {
                            return x.find("kd:group") != std::string::npos &&
                                   x.find("to=\"0903@sip\"") != std::string::npos;
                          }),
            1);
}

TEST(XMPPServiceAddressTest, HelpersFollowTheSystemsNaming) {
  EXPECT_EQ(XMPPService::makeValidPTPUri("0912"), "0912@sip");
  EXPECT_EQ(XMPPService::makeValidPTPUri("0912@sip/x"), "0912@sip/x");
  EXPECT_EQ(XMPPService::makeValidPTPUri(std::nullopt), std::nullopt);
  EXPECT_EQ(XMPPService::makeValidMUCUri("team"), "team@conference.sip");
  EXPECT_EQ(XMPPService::makeValidMUCUri("team@conference.sip"), "team@conference.sip");
  EXPECT_TRUE(XMPPService::isMUCChat("team@conference.sip/a"));
  EXPECT_FALSE(XMPPService::isMUCChat(std::nullopt));
  EXPECT_EQ(XMPPService::getUserFromUri("0912@sip/phone"), "0912");
  EXPECT_EQ(XMPPService::getUserFromUri("0912"), "0912");
  EXPECT_TRUE(XMPPService::isNullOrEmptyString(""));
  EXPECT_TRUE(XMPPService::isPTTNode("pushtt@ptt"));
  EXPECT_TRUE(XMPPService::isPTTMCU("pushtt@ptt/x"));
  EXPECT_FALSE(XMPPService::isPTTMCU("pushtt@sip"));
  std::string id = XMPPService::genRandGroupId("0912");
  EXPECT_EQ(id.rfind("group_0912_", 0), 0u);
  EXPECT_NE(id.find('.'), std::string::npos);
  EXPECT_TRUE(id.ends_with("@conference.sip"));
}

TEST_F(XMPPServiceStanzaTest, RosterAcceptsSubscriptionsFromKnownContactsOnly) {
  auto roster = service->xmppRoster();
  ASSERT_NE(roster, nullptr);
  inject(
      "<iq type='set' id='push1'><query xmlns='jabber:iq:roster'><item jid='0922@sip' subscription='none'/>"
      "</query></iq>");
  EXPECT_TRUE(roster->contains("0922@sip"));
  inject("<presence type='subscribe' from='0922@sip'/>");
  inject("<presence type='subscribe' from='0999@sip'/>");
  auto xml = sent->xml();
  EXPECT_EQ(std::count(xml.begin(), xml.end(), "<presence to=\"0922@sip\" type=\"subscribed\"/>"), 1);
  for (const auto& s : xml) EXPECT_EQ(s.find("0999"), std::string::npos) << s;
  EXPECT_TRUE(env.logContains("buddy request from 0999@sip"));
}

TEST_F(XMPPServiceStanzaTest, RosterPushesCountOnlyFromTheServerOrOurOwnAddress) {
  auto roster = service->xmppRoster();
  ASSERT_NE(roster, nullptr);
  // The address the stream signs in with (set when it connects).
  service->xmppStream()->setMyJID(XMPPJID::parse("0911@sip/phone"));
  auto own = service->xmppStream()->myJID();
  ASSERT_TRUE(own);
  struct Push {
    std::string from, jid;
    bool kept;
  };
  const Push pushes[] = {
      {"", "0921@sip", true},
      {own->bare(), "0922@sip", true},
      {"0999@sip", "0923@sip", false},            // another user
      {own->bare() + "/evil", "0924@sip", false},  // a resource is a client, not the server
      {"sip", "0925@sip", false},                  // the domain alone is not our account
      {"@@", "0926@sip", false},
  };
  for (const auto& p : pushes) {
    std::string from = p.from.empty() ? "" : " from='" + p.from + "'";
    inject("<iq type='set' id='p'" + from + "><query xmlns='jabber:iq:roster'><item jid='" + p.jid +
           "' subscription='both'/></query></iq>");
    EXPECT_EQ(roster->contains(p.jid), p.kept) << p.from;
  }
  // A contact planted by someone else is not approved when it asks.
  inject("<presence type='subscribe' from='0923@sip'/>");
  for (const auto& s : sent->xml()) EXPECT_EQ(s.find("0923"), std::string::npos) << s;
}
