// The chat service against a real prosody on loopback (TLS with a test CA,
// rooms at "conference.sip", private storage) and the "service.sip"
// component.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>

#include "messaging/xmpp/XMPPMessageManager.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Log.h"
#include "platform/Sanitizers.h"
#include "platform/UserDefaults.h"
#include "tests/messaging/xmpp/ProsodyPeer.h"
#include "tests/messaging/xmpp/XMPPTestSupport.h"
#include "tests/support/PlatformTestEnv.h"

#ifdef ITULVEX_ASAN
#include <sanitizer/lsan_interface.h>
#endif

using platform::test::PlatformTestEnv;

namespace {

struct Client {
  std::shared_ptr<XMPPService> service;
  std::unique_ptr<xmpptest::Recorder> recorder;
};

class XMPPServicePeerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& c : clients_) {
      if (c.service) c.service->logout();
    }
    env.runUntil([] { return false; }, platform::seconds(0.2));
    platform::dispatch::drainGlobal();
    clients_.clear();
  }

  Client& makeClient() {
    Client c;
    c.service = XMPPService::create();
    c.service->setCertificateAuthorityFile(peer.caFile());
    c.recorder = std::make_unique<xmpptest::Recorder>(c.service.get());
    clients_.push_back(std::move(c));
    return clients_.back();
  }

  Client& signedIn(const std::string& user, const std::string& password) {
    Client& c = makeClient();
    EXPECT_TRUE(c.service->login("127.0.0.1", peer.port(), user, password));
    EXPECT_TRUE(waitFor([&] { return c.service->connected(); }, 30)) << peer.serverLog();
    return c;
  }

  bool waitFor(const std::function<bool()>& predicate, double seconds) {
    return env.runUntil(predicate, platform::seconds(seconds));
  }

  PlatformTestEnv env{PlatformTestEnv::MainClock::Real};
  xmpptest::ProsodyPeer peer{{"0911:pw-one", "0922:pw-two"}};
  std::deque<Client> clients_;
};

std::vector<std::string> connectionStates(const xmpptest::Recorder& r) {
  std::vector<std::string> out;
  for (const auto& p : r.all()) {
    if (p.name == "GROUP_CHAT_DISCONNECT") out.push_back(p.text);
    if (p.name == "XMPP_STREAM_DID_AUTHENTICATED") out.push_back("AUTHENTICATED");
  }
  return out;
}

}  // namespace

TEST_F(XMPPServicePeerTest, LoginGoesOnlineAndRegistersThePushToken) {
  ASSERT_TRUE(peer.started());
  Client& c = makeClient();
  c.service->setDeviceToken("00ff");
  c.service->setDeviceType("ipad");
  c.service->setAppID("com.vantrelmore.itulvex.pro");
  ASSERT_TRUE(c.service->login("127.0.0.1", peer.port(), "0911", "pw-one"));
  EXPECT_TRUE(c.service->connecting());
  ASSERT_TRUE(waitFor([&] { return c.service->connected(); }, 30)) << peer.serverLog();
  EXPECT_FALSE(c.service->connecting());
  EXPECT_EQ(connectionStates(*c.recorder),
            (std::vector<std::string>{"CONNECTING", "AUTHENTICATED", "connected", "connected"}));
  // Presence is handled on the background queue and its notification may
  // already be in; everything else so far comes from the main thread.
  const std::set<std::string> background = {xmppnotif::kReceivePresence, xmppnotif::kReceivePTTPresence,
                                            xmppnotif::kAdminUpdate, xmppnotif::kParticipantChanged,
                                            xmppnotif::kReceiveKickedPresence};
  for (const auto& p : c.recorder->all()) {
    if (!background.count(p.name)) {
      EXPECT_TRUE(p.onMainThread) << p.name;
    }
  }

  ASSERT_TRUE(waitFor([&] { return !peer.componentEvents("register").empty(); }, 20));
  auto reg = peer.componentEvents("register").front();
  EXPECT_EQ(reg["from"].get<std::string>().rfind("0911@sip/", 0), 0u);
  EXPECT_EQ(reg["token"], "00ff");
  EXPECT_EQ(reg["type"], "ipad");
  EXPECT_EQ(reg["app-id"], "com.vantrelmore.itulvex.pro");

  // A second connect while online starts nothing new.
  c.recorder->clear();
  EXPECT_TRUE(c.service->connect());
  EXPECT_EQ(c.recorder->count("GROUP_CHAT_DISCONNECT"), 0);

  c.service->logout();
  ASSERT_TRUE(waitFor([&] { return c.recorder->count("GROUP_CHAT_DISCONNECT", "Disconnect") == 1; }, 20));
  // Signed out: the check does not reconnect.
  waitFor([] { return false; }, 6.5);
  EXPECT_FALSE(c.service->connected());
  EXPECT_EQ(c.recorder->count("GROUP_CHAT_DISCONNECT", "CONNECTING"), 0);
}

