// Attachments end to end: the client registers as alice with kamailio, whose
// registration answer names the operator stand-in as the web server; the
// message manager uploads pictures there (three at a time) and sends each
// message with its final link over SIP to bob, a binding stack of ours
// registered with the same kamailio. Bob's side then fetches one link.
// Texts show their delivery as bob's answers give it: on their way until he
// answers, delivered once he has the message, failed when no answer can
// come (refused, the registrar silent, the stack recycled under them), and
// sent again with the id they had.
#include <gtest/gtest.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "messaging/DownloadService.h"
#include "messaging/NgnSMS.h"
#include "messaging/UploadService.h"
#include "messaging/iTulvexMessageManager.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/PlatformTestEnv.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using platform::test::PlatformTestEnv;
using stacktest::RecordedEvent;

struct DownloadWatch : DownloadServiceDelegate {
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  void finishDownload(DownloadService&, const std::shared_ptr<NgnHistorySMSEvent>&, bool ok) override {
    ++(ok ? done : failed);
  }
};

class MessageManagerPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standin_.start());
    stacktest::KamailioOptions options;
    options.registerReply = "X-Web: " + standin_.hostPort() + "\r\nX-ID: 1001";
    std::string error;
    kamailio_ = stacktest::KamailioPeer::start(options, &error);
    ASSERT_NE(kamailio_, nullptr) << error;

    NgnEngine::Options engineOptions;
    engineOptions.documents = env_.home() / "Documents";
    std::filesystem::create_directories(engineOptions.documents);
    engine_ = NgnEngine::resetInstance(engineOptions);
    engine_->start();
    auto* config = engine_->getConfigurationService();
    config->setStringWithKey(NETWORK_REALM, "127.0.0.1");
    config->setStringWithKey(IDENTITY_IMPI, "alice");
    config->setStringWithKey(IDENTITY_PASSWORD, "secret");
    config->setStringWithKey(NETWORK_PCSCF_HOST_2, "127.0.0.1");
    config->setIntWithKey(NETWORK_PCSCF_PORT, kamailio_->port());
    config->setStringWithKey(NETWORK_TRANSPORT, "udp");
    config->setBoolWithKey(NATT_USE_STUN, false);
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) {
          if (auto e = n.objectAs<NgnRegistrationEventArgs>(); e && e->eventType() == REGISTRATION_OK)
            registered_ = true;
        });
    sip_ = engine_->getSipService();
    ASSERT_EQ(sip_->registerIdentity(), 1);
    ASSERT_TRUE(env_.runUntil([this] { return registered_; }, platform::seconds(10))) << kamailio_->log();

    bob_.stack = std::make_unique<SipStack>(&bob_.recorder, "sip:127.0.0.1", "bob", "sip:bob@127.0.0.1");
    bob_.stack->setPassword("secret");
    bob_.stack->setProxyCSCF("127.0.0.1", kamailio_->port(), "udp", "ipv4");
    ASSERT_TRUE(bob_.stack->start());
    bob_.recorder.setOnIncoming([](SipSession* s, const RecordedEvent& ev) {
      if (ev.kind == "messaging") static_cast<MessagingSession*>(s)->accept();
    });
    bob_.registration = std::make_unique<RegistrationSession>(bob_.stack.get());
    ASSERT_TRUE(bob_.registration->register_());
    ASSERT_TRUE(bob_.recorder.waitFor(
        [](const RecordedEvent& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));
  }

  void TearDown() override {
    UploadService::sharedInstance().cancelAll();
    DownloadService::sharedInstance().cancelAll();
    standin_.setPathHang("/m2/x.php", false);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (sip_) sip_->stop();
    bob_.recorder.clearTaken();
    bob_.registration.reset();
    bob_.stack.reset();
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
    kamailio_.reset();
    standin_.stop();
  }

  // A picture for bob whose local file holds `bytes`, stored in the history.
  std::shared_ptr<NgnHistorySMSEvent> picture(const std::string& name, const std::string& bytes) {
    auto sms = NgnSMS::imageSMS("http://local/m/" + name);
    sms->setUrlLocal("http://local/m/" + name);
    auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "bob", sms);
    entry->setMessageStatus(MessageStatus_UploadWaiting);
    auto file = *entry->getLocalMediaFile();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_TRUE(engine_->getHistoryService()->addEvent(entry));
    return entry;
  }

  std::vector<RecordedEvent> bobsMessages() {
    std::vector<RecordedEvent> out;
    for (const auto& e : bob_.recorder.events())
      if (e.kind == "messaging" && e.status == 0 && !e.body.empty()) out.push_back(e);
    return out;
  }

  struct Peer {
    stacktest::EventRecorder recorder;
    std::unique_ptr<SipStack> stack;
    std::unique_ptr<RegistrationSession> registration;
  };

  PlatformTestEnv env_{PlatformTestEnv::MainClock::Real};
  standin::OperatorStandin standin_;
  std::unique_ptr<stacktest::KamailioPeer> kamailio_;
  NgnEngine* engine_ = nullptr;
  NgnSipService* sip_ = nullptr;
  bool registered_ = false;
  Peer bob_;
};

