// A video call to baresip whose video the page's UDP/TCP button moves to
// TCP: alice signs in through the test SIP relay (in front of kamailio),
// which hands the TCP offer to the media proxy's bridge; the proxy carries
// our TCP leg to baresip's plain RTP. The title turns to "TCP" and baresip's
// pictures keep arriving at the page's remote view.
#include <gtest/gtest.h>

#include <cmath>

#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/VideoCallViewController.h"
#include "platform/video/VideoView.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/iPad/UI/calls/CallPagesPeerFixture.h"
#include "tools/media-proxy/MediaProxy.h"
#include "tools/media-proxy/SipRelay.h"

namespace callpagestest {
namespace {

using platform::ui::Orientation;

constexpr int kVideo = 2;
constexpr int kAudio = 1;

class CallVideoTcpPeerTest : public CallPagesPeerTest {
 protected:
  void SetUp() override {
    ASSERT_NE(peer_, nullptr) << error_;
    std::string why;
    ASSERT_TRUE(proxy_.start(&why)) << why;
    relay_ =
        std::make_unique<tools::SipRelay>(tools::SipRelay::Options{"127.0.0.1", 0, "127.0.0.1", peer_->port()}, proxy_);
    ASSERT_TRUE(relay_->start(&why)) << why;
    CallPagesPeerTest::SetUp();
  }
  void TearDown() override {
    CallPagesPeerTest::TearDown();
    if (relay_) relay_->stop();
    proxy_.stop();
  }
  uint16_t accountPort() override { return relay_->port(); }

  // Pictures the remote view has shown so far.
  static uint64_t pictures(VideoCallViewController& page) {
    for (const auto& layer : page.imageViewRemoteVideo->subviews())
      if (auto video = std::dynamic_pointer_cast<platform::video::VideoView>(layer)) return video->frameCount();
    return 0;
  }
  void showToolbar(VideoCallViewController& page) {
    if (page.viewTopbar->isHidden()) {
      ASSERT_TRUE(ui_.tap(page.imageViewRemoteVideo.get()));
    }
  }

  tools::MediaProxy proxy_{{"127.0.0.1", 0, false}};
  std::unique_ptr<tools::SipRelay> relay_;
};

TEST_F(CallVideoTcpPeerTest, TheSwitchMovesVideoToTcpAndPicturesKeepArriving) {
  ASSERT_TRUE(startBaresip("bob", true));
  ASSERT_TRUE(CallViewController::makeAudioVideoCallWithRemoteParty("bob"));
  ASSERT_TRUE(waitCallState(INVITE_STATE_INCALL)) << baresip_->log();
  auto page = appeared(activePage()->videoCallController());
  ASSERT_TRUE(page);
  ASSERT_TRUE(drawnInCall(*page));
  ASSERT_TRUE(env_.runUntil([&] { return pictures(*page) >= 10; }, platform::seconds(15))) << baresip_->log();
  auto session = page->avSession();
  MediaSessionMgr* mgr = session->getMediaSessionMgr();
  ASSERT_NE(mgr, nullptr);
  ASSERT_EQ(mgr->sessionGetInt32(kVideo, "tcp"), 0);
  EXPECT_EQ(page->buttonToolBarUDP->titleForState(0), "UDP");
  EXPECT_EQ(relay_->offersMoved(), 0u) << "the call began over UDP";

  showToolbar(*page);
  ASSERT_TRUE(page->buttonToolBarUDP->isEnabled()) << "our own call may switch";
  ASSERT_TRUE(ui_.tap(page->buttonToolBarUDP.get()));
  EXPECT_EQ(page->buttonToolBarUDP->titleForState(0), "TCP");
  ASSERT_TRUE(env_.runUntil([&] { return relay_->answersMoved() >= 1 && !page->reconnecting; }, platform::seconds(10)))
      << baresip_->log();
  ASSERT_TRUE(env_.runUntil([&] { return mgr->sessionGetInt32(kVideo, "tcp") == 1; }, platform::seconds(5)));
  EXPECT_EQ(mgr->sessionGetInt32(kAudio, "tcp"), 0) << "the button moves video only";
  EXPECT_EQ(page->buttonToolBarUDP->titleForState(0), "TCP");
  ASSERT_TRUE(env_.runUntil([&] { return !proxy_.setups().empty(); }, platform::seconds(5)));
  EXPECT_EQ(proxy_.setups().front().media, "video");

  // baresip's pattern comes on through the proxy's TCP leg, and ours goes out.
  uint64_t before = pictures(*page), bridged = proxy_.bridgedFromPeer();
  ASSERT_TRUE(env_.runUntil([&] { return pictures(*page) >= before + 15; }, platform::seconds(20)))
      << "pictures " << pictures(*page) - before << ", packets through the proxy " << proxy_.bridgedFromPeer() - bridged
      << "\n"
      << baresip_->log();
  // Each of those pictures came through the proxy: at least a packet each.
  uint64_t shown = pictures(*page) - before;
  EXPECT_GE(proxy_.bridgedFromPeer() - bridged, shown);
  EXPECT_TRUE(env_.runUntil([&] { return proxy_.bridgedToPeer() >= 10; }, platform::seconds(10)));
  EXPECT_TRUE(session->isConnected());

  // A redraw of the state reads the transport from the call.
  page->updateViewAndState();
  EXPECT_EQ(page->buttonToolBarUDP->titleForState(0), "TCP");
  showToolbar(*page);
  picture("video-call-tcp-portrait");
  ui_.rotate(Orientation::LandscapeRight);
  ui_.settle();
  ASSERT_TRUE(
      env_.runUntil([&, shown = pictures(*page)] { return pictures(*page) >= shown + 5; }, platform::seconds(10)));
  showToolbar(*page);
  EXPECT_EQ(page->buttonToolBarUDP->titleForState(0), "TCP");
  picture("video-call-tcp-landscape");
  ui_.rotate(Orientation::Portrait);

  ASSERT_TRUE(session->hangUpCall());
  EXPECT_TRUE(env_.runUntil([&] { return session->getState() == INVITE_STATE_TERMINATED; }, platform::seconds(10)));
}

}  // namespace
}  // namespace callpagestest