TEST_F(XMPPServicePeerTest, WrongPasswordAndUntrustedCertificateEndInDisconnect) {
  ASSERT_TRUE(peer.started());
  Client& wrong = makeClient();
  ASSERT_TRUE(wrong.service->login("127.0.0.1", peer.port(), "0911", "not-the-password"));
  ASSERT_TRUE(waitFor([&] { return wrong.recorder->count("GROUP_CHAT_DISCONNECT", "Disconnect") >= 1; }, 30));
  EXPECT_FALSE(wrong.service->connected());
  EXPECT_EQ(wrong.recorder->count("XMPP_STREAM_DID_AUTHENTICATED"), 0);
  wrong.service->logout();

  // Without the test CA the server's certificate is not trusted.
  Client& untrusting = makeClient();
  untrusting.service->setCertificateAuthorityFile({});
  ASSERT_TRUE(untrusting.service->login("127.0.0.1", peer.port(), "0911", "pw-one"));
  ASSERT_TRUE(waitFor([&] { return untrusting.recorder->count("GROUP_CHAT_DISCONNECT", "Disconnect") >= 1; }, 30));
  EXPECT_FALSE(untrusting.service->connected());
  EXPECT_EQ(untrusting.recorder->count("XMPP_STREAM_DID_AUTHENTICATED"), 0);
  EXPECT_TRUE(env.logContains("certificate rejected"));
  // Whoever signs in learns why, in the connection's own words; a refused
  // password is no certificate's fault.
  auto errors = [](const xmpptest::Recorder& r) {
    std::vector<std::string> out;
    for (const auto& p : r.all())
      if (p.name == xmppnotif::kConnectError) out.push_back(p.text);
    return out;
  };
  std::vector<std::string> why = errors(*untrusting.recorder);
  ASSERT_FALSE(why.empty()) << testing::PrintToString(untrusting.recorder->summary());
  EXPECT_EQ(why.front().rfind("server certificate rejected: ", 0), 0u) << why.front();
  EXPECT_GT(why.front().size(), std::string("server certificate rejected: ").size()) << "no reason: " << why.front();
  for (const auto& text : errors(*wrong.recorder)) EXPECT_EQ(text.find("certificate"), std::string::npos) << text;
  untrusting.service->logout();
}

TEST_F(XMPPServicePeerTest, ReconnectsWithinTheCheckIntervalAfterTheServerRestarts) {
  ASSERT_TRUE(peer.started());
  Client& c = signedIn("0911", "pw-one");
  c.recorder->clear();
  peer.stop();
  ASSERT_TRUE(waitFor([&] { return c.recorder->count("GROUP_CHAT_DISCONNECT", "Disconnect") >= 1; }, 30));
  EXPECT_FALSE(c.service->connected());
  EXPECT_TRUE(c.service->xmppChatRooms().empty());
  ASSERT_TRUE(peer.restart());
  auto restarted = std::chrono::steady_clock::now();
  auto attempts = [&] { return c.recorder->count("GROUP_CHAT_DISCONNECT", "CONNECTING"); };
  const int attemptsAtRestart = attempts();
  // The next check starts an attempt (an attempt already under way may
  // connect first); the sign-in itself may take a loaded machine a while.
  ASSERT_TRUE(waitFor([&] { return c.service->connected() || attempts() > attemptsAtRestart; }, 30));
  EXPECT_LE(std::chrono::steady_clock::now() - restarted, std::chrono::seconds(9));
  ASSERT_TRUE(waitFor([&] { return c.service->connected(); }, 30));
  EXPECT_LE(attempts(), attemptsAtRestart + 1) << "the first attempt after the restart connects";
  EXPECT_EQ(XMPPService::reconnectTimerCount(), 1);
}