TEST_F(MessageManagerPeerTest, UploadedPicturesReachTheOtherUserWithTheirFinalLinks) {
  standin_.setPathHang("/m2/x.php", true);  // a slow server
  std::vector<std::shared_ptr<NgnHistorySMSEvent>> entries;
  std::vector<std::string> bytes;
  for (int i = 1; i <= 4; ++i) {
    bytes.push_back("picture-" + std::to_string(i) + std::string(1000 * i, static_cast<char>('a' + i)));
    entries.push_back(picture("pic" + std::to_string(i) + ".png", bytes.back()));
  }
  std::vector<float> answers;
  for (const auto& e : entries) answers.push_back(iTulvexMessageManager::uploadMediaMessage(e));
  EXPECT_EQ(answers, (std::vector<float>{0.0f, 0.0f, 0.0f, -1.0f}));
  ASSERT_TRUE(env_.runUntil([&] { return standin_.requestsTo("/m2/x.php").size() == 3; }, platform::seconds(10)));
  EXPECT_EQ(UploadService::sharedInstance().uploading(entries[3]->id()), -1.0f);
  EXPECT_TRUE(bobsMessages().empty());

  standin_.setPathHang("/m2/x.php", false);
  ASSERT_TRUE(env_.runUntil([&] { return bobsMessages().size() == 4; }, platform::seconds(15)))
      << bobsMessages().size() << " messages\n"
      << kamailio_->log();
  EXPECT_EQ(standin_.requestsTo("/m2/x.php").size(), 4u);

  // Each message carries the link to its own upload, and bob hears it as
  // a picture from alice.
  auto uploads = standin_.uploadedFiles();
  ASSERT_EQ(uploads.size(), 4u);
  const std::string base = "http://" + standin_.hostPort() + "/m2/x.php";
  std::vector<std::string> links;
  for (const auto& m : bobsMessages()) {
    EXPECT_NE(m.headers.at("From").find("sip:alice@127.0.0.1"), std::string::npos) << m.headers.at("From");
    auto body = NgnSMS::initWithString(m.body, m.headers.count("Content-Type") ? m.headers.at("Content-Type") : "");
    EXPECT_TRUE(body->smsKind() & NgnSMSKindImage) << m.body;
    links.push_back(body->image());
  }
  for (const auto& up : uploads) {
    std::string link = base + "?f=" + up.id + "&filename=" + up.fileName;
    EXPECT_EQ(std::count(links.begin(), links.end(), link), 1) << link;
    int n = up.fileName[3] - '0';
    EXPECT_EQ(up.bytes, bytes[static_cast<size_t>(n - 1)]) << up.fileName;
  }
  for (const auto& e : entries) {
    auto stored = std::dynamic_pointer_cast<NgnHistorySMSEvent>(engine_->getHistoryService()->eventWithId(e->id()));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(env_.runUntil([&] { return stored->status() == HistoryEventStatus_Delivered; }, platform::seconds(5)));
    EXPECT_EQ(stored->messageStatus(), MessageStatus_Done);
  }

  // Bob's link brings the picture back.
  auto received =
      NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, "alice", NgnSMS::imageSMS(links[0]));
  received->setId(9001);
  auto watch = std::make_shared<DownloadWatch>();
  DownloadService::sharedInstance().download(received, watch);
  ASSERT_TRUE(env_.runUntil([&] { return watch->done + watch->failed == 1; }, platform::seconds(10)));
  EXPECT_EQ(watch->done.load(), 1);
  std::ifstream in(*received->getLocalMediaFile(), std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  std::string name = received->getLocalMediaFile()->filename().string();
  EXPECT_EQ(got.str(), bytes[static_cast<size_t>(name[3] - '1')]) << name;
}

