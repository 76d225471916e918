// Video calls from the video page to a baresip that sends only VP8, seen
// in a desktop window on a private X server (the window draws only what
// changed): with VP8 switched on, the window's pictures of the remote view
// change from one to the next while the page's controls are hidden; with
// the default codecs (H.264 alone) the call's video cannot be agreed, the
// page says so and the call goes on as an audio call whose sound arrives.
// The window's pictures go to the test's folder (and to
// $ITULVEX_UI_PICTURES when it is set).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <set>
#include <string>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/AudioCallViewController.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/VideoCallViewController.h"
#include "platform/ui/display/SdlDisplay.h"
#include "platform/video/VideoView.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/iPad/UI/calls/CallPeerFixture.h"
#include "tests/platform/ui/display/XServer.h"

namespace {

using displaytest::Pixels;
using displaytest::XServer;

constexpr int kAudio = 1;

class CallVideoWindowPeerTest : public callstest::CallPeerFixture {
 protected:
  // One X server for every case of the process: SDL keeps its connection
  // to the display for the life of the process.
  static void SetUpTestSuite() {
    SipPeerFixture::SetUpTestSuite();
    server() = XServer::start(&serverProblem());
  }
  static void TearDownTestSuite() {
    server().reset();
    SipPeerFixture::TearDownTestSuite();
  }
  static std::unique_ptr<XServer>& server() {
    static std::unique_ptr<XServer> s;
    return s;
  }
  static std::string& serverProblem() {
    static std::string why;
    return why;
  }

  void SetUp() override {
    SipPeerFixture::SetUp();
    if (!server()) GTEST_SKIP() << serverProblem();
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
    std::string why;
    display_ = platform::ui::SdlDisplay::open({.title = "video call test", .scale = 1}, &why);
    ASSERT_TRUE(display_) << why;
  }
  void TearDown() override {
    NgnAVSession::hangupAll();
    closePages();
    platform::ui::ProgressOverlay::reset();
    display_.reset();
    baresip_.reset();
    SipPeerFixture::TearDown();
  }

  // A YUV4MPEG2 film of `seconds`: a bright bar crossing a grey picture,
  // which baresip's file source sends once through. Small and long: on a
  // loaded machine the call can take half a minute to show its pictures.
  std::string movingFilm(int seconds) {
    constexpr int kWidth = 96, kHeight = 72, kFps = 15;
    std::string path = (env_.root() / "moving.y4m").string();
    std::ofstream film(path, std::ios::binary);
    film << "YUV4MPEG2 W" << kWidth << " H" << kHeight << " F" << kFps << ":1 Ip A1:1 C420jpeg\n";
    std::string luma(kWidth * kHeight, '\0'), chroma(kWidth * kHeight / 2, char(128));
    for (int n = 0; n < seconds * kFps; ++n) {
      int bar = (n * 4) % kWidth;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) luma[y * kWidth + x] = char(std::abs(x - bar) < 12 ? 235 : 60 + y / 2);
      film << "FRAME\n" << luma << chroma;
    }
    return path;
  }

  // baresip as `user`, answering by itself, with a tone and a moving
  // picture sent as VP8, the only video codec it has.
  bool startVp8Peer(const std::string& user) {
    stacktest::BaresipOptions options;
    options.user = user;
    options.toneHz = 440;
    // baresip hangs up when its lifetime ends: a starved two-core machine
    // takes a minute from its start to the window's pictures alone.
    options.lifetimeSeconds = 180;
    options.extraConfig = "module\tvp8.so\nmodule\tavformat.so\nmodule\tfakevideo.so\nvideo_source\tavformat," +
                          movingFilm(120) +
                          "\nvideo_display\tfakevideo,nil\nvideo_size\t320x240\nvideo_bitrate\t300000\n"
                          "video_fps\t15\n";
    std::string error;
    for (int attempt = 0; attempt < 2 && !baresip_; ++attempt) {
      std::string dir = env_.root().string() + "/baresip-" + std::to_string(attempt);
      baresip_ = stacktest::BaresipPeer::start(dir, peer_->port(), options, &error);
    }
    EXPECT_TRUE(baresip_) << error;
    return baresip_ != nullptr;
  }

  // Registered as alice, the stack offering the codecs the settings name
  // (its media set-up at the first start registers every codec; the
  // application's settings pushes follow it, as here).
  void registerWithSettingsCodecs() {
    registerAs("alice");
    config_->computeCodecs();
  }

  // The video page of the call placed to `user`, in call.
  std::shared_ptr<VideoCallViewController> videoCallTo(const std::string& user) {
    if (!CallViewController::makeAudioVideoCallWithRemoteParty(user, nullptr)) return nullptr;
    if (!waitInvite(INVITE_EVENT_CONNECTED)) return nullptr;
    auto page = ConferencePageViewManager::getActiveConferencePageView();
    return page ? page->videoCallController() : nullptr;
  }