// A server that goes silent with its sockets open (prosody frozen with
// SIGSTOP): nothing closes, so only the ping of a quiet stream notices it.
// The unanswered ping is a disconnect within seconds, the service then
// says it is offline, and once prosody runs again the reconnect check
// signs in again.
TEST_F(XMPPServicePeerTest, AFrozenServerIsADisconnectWithinSecondsAndTheServiceComesBack) {
  ASSERT_TRUE(peer.started());
  Client& c = makeClient();
  c.service->setPingInterval(1.5);
  // Attempts on the frozen server end well before the program's 20 s, but
  // not before a sign-in can finish: on a starved two-core machine the TLS
  // handshake alone takes prosody four or five seconds, and with 3 s every
  // attempt, the first one too, was given up before it could sign in.
  c.service->setConnectTimeout(10.0);
  c.service->setReconnectInterval(0.5);
  ASSERT_TRUE(c.service->login("127.0.0.1", peer.port(), "0911", "pw-one"));
  ASSERT_TRUE(waitFor([&] { return c.service->connected(); }, 30)) << peer.serverLog();
  // A quiet stream answered its pings: still online.
  EXPECT_FALSE(waitFor([&] { return !c.service->connected(); }, 3));
  c.recorder->clear();

  ASSERT_TRUE(peer.signal(SIGSTOP));
  struct Wake {
    xmpptest::ProsodyPeer& peer;
    ~Wake() { peer.signal(SIGCONT); }
  } wake{peer};
  auto frozen = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return c.recorder->count("GROUP_CHAT_DISCONNECT", "Disconnect") >= 1; }, 15))
      << "a frozen server went unnoticed";
  // 1.5 s of quiet, as long for the ping's answer, and libstrophe's two
  // seconds for the server's closing.
  EXPECT_LE(std::chrono::steady_clock::now() - frozen, std::chrono::seconds(8));
  EXPECT_FALSE(c.service->connected());
  EXPECT_TRUE(env.logContains("did not answer a ping"));

  ASSERT_TRUE(peer.signal(SIGCONT));
  ASSERT_TRUE(waitFor([&] { return c.service->connected(); }, 30)) << "not back once the server runs again\n"
                                                                     << peer.serverLog();
}

TEST_F(XMPPServicePeerTest, CreatedRoomIsConfiguredAndTheInvitedUserJoinsChatsAndCanBeKicked) {
  ASSERT_TRUE(peer.started());
  Client& alice = signedIn("0911", "pw-one");
  Client& bob = signedIn("0922", "pw-two");
  std::string room = XMPPService::genRandGroupId("0911");
  xmpptest::SentStanzas aliceSent(alice.service->xmppStream());

  alice.service->addWillInviteList(room, {"0922@sip"}, "0911,Alice;0922,Bob");
  alice.service->xmppCreateOrJoinRoom(room);
  ASSERT_TRUE(waitFor([&] { return alice.recorder->count("XMPP_ROOM_DID_JOIN", room) == 1; }, 30));
  std::vector<std::string> roomEvents;
  for (const auto& p : alice.recorder->all()) {
    if (p.name.rfind("XMPP_ROOM_", 0) == 0) roomEvents.push_back(p.name);
  }
  EXPECT_EQ(roomEvents,
            (std::vector<std::string>{"XMPP_ROOM_DID_CREATE", "XMPP_ROOM_DID_NEW_JOIN", "XMPP_ROOM_DID_JOIN"}));
  bool configured = false;
  for (const auto& s : aliceSent.all()) {
    auto q = s->elementForName("query", "http://jabber.org/protocol/muc#owner");
    auto x = q ? q->elementForName("x", "jabber:x:data") : nullptr;
    if (x && x->elementsForName("field").size() == 5) configured = true;
  }
  EXPECT_TRUE(configured);

  // The invitation brings bob in; alice made him an administrator.
  ASSERT_TRUE(waitFor([&] { return bob.recorder->count("XMPP_ROOM_DID_JOIN", room) == 1; }, 30));
  EXPECT_NE(bob.service->searchRoomFromId(room), nullptr);
  EXPECT_EQ(bob.service->getParticipantsName(room).rfind("0911,", 0), 0u);
  EXPECT_FALSE(env.logContains("the server refused")) << "configuration or grant refused";

  // A room message leaves as groupchat with the delivery-event request.
  ASSERT_TRUE(alice.service->sendRoomTextMessage("hello room", room, "m-1"));
  ASSERT_TRUE(
      waitFor([&] { return bob.recorder->stanzaWithBody("GROUP_MESSAGE_IMCOMMING", "hello room") != nullptr; }, 20));
  auto stanza = bob.recorder->stanzaWithBody("GROUP_MESSAGE_IMCOMMING", "hello room");
  EXPECT_EQ(stanza->attributeString("type"), "groupchat");
  EXPECT_EQ(stanza->attributeString("id"), "m-1");
  EXPECT_EQ(stanza->childText("body"), "hello room");
  EXPECT_TRUE(XMPPMessageManager::isTextMessage(*stanza));
  EXPECT_EQ(XMPPMessageManager::getSenderID(*stanza), "0911");
  auto request = stanza->elementForName("x", "jabber:x:event");
  ASSERT_NE(request, nullptr);
  EXPECT_NE(request->elementForName("delivered"), nullptr);

  // The owner asks for the members and owners.
  alice.service->getAdmin(alice.service->searchRoomFromId(room));
  ASSERT_TRUE(waitFor([&] { return alice.service->getRoomAdmin(room) == "0911"; }, 20));
  alice.service->getUserInRoom(alice.service->searchRoomFromId(room));
  ASSERT_TRUE(waitFor([&] { return alice.recorder->count("XMPP_PARTICIPANT_CHANGED") >= 1; }, 20));

  // Kicked: bob hears it on a background thread and the room is marked.
  alice.service->kickUser(alice.service->searchRoomFromId(room), "0922");
  ASSERT_TRUE(waitFor([&] { return bob.recorder->count("kReceiveKickedPresence", room) == 1; }, 20));
  for (const auto& p : bob.recorder->all()) {
    if (p.name == "kReceiveKickedPresence") {
      EXPECT_FALSE(p.onMainThread);
    }
  }
  EXPECT_TRUE(bob.service->isKickedFromRoom(XMPPJID::parse(room)->user));
}

