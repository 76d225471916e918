// The message manager's side of the chat service without a server: an
// offline XMPPService behind the application delegate shows what would go
// out, and stanzas are handed to the manager as the delegate would.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/sip/NgnMessagingSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnSMS.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPService.h"
#include "tests/messaging/xmpp/XMPPTestSupport.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

struct TestAppDelegate : iTulvexAppDelegate {
  std::shared_ptr<XMPPService> service;
  std::shared_ptr<XMPPService> xmppService() override { return service; }
};

class MessageManagerXmppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.echoLog(false);
    NgnEngine::Options options;
    options.documents = platform::paths::documents();
    engine_ = NgnEngine::resetInstance(std::move(options));
    engine_->start();
    app_.service = XMPPService::create();
    app_.service->setMyJID("0911");
    iTulvexAppDelegate::setSharedInstance(&app_);
    sent_ = std::make_unique<xmpptest::SentStanzas>(app_.service->xmppStream());
    platform::NotificationCenter::defaultCenter().addObserver(this, "", [this](const platform::Notification& n) {
      names_.push_back(n.name);
      if (auto args = n.objectAs<NgnMessagingEventArgs>()) messages_.push_back(args);
      if (auto text = n.objectAs<XMPPTextObject>()) texts_.push_back(n.name + ":" + text->text());
    });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    iTulvexAppDelegate::setSharedInstance(nullptr);
    platform::dispatch::drainGlobal();
    sent_.reset();
    app_.service.reset();
    engine_->stop();
    NgnEngine::destroyInstance();
  }
  void incoming(const std::string& xml) {
    iTulvexMessageManager::xmppChatMessageIncoming(*xmpptest::parse(xml));
    env_.runUntilIdle();
  }
  // Joins the room as its owner without a server; returns once the join's
  // background work is done, so nothing more goes out for it.
  void joinRoom(const std::string& room) {
    app_.service->xmppCreateOrJoinRoom(room);
    app_.service->xmppStream()->injectIncoming(
        xmpptest::parse("<presence from='" + room +
                        "/0911'><x xmlns='http://jabber.org/protocol/muc#user'>"
                        "<item affiliation='owner' role='moderator'/><status code='110'/></x></presence>"));
    for (int i = 0; i < 3; ++i) {
      env_.runUntilIdle();
      platform::dispatch::drainGlobal();
    }
  }
  std::shared_ptr<NgnHistorySMSEvent> stored(const std::string& msgId) {
    return std::dynamic_pointer_cast<NgnHistorySMSEvent>(engine_->getHistoryService()->eventWithMsgId(msgId));
  }
  int count(const std::string& name) { return static_cast<int>(std::count(names_.begin(), names_.end(), name)); }

  platform::test::PlatformTestEnv env_;
  NgnEngine* engine_ = nullptr;
  TestAppDelegate app_;
  std::unique_ptr<xmpptest::SentStanzas> sent_;
  std::vector<std::string> names_;
  std::vector<std::string> texts_;
  std::vector<std::shared_ptr<NgnMessagingEventArgs>> messages_;
};

// The "delivered" receipt of a one-to-one text goes with its confirmation,
// which the shell gives once the message is stored; a room text has none,
// and a message refused (never stored) is not answered.
TEST_F(MessageManagerXmppTest, OneToOneTextsAreAnsweredDeliveredOnceStoredRoomTextsAreNot) {
  incoming("<message type='chat' id='p1' from='0922@sip/phone' to='0911@sip'><body>hi</body></message>");
  incoming("<message type='groupchat' id='g1' from='team@conference.sip/0922'><body>all</body></message>");
  incoming("<message type='groupchat' id='e1' from='team@conference.sip/0911'><body>my own</body></message>");
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0]->getExtraWithKey("username").asString(), "0922");
  EXPECT_EQ(messages_[0]->getExtraWithKey("from").asString(), "0922@sip");
  EXPECT_EQ(messages_[1]->getExtraWithKey("username").asString(), "team@conference.sip");
  EXPECT_TRUE(sent_->all().empty()) << "answered before it was stored";
  for (const auto& m : messages_) {
    ASSERT_TRUE(m->confirmation());
    EXPECT_FALSE(m->confirmation()->senderWaits());
    m->confirmation()->confirm();
  }
  ASSERT_EQ(sent_->all().size(), 1u);
  EXPECT_EQ(sent_->xml()[0],
            "<message id=\"p1\" to=\"0922@sip\"><x xmlns=\"jabber:x:event\"><id>p1</id><delivered/></x></message>");

  incoming("<message type='chat' id='p2' from='0922@sip/phone' to='0911@sip'><body>lost?</body></message>");
  ASSERT_EQ(messages_.size(), 3u);
  messages_[2]->confirmation()->refuse();
  messages_[2]->confirmation()->confirm();  // settled already: nothing
  EXPECT_EQ(sent_->all().size(), 1u);
}

