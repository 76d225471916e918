// A bubble's transfers against the operator's web-service stand-in ("/m/"
// downloads, "/m2/x.php" uploads): the sizes while a download runs, the
// spinner of a download waiting for its turn, a tap on the pie that stops a
// slow download and "Try Again" that fetches it to completion, and a queued
// upload that a redraw does not queue twice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "messaging/DownloadService.h"
#include "messaging/UploadService.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Device.h"
#include "platform/RunLoop.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/PieProgressView.h"
#include "tests/iPad/UI/bubble/BubbleFixture.h"
#include "tests/support/WaitFor.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using namespace platform::ui;
using Event = std::shared_ptr<NgnHistorySMSEvent>;

// 2048000 bytes is 2000 KB, or 1.95 MB when divided by 1048576, and its quarter is exactly 512000
// bytes, shown as 500.0 KB. The size label and the 0.25 progress in the first test both rest on
// this number.
constexpr int64_t kBigFile = 2048000;

class BubbleTransferTest : public bubbletest::BubbleTest {
 protected:
  void SetUp() override {
    BubbleTest::SetUp();
    ASSERT_TRUE(standin_.start());
    const std::string base = standin_.baseUrl();
    NgnWebServiceEnvironment web;
    web.ownId = [] { return std::string("01001"); };
    web.passwordDigest = [] { return standin::md5Hex("secret"); };
    // The lambda outlives SetUp, so it holds its own copy of the base address, which is read after
    // the server has started.
    web.webUrl = [base](const std::string& path) { return base + path; };
    web.whiteboardHost = [] { return std::string(); };
    NgnWebServiceUtils::setEnvironment(web);
  }
  // Transfers are cancelled while the server and the web environment still exist, and the base
  // fixture goes last. A transfer left over would otherwise keep a place in the shared queues
  // during the next test.
  void TearDown() override {
    UploadService::sharedInstance().cancelAll();
    DownloadService::sharedInstance().cancelAll();
    standin_.stop();
    NgnWebServiceUtils::resetEnvironment();
    BubbleTest::TearDown();
  }

  // An incoming picture whose file is on the server only.
  Event incomingPicture(const std::string& name) {
    return store(2, "0912", NgnSMS::imageSMS(standin_.baseUrl() + "/m/" + name));
  }

  // Turns the main loop until `done` holds (the transfers run on threads of
  // their own in real time).
  bool pump(const std::function<bool()>& done, int ms = 20000) {
    // Each poll moves the test clock by 1 ms and then checks the condition, about every 5 ms of
    // real time, so the two clocks don't run at the same pace. The result is false on a timeout,
    // which is why callers assert it.
    return testsupport::waitFor(
        [&] {
          env_.advance(platform::milliseconds(1));
          return done();
        },
        std::chrono::milliseconds(ms), std::chrono::milliseconds(5));
  }

  // A null view counts as not shown, so callers may pass a view the cell has not created. Only the
  // view's own hidden flag and parent are looked at, not whether an ancestor is hidden.
  static bool shown(const View* v) { return v && !v->isHidden() && v->superview(); }

  // The event must have a local media path, as the result is dereferenced unchecked.
  std::filesystem::path fileOf(const Event& e) { return *e->getLocalMediaFile(); }
  // The error code overload keeps a file that does not exist yet from throwing, so the check can
  // be polled. A partly written file has another size and also gives false.
  bool fetched(const Event& e, int64_t size) {
    std::error_code ec;
    return std::filesystem::file_size(fileOf(e), ec) == uint64_t(size) && !ec;
  }

  standin::OperatorStandin standin_;
};

