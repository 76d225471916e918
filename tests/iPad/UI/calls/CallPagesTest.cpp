// The call pages on screen without a call: the audio page's layout from the
// screen bounds in both orientations (bands, centre panels, the hang-up
// button, the unread badge beside the message button), the numpad flip,
// controls that do nothing without a call; the video page's toolbar as
// built and its tap ignored without a call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/services/impl/NgnEngine.h"
#include "iPad/UI/calls/AudioCallViewController.h"
#include "iPad/UI/calls/CallPageGradient.h"
#include "iPad/UI/calls/VideoCallLayout.h"
#include "iPad/UI/calls/VideoCallViewController.h"
#include "platform/audio/RecordingAudioDevice.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::ui::Orientation;
using platform::ui::Rect;

class CallPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NgnEngine::Options options;
    options.documents = env_.home() / "Documents";
    std::filesystem::create_directories(options.documents);
    NgnEngine::resetInstance(options);
    device_ = std::make_shared<platform::audio::RecordingAudioDevice>();
    platform::audio::AudioDevice::setShared(device_);
  }
  void TearDown() override {
    if (window_) window_->setRootViewController(nullptr);
    window_.reset();
    NgnEngine::destroyInstance();
    platform::audio::AudioDevice::setShared(nullptr);
  }
  // `page` as the root of a visible window, laid out.
  template <class Page>
  std::shared_ptr<Page> shown(std::shared_ptr<Page> page) {
    window_ = std::make_shared<platform::ui::Window>();
    window_->setRootViewController(page);
    window_->makeKeyAndVisible();
    ui_.settle();
    return page;
  }

  platform::test::PlatformTestEnv env_;
  platform::ui::testing::UiHarness ui_;
  std::shared_ptr<platform::audio::RecordingAudioDevice> device_;
  std::shared_ptr<platform::ui::Window> window_;
};

TEST_F(CallPagesTest, AudioPageLaysItselfOutForTheScreenInBothOrientations) {
  auto page = shown(AudioCallViewController::initWithConferenceView(nullptr));
  ASSERT_GT(page->bottomButtonsPadding, 0);
  // Landscape keeps the interface's 400-point panels; portrait gives them
  // the height down to 20 above the bottom band, as far as they are below
  // the top band.
  struct Case {
    Orientation orientation;
    double width, height, badgeOffset, panelHeight;
  } cases[] = {{Orientation::Portrait, 768, 1024, 60, 1024 - 130 - 20 - 210},
               {Orientation::LandscapeRight, 1024, 768, 195, 400},
               {Orientation::Portrait, 768, 1024, 60, 1024 - 130 - 20 - 210}};
  for (const auto& c : cases) {
    ui_.rotate(c.orientation);
    ui_.settle();
    std::string what = std::to_string(int(c.width)) + " wide";
    EXPECT_EQ(page->view()->frame(), Rect(0, 0, c.width, c.height)) << what;
    Rect bottom = page->viewBottom->frame();
    EXPECT_EQ(bottom.width(), c.width) << what;
    EXPECT_EQ(bottom.maxY(), c.height) << what;
    EXPECT_EQ(page->viewTop->frame().width(), c.width) << what;
    EXPECT_EQ(page->viewCenter->frame().x(), 15) << what;
    EXPECT_EQ(page->viewCenter->frame().width(), c.width - 30) << what;
    EXPECT_EQ(page->viewCenter->frame().height(), page->viewOptions->frame().height()) << what;
    EXPECT_EQ(page->viewOptions->frame().width(), c.width - 30) << what;
    EXPECT_EQ(page->viewNumpad->frame().width(), c.width - 30) << what;
    EXPECT_DOUBLE_EQ(page->viewCenter->frame().height(), c.panelHeight) << what;
    EXPECT_DOUBLE_EQ(page->viewNumpad->frame().height(), c.panelHeight) << what;
    EXPECT_LE(page->viewCenter->frame().maxY(), bottom.minY()) << what;
    // Every key of both panels inside its panel, the rows in their order
    // and apart, the panels' keys tall enough to tap.
    for (auto* panel : {page->viewOptions.get(), page->viewNumpad.get()}) {
      double lastTop = -1;
      for (auto& key : panel->subviews()) {
        auto* button = dynamic_cast<platform::ui::Button*>(key.get());
        if (!button) continue;
        Rect f = button->frame();
        EXPECT_TRUE(panel->bounds().contains(f)) << what << " " << button->currentTitle();
        EXPECT_GE(f.height(), 79.5) << what << " " << button->currentTitle();
        EXPECT_GE(f.y(), lastTop) << what << " " << button->currentTitle();
        lastTop = f.y();
      }
    }
    // Alone in the band, the hang-up button is centred.
    Rect hangup = page->buttonHangup->frame();
    EXPECT_DOUBLE_EQ(hangup.x(), (c.width - hangup.width()) / 2) << what;
    // Gradients take each panel's new size.
    auto* gradient = CallPageGradient::of(page->viewOptions.get());
    ASSERT_TRUE(gradient) << what;
    EXPECT_EQ(gradient->frame().width(), c.width - 30) << what;
    EXPECT_EQ(page->isPortrait(), c.width == 768) << what;
    Rect badge = page->number->frame();
    EXPECT_NEAR(badge.x(), page->buttonMessage->frame().x() + c.badgeOffset, 1e-9) << what;
    EXPECT_NEAR(badge.y(), page->buttonMessage->frame().y(), 1e-9) << what;
    EXPECT_NEAR(badge.width(), 30, 1e-9) << what;
    EXPECT_NEAR(badge.height(), 30, 1e-9) << what;
  }
}