TEST_F(MessageManagerXmppTest, RoomMessagesGoToTheRoomWithTheirMediaType) {
  const std::string room = "team@conference.sip";
  joinRoom(room);
  ASSERT_NE(app_.service->searchRoomFromId(room), nullptr);
  sent_->clear();
  struct Case {
    std::shared_ptr<NgnSMS> body;
    const char* type;  // "" for text
    const char* location;
  } cases[] = {
      {NgnSMS::imageSMS("http://h/m/1.png"), "photo", ""},
      {NgnSMS::VCardSMS("http://h/m/c.vcf"), "vcard", ""},
      {NgnSMS::locationSMS(std::string("31.2,121.5"), "http://h/map.png"), "location", "31.2,121.5"},
      {NgnSMS::audioSMS("http://h/m/a.m4a", "listen"), "audio", ""},
      {NgnSMS::textSMS("plain"), "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, room, c.body);
    entry->setMsgId("room-" + std::to_string(++n));
    iTulvexMessageManager::sendMessage(entry);
    EXPECT_EQ(entry->messageStatus(), MessageStatus_SentToServer);
    EXPECT_EQ(entry->sender(), "Me");
    ASSERT_EQ(sent_->all().size(), static_cast<size_t>(n));
    auto stanza = sent_->all().back();
    EXPECT_EQ(stanza->attributeString("type"), "groupchat");
    EXPECT_EQ(stanza->attributeString("to"), room);
    EXPECT_EQ(stanza->attributeString("id"), entry->msgId());
    auto file = stanza->elementForName("file");
    if (*c.type) {
      ASSERT_TRUE(file);
      EXPECT_EQ(file->childText("type"), c.type);
      EXPECT_EQ(file->childText("location").value_or(""), c.location);
    } else {
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(stanza->childText("body"), "plain");
    }
  }
  // A plain room text goes out only while the chat service is online.
  app_.service->setConnected(true);
  iTulvexMessageManager::sendTextMessage("online", room);
  ASSERT_EQ(sent_->all().size(), std::size(cases) + 1);
  EXPECT_EQ(sent_->all().back()->childText("body"), "online");
  app_.service->setConnected(false);
  iTulvexMessageManager::sendTextMessage("offline", room);
  EXPECT_EQ(sent_->all().size(), std::size(cases) + 1);
  // A room the service has not joined takes nothing: the entry shows failed.
  auto stray = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "other@conference.sip",
                                                         NgnSMS::textSMS("lost?"));
  iTulvexMessageManager::sendMessage(stray);
  EXPECT_EQ(stray->status(), HistoryEventStatus_Failed);
  EXPECT_EQ(stray->messageStatus(), MessageStatus_UploadFailed);
  EXPECT_EQ(sent_->all().size(), std::size(cases) + 1);
}