TEST_F(BubbleTransferTest, ATappedPieStopsTheDownloadAndTryAgainFetchesIt) {
  // Both forms of the retry sheet.
  for (const std::string version : {"7.1", "17.0"}) {
    SCOPED_TRACE(version);
    platform::Device::current().setSystemVersion(version);
    // The version is part of the name, as in "big7.1.png", so the second round starts without a
    // local file or counted requests from the first.
    const std::string name = "big" + version + ".png";
    standin_.setMediaFile(name, std::string(kBigFile, 'x'));
    // A quarter, then a long pause: the bubble shows the sizes of the quarter.
    standin_.setPathSlow("/m/" + name, kBigFile / 4, std::chrono::seconds(30));
    Event e = incomingPicture(name);
    show(e);
    // The label is asked for anew on each poll, and checked for null, because it may not exist
    // until the download reports its size.
    ASSERT_TRUE(pump([&] { return cell_->lblSizeMediaDL() && cell_->lblSizeMediaDL()->text() == "500.0 KB/1.95 MB"; }))
        << (cell_->lblSizeMediaDL() ? cell_->lblSizeMediaDL()->text() : "no size label");
    PieProgressView* pie = cell_->prgDownloading();
    ASSERT_TRUE(shown(pie));
    EXPECT_DOUBLE_EQ(pie->progress(), 0.25);
    EXPECT_EQ(pie->superview(), cell_->btnImage());
    EXPECT_FALSE(shown(cell_->indicatorLoading()));

    // The tap reaches the pie inside the picture's bubble.
    EXPECT_TRUE(ui_.tap(pie));
    // Status 64 is what the stopped download leaves on the event; the retry icon appears with the
    // redraw, so both are waited for together.
    ASSERT_TRUE(pump([&] { return e->status() == 64 && shown(cell_->btnFailed()); }));
    // The retry icon takes the middle of the picture's place in the bubble.
    ASSERT_EQ(cell_->btnFailed()->superview(), cell_->btnImage());
    ASSERT_TRUE(cell_->imageView());
    const Rect picture = cell_->imageView()->frame();
    // Half of the 24 point icon is 12, taken from each midpoint and cut to a whole number: a
    // midpoint of 60.5 gives an origin of 48.
    EXPECT_EQ(cell_->btnFailed()->frame(), Rect(int(picture.midX() - 12), int(picture.midY() - 12), 24, 24));
    EXPECT_FALSE(fetched(e, kBigFile));

    // The slowness must go before the retry. Its 30 second pause is longer than the 20 seconds
    // pump allows, so a second slow download would time out.
    standin_.setPathSlow("/m/" + name, 0, {});
    EXPECT_TRUE(ui_.tap(cell_->btnFailed()));
    const std::string message = version == "7.1"
                                    ? "Your message was not downloading. Tap \"Try Again\" to send this message."
                                    : "Your message was not downloaded. Tap \"Try Again\" to send this message.";
    // Version 7.1 shows an action sheet, found through the UI helper, while 17.0 presents an alert
    // controller on the screen. The cast gives null both for no controller and for one of another
    // type.
    if (version == "7.1") {
      ASSERT_TRUE(ui_.topSheet());
      EXPECT_EQ(ui_.topSheet()->title(), message);
      EXPECT_TRUE(ui_.tapSheetButton("Try Again"));
    } else {
      auto* alert = dynamic_cast<AlertController*>(parent_.screen->presentedViewController());
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->message(), message);
      EXPECT_TRUE(alert->userTapAction("Try Again"));
    }
    ASSERT_TRUE(pump([&] { return fetched(e, kBigFile) && !cell_->btnFailed(); }));
    EXPECT_EQ(e->status(), 2);
    // One request is the stopped download and the other the retry.
    EXPECT_EQ(standin_.requestsTo("/m/" + name).size(), 2u);
  }
}