// Bob's client is not running when alice kicks him: back, his join of the
// saved room is refused as an outcast's, which tells him; invited back, he
// is in the room at once and hears it.
TEST_F(XMPPServicePeerTest, AMemberKickedWhileAwayIsToldWhenBackAndAnInvitationBringsHimIn) {
  ASSERT_TRUE(peer.started());
  Client& alice = signedIn("0911", "pw-one");
  std::string room = XMPPService::genRandGroupId("0911");
  {
    Client& bob = signedIn("0922", "pw-two");
    alice.service->addWillInviteList(room, {"0922@sip"}, "0911,Alice;0922,Bob");
    alice.service->xmppCreateOrJoinRoom(room);
    ASSERT_TRUE(waitFor([&] { return bob.recorder->count("XMPP_ROOM_DID_JOIN", room) == 1; }, 30));
    bob.service->logout();
    ASSERT_TRUE(waitFor([&] { return bob.recorder->count("GROUP_CHAT_DISCONNECT", "Disconnect") >= 1; }, 20));
  }
  alice.service->kickUser(alice.service->searchRoomFromId(room), "0922");

  Client& back = signedIn("0922", "pw-two");
  ASSERT_TRUE(waitFor([&] { return back.recorder->count("kReceiveKickedPresence", room) == 1; }, 30))
      << peer.serverLog();
  EXPECT_TRUE(back.service->isKickedFromRoom(XMPPJID::parse(room)->user));
  EXPECT_EQ(back.service->searchRoomFromId(room), nullptr);

  alice.service->addWillInviteList(room, {"0922@sip"}, ";0922,Bob");
  alice.service->inviteUsersInWillList(room);
  ASSERT_TRUE(waitFor([&] { return back.recorder->count("XMPP_ROOM_DID_JOIN", room) == 1; }, 30));
  EXPECT_FALSE(back.service->isKickedFromRoom(XMPPJID::parse(room)->user));
  ASSERT_TRUE(alice.service->sendRoomTextMessage("welcome back", room, "m-2"));
  EXPECT_TRUE(
      waitFor([&] { return back.recorder->stanzaWithBody("GROUP_MESSAGE_IMCOMMING", "welcome back") != nullptr; }, 20));
  EXPECT_TRUE(back.service->sendRoomTextMessage("glad to be back", room, "m-3"));
  EXPECT_TRUE(waitFor(
      [&] { return alice.recorder->stanzaWithBody("GROUP_MESSAGE_IMCOMMING", "glad to be back") != nullptr; }, 20));
  EXPECT_EQ(back.recorder->count("kReceiveKickedPresence"), 1);
}