TEST_F(CallPagesTest, AudioPageControlsDoNothingWithoutACallAndThePanelsFlip) {
  auto page = shown(AudioCallViewController::initWithConferenceView(nullptr));
  ASSERT_EQ(page->viewOptions->superview(), page->viewCenter.get());
  // Without a call every control does nothing: no numpad, no tone.
  ASSERT_TRUE(ui_.tap(page->buttonNumpad.get()));
  EXPECT_FALSE(page->numpadIsVisible());
  page->onButtonNumpadClick(*page->buttonMute);
  EXPECT_TRUE(device_->events().empty()) << testing::PrintToString(device_->events());
  // The flip itself swaps the panels in the centre container.
  page->setNumpadIsVisible(true);
  EXPECT_EQ(page->viewNumpad->superview(), page->viewCenter.get());
  EXPECT_EQ(page->viewOptions->superview(), nullptr);
  EXPECT_FALSE(page->buttonHideNumpad->isHidden());
  page->setNumpadIsVisible(false);
  EXPECT_EQ(page->viewOptions->superview(), page->viewCenter.get());
  EXPECT_TRUE(page->buttonHideNumpad->isHidden());
}

TEST_F(CallPagesTest, VideoPageToolbarAsBuiltAndATapWithoutACall) {
  auto page = shown(VideoCallViewController::initWithConferenceView(nullptr));
  // Built with all six buttons; no call has said otherwise yet.
  EXPECT_EQ(page->toolbarButtonCount(), 6);
  EXPECT_EQ(page->viewToolbar->subviews().size() - (CallPageGradient::of(page->viewToolbar.get()) ? 1 : 0), 6u);
  EXPECT_EQ(page->viewToolbar->frame(), videocall::toolbarFrame({768, 1024}, 6));
  // The top bar and its switch.
  EXPECT_EQ(page->viewTopbar->frame(), Rect(0, 20, 84, 44));
  // Its blue title sits on a light plate, not straight on the remote picture.
  EXPECT_GE(page->viewTopbar->backgroundColor().a, 0.8);
  EXPECT_GE(page->viewTopbar->backgroundColor().r, 0.9);
  EXPECT_EQ(page->buttonToolBarUDP->frame(), Rect(0, 0, 84, 44));
  // A tap without a call changes nothing.
  bool hidden = page->viewToolbar->isHidden();
  ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  EXPECT_EQ(page->viewToolbar->isHidden(), hidden);
  EXPECT_EQ(page->m_timerHideToolbar, nullptr);
  // The remote picture sits in the zoomable view, which fills the page.
  EXPECT_EQ(page->scroll->imageView(), page->imageViewRemoteVideo.get());
  EXPECT_EQ(page->scroll->frame(), Rect(0, 0, 768, 1024));
  EXPECT_DOUBLE_EQ(page->scroll->maximumZoomScale(), 5.0);
}

TEST_F(CallPagesTest, VideoPageTransportPlateWaitsForItsTitle) {
  auto page = shown(VideoCallViewController::initWithConferenceView(nullptr));
  // No transport known yet: the toolbar may show, the empty plate does not.
  EXPECT_TRUE(page->viewTopbar->isHidden());
  page->showToolbar(true);
  EXPECT_FALSE(page->viewToolbar->isHidden());
  EXPECT_TRUE(page->viewTopbar->isHidden());
  if (const char* keep = std::getenv("ITULVEX_UI_PICTURES")) {
    ui_.screenshot(std::filesystem::path(keep) / "video-page-no-transport.png");
  }
  // The title arrives while the toolbar shows: the plate with it, and
  // neither lies over the bands of a call not in call.
  page->setTransportTitle("UDP");
  EXPECT_FALSE(page->viewTopbar->isHidden());
  EXPECT_TRUE(page->viewTop->isHidden()) << "the avatar would lie under the plate";
  EXPECT_TRUE(page->viewPickHangUp->isHidden()) << "End would lie over the toolbar";
  if (const char* keep = std::getenv("ITULVEX_UI_PICTURES")) {
    ui_.screenshot(std::filesystem::path(keep) / "video-page-transport-plate.png");
  }
  // From then on it comes and goes with the toolbar.
  page->showToolbar(false);
  EXPECT_TRUE(page->viewTopbar->isHidden());
  page->setTransportTitle("TCP");
  EXPECT_TRUE(page->viewTopbar->isHidden()) << "a title does not bring back a hidden toolbar's plate";
  page->showToolbar(true);
  EXPECT_FALSE(page->viewTopbar->isHidden());
  EXPECT_EQ(page->buttonToolBarUDP->titleForState(0), "TCP");
  // A title taken away hides the plate again.
  page->setTransportTitle("");
  EXPECT_TRUE(page->viewTopbar->isHidden());
}

}  // namespace