TEST_F(BubbleTransferTest, AFourthDownloadWaitsUnderTheSpinnerForItsTurn) {
  // Three downloads hold the queue.
  std::vector<Event> others;
  for (int i = 1; i <= 3; ++i) {
    const std::string path = "/m/held" + std::to_string(i) + ".png";
    // substr(3) drops the leading "/m/", so "/m/held1.png" is registered as "held1.png".
    standin_.setMediaFile(path.substr(3), "held");
    standin_.setPathHang(path, true);
    others.push_back(incomingPicture(path.substr(3)));
    DownloadService::sharedInstance().download(others.back(), nullptr);
  }
  // The third request having arrived shows that the last of the three is running, not merely
  // queued, before the fourth is added.
  ASSERT_TRUE(pump([&] { return standin_.requestsTo("/m/held3.png").size() == 1; }));

  standin_.setMediaFile("mine.png", std::string(4096, 'y'));
  Event e = incomingPicture("mine.png");
  show(e);
  ASSERT_TRUE(shown(cell_->indicatorLoading()));
  EXPECT_TRUE(cell_->indicatorLoading()->isAnimating());
  EXPECT_EQ(cell_->indicatorLoading()->frame(), Rect(30, 25, 100, 100));
  EXPECT_EQ(cell_->indicatorLoading()->superview(), cell_->btnImage());
  EXPECT_FALSE(shown(cell_->prgDownloading()));
  // A waiting download has sent nothing to the server yet, which tells it apart from one that is
  // running but slow.
  EXPECT_EQ(standin_.requestsTo("/m/mine.png").size(), 0u);

  for (int i = 1; i <= 3; ++i) standin_.setPathHang("/m/held" + std::to_string(i) + ".png", false);
  ASSERT_TRUE(pump([&] { return fetched(e, 4096) && !shown(cell_->indicatorLoading()); }));
  EXPECT_EQ(standin_.requestsTo("/m/mine.png").size(), 1u);
}

TEST_F(BubbleTransferTest, ARedrawnQueuedUploadKeepsOneQueueEntry) {
  standin_.setPathHang("/m2/x.php", true);
  // Three hanging uploads fill the running places, so the next one has to wait.
  for (int i = 1; i <= 3; ++i) UploadService::sharedInstance().upload(pictureEvent(1, "0912", {20, 20}), nullptr);
  ASSERT_TRUE(pump([&] { return standin_.requestsTo("/m2/x.php").size() == 3; }));

  Event e = pictureEvent(1, "0912", {120, 90});
  e->setMessageStatus(MessageStatus_UploadWaiting);
  show(e);
  for (int i = 0; i < 3; ++i) cell_->updateShow();
  // The list holds the waiting message alone, not the three that are running. With the first show,
  // the message has been drawn four times by now.
  EXPECT_EQ(UploadService::sharedInstance().messages().size(), 1u);
  // uploading() gives -1 for a message waiting in the queue, -2 for one the service no longer
  // holds, and zero or more for one in progress.
  EXPECT_EQ(UploadService::sharedInstance().uploading(e->id()), -1.0f);
  ASSERT_TRUE(shown(cell_->indicatorLoading()));
  const Size bubble = cell_->btnImage()->bounds().size;
  // The upload spinner follows the bubble's size: 10 points are left at the left and 12 at the
  // right, making 22, and 14 at both top and bottom, making 28.
  EXPECT_EQ(cell_->indicatorLoading()->frame(), Rect(10, 14, bubble.width - 22, bubble.height - 28));

  standin_.setPathHang("/m2/x.php", false);
  ASSERT_TRUE(pump([&] {
    return standin_.requestsTo("/m2/x.php").size() == 4 && UploadService::sharedInstance().uploading(e->id()) == -2.0f;
  }));
  EXPECT_EQ(standin_.requestsTo("/m2/x.php").size(), 4u);
}