TEST_F(MessageManagerXmppTest, ScheduleAnswersRenameThenDeliverTheMessage) {
  auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "0922", NgnSMS::textSMS("later"));
  entry->setMsgId("m1");
  ASSERT_TRUE(engine_->getHistoryService()->addEvent(entry));
  // Accepted: the message is named by the server's id from now on.
  incoming(
      "<message from='service.sip' to='0911@sip/pad' type='chat' id='m1'><body>{\"code\":1,\"id\":\"sched7\"}"
      "</body><x xmlns='jabber:x:schedule_event'/></message>");
  ASSERT_TRUE(stored("sched7"));
  EXPECT_EQ(stored("sched7")->messageStatus(), MessageStatus_SentToServer);
  EXPECT_EQ(stored("sched7")->status(), HistoryEventStatus_Outgoing);
  EXPECT_EQ(stored("m1"), nullptr);
  EXPECT_EQ(count(iTulvexMessageManager::kRefreshScheduleList), 0);
  // Sent at its time.
  incoming(
      "<message from='service.sip' to='0911@sip/pad' type='chat' id='m1'><body>{\"code\":2,\"id\":\"sched7\"}"
      "</body><x xmlns='jabber:x:schedule_event'/></message>");
  EXPECT_EQ(stored("sched7")->status(), HistoryEventStatus_Delivered);
  EXPECT_EQ(stored("sched7")->messageStatus(), MessageStatus_Done);
  EXPECT_EQ(count(iTulvexMessageManager::kRefreshScheduleList), 1);
  // For a message we do not know: nothing.
  incoming(
      "<message from='service.sip' type='chat' id='x'><body>{\"code\":2,\"id\":\"nobody\"}</body>"
      "<x xmlns='jabber:x:schedule_event'/></message>");
  EXPECT_EQ(count(iTulvexMessageManager::kRefreshScheduleList), 1);

  // As a server passes the answer on, its attributes in an order of their
  // own: the id still names the message.
  auto reordered = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "0922", NgnSMS::textSMS("y"));
  reordered->setMsgId("m3");
  ASSERT_TRUE(engine_->getHistoryService()->addEvent(reordered));
  incoming(
      "<message id='m3' xml:lang='en' to='0911@sip/pad' type='chat' from='service.sip'><body>{\"code\":1,"
      "\"id\":\"sched8\"}</body><x xmlns='jabber:x:schedule_event'/></message>");
  ASSERT_TRUE(stored("sched8"));
  EXPECT_EQ(stored("sched8")->messageStatus(), MessageStatus_SentToServer);

  // An answer without the server's id marks the message failed.
  auto bare = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "0922", NgnSMS::textSMS("x"));
  bare->setMsgId("m2");
  ASSERT_TRUE(engine_->getHistoryService()->addEvent(bare));
  incoming(
      "<message from='service.sip' to='0911@sip/pad' type='chat' id='m2'><body>{\"code\":1}</body>"
      "<x xmlns='jabber:x:schedule_event'/></message>");
  EXPECT_EQ(stored("m2")->status(), HistoryEventStatus_Failed);
  EXPECT_EQ(stored("m2")->messageStatus(), MessageStatus_Failed);
  incoming(
      "<message from='service.sip' type='chat' id='m2'><body>{\"code\":5}</body>"
      "<x xmlns='jabber:x:schedule_event'/></message>");
  EXPECT_TRUE(env_.logContains("code : 0 -------"));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(MessageManagerXmppTest, AOneToOneMessageWithATimeGoesToTheSchedulerNotOverSip) {
  std::vector<std::string> sip;
  iTulvexMessageManager::setSipSender([&](const std::string& to, const std::string&, const std::string&) {
    sip.push_back(to);
    return true;
  });
  auto later = [](const std::string& text) {
    auto e = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "0922", NgnSMS::textSMS(text));
    e->setSchedule(1.5);
    return e;
  };
  // Away from the chat server: the scheduler cannot take it, so it fails
  // (to be sent again), and it never leaves at once over SIP.
  auto away = later("not now");
  iTulvexMessageManager::sendMessage(away);
  EXPECT_EQ(away->status(), HistoryEventStatus_Failed);
  EXPECT_EQ(away->messageStatus(), MessageStatus_UploadFailed);
  EXPECT_TRUE(sent_->all().empty());

  app_.service->setConnected(true);
  auto entry = later("at four");
  entry->setMsgId("m9");
  iTulvexMessageManager::sendMessage(entry);
  EXPECT_EQ(entry->status(), HistoryEventStatus_Outgoing);
  EXPECT_EQ(entry->messageStatus(), MessageStatus_SentToServer);  // "scheduled"
  ASSERT_EQ(sent_->xml().size(), 1u);
  EXPECT_EQ(sent_->xml()[0],
            "<message type=\"chat\" to=\"service.sip\" id=\"m9\"><x xmlns=\"jabber:x:schedule_event\"><action>set"
            "</action><timestamp>1500000</timestamp><to>0922@sip</to></x><body>at four</body><x xmlns=\"jabber:x:event\">"
            "<offline/><delivered/></x></message>");
  EXPECT_TRUE(sip.empty());
  // Without a time it is a SIP MESSAGE as ever.
  iTulvexMessageManager::sendMessage(
      NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "0922", NgnSMS::textSMS("now")));
  EXPECT_EQ(sip.size(), 1u);
  iTulvexMessageManager::setSipSender(nullptr);
}

