// A picture sent from the chat screen with real peers on loopback: the
// application registered as alice at kamailio, the operator's web-service
// stand-in taking uploads at "/m2/x.php", and bob (a user agent of ours)
// receiving the message through kamailio once the upload is done; baresip,
// which refuses the message, leaves a picture whose message failed, not its
// upload, and which is sent again without another upload.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/shared/diskInfo.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/NgnSMS.h"
#include "messaging/UploadService.h"
#include "platform/audio/RecordingAudioDevice.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Image.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TestHarness.h"
#include "platform/video/ImagePicker.h"
#include "tests/engine/sip/SipPeerFixture.h"
#include "tests/iPad/UI/app/ShellTestParts.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using platform::video::ImagePickerController;

class AttachPeerTest : public enginetest::SipPeerFixture {
 protected:
  void SetUp() override {
    // Both overrides are process-wide. They go in before the base fixture and the shell start, and
    // are taken back only after both are gone.
    platform::audio::AudioDevice::setShared(audio_);
    diskInfo::setFiguresForTesting(diskInfo::Figures{uint64_t(2e12), uint64_t(1e12)});
    SipPeerFixture::SetUp();
    // A fatal assertion in the base set-up returns from that function alone, so without this check
    // the shell would be launched on a half-built fixture.
    if (HasFatalFailure()) return;
    shell_ = std::make_unique<app::iTulvexAppDelegate>();
    shell_->checkVersionOnActivation = false;
    ui_.launch(shell_.get());
    shelltest::showMainScreen(*shell_, ui_);
    registerAs("alice");
    ASSERT_TRUE(standin_.start());
    // Read after the start has succeeded, then captured by value below, because the lambda
    // outlives this function. A path such as "/m2/x.php" is simply appended to it.
    const std::string base = standin_.baseUrl();
    NgnWebServiceEnvironment web;
    web.ownId = [] { return std::string("alice"); };
    web.passwordDigest = [] { return standin::md5Hex("secret"); };
    web.webUrl = [base](const std::string& path) { return base + path; };
    web.whiteboardHost = [] { return std::string(); };
    NgnWebServiceUtils::setEnvironment(web);
  }

  void TearDown() override {
    // The handler captures this fixture and writes to its members, so it is detached before
    // anything it uses goes away. The pointer is null in a test that never started bob.
    if (bob_) bob_->recorder.setOnIncoming(nullptr);
    UploadService::sharedInstance().cancelAll();
    ImagePickerController::setLibraryFixture({});
    standin_.stop();
    NgnWebServiceUtils::resetEnvironment();
    // The condition is never true, so this runs the loop for the full 0.2 seconds, letting work
    // still queued after the cancel finish while the shell exists.
    env_.runUntil([] { return false; }, platform::seconds(0.2));
    shell_.reset();
    ConferencePageViewManager::shareInstance().reset();
    SipPeerFixture::TearDown();
    platform::audio::AudioDevice::setShared(nullptr);
    diskInfo::setFiguresForTesting(std::nullopt);
  }

  // Picks a picture in the chat with `party` as the user does; the name of
  // the file it was written to.
  std::string sendPicture(const std::string& party, const std::vector<uint8_t>& png) {
    auto file = env_.home() / "beach.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    ImagePickerController::setLibraryFixture(file);
    shell_->showChatWindow(party, nullptr, false, false);
    ui_.settle();
    auto chat = shell_->chatViewController();
    chat->Photos();
    EXPECT_TRUE(ui_.tapSheetButton("Choose Existing"));
    // The cast gives null when the popover shows some other controller. That case and a failed
    // pick both return an empty name, which the caller asserts on.
    auto* picker = dynamic_cast<ImagePickerController*>(chat->pickerPopover()->contentViewController());
    if (!picker || !picker->pick()) return {};
    auto media = NgnFileUtils::generateFilePathFromFileOrDirectory("Vantrelmore/root/media");
    for (const auto& entry : std::filesystem::directory_iterator(media)) {
      std::string n = entry.path().filename();
      // A 36-character UUID plus the four of ".png" makes 40. The length is tested first because
      // substr(36) throws on a shorter name. The first match is returned, so this relies on the
      // folder holding a single such picture.
      if (entry.is_regular_file() && n.size() == 40 && n.substr(36) == ".png") return n;
    }
    return {};
  }
  size_t uploadsOf(const std::string& name) const {
    size_t n = 0;
    // Each comparison adds 0 or 1, so a second upload under the same name gives 2 and shows up in
    // the retry test.
    for (const auto& f : standin_.uploadedFiles()) n += f.fileName == name;
    return n;
  }

  std::shared_ptr<platform::audio::RecordingAudioDevice> audio_ =
      std::make_shared<platform::audio::RecordingAudioDevice>();
  platform::ui::testing::UiHarness ui_;
  std::unique_ptr<app::iTulvexAppDelegate> shell_;
  standin::OperatorStandin standin_;
  std::mutex mutex_;  // bob's messages arrive on his stack's thread
  std::vector<std::string> bodies_;
};