TEST_F(XMPPServicePeerTest, ANewClientOfTheSameUserRestoresTheSavedRoomsFromPrivateStorage) {
  ASSERT_TRUE(peer.started());
  std::string first = XMPPService::makeValidMUCUri("first-room").value();
  std::string second = XMPPService::makeValidMUCUri("second-room").value();
  {
    Client& old = signedIn("0911", "pw-one");
    old.service->xmppCreateOrJoinRoom(first);
    ASSERT_TRUE(waitFor([&] { return old.recorder->count("XMPP_ROOM_DID_JOIN", first) == 1; }, 30));
    old.service->xmppCreateOrJoinRoom(second);
    ASSERT_TRUE(waitFor([&] { return old.recorder->count("XMPP_ROOM_DID_JOIN", second) == 1; }, 30));
    platform::dispatch::drainGlobal();  // the backup's store stanzas
    waitFor([] { return false; }, 0.5);
    old.service->logout();
    ASSERT_TRUE(waitFor([&] { return old.recorder->count("GROUP_CHAT_DISCONNECT", "Disconnect") >= 1; }, 20));
  }
  // A new device: nothing saved locally.
  platform::UserDefaults::standard().removePersistentDomain();

  Client& fresh = signedIn("0911", "pw-one");
  ASSERT_TRUE(waitFor([&] { return fresh.service->xmppChatRooms().size() == 2; }, 30));
  EXPECT_NE(fresh.service->searchRoomFromId(first), nullptr);
  EXPECT_NE(fresh.service->searchRoomFromId(second), nullptr);
  EXPECT_EQ(fresh.recorder->count("XMPP_ROOM_DID_OLD_JOIN"), 2);
  EXPECT_EQ(fresh.recorder->count("XMPP_ROOM_DID_CREATE"), 0);  // the rooms were kept on the server
  EXPECT_TRUE(fresh.service->hasJoinedRoomInBackup(first));
}

TEST_F(XMPPServicePeerTest, SchedulesGoThroughTheServiceComponent) {
  ASSERT_TRUE(peer.started());
  Client& alice = signedIn("0911", "pw-one");
  Client& bob = signedIn("0922", "pw-two");

  alice.service->getScheduleList();
  ASSERT_TRUE(waitFor([&] { return alice.recorder->count("XMPP_RECEIVE_SCHEDULE_LIST") == 1; }, 20));
  EXPECT_TRUE(alice.service->ListSchedule().isArray());
  EXPECT_EQ(alice.service->ListSchedule().size(), 0u);

  double when = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 1.0;
  auto scheduled = XMPPMessageManager::packedMessage("see you", "", "", false, "0922@sip", "s-1", "", when);
  alice.service->sendPTPMessage(scheduled, "", "");
  // Accepted ({"code":1}) and, once due, sent ({"code":2}); bob gets it.
  ASSERT_TRUE(waitFor([&] { return alice.recorder->count("XMPP_RECEIVE_SCHEDULE_LIST") == 3; }, 20));
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& p : bob.recorder->all()) {
          if (p.text.find("see you") != std::string::npos) return true;
        }
        return false;
      },
      20));
  int answers = 0;
  for (const auto& p : alice.recorder->all()) {
    auto m = std::dynamic_pointer_cast<XMPPElement>(p.object);
    if (p.name == "GROUP_MESSAGE_IMCOMMING" && m && XMPPMessageManager::isScheduleMessage(*m)) {
      EXPECT_TRUE(XMPPMessageManager::isResponseMessage(*m));
      ++answers;
    }
  }
  EXPECT_EQ(answers, 3);
  auto requests = peer.componentEvents("schedule");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["action"], "set");
  EXPECT_EQ(requests[1]["to"], "0922@sip");
}