TEST_F(MessageManagerXmppTest, AScheduledMessageReadBackKnowsWhetherItWaitsWentOrWasTakenBack) {
  // As the history hands them back after a restart: a status, no delivery state.
  auto readBack = [](int status, const std::string& id, double schedule = 100) {
    auto e = NgnHistoryEvent::createSMSEventWithStatus(status, "0922", NgnSMS::textSMS("x"));
    e->setMsgId(id);
    e->setSchedule(schedule);
    e->setMessageStatus(MessageStatus_None);
    iTulvexMessageManager::restoreScheduledState(*e);
    return e->messageStatus();
  };
  auto taken = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "0922", NgnSMS::textSMS("x"));
  taken->setMsgId("sched-taken");
  taken->setSchedule(100);
  taken->setMessageStatus(MessageStatus_SentToServer);
  ASSERT_TRUE(engine_->getHistoryService()->addEvent(taken));
  iTulvexMessageManager::scheduledMessageCancelled("sched-taken");
  EXPECT_EQ(taken->messageStatus(), MessageStatus_Failed);  // the bubble's "Canceled"

  const struct {
    int status;
    const char* id;
    double schedule;
    int expected;
  } cases[] = {
      {HistoryEventStatus_Outgoing, "sched-wait", 100, MessageStatus_SentToServer},  // "scheduled"
      {HistoryEventStatus_Stored, "sched-wait", 100, MessageStatus_SentToServer},
      {HistoryEventStatus_Delivered, "sched-went", 100, MessageStatus_Done},  // "Sent"
      {HistoryEventStatus_Read, "sched-went", 100, MessageStatus_Done},
      {HistoryEventStatus_Outgoing, "sched-taken", 100, MessageStatus_Failed},  // "Canceled"
      {HistoryEventStatus_Failed, "sched-failed", 100, MessageStatus_None},
      {HistoryEventStatus_Outgoing, "plain", 0, MessageStatus_None},  // not scheduled: left alone
  };
  for (const auto& c : cases) EXPECT_EQ(readBack(c.status, c.id, c.schedule), c.expected) << c.id << " " << c.status;
}

TEST_F(MessageManagerXmppTest, ARoomsHistorySentAgainIsSeenUpToWhenTheUserLeftAndKeepsItsTimes) {
  joinRoom("team@conference.sip");
  app_.service->leaveRoom(app_.service->searchRoomFromId("team@conference.sip"));
  const double left = app_.service->roomLeftAt("team@conference.sip");
  ASSERT_GT(left, 0);
  auto stamp = [](double seconds) {
    time_t t = time_t(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return std::string(text);
  };
  incoming("<message type='groupchat' id='h1' from='team@conference.sip/0922'><body>before</body>"
           "<delay xmlns='urn:xmpp:delay' stamp='" + stamp(left - 600) + "'/></message>");
  incoming("<message type='groupchat' id='h2' from='team@conference.sip/0922'><body>after</body>"
           "<delay xmlns='urn:xmpp:delay' stamp='" + stamp(left + 600) + "'/></message>");
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_TRUE(messages_[0]->getExtraWithKey("seen").asBool(false));
  EXPECT_FALSE(messages_[1]->getExtraWithKey("seen").asBool(false));
  // Each keeps the time it was written, not the time it came again.
  EXPECT_NEAR(std::stod(messages_[0]->getExtraWithKey("time").asString()), double(time_t(left - 600)), 1);
  EXPECT_NEAR(std::stod(messages_[1]->getExtraWithKey("time").asString()), double(time_t(left + 600)), 1);
}

// Room messages written one after another, while the chat server was away
// and after: whatever way each goes out (a message, a plain text, one sent
// again after it failed), it carries the time it was written, and a member
// who gets the copies late, in another order, stamped by the server on
// arrival (the room's history), places each at that time, as its sender does.
TEST_F(MessageManagerXmppTest, ARoomMessageKeepsItsWriteTimeHoweverLateItsCopyArrives) {
  const std::string room = "team@conference.sip";
  joinRoom(room);
  app_.service->setConnected(true);
  sent_->clear();
  const double now = double(std::time(nullptr));
  struct Case {
    const char* text;
    double writtenAgo;
    enum { Message, PlainText, SentAgain } way;
  } cases[] = {{"g1", 900, Case::Message},
               {"g2", 600, Case::SentAgain},
               {"g3", 300, Case::Message},
               {"g4", 0, Case::PlainText}};
  std::vector<double> written;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.way == Case::PlainText) {
      iTulvexMessageManager::sendTextMessage(c.text, room);
      written.push_back(0);  // its entry is read from the history below
    } else {
      auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, room, NgnSMS::textSMS(c.text));
      entry->setStart(now - c.writtenAgo);
      if (c.way == Case::SentAgain) {
        entry->setStatus(HistoryEventStatus_Failed);
        entry->setMessageStatus(MessageStatus_UploadFailed);
      }
      iTulvexMessageManager::sendMessage(entry);
      written.push_back(entry->start());
    }
  }
  const auto stanzas = sent_->all();
  ASSERT_EQ(stanzas.size(), std::size(cases));
  // The plain text's entry: the one the history holds with its id.
  if (auto e = stored(stanzas[3]->attributeString("id"))) written[3] = e->start();
  ASSERT_GT(written[3], 0);

  auto stamp = [](double seconds) {
    time_t t = time_t(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return std::string(text);
  };
  // Copies reach another member last first, all stamped at one arrival.
  for (size_t i = std::size(cases); i-- > 0;) {
    auto copy = xmpptest::parse(stanzas[i]->XMLString());
    copy->setAttribute("from", room + "/0922");
    copy->removeAttribute("to");
    auto delay = copy->addChild("delay", "urn:xmpp:delay");
    delay->setAttribute("stamp", stamp(now + 1200));
    incoming(copy->XMLString());
  }
  ASSERT_EQ(messages_.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& m = messages_[std::size(cases) - 1 - i];
    SCOPED_TRACE(cases[i].text);
    const std::string time = m->getExtraWithKey("time").asString();
    ASSERT_FALSE(time.empty());
    EXPECT_NEAR(std::stod(time), written[i], 0.01) << "the time it was written";
  }
}

