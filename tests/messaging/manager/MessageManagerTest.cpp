/*
 * Checks how iTulvexMessageManager sends messages, settles the status a message shows, and turns
 * incoming XMPP stanzas into events. On the way out, SIP sending is replaced by a recorder, so a
 * test reads what would have left and decides whether it is accepted. On the way in, a stanza is
 * parsed and handed to the manager; a chat message comes out as a messaging notification, while a
 * receipt or schedule answer changes a message held in the engine's history. Such a message must
 * therefore be in the history, under its id, before the stanza that names it arrives.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "messaging/NgnSMS.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "messaging/iTulvexMessageManager.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

// Stands in for the two outside services the manager reaches: the SIP sender and the web server's
// address. Both are set globally, so whatever SetUp installs, TearDown has to take out again.
class MessageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned value is the delivery result the manager acts on: true ends the message as
    // Delivered, false as Failed. It comes back within the call, so tests can check the status
    // right after sending, without running the main loop.
    iTulvexMessageManager::setSipSender(
        [this](const std::string& uri, const std::string& text, const std::string& type) {
          sent_.emplace_back(uri, text, type);
          return accept_;
        });
    NgnWebServiceEnvironment env;
    env.webUrl = [](const std::string& path) { return "http://web" + path; };
    NgnWebServiceUtils::setEnvironment(env);
  }
  void TearDown() override {
    // The installed sender captures this fixture, so it must be gone before the fixture is
    // destroyed; a later send would otherwise write into a dead object.
    iTulvexMessageManager::setSipSender(nullptr);
    NgnWebServiceUtils::resetEnvironment();
    // The engine is a single shared instance; ending it here keeps one test's history from
    // reaching the next.
    NgnEngine::destroyInstance();
  }
  platform::test::PlatformTestEnv env_;
  // One entry per send attempt, as address, body and content type. Refused attempts are recorded
  // too, so the size counts tries and not deliveries.
  std::vector<std::tuple<std::string, std::string, std::string>> sent_;
  bool accept_ = true;
};

// Follows one message through an accepted and then a refused send, and afterwards shows that
// nothing addressed to a room reaches the SIP sender.
TEST_F(MessageManagerTest, RoomsGoToXmppEveryOtherPartyOverSip) {
  EXPECT_TRUE(iTulvexMessageManager::isRoom("g1@conference.sip"));
  EXPECT_FALSE(iTulvexMessageManager::isRoom("bob@sip"));
  auto peer = NgnHistoryEvent::createSMSEventWithStatus(1, "bob@sip", NgnSMS::textSMS("hi"));
  iTulvexMessageManager::sendMessage(peer);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(std::get<1>(sent_[0]), peer->getContentAsString());
  EXPECT_NE(std::get<0>(sent_[0]).find("bob"), std::string::npos);
  // The stand-in answers at once: the other side has it.
  EXPECT_EQ(peer->status(), HistoryEventStatus_Delivered);
  EXPECT_EQ(peer->messageStatus(), MessageStatus_Done);
  // Sending the same entry again takes it from Delivered to Failed: the status follows the latest
  // attempt. The refused try is still recorded, which is why the count stands at 2 from here on.
  accept_ = false;
  iTulvexMessageManager::sendMessage(peer);
  EXPECT_EQ(peer->status(), HistoryEventStatus_Failed);
  EXPECT_EQ(peer->messageStatus(), MessageStatus_UploadFailed);  // "Send failed"

  // A room message without the chat service goes nowhere: it shows as
  // failed (to be sent again), never as on its way.
  auto room = NgnHistoryEvent::createSMSEventWithStatus(1, "g1@conference.sip", NgnSMS::textSMS("hi"));
  iTulvexMessageManager::sendMessage(room);
  // Still the two tries to bob: the room message never got as far as the SIP sender.
  EXPECT_EQ(sent_.size(), 2u);
  EXPECT_EQ(room->status(), HistoryEventStatus_Failed);
  EXPECT_EQ(room->messageStatus(), MessageStatus_UploadFailed);
  EXPECT_EQ(room->sender(), "Me");
  // A room text while the chat service is away fails and is not sent.
  iTulvexMessageManager::sendTextMessage("x", "g1@conference.sip");
  // The SIP path refuses a room address even when called directly, and an empty text even for an
  // ordinary user.
  iTulvexMessageManager::sendSipMessage("x", "g1@conference.sip");
  iTulvexMessageManager::sendSipMessage("", "bob");
  EXPECT_EQ(sent_.size(), 2u);
  // The length in the log line is that of the text "x", one character.
  EXPECT_TRUE(env_.logContains("SendSipMessage error: content length = 1 to g1@conference.sip"));
}

// Calls finishUpload directly, as the upload service would at the end of an upload, so no file and
// no transfer are needed. Success takes both a true result and a reply that says "Done" and gives
// the stored file's id in "f".
TEST_F(MessageManagerTest, AFinishedUploadMakesTheFinalLinkAndSends) {
  auto sms = NgnSMS::imageSMS("http://local/m/pic.png");
  sms->setUrlLocal("http://local/m/pic.png");
  auto entry = NgnHistoryEvent::createSMSEventWithStatus(1, "bob", sms);
  auto manager = iTulvexMessageManager::sharedInstance();
  manager->finishUpload(UploadService::sharedInstance(), entry, true, std::string(R"({"i":"Done","f":"upload7"})"));
  ASSERT_EQ(sent_.size(), 1u);
  // The link is the web address of "/m2/x.php", then the id from the reply as "f", then the local
  // file's name as "filename".
  EXPECT_EQ(entry->getSMSParser()->url(), "http://web/m2/x.php?f=upload7&filename=pic.png");
  EXPECT_NE(std::get<1>(sent_[0]).find("upload7"), std::string::npos);
  EXPECT_EQ(entry->messageStatus(), MessageStatus_Done);

  // Names that would change the link's meaning are escaped, and come back
  // as the file's name on the other side.
  auto odd = NgnSMS::imageSMS("http://local/m/my%20pic&x.png");
  odd->setUrlLocal("http://local/m/my%20pic&x.png");
  auto oddEntry = NgnHistoryEvent::createSMSEventWithStatus(1, "bob", odd);
  manager->finishUpload(UploadService::sharedInstance(), oddEntry, true, std::string(R"({"i":"Done","f":"u 1&f=2"})"));
  // Both values are escaped one by one. In the id "u 1&f=2" the space becomes %20, "&" becomes %26
  // and "=" becomes %3D, so it cannot add a second "f". The file name is unescaped first:
  // "my%20pic&x.png" gives "my%20pic%26x.png", and not a doubled "%2520".
  EXPECT_EQ(oddEntry->getSMSParser()->url(), "http://web/m2/x.php?f=u%201%26f%3D2&filename=my%20pic%26x.png");
  auto received =
      NgnHistoryEvent::createSMSEventWithStatus(2, "alice", NgnSMS::imageSMS(oddEntry->getSMSParser()->url()));
  EXPECT_EQ(received->getLocalMediaFile()->filename(), "my pic&x.png");
  ASSERT_EQ(sent_.size(), 2u);
  // Leaves a single recorded send, so the count of 1 at the end shows that none of the failures
  // below sent anything.
  sent_.pop_back();

  // The four ways an upload can fail: the transfer itself, a reply that reports an error, a reply
  // that is not JSON, and a "Done" without the file id a link needs.
  struct Case {
    bool ok;
    std::optional<std::string> reply;
  } failures[] = {{false, std::nullopt},
                  {true, std::string(R"({"i":"Error"})")},
                  {true, std::string("not json")},
                  {true, std::string(R"({"i":"Done"})")}};
  for (const auto& c : failures) {
    auto e = NgnHistoryEvent::createSMSEventWithStatus(1, "bob", NgnSMS::imageSMS("http://local/m/p.png"));
    manager->finishUpload(UploadService::sharedInstance(), e, c.ok, c.reply);
    EXPECT_EQ(e->messageStatus(), MessageStatus_UploadFailed) << c.reply.value_or("-");
    // Both statuses have to change; a message left on its way here would never be settled, as
    // nothing was sent that could be answered.
    EXPECT_EQ(e->status(), HistoryEventStatus_Failed);
  }
  EXPECT_EQ(sent_.size(), 1u);
}

}  // namespace

namespace {

// A chat message from XMPP must look to its observers just like one that came over SIP: the same
// notification name, event type and phrase, with the content type and ids as extras.
TEST_F(MessageManagerTest, IncomingXmppChatJoinsTheSipMessagePath) {
  std::vector<std::shared_ptr<NgnMessagingEventArgs>> events;
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnMessagingEventArgs_Name,
      [&](const platform::Notification& n) { events.push_back(n.objectAs<NgnMessagingEventArgs>()); });
  auto text = XMPPElement::parse("<message type='chat' id='x1' from='0912@sip/phone'><body>hello</body></message>");
  auto room = XMPPElement::parse(
      "<message type='groupchat' id='x2' from='r@conference.sip/0912'><body/>"
      "<file><type>photo</type><src>http://h/m/1.jpg</src></file></message>");
  ASSERT_TRUE(text && room);
  iTulvexMessageManager::xmppChatMessageIncoming(*text);
  iTulvexMessageManager::xmppChatMessageIncoming(*room);
  // Runs the main loop so that the posted notifications are delivered; the events are counted only
  // after this.
  env_.advance(platform::milliseconds(1));
  // The observer writes to a local vector, so it has to go before the test returns.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->sessionId(), 100);
  EXPECT_EQ(events[0]->eventType(), MESSAGING_EVENT_INCOMING);
  EXPECT_EQ(events[0]->sipPhrase(), "Incoming Request.");
  EXPECT_EQ(events[0]->payload().value_or(""), "hello");
  EXPECT_EQ(events[0]->getExtraWithKey("contentType").asString(), "text/plain");
  EXPECT_EQ(events[0]->getExtraWithKey("msgId").asString(), "x1");
  // An attached file makes the content type text/html even when the body is empty; a body alone
  // stays text/plain.
  EXPECT_EQ(events[1]->getExtraWithKey("contentType").asString(), "text/html");
  EXPECT_EQ(events[1]->getExtraWithKey("username").asString(), "r@conference.sip");
  EXPECT_EQ(events[1]->getExtraWithKey("from").asString(), "0912");
  EXPECT_EQ(events[1]->payload().value_or(""),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<img src=\"http://h/m/1.jpg\" />");
}

}  // namespace

namespace {

// Forwarded messages and contact requests share the recorder with ordinary texts, so the entries
// are checked by position: the forward is 0, the two contact messages are 1 and 2.
TEST_F(MessageManagerTest, ForwardsAndFriendRequestsGoOverSip) {
  auto original = NgnHistoryEvent::createSMSEventWithStatus(2, "alice", NgnSMS::textSMS("fwd me"));
  iTulvexMessageManager::forwardMessage(original, "bob");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_NE(std::get<0>(sent_[0]).find("bob"), std::string::npos);
  // A forward carries the original's content unchanged; only the recipient differs.
  EXPECT_EQ(std::get<1>(sent_[0]), original->getContentAsString());

  iTulvexMessageManager::sendContactMessage("add_contact", "carol");
  iTulvexMessageManager::sendContactMessage("agree_contact", "carol");
  ASSERT_EQ(sent_.size(), 3u);
  // The content type sets a contact command apart from chat text. "add_contact" travels as an
  // invite and "agree_contact" as an accept.
  EXPECT_EQ(std::get<2>(sent_[1]), "application/cmd+xml");
  EXPECT_NE(std::get<1>(sent_[1]).find("invite"), std::string::npos);
  EXPECT_NE(std::get<1>(sent_[2]).find("accept"), std::string::npos);
}

}  // namespace

namespace {

// Walks one room message through Stored, Delivered and Read, with late receipts in between, and
// then checks that an incoming message sharing its id is not mistaken for it.
TEST_F(MessageManagerTest, ReceiptsMoveStatusForwardAndNeverBack) {
  NgnEngine::Options options;
  options.documents = platform::paths::documents();
  NgnEngine* engine = NgnEngine::resetInstance(std::move(options));
  engine->start();
  auto* history = engine->getHistoryService();
  auto entry = NgnHistoryEvent::createSMSEventWithStatus(1, "g1@conference.sip", NgnSMS::textSMS("hi"));
  entry->setMsgId("r1");
  ASSERT_TRUE(history->addEvent(entry));
  // Looks the message up afresh at each call, so the checks see what the history holds now.
  auto stored = [&] { return std::dynamic_pointer_cast<NgnHistorySMSEvent>(history->eventWithMsgId("r1")); };
  auto receipt = [](const std::string& xml) {
    auto m = XMPPElement::parse(xml);
    iTulvexMessageManager::xmppChatMessageIncoming(*m);
  };
  // Receipts of a room message come through the room.
  const std::string read =
      "<message from='g1@conference.sip/a' id='z'><x xmlns='jabber:x:event'><id>r1</id><displayed/></x></message>";
  const std::string delivered =
      "<message from='g1@conference.sip/a' id='z'><x xmlns='jabber:x:event'><id>r1</id><delivered/></x></message>";
  // A server receipt differs from a user's: its namespace is "jabber:x:sevent", and the message is
  // named by the stanza's own id, not by an inner id element.
  const std::string server = "<message id='r1'><x xmlns='jabber:x:sevent'><sent/></x></message>";
  receipt(server);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->status(), HistoryEventStatus_Stored);
  EXPECT_EQ(stored()->messageStatus(), MessageStatus_StoredByServer);
  receipt(delivered);
  EXPECT_EQ(stored()->status(), HistoryEventStatus_Delivered);
  receipt(server);  // late server receipt: no step back
  EXPECT_EQ(stored()->status(), HistoryEventStatus_Delivered);
  receipt(read);
  EXPECT_EQ(stored()->status(), HistoryEventStatus_Read);
  receipt(delivered);
  EXPECT_EQ(stored()->status(), HistoryEventStatus_Read);
  EXPECT_EQ(stored()->messageStatus(), MessageStatus_Done);
  // No stored message has this id, so there is nothing to move; the call only has to return.
  receipt("<message from='g1@conference.sip/a' id='z'><x xmlns='jabber:x:event'><id>unknown</id><delivered/></x>"
          "</message>");

  // Ids are send times: someone else's message may carry the id of one of
  // ours and is still a message of its own. A copy of a message already
  // received from its sender is dropped.
  std::vector<std::shared_ptr<platform::Object>> events;
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnMessagingEventArgs_Name, [&](const platform::Notification& n) { events.push_back(n.object); });
  // "r1" is already the id of our own room message, yet this one is from 0912 and must still be
  // announced.
  receipt("<message type='chat' id='r1' from='0912@sip/phone'><body>again</body></message>");
  env_.advance(platform::milliseconds(1));
  ASSERT_EQ(events.size(), 1u);
  auto args = std::dynamic_pointer_cast<NgnMessagingEventArgs>(events[0]);
  // The test stores the announced message itself, with the sender taken from the event and the
  // same id, so that the second copy has a match in the history.
  auto received = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, "0912", "again");
  received->setSender(args->getExtraWithKey("from").asString());
  received->setMsgId("r1");
  ASSERT_TRUE(history->addEvent(received));
  receipt("<message type='chat' id='r1' from='0912@sip/phone'><body>again</body></message>");
  env_.advance(platform::milliseconds(1));
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_EQ(events.size(), 1u);
  engine->stop();
}

}  // namespace

namespace {

// Covers the conversion alone, which needs neither the recorder nor the engine. Text without a
// file is delivered unescaped, so "a &amp; b" becomes "a & b". Beside a file, the text goes inside
// the element and is escaped again, so "a&lt;b" stays as it was, while the "&" in a link is
// written plainly.
TEST(MessageManagerPayloadTest, IncomingMediaBecomesAChatBodyOfItsKind) {
  const std::string prolog = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";
  struct Case {
    const char* stanza;
    const char* contentType;
    std::string payload;
  } cases[] = {
      {"<message><body>a &amp; b</body></message>", "text/plain", "a & b"},
      {"<message><body/><file><type>photo</type><src>http://h/1.jpg</src></file></message>", "text/html",
       prolog + "<img src=\"http://h/1.jpg\" />"},
      {"<message><body>see</body><file><type>video</type><src>http://h/v.mp4</src></file></message>", "text/html",
       prolog + "<video src=\"http://h/v.mp4\" >see</video>"},
      {"<message><body/><file><type>location</type><src>http://h/map.png</src><location>31.25,121.5</location>"
       "</file></message>",
       "text/html", prolog + "<location value=\"31.25,121.5\" img=\"http://h/map.png\" />"},
      {"<message><body>a&lt;b</body><file><type>audio</type><src>http://h/a?x=1&amp;y=2</src></file></message>",
       "text/html", prolog + "<audio src=\"http://h/a?x=1&y=2\" >a&lt;b</audio>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stanza);
    auto m = XMPPElement::parse(c.stanza);
    ASSERT_TRUE(m);
    std::string type;
    EXPECT_EQ(iTulvexMessageManager::incomingPayload(*m, &type), c.payload);
    EXPECT_EQ(type, c.contentType);
  }

  // A link made to close its attribute stays one link of one picture.
  const std::string hostile = "http://h/x.png\" /><location value=\"1,2\" img=\"y";
  auto m = XMPPElement::make("message");
  // Built child by child and not parsed, so the quotes and angle brackets of the link can be given
  // as they are.
  m->addTextChild("body", "");
  auto file = m->addChild("file");
  file->addTextChild("type", "photo");
  file->addTextChild("src", hostile);
  std::string type;
  auto sms = NgnSMS::initWithString(iTulvexMessageManager::incomingPayload(*m, &type), type);
  EXPECT_EQ(sms->smsKind(), NgnSMSKindImage);
  // Quotes become %22 and angle brackets %3C and %3E, so the value cannot end its attribute early;
  // spaces, slashes and equals signs stay.
  EXPECT_EQ(sms->image(), "http://h/x.png%22 /%3E%3Clocation value=%221,2%22 img=%22y");
  EXPECT_EQ(sms->location(), "");
}

}  // namespace

namespace {

// Stanzas that act for someone else: receipts and schedule answers naming a
// message count only from the party it was sent to, the chat server, or
// the scheduler. Message ids are the send time, so anyone can name one.
TEST_F(MessageManagerTest, ReceiptsAndScheduleAnswersCountOnlyFromTheirRightfulSender) {
  NgnEngine::Options options;
  options.documents = platform::paths::documents();
  NgnEngine* engine = NgnEngine::resetInstance(std::move(options));
  engine->start();
  auto* history = engine->getHistoryService();
  const auto read = [](const std::string& from) {
    return "<message from='" + from + "' id='z'><x xmlns='jabber:x:event'><id>m1</id><displayed/></x></message>";
  };
  // An empty sender leaves the attribute out altogether, which is how the server's own receipt may
  // arrive.
  const auto stored = [](const std::string& from) {
    return "<message" + (from.empty() ? std::string() : " from='" + from + "'") +
           " id='m1'><x xmlns='jabber:x:sevent'><sent/></x></message>";
  };
  // The "id" attribute names the scheduled message.
  const auto scheduled = [](const std::string& from) {
    return "<message from='" + from + "' to='0911@sip/pad' type='chat' id='m1'><body>{\"code\":1,\"id\":\"sched9\"}"
           "</body><x xmlns='jabber:x:schedule_event'/></message>";
  };
  // Code 2 says the scheduled message went out. Here the id in the body names the message, and the
  // stanza's own id plays no part.
  const auto sent = [](const std::string& from) {
    return "<message from='" + from + "' type='chat' id='x'><body>{\"code\":2,\"id\":\"m1\"}</body>"
           "<x xmlns='jabber:x:schedule_event'/></message>";
  };
  struct Case {
    const char* party;  // the message m1 was sent to
    std::string stanza;
    int status;  // of m1 afterwards
    const char* msgId;
  };
  // The near misses matter most: the right user name at another domain or under the conference
  // domain, another room with the party's name after the slash, and the scheduler's address with
  // "/pad" added. "sip:0922@realm" does match "0922@sip/pad", since there it is the user part that
  // has to agree.
  const std::vector<Case> cases = {
      // A third user names the message.
      {"0922", read("0933@sip/pad"), HistoryEventStatus_Outgoing, "m1"},
      {"0922", read("0922@evil.example/pad"), HistoryEventStatus_Outgoing, "m1"},
      {"0922", read("0922@conference.sip/x"), HistoryEventStatus_Outgoing, "m1"},
      {"g1@conference.sip", read("0933@sip/pad"), HistoryEventStatus_Outgoing, "m1"},
      {"g1@conference.sip", read("g2@conference.sip/0922"), HistoryEventStatus_Outgoing, "m1"},
      {"0922", stored("0933@sip/pad"), HistoryEventStatus_Outgoing, "m1"},
      {"0922", scheduled("0933@sip/pad"), HistoryEventStatus_Outgoing, "m1"},
      {"0922", sent("0933@sip/pad"), HistoryEventStatus_Outgoing, "m1"},
      {"0922", sent("service.sip/pad"), HistoryEventStatus_Outgoing, "m1"},
      // The party itself, the server, the scheduler.
      {"0922", read("0922@sip/pad"), HistoryEventStatus_Read, "m1"},
      {"sip:0922@realm", read("0922@sip/pad"), HistoryEventStatus_Read, "m1"},
      {"g1@conference.sip", read("g1@conference.sip/0922"), HistoryEventStatus_Read, "m1"},
      {"0922", read("conference.sip"), HistoryEventStatus_Read, "m1"},
      {"0922", stored(""), HistoryEventStatus_Stored, "m1"},
      {"0922", stored("sip"), HistoryEventStatus_Stored, "m1"},
      {"g1@conference.sip", stored("g1@conference.sip"), HistoryEventStatus_Stored, "m1"},
      {"0922", scheduled("service.sip"), HistoryEventStatus_Outgoing, "sched9"},
      {"0922", sent("service.sip"), HistoryEventStatus_Delivered, "m1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stanza);
    auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, c.party, NgnSMS::textSMS("hi"));
    entry->setMsgId("m1");
    ASSERT_TRUE(history->addEvent(entry));
    iTulvexMessageManager::xmppChatMessageIncoming(*XMPPElement::parse(c.stanza));
    // Read from the entry itself and not looked up by id, because an accepted schedule answer has
    // changed the id by now.
    EXPECT_EQ(entry->status(), c.status);
    EXPECT_EQ(entry->msgId(), c.msgId);
    // Every case uses the id "m1" again; a message left behind could be found in place of the next
    // one.
    history->deleteEvent(entry);
  }
  engine->stop();
}

}  // namespace

namespace {

// A message shown "Send failed" because its SIP answer never came (the
// registrar froze) may still reach the other side later: the other side's
// receipt is proof, and settles it as "Delivered" or "Seen" without the
// resend. From any state, a receipt moves a message forward only.
TEST_F(MessageManagerTest, ReceiptsSettleAFailedMessageAndNeverMoveBack) {
  NgnEngine::Options options;
  options.documents = platform::paths::documents();
  NgnEngine* engine = NgnEngine::resetInstance(std::move(options));
  engine->start();
  auto* history = engine->getHistoryService();
  const auto receipt = [](const char* kind) {
    return std::string("<message from='0922@sip/pad' id='z'><x xmlns='jabber:x:event'><id>m1</id><") + kind +
           "/></x></message>";
  };
  // Holds both statuses before and after the receipt, as a receipt has to move them together: a
  // failed message that turns out delivered must also lose its UploadFailed mark.
  struct Case {
    int status;  // of m1 before the receipt
    int messageStatus;
    const char* kind;
    int statusAfter;
    int messageStatusAfter;
  };
  const std::vector<Case> cases = {
      {HistoryEventStatus_Failed, MessageStatus_UploadFailed, "delivered", HistoryEventStatus_Delivered,
       MessageStatus_Done},
      {HistoryEventStatus_Failed, MessageStatus_UploadFailed, "displayed", HistoryEventStatus_Read, MessageStatus_Done},
      {HistoryEventStatus_Outgoing, MessageStatus_SentToServer, "delivered", HistoryEventStatus_Delivered,
       MessageStatus_Done},
      {HistoryEventStatus_Stored, MessageStatus_StoredByServer, "displayed", HistoryEventStatus_Read,
       MessageStatus_Done},
      {HistoryEventStatus_Delivered, MessageStatus_Done, "displayed", HistoryEventStatus_Read, MessageStatus_Done},
      // Never backwards.
      {HistoryEventStatus_Read, MessageStatus_Done, "delivered", HistoryEventStatus_Read, MessageStatus_Done},
      {HistoryEventStatus_Delivered, MessageStatus_Done, "delivered", HistoryEventStatus_Delivered,
       MessageStatus_Done},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " + " + c.kind);
    auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "0922", NgnSMS::textSMS("hi"));
    entry->setMsgId("m1");
    // The starting state is set by hand before the message is stored, so each case begins where it
    // needs to without a real send or earlier receipts.
    entry->setStatus(c.status);
    entry->setMessageStatus(c.messageStatus);
    ASSERT_TRUE(history->addEvent(entry));
    iTulvexMessageManager::xmppChatMessageIncoming(*XMPPElement::parse(receipt(c.kind)));
    // The receipts come from "0922@sip/pad", the party the message was sent to, so only the order
    // of the states decides the outcome here.
    auto kept = std::dynamic_pointer_cast<NgnHistorySMSEvent>(history->eventWithMsgId("m1"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status(), c.statusAfter);
    EXPECT_EQ(kept->messageStatus(), c.messageStatusAfter);
    history->deleteEvent(entry);
  }
  engine->stop();
}

}  // namespace