// A chat text is shown on its way when its MESSAGE leaves; a failed final
// answer (here kamailio's 404 for a user it does not know) turns it into a
// failed message the user can send again, while one bob accepted shows
// delivered.
TEST_F(MessageManagerPeerTest, ATextWhoseMessageIsRefusedEndsFailedOneAcceptedDelivered) {
  auto ownTexts = [&](const std::string& party) {
    std::vector<std::shared_ptr<NgnHistoryEvent>> out;
    for (auto& [id, e] : engine_->getHistoryService()->partyEvents(party)) out.push_back(e);
    return out;
  };
  iTulvexMessageManager::sendTextMessage("to nobody", "carol");
  iTulvexMessageManager::sendTextMessage("to bob", "bob");
  ASSERT_EQ(ownTexts("carol").size(), 1u);
  ASSERT_EQ(ownTexts("bob").size(), 1u);
  EXPECT_EQ(ownTexts("carol")[0]->status(), HistoryEventStatus_Outgoing);  // on its way
  ASSERT_TRUE(env_.runUntil([&] { return ownTexts("carol")[0]->status() == HistoryEventStatus_Failed; },
                            platform::seconds(15)))
      << kamailio_->log();
  EXPECT_EQ(std::dynamic_pointer_cast<NgnHistorySMSEvent>(ownTexts("carol")[0])->messageStatus(),
            MessageStatus_UploadFailed);  // "Send failed", with its resend sheet
  ASSERT_TRUE(bob_.recorder.waitFor([](const RecordedEvent& e) { return e.kind == "messaging" && e.body == "to bob"; }));
  EXPECT_TRUE(env_.runUntil([&] { return ownTexts("bob")[0]->status() == HistoryEventStatus_Delivered; },
                            platform::seconds(5)));
}

// A text shows "Sending..." while bob has not answered, and "Delivered" only
// once he took it; its MESSAGE carries the entry's id.
TEST_F(MessageManagerPeerTest, ATextShowsDeliveredOnlyOnceBobHasIt) {
  bob_.recorder.interestingHeaders.push_back("X-Msg-Id");
  bob_.recorder.setOnIncoming([](SipSession*, const RecordedEvent&) {});  // bob holds his answer
  iTulvexMessageManager::sendTextMessage("wait for it", "bob");
  auto entries = engine_->getHistoryService()->partyEvents("bob");
  ASSERT_EQ(entries.size(), 1u);
  auto entry = std::dynamic_pointer_cast<NgnHistorySMSEvent>(entries.begin()->second);
  auto got = bob_.recorder.waitFor([](const RecordedEvent& e) { return e.kind == "messaging" && e.body == "wait for it"; });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->headers["X-Msg-Id"], entry->msgId());
  env_.runUntil([] { return false; }, platform::seconds(1));
  EXPECT_EQ(entry->status(), HistoryEventStatus_Outgoing);
  EXPECT_EQ(entry->messageStatus(), MessageStatus_SentToServer);  // "Sending..."

  ASSERT_TRUE(static_cast<MessagingSession*>(bob_.recorder.taken(0))->accept());
  EXPECT_TRUE(env_.runUntil([&] { return entry->status() == HistoryEventStatus_Delivered; }, platform::seconds(5)));
  EXPECT_EQ(entry->messageStatus(), MessageStatus_Done);
}