TEST_F(MessageManagerXmppTest, ARoomSubjectIsStoredSetOnTheJoinedRoomAndAnnounced) {
  const std::string room = "team@conference.sip";
  joinRoom(room);
  auto joined = app_.service->searchRoomFromId(room);
  ASSERT_NE(joined, nullptr);
  incoming("<message type='groupchat' from='team@conference.sip/0922'><subject>Plans</subject></message>");
  EXPECT_EQ(joined->roomSubject(), "Plans");
  EXPECT_EQ(app_.service->getRoomSubject(room), "Plans");
  EXPECT_EQ(std::count(texts_.begin(), texts_.end(), "XMPP_ROOM_DID_SUBJECT_CHANGE:" + room), 1);
  // A room we are not in keeps the subject for when we join.
  incoming("<message type='groupchat' from='other@conference.sip/0922'><subject>Later</subject></message>");
  EXPECT_EQ(app_.service->getRoomSubject("other@conference.sip"), "Later");
  EXPECT_TRUE(messages_.empty());
}

TEST_F(MessageManagerXmppTest, FriendRequestsAreShownAndAFriendsRequestIsAcceptedAtOnce) {
  engine_->setZevriIDValue(std::string("0911"));
  engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, std::string("0911"));
  engine_->getFriendService()->AddContact("0933", std::string("c"), std::string("Carol"), std::string(), std::string(),
                                          std::string("Work"));
  auto request = [](const std::string& from, const std::string& value) {
    return "<message type='chat' id='f-" + from + "' from='" + from +
           "@sip/phone' to='0911@sip/pad'>"
           "<x xmlns='jabber:x:tulvex:command'><add_contact>" +
           value + "</add_contact></x></message>";
  };
  incoming(request("0922", "-1"));  // a stranger: shown, not answered
  EXPECT_TRUE(sent_->all().empty());
  incoming(request("0933", "-1"));  // already a friend: accepted at once, still shown
  incoming(request("0944", "1"));   // an acceptance
  incoming(request("0955", "7"));   // anything else: nothing
  ASSERT_EQ(sent_->all().size(), 1u);
  auto answer = sent_->all()[0];
  EXPECT_EQ(answer->attributeString("from"), "0911@sip");
  EXPECT_EQ(answer->attributeString("to"), "0933@sip");
  EXPECT_EQ(answer->attributeString("id"), "f-0933");
  EXPECT_EQ(answer->elementForName("x", "jabber:x:tulvex:command")->childText("add_contact"), "1");

  ASSERT_EQ(messages_.size(), 3u);
  const char* values[] = {"invite", "invite", "accept"};
  const char* users[] = {"0922", "0933", "0944"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages_[i]->sessionId(), 100);
    EXPECT_EQ(messages_[i]->eventType(), MESSAGING_EVENT_INCOMING);
    EXPECT_EQ(messages_[i]->payload().value_or(""), NgnSMS::commandSMS("friend", values[i], "0911")->fullString());
    EXPECT_EQ(messages_[i]->getExtraWithKey("contentType").asString(), "text/plain");
    EXPECT_EQ(messages_[i]->getExtraWithKey("username").asString(), users[i]);
    EXPECT_EQ(messages_[i]->getExtraWithKey("from").asString(), "0911");
  }
}