  // What the window shows inside `view` (window pixels), with what lies
  // in `masked` (another view over it) blacked out, and a copy of the
  // whole window as <test folder>/<name>.png (and in the pictures folder).
  Pixels windowPicture(platform::ui::View& view, const std::string& name, platform::ui::View* masked = nullptr) {
    display_->drawNow();
    platform::ui::Rect r = view.convertRect(view.bounds(), nullptr);
    platform::ui::Rect hidden = masked ? masked->convertRect(masked->bounds(), nullptr) : platform::ui::Rect();
    platform::ui::Point origin = display_->pictureOrigin();
    double scale = display_->scale();
    int width = 0, height = 0;
    unsigned long window = server()->findWindow("video call test", &width, &height);
    Pixels all = server()->windowPixels(window, width, height);
    Pixels out;
    int x0 = int(origin.x + r.minX() * scale), y0 = int(origin.y + r.minY() * scale);
    out.width = std::min(int(r.width() * scale), all.width - x0);
    out.height = std::min(int(r.height() * scale), all.height - y0);
    if (all.rgb.empty() || out.width <= 0 || out.height <= 0) return {};
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        bool inMask = hidden.contains(platform::ui::Point{r.minX() + x / scale, r.minY() + y / scale});
        out.rgb.push_back(inMask ? 0 : all.at(x0 + x, y0 + y));
      }
    keep(all, name);
    return out;
  }
  void keep(const Pixels& p, const std::string& name) {
    std::vector<uint8_t> bgra;
    for (unsigned rgb : p.rgb) bgra.insert(bgra.end(), {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 255});
    platform::video::VideoView picture(platform::ui::Rect(0, 0, p.width, p.height));
    if (!picture.setImage(bgra.data(), p.width, p.height, size_t(p.width) * 4,
                          platform::video::ImageOrientation::Up))
      return;
    std::filesystem::path png = env_.root() / (name + ".png");
    EXPECT_TRUE(picture.writePng(png)) << png;
    if (const char* dir = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(dir) / png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  std::unique_ptr<platform::ui::SdlDisplay> display_;
};

// The window, not only the page, keeps showing baresip's moving picture
// with the toolbar and the bands away.
TEST_F(CallVideoWindowPeerTest, TheRemotePictureMovesInTheWindowWithTheControlsHidden) {
  config_->setBoolWithKey(MEDIA_CODEC_USE_VP8, true);
  registerWithSettingsCodecs();
  ASSERT_TRUE(startVp8Peer("carol"));
  auto page = videoCallTo("carol");
  ASSERT_TRUE(page) << baresip_->log();
  ASSERT_TRUE(run([&] { return page->m_timerConf != nullptr; }, 5));
  auto shown = [&]() -> uint64_t {
    for (const auto& layer : page->imageViewRemoteVideo->subviews())
      if (auto video = std::dynamic_pointer_cast<platform::video::VideoView>(layer)) return video->frameCount();
    return 0;
  };
  ASSERT_TRUE(run([&] { return shown() >= 15; }, 15)) << baresip_->log();
  // Pictures arriving: the call is settled and its events have shown the
  // toolbar, which a tap now puts away (unless its own timer already did).
  if (!page->viewToolbar->isHidden()) {
    ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  }
  ASSERT_TRUE(run([&] { return page->viewToolbar->isHidden(); }, 2));
  ASSERT_TRUE(page->viewPickHangUp->isHidden());

  std::set<std::vector<unsigned>> distinct;
  for (int i = 0; i < 4; ++i) {
    uint64_t before = shown();
    ASSERT_TRUE(run([&] { return shown() >= before + 8; }, 10)) << "pictures keep arriving";
    // Our own camera's preview, over the remote picture, moves too: left out.
    Pixels picture =
        windowPicture(*page->imageViewRemoteVideo, "vp8-window-" + std::to_string(i), page->viewLocalVideo.get());
    ASSERT_FALSE(picture.rgb.empty());
    size_t dark = std::count_if(picture.rgb.begin(), picture.rgb.end(), [](unsigned c) {
      return ((c >> 16) & 0xff) < 24 && ((c >> 8) & 0xff) < 24 && (c & 0xff) < 24;
    });
    EXPECT_LT(dark, picture.rgb.size() / 2) << "the window shows a picture, not black";
    distinct.insert(picture.rgb);
  }
  EXPECT_TRUE(page->viewToolbar->isHidden()) << "the controls stayed away";
  EXPECT_GE(distinct.size(), 3u) << "successive window pictures differ";
}

// H.264 alone against a VP8-only peer: no video codec in common. The call
// says so, becomes an audio call, and baresip's tone arrives.
TEST_F(CallVideoWindowPeerTest, AVideoCallWithoutACommonCodecGoesOnAsAnAudioCall) {
  ASSERT_FALSE(config_->getBoolWithKey(MEDIA_CODEC_USE_VP8)) << "VP8 is off by default";
  registerWithSettingsCodecs();
  ASSERT_TRUE(startVp8Peer("dave"));
  auto page = videoCallTo("dave");
  ASSERT_TRUE(page) << baresip_->log();
  auto updated = waitInvite(INVITE_EVENT_MEDIA_UPDATED);
  ASSERT_TRUE(updated) << baresip_->log();
  EXPECT_EQ(updated->sipCode(), 488);
  EXPECT_EQ(updated->mediaType(), MediaType_Audio);
  auto call = page->avSession();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->getMediaType(), MediaType_Audio);
  ASSERT_TRUE(run([&] { return platform::ui::ProgressOverlay::isVisible(); }, 2));
  EXPECT_EQ(ui_.overlayStatus(), "Video could not be set up with the other side: this is an audio call.");
  // What the shell does with a media update: the audio page comes.
  auto conference = ConferencePageViewManager::getActiveConferencePageView();
  ASSERT_TRUE(conference);
  conference->changeMediaType();
  run([] { return false; }, 0.3);
  EXPECT_EQ(conference->contentVCs().front().get(), static_cast<platform::ui::ViewController*>(conference->audioCallController().get()));
  windowPicture(*conference->view(), "no-common-video-codec");
  MediaSessionMgr* media = call->getMediaSessionMgr();
  ASSERT_NE(media, nullptr);
  int32_t first = media->sessionGetInt32(kAudio, "last_receive_seq");
  EXPECT_TRUE(run([&] { return media->sessionGetInt32(kAudio, "last_receive_seq") != first; }, 5))
      << "the tone arrives";
  EXPECT_EQ(call->getState(), INVITE_STATE_INCALL);
}

}  // namespace