TEST_F(AttachPeerTest, APickedPictureIsUploadedThenReachesTheOtherClient) {
  startBob();
  // Runs on bob's stack thread. The cast is valid only for a "messaging" event, hence the early
  // return, and accepting is what lets alice's message succeed.
  bob_->recorder.setOnIncoming([this](SipSession* s, const stacktest::RecordedEvent& ev) {
    if (ev.kind != "messaging") return;
    static_cast<MessagingSession*>(s)->accept();
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_.push_back(ev.body);
  });
  auto png = platform::ui::Image::solid({64, 48}, platform::ui::Color::rgb255(200, 60, 30))->pngData();
  auto file = env_.home() / "beach.png";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  ImagePickerController::setLibraryFixture(file);

  shell_->showChatWindow("bob", nullptr, false, false);
  ui_.settle();
  auto chat = shell_->chatViewController();
  chat->Photos();
  ASSERT_TRUE(ui_.tapSheetButton("Choose Existing"));
  auto* picker = dynamic_cast<ImagePickerController*>(chat->pickerPopover()->contentViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(picker->pick());
  // The file the picture was written to (the upload may already be under way).
  std::string name;
  auto media = NgnFileUtils::generateFilePathFromFileOrDirectory("Vantrelmore/root/media");
  for (const auto& entry : std::filesystem::directory_iterator(media)) {
    std::string n = entry.path().filename();
    if (entry.is_regular_file() && n.size() == 40 && n.substr(36) == ".png") name = n;
  }
  ASSERT_FALSE(name.empty()) << "a <UUID>.png in the media folder";

  auto uploaded = [&] {
    for (const auto& f : standin_.uploadedFiles())
      if (f.fileName == name) return true;
    return false;
  };
  ASSERT_TRUE(env_.runUntil(uploaded, platform::seconds(20))) << "the stand-in receives " << name;
  for (const auto& f : standin_.uploadedFiles()) {
    if (f.fileName == name) {
      // The stored upload must equal the encoded picture byte for byte, so a picture encoded again
      // or cut short on the way fails here.
      EXPECT_EQ(f.bytes, std::string(png.begin(), png.end()));
    }
  }
  auto received = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& b : bodies_)
      if (b.find(name) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(env_.runUntil(received, platform::seconds(20))) << "bob receives the picture's message";
  // Waits a whole second after the first arrival so that a duplicate message has time to come in
  // before the copies are counted. The lock is taken only afterwards, since bob's handler needs it
  // during the wait.
  env_.runUntil([] { return false; }, platform::seconds(1));
  std::lock_guard<std::mutex> lock(mutex_);
  int copies = 0;
  for (const auto& b : bodies_) copies += b.find(name) != std::string::npos;
  EXPECT_EQ(copies, 1) << "one picture, one message";
  auto body = NgnSMS::initWithString(bodies_.back());
  EXPECT_EQ(body->smsKind(), NgnSMSKindImage);
  EXPECT_NE(body->image().find(name), std::string::npos) << body->image();
}

TEST_F(AttachPeerTest, APictureWhoseMessageIsRefusedSaysSoAndIsSentAgainWithoutAnotherUpload) {
  ASSERT_TRUE(startBaresip("carol"));
  auto png = platform::ui::Image::solid({320, 240}, platform::ui::Color::rgb255(30, 90, 200))->pngData();
  std::string name = sendPicture("carol", png);
  ASSERT_FALSE(name.empty()) << "a <UUID>.png in the media folder";
  ASSERT_TRUE(env_.runUntil([&] { return uploadsOf(name) == 1; }, platform::seconds(20))) << "uploaded";

  // The picture's row, failed once carol's answer refused its message.
  auto chat = shell_->chatViewController();
  chat::BaloonCell* bubble = nullptr;
  // Polled until a failed row appears. The pointer is cleared and the rows scanned again on each
  // call, so a cell from an earlier layout is never kept; with several failed rows the last one
  // wins.
  auto failedBubble = [&] {
    ui_.settle();
    bubble = nullptr;
    for (int row = 0; row < chat->tableView->numberOfRows(0); ++row) {
      auto* cell = dynamic_cast<chat::BaloonCell*>(chat->tableView->cellForRow({0, row}));
      if (cell && cell->smsEvent() && cell->smsEvent()->status() == HistoryEventStatus_Failed) bubble = cell;
    }
    return bubble != nullptr;
  };
  ASSERT_TRUE(env_.runUntil(failedBubble, platform::seconds(20))) << baresip_->log();
  auto event = bubble->smsEvent();
  // The event has failed, yet its attachment counts as uploaded. This is what separates a refused
  // message from a failed upload, and what the label below reflects.
  EXPECT_TRUE(iTulvexMessageManager::attachmentUploaded(event));
  ASSERT_TRUE(bubble->remotePartyLb());
  EXPECT_EQ(bubble->remotePartyLb()->text(), "Send failed") << "the upload was done: the message failed";
  ASSERT_TRUE(bubble->btnFailed());

  // Its retry sends the message again (on its way, then refused again), and
  // uploads nothing.
  ASSERT_TRUE(ui_.tap(bubble->btnFailed()));
  auto* sheet = dynamic_cast<platform::ui::AlertController*>(chat->presentingController()->presentedViewController());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->message(), "Your message was not sent. Tap \"Try Again\" to send this message.");
  ASSERT_TRUE(sheet->userTapAction("Try Again"));
  // Checked straight after the tap, before the loop runs again, so the second refusal cannot yet
  // have replaced the outgoing state.
  EXPECT_EQ(event->status(), HistoryEventStatus_Outgoing);
  ASSERT_TRUE(env_.runUntil([&] { return event->status() == HistoryEventStatus_Failed; }, platform::seconds(20)))
      << baresip_->log();
  env_.runUntil([] { return false; }, platform::seconds(1));
  EXPECT_EQ(uploadsOf(name), 1u) << "the picture is not uploaded twice";
  // This status reads as a failed upload although the file did arrive, so it cannot tell by itself
  // which of the two steps failed.
  EXPECT_EQ(event->messageStatus(), MessageStatus_UploadFailed);
}

}  // namespace