TEST_F(MessageManagerXmppTest, TypingStatesArePostedOtherStanzasDropped) {
  incoming(
      "<message type='chat' from='0922@sip/phone'><composing xmlns='http://jabber.org/protocol/chatstates'/>"
      "</message>");
  incoming(
      "<message type='chat' from='0922@sip/phone'><active xmlns='http://jabber.org/protocol/chatstates'/>"
      "</message>");
  EXPECT_EQ(count("kChatStateChanged"), 1);
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(sent_->all().empty());
}

}  // namespace

namespace {

// A message that comes again (the chat server delivers it again after a
// connection died; a SIP MESSAGE sent again, or by the registrar's store, with
// the sender's id) is shown once: a copy right behind the first (both taken
// before either was stored) and one after it was stored are not posted but
// confirmed with it; the same id from someone else is another message.
TEST_F(MessageManagerXmppTest, AMessageThatComesAgainIsShownOnce) {
  // Stores what is posted, as the shell does.
  auto* history = engine_->getHistoryService();
  platform::NotificationCenter::defaultCenter().addObserver(
      &history, kNgnMessagingEventArgs_Name, [history](const platform::Notification& n) {
        auto args = n.objectAs<NgnMessagingEventArgs>();
        if (!args || args->eventType() != MESSAGING_EVENT_INCOMING) return;
        auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming,
                                                               args->getExtraWithKey("username").asString(),
                                                               *args->payload(), "text/plain");
        entry->setSender(args->getExtraWithKey("from").asString());
        entry->setMsgId(args->getExtraWithKey("msgId").asString());
        history->addReceivedEvent(entry, args->confirmation());
      });
  const std::string stanza = "<message type='chat' id='again1' from='0922@sip/phone'><body>once</body></message>";
  iTulvexMessageManager::xmppChatMessageIncoming(*xmpptest::parse(stanza));
  iTulvexMessageManager::xmppChatMessageIncoming(*xmpptest::parse(stanza));
  env_.runUntilIdle();
  incoming(stanza);
  // The same id from someone else.
  incoming("<message type='chat' id='again1' from='0933@sip/pad'><body>other</body></message>");

  // SIP: the sender's id in "msgId"; each copy waits for its answer.
  auto sip = [](const std::string& id, std::vector<std::string>* answers) {
    auto args = std::make_shared<NgnMessagingEventArgs>(7, MESSAGING_EVENT_INCOMING, "Incoming", std::string("by sip"));
    args->putExtraWithKey("username", platform::Value(std::string("0944")));
    args->putExtraWithKey("from", platform::Value(std::string("sip:0944@127.0.0.1")));
    args->putExtraWithKey("msgId", platform::Value(id));
    args->setConfirmation(NgnDeliveryConfirmation::make([answers] { answers->push_back("200"); },
                                                        [answers] { answers->push_back("500"); }, true));
    NgnMessagingSession::postIncoming(args);
  };
  std::vector<std::string> answers;
  sip("1700000000.25", &answers);
  sip("1700000000.25", &answers);
  env_.runUntilIdle();
  sip("1700000000.25", &answers);
  env_.runUntilIdle();
  platform::NotificationCenter::defaultCenter().removeObserver(&history);

  std::vector<std::string> shown;
  for (const auto& m : messages_)
    if (m->eventType() == MESSAGING_EVENT_INCOMING) shown.push_back(std::string(*m->payload()));
  EXPECT_EQ(shown, (std::vector<std::string>{"once", "other", "by sip"}));
  // Every copy answered 200: its sender knows it arrived.
  EXPECT_EQ(answers, (std::vector<std::string>{"200", "200", "200"}));
  // A "delivered" receipt for each message shown; the copy taken right
  // behind the first is confirmed with the first's own confirmation, which
  // answers once more (a receipt twice changes nothing), the one after it
  // was stored is not answered.
  EXPECT_EQ(sent_->all().size(), 3u);
  EXPECT_TRUE(env_.logContains("taken before: not shown again"));
}

}  // namespace