TEST_F(XMPPServicePeerTest, LeavingARoomTellsItsOwnerAndForgetsTheRoom) {
  ASSERT_TRUE(peer.started());
  Client& alice = signedIn("0911", "pw-one");
  std::string room = XMPPService::makeValidMUCUri("leave-me").value();
  alice.service->xmppCreateOrJoinRoom(room);
  ASSERT_TRUE(waitFor([&] { return alice.recorder->count("XMPP_ROOM_DID_JOIN", room) == 1; }, 30));
  ASSERT_TRUE(alice.service->hasJoinedRoomInBackup(room));
  // The owner is unknown at first: the leave asks for it and the notice
  // follows once the answer named it.
  alice.service->leaveRoom(alice.service->searchRoomFromId(room));
  ASSERT_TRUE(waitFor([&] { return alice.recorder->count("XMPP_ROOM_DID_LEAVE", room) == 1; }, 20));
  EXPECT_EQ(alice.service->searchRoomFromId(room), nullptr);
  EXPECT_FALSE(alice.service->hasJoinedRoomInBackup(room));
  ASSERT_TRUE(waitFor([&] { return !peer.componentEvents("leave").empty(); }, 20));
  auto notice = peer.componentEvents("leave").front();
  EXPECT_EQ(notice["owner"], "0911@sip");
  EXPECT_EQ(notice["room"], room);
  EXPECT_EQ(notice["affiliation"], "none");
}

TEST_F(XMPPServicePeerTest, ADeeplyNestedMessageIsDroppedAndTheNextOneArrives) {
  ASSERT_TRUE(peer.started());
  Client& alice = signedIn("0911", "pw-one");
  Client& bob = signedIn("0922", "pw-two");
  auto says = [&](const std::string& text) {
    for (const auto& p : bob.recorder->all()) {
      if (p.text.find(text) != std::string::npos) return true;
    }
    return false;
  };

  // 30,000 levels (~210 KB): under the server's stanza size limit (256 KiB), far over ours.
  auto deep = XMPPElement::make("message", "jabber:client");
  deep->setAttribute("to", "0922@sip");
  deep->setAttribute("type", "chat");
  deep->addTextChild("body", "buried");
  XMPPElement* at = deep.get();
  for (int i = 0; i < 30000; ++i) at = at->addChild("x").get();
  alice.service->xmppStream()->sendElement(*deep);
  ASSERT_TRUE(waitFor([&] { return env.logContains("<message> stanza nested deeper than 256 elements dropped"); }, 20))
      << peer.serverLog();

  auto plain = XMPPElement::make("message", "jabber:client");
  plain->setAttribute("to", "0922@sip");
  plain->setAttribute("type", "chat");
  plain->addTextChild("body", "still here");
  alice.service->xmppStream()->sendElement(*plain);
  EXPECT_TRUE(waitFor([&] { return says("still here"); }, 20));
  EXPECT_FALSE(says("buried"));
  EXPECT_TRUE(bob.service->connected());
}

// An application that ends while its chat sign-in is under way (a short
// call, a refused registration) drops the service at any step of it: TCP,
// TLS, the SASL exchange, binding. Each drop ends promptly and leaves
// nothing of the chat library behind; the steps are spread over the time a
// whole sign-in takes here, so one lands inside the SASL exchange.
TEST_F(XMPPServicePeerTest, DroppingTheServiceAtAnyStepOfTheSignInLeavesNothingBehind) {
  ASSERT_TRUE(peer.started());
  auto start = std::chrono::steady_clock::now();
  signedIn("0911", "pw-one");
  auto whole = std::chrono::steady_clock::now() - start;
  TearDown();  // signed out and dropped

  constexpr int kSteps = 8;
  for (int step = 0; step <= kSteps; ++step) {
    SCOPED_TRACE(step);
    auto service = XMPPService::create();
    service->setCertificateAuthorityFile(peer.caFile());
    ASSERT_TRUE(service->login("127.0.0.1", peer.port(), "0911", "pw-one"));
    env.runUntil([] { return false; }, platform::seconds(std::chrono::duration<double>(whole).count() * step / kSteps));
    auto dropped = std::chrono::steady_clock::now();
    service.reset();
    // A sign-in may finish first (10 s at most), then the close (1 s at most).
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, std::chrono::seconds(12));
  }
  env.runUntil([] { return false; }, platform::seconds(0.1));
  platform::dispatch::drainGlobal();
#ifdef ITULVEX_ASAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "see the leak report above";
#endif
}