TEST_F(BubbleTransferTest, AFailedMediaMessageOffersTryAgainOrANewScheduleTime) {
  // The hang keeps a retried upload in progress, so that its state can be seen before it ends.
  standin_.setPathHang("/m2/x.php", true);
  platform::Device::current().setSystemVersion("7.1");
  // The time comes from the main loop's clock, not the system's, so that the schedules lie before
  // or after the moment the code under test sees.
  const double now =
      std::chrono::duration<double>(platform::RunLoop::main().clock().wallNow().time_since_epoch()).count();
  parent_.picked = now + 3600;
  struct Case {
    const char* what;
    double schedule;  // 0: not scheduled
    std::string sheet, button;
    // The schedule expected once the sheet is up, before a button is tapped. A schedule still
    // ahead, now + 600, has already become the picked now + 3600, while a passed one stays as it
    // was.
    double storedSchedule;
  };
  const std::vector<Case> cases = {
      {"not scheduled", 0, "Your message was not uploaded. Tap \"Try Again\" to send this message.", "Try Again", 0},
      {"scheduled later", now + 600, "Your message was not uploaded. Tap \"Try Again\" to send this message.",
       "Try Again", now + 3600},
      {"schedule passed", now - 600, "The appointment of time has passed. Tap \"Schedule \" to change the time.",
       "Schedule", now - 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Event e = pictureEvent(8, "0912", {100, 80});
    e->setSchedule(c.schedule);
    show(e);
    ASSERT_TRUE(cell_->btnFailed());
    EXPECT_TRUE(ui_.tap(cell_->btnFailed()));
    ASSERT_TRUE(ui_.topSheet());
    EXPECT_EQ(ui_.topSheet()->title(), c.sheet);
    EXPECT_EQ(ui_.topSheet()->buttonTitles(), (std::vector<std::string>{c.button, "Cancel"}));
    EXPECT_DOUBLE_EQ(e->schedule(), c.storedSchedule);
    // The counter runs on through all cases, so only its change is compared.
    const int pickers = parent_.schedulePickers;
    EXPECT_TRUE(ui_.tapSheetButton(c.button));
    EXPECT_EQ(parent_.schedulePickers - pickers, c.button == "Schedule" ? 1 : 0);
    if (c.button == "Try Again") {
      // The stored retry redraws the bubble, which uploads it again.
      EXPECT_EQ(e->status(), 1);
      EXPECT_TRUE(pump([&] { return UploadService::sharedInstance().uploading(e->id()) >= 0; }));
    }
    // Ends the hanging retry so that it takes no queue place from the next case, then lets the
    // main loop finish what the cancel left.
    UploadService::sharedInstance().cancelAll();
    env_.runUntilIdle();
  }

  // The sheet stays up after its chat screen is gone: Schedule then asks
  // nothing of the screen.
  Event late = pictureEvent(8, "0912", {100, 80});
  late->setSchedule(now - 600);
  show(late);
  ASSERT_TRUE(cell_->btnFailed());
  EXPECT_TRUE(ui_.tap(cell_->btnFailed()));
  ASSERT_TRUE(ui_.topSheet());
  // The weak pointer shows that the screen is really destroyed once the fixture and the window let
  // go of it, and so that the open sheet does not keep it alive.
  std::weak_ptr<platform::ui::ViewController> gone = parent_.screen;
  parent_.screen = std::make_shared<platform::ui::ViewController>();
  window_->setRootViewController(parent_.screen);
  ASSERT_TRUE(gone.expired());
  const int pickers = parent_.schedulePickers;
  EXPECT_TRUE(ui_.tapSheetButton("Schedule"));
  EXPECT_EQ(parent_.schedulePickers, pickers);
}

TEST_F(BubbleTransferTest, APictureReadBackBeforeItsUploadEndedShowsItsUploadOrFailed) {
  std::vector<std::string> sent;
  iTulvexMessageManager::setSipSender([&](const std::string&, const std::string& text, const std::string&) {
    sent.push_back(text);
    return true;
  });
  platform::Device::current().setSystemVersion("7.1");
  auto* history = engine_->getHistoryService();
  // Read back from the history as at a start: what this run's queue holds
  // is on its way; what no one uploads any more failed.
  auto readBack = [&](int64_t id) {
    EXPECT_TRUE(history->load());
    return std::dynamic_pointer_cast<NgnHistorySMSEvent>(history->eventWithId(id));
  };

  standin_.setPathHang("/m2/x.php", true);
  Event running = pictureEvent(1, "0912", {120, 90});
  UploadService::sharedInstance().upload(running, nullptr);
  ASSERT_TRUE(pump([&] { return UploadService::sharedInstance().uploading(running->id()) >= 0; }));
  Event e = readBack(running->id());
  ASSERT_TRUE(e);
  show(e);
  ASSERT_TRUE(cell_->remotePartyLb());
  EXPECT_EQ(cell_->remotePartyLb()->text(), "Uploading...");
  EXPECT_FALSE(cell_->btnFailed());
  EXPECT_EQ(e->status(), HistoryEventStatus_Outgoing);

  // Its process was killed while it uploaded.
  Event cut = pictureEvent(1, "0912", {120, 90});
  e = readBack(cut->id());
  ASSERT_TRUE(e);
  show(e);
  // The first upload is cancelled before the server is released; otherwise it could finish too and
  // add a second text to the one expected below.
  UploadService::sharedInstance().cancelUpload(running->id());
  standin_.setPathHang("/m2/x.php", false);
  EXPECT_EQ(cell_->remotePartyLb()->text(), "Upload failed");
  EXPECT_EQ(e->status(), HistoryEventStatus_Failed);
  ASSERT_TRUE(cell_->btnFailed());
  EXPECT_TRUE(ui_.tap(cell_->btnFailed()));
  EXPECT_TRUE(ui_.tapSheetButton("Try Again"));
  ASSERT_TRUE(pump([&] { return e->status() == HistoryEventStatus_Delivered; }));
  EXPECT_EQ(sent.size(), 1u) << ::testing::PrintToString(sent);
  env_.runUntilIdle();
  EXPECT_EQ(cell_->remotePartyLb()->text(), "Delivered");
  // The sender refers to the local list of sent texts, so it is taken out before that list ends.
  iTulvexMessageManager::setSipSender(nullptr);
}

TEST_F(BubbleTransferTest, AReusedBubbleShowsNoProgressOfTheMessageItShowedBefore) {
  iTulvexMessageManager::setSipSender([](const std::string&, const std::string&, const std::string&) { return true; });
  Event uploading = pictureEvent(1, "0912", {120, 90});
  // The picture is replaced by 8 MiB so that the upload has progress to report. The temporary
  // stream closes at the end of this statement, so the bytes are on disk before show starts the
  // upload.
  std::ofstream(fileOf(uploading), std::ios::binary) << std::string(8 * 1024 * 1024, 'p');
  uploading->setMessageStatus(MessageStatus_UploadWaiting);
  Event seen = pictureEvent(128, "0912", {120, 90});
  standin_.setPathHang("/m2/x.php", true);  // every byte sent, no answer yet
  show(uploading);
  // Progress reported on the upload's own thread waits for the main loop,
  // which the bubble's reuse comes before.
  ASSERT_TRUE(testsupport::waitFor([&] { return UploadService::sharedInstance().uploading(uploading->id()) > 0; },
                                   std::chrono::seconds(20), std::chrono::milliseconds(1)));
  // The wait before this does not turn the main loop, as pump would, so the cell changes its
  // message with progress still pending. The later pump then delivers it to a cell that shows
  // another event.
  show(seen);
  standin_.setPathHang("/m2/x.php", false);
  ASSERT_TRUE(pump([&] { return uploading->status() == HistoryEventStatus_Delivered; }));
  env_.runUntilIdle();
  EXPECT_FALSE(shown(cell_->prgUploading()));
  EXPECT_FALSE(shown(cell_->lblSizeMediaUL()));
  ASSERT_TRUE(cell_->remotePartyLb());
  // The first message ends as delivered, so "Seen" shows that its end did not overwrite the label
  // either.
  EXPECT_EQ(cell_->remotePartyLb()->text(), "Seen");
  iTulvexMessageManager::setSipSender(nullptr);
}

}  // namespace