// The registrar freezes while a text waits for bob's answer, and alice's
// registration ends (as the bridge ends it: its session released): the
// back-off's next attempt recycles the stack (no call is up), and the text
// shows "Send failed" then, not when its transaction would have run out,
// nor "Delivered". Sent again once the registrar is back, it reaches bob
// with the same id (he already had it: he knows it again) and shows
// delivered.
TEST_F(MessageManagerPeerTest, ATextWaitingWhenTheStackIsRecycledFailsAndGoesAgainWithItsId) {
  std::shared_ptr<void> wake(nullptr, [this](void*) { kamailio_->signal(SIGCONT); });
  bob_.recorder.interestingHeaders.push_back("X-Msg-Id");
  bob_.recorder.setOnIncoming([](SipSession*, const RecordedEvent&) {});  // bob holds his answer
  iTulvexMessageManager::sendTextMessage("held", "bob");
  auto sent = std::chrono::steady_clock::now();
  auto entries = engine_->getHistoryService()->partyEvents("bob");
  ASSERT_EQ(entries.size(), 1u);
  auto entry = std::dynamic_pointer_cast<NgnHistorySMSEvent>(entries.begin()->second);
  auto first = bob_.recorder.waitFor([](const RecordedEvent& e) { return e.kind == "messaging" && e.body == "held"; });
  ASSERT_TRUE(first);

  ASSERT_TRUE(kamailio_->signal(SIGSTOP));
  env_.runUntil([] { return false; }, platform::seconds(1));
  EXPECT_EQ(entry->status(), HistoryEventStatus_Outgoing) << "settled before its answer";
  EXPECT_EQ(entry->messageStatus(), MessageStatus_SentToServer);
  sip_->releaseSipRegSession();
  auto old = sip_->getSipStack();
  sip_->registerIdentity();
  EXPECT_NE(sip_->getSipStack(), old) << "no call is up: the stack is recycled";
  ASSERT_TRUE(env_.runUntil([&] { return entry->status() == HistoryEventStatus_Failed; }, platform::seconds(3)))
      << "the text did not fail with its stack";
  EXPECT_EQ(entry->messageStatus(), MessageStatus_UploadFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(30)) << "failed by its own time-out";

  // The registrar is back; bob answers the first copy (its answer finds no
  // one) and takes what comes next.
  ASSERT_TRUE(kamailio_->signal(SIGCONT));
  static_cast<MessagingSession*>(bob_.recorder.taken(0))->accept();
  bob_.recorder.setOnIncoming([](SipSession* s, const RecordedEvent& ev) {
    if (ev.kind == "messaging") static_cast<MessagingSession*>(s)->accept();
  });
  ASSERT_TRUE(env_.runUntil(
      [&] {
        if (sip_->isRegistered()) return true;
        if (sip_->getRegistrationState() == CONN_STATE_TERMINATED) sip_->registerIdentity();
        return false;
      },
      platform::seconds(40)))
      << kamailio_->log();

  // The bubble's "Try Again".
  entry->setStatus(HistoryEventStatus_Outgoing);
  iTulvexMessageManager::sendMessage(entry);
  engine_->getHistoryService()->updateEvent(entry);
  EXPECT_EQ(entry->messageStatus(), MessageStatus_SentToServer);
  ASSERT_TRUE(env_.runUntil([&] { return entry->status() == HistoryEventStatus_Delivered; }, platform::seconds(10)))
      << kamailio_->log();
  // Bob's side records a request once it has answered it: the answer may
  // reach Alice first.
  std::vector<std::string> ids;
  env_.runUntil(
      [&] {
        ids.clear();
        for (const auto& e : bob_.recorder.events())
          if (e.kind == "messaging" && e.body == "held" && e.status == 0) ids.push_back(e.headers.at("X-Msg-Id"));
        return ids.size() >= 2;
      },
      platform::seconds(5));
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], entry->msgId());
  EXPECT_EQ(ids[1], entry->msgId());
}

// The registrar freezes (it is there and answers nothing): a text sent then
// shows sent until its MESSAGE's transaction gives up (32 s), then failed.
TEST_F(MessageManagerPeerTest, ATextSentWhileTheRegistrarIsSilentEndsFailed) {
  ASSERT_TRUE(kamailio_->signal(SIGSTOP));
  iTulvexMessageManager::sendTextMessage("into the silence", "bob");
  auto entries = engine_->getHistoryService()->partyEvents("bob");
  ASSERT_EQ(entries.size(), 1u);
  auto entry = entries.begin()->second;
  EXPECT_EQ(entry->status(), HistoryEventStatus_Outgoing);
  EXPECT_TRUE(env_.runUntil([&] { return entry->status() == HistoryEventStatus_Failed; }, platform::seconds(45)))
      << "still shown sent";
  // Checked before the registrar resumes: it then reads the retransmissions
  // queued in its socket and may still pass one on.
  EXPECT_TRUE(bobsMessages().empty());
  kamailio_->signal(SIGCONT);
}

}  // namespace