// A sign-in the server never finishes: prosody is frozen the moment the
// client sends its authentication, so the attempt is abandoned at its
// time-out in the middle of the SASL exchange, where libstrophe still holds
// its state for the server's answer. That state goes with the connection.
TEST_F(XMPPServicePeerTest, ASignInAbandonedInsideItsSaslExchangeLeavesNothingBehind) {
  ASSERT_TRUE(peer.started());
  // The library's own lines name what it sends; the freeze comes from the
  // stream's thread before the request is even written, so the server can
  // never answer it.
  ::setenv("ITULVEX_XMPP_DEBUG", "1", 1);
  auto frozen = std::make_shared<std::atomic<bool>>(false);
  platform::log::setSink([frozen, prosody = &peer](std::string_view line) {
    if (line.find("SENT: <auth") != std::string_view::npos && !frozen->exchange(true)) prosody->signal(SIGSTOP);
  });
  struct Restore {
    xmpptest::ProsodyPeer& peer;
    ~Restore() {
      peer.signal(SIGCONT);
      platform::log::setSink({});
      ::unsetenv("ITULVEX_XMPP_DEBUG");
    }
  } restore{peer};

  Client& c = makeClient();
  c.service->setConnectTimeout(6.0);     // a loaded machine takes seconds to get there
  c.service->setReconnectInterval(600);  // one attempt only
  ASSERT_TRUE(c.service->login("127.0.0.1", peer.port(), "0911", "pw-one"));
  ASSERT_TRUE(waitFor([&] { return c.recorder->count("GROUP_CHAT_DISCONNECT", "Disconnect") >= 1; }, 30));
  EXPECT_TRUE(frozen->load()) << "the attempt never reached the SASL exchange";
  EXPECT_EQ(c.recorder->count("XMPP_STREAM_DID_AUTHENTICATED"), 0);
  EXPECT_FALSE(c.service->connected());
  ASSERT_TRUE(peer.signal(SIGCONT));
  TearDown();
#ifdef ITULVEX_ASAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "see the leak report above";
#endif
}

// Receipts must reach the other side: one sent while the stream is down
// waits and goes once it is signed in again, and one written into a
// connection that dies before the server read it (prosody frozen) goes
// again on the next.
TEST_F(XMPPServicePeerTest, ReceiptsSentWhileTheServerIsAwayGoOnceItIsBack) {
  ASSERT_TRUE(peer.started());
  Client& alice = makeClient();
  alice.service->setPingInterval(1.5);
  alice.service->setConnectTimeout(10.0);
  alice.service->setReconnectInterval(0.5);
  ASSERT_TRUE(alice.service->login("127.0.0.1", peer.port(), "0911", "pw-one"));
  ASSERT_TRUE(waitFor([&] { return alice.service->connected(); }, 30)) << peer.serverLog();
  Client& bob = signedIn("0922", "pw-two");
  auto receiptsAtBob = [&](const std::string& id) {
    int n = 0;
    for (const auto& p : bob.recorder->all())
      if (p.name == xmppnotif::kGroupMessageIncoming && p.text.find(">" + id + "</id>") != std::string::npos &&
          p.text.find("<displayed") != std::string::npos)
        ++n;
    return n;
  };

  // Signed out: the receipt waits.
  alice.service->logout();
  ASSERT_TRUE(waitFor([&] { return !alice.service->connected(); }, 10));
  alice.service->sendResponseMessage("while-down", "0922", "displayed");
  EXPECT_EQ(alice.service->receiptsWaiting(), 1u);
  EXPECT_TRUE(env.logContains("receipt \"while-down\" waits for it"));
  ASSERT_TRUE(alice.service->login("127.0.0.1", peer.port(), "0911", "pw-one"));
  EXPECT_TRUE(waitFor([&] { return receiptsAtBob("while-down") == 1; }, 30))
      << testing::PrintToString(bob.recorder->summary());
  EXPECT_TRUE(waitFor([&] { return alice.service->receiptsWaiting() == 0; }, 10));

  // Written into a connection that dies with the server frozen: the server
  // never answered the ping behind it, so it goes again.
  ASSERT_TRUE(peer.signal(SIGSTOP));
  struct Wake {
    xmpptest::ProsodyPeer& peer;
    ~Wake() { peer.signal(SIGCONT); }
  } wake{peer};
  alice.service->sendResponseMessage("into-the-freeze", "0922", "displayed");
  ASSERT_TRUE(waitFor([&] { return !alice.service->connected(); }, 15)) << "a frozen server went unnoticed";
  EXPECT_EQ(alice.service->receiptsWaiting(), 1u);
  ASSERT_TRUE(peer.signal(SIGCONT));
  EXPECT_TRUE(waitFor([&] { return alice.service->receiptsWaiting() == 0; }, 40)) << peer.serverLog();
  EXPECT_TRUE(waitFor([&] { return bob.service->connected() && receiptsAtBob("into-the-freeze") >= 1; }, 40))
      << peer.serverLog();
}
