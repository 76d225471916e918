// Calls shown by the call pages that stay up for two minutes, through
// kamailio on loopback: with a baresip that sends a tone, both ways, no
// re-INVITE is sent and the call ends with a BYE answered 200; with a peer
// that sends no audio the page tries one move to the other transport for
// the silence, which the peer cannot apply (baresip answers with the audio
// disabled: the session as it was is offered again) or refuses (a scripted
// callee answers 488), and the call goes on. An incoming video call from a
// peer that sends nothing ends after 45 s with the page's notice as its
// reason. Pictures of the pages during and after a refused switch and a
// normal call, upright and turned, go to the test's folder (and to
// $ITULVEX_UI_PICTURES when it is set).
//
// Each case is its own CTest entry (they take minutes: ctest runs them side
// by side); the main loop runs on the real clock, as the page's ticks and
// the media's silence must agree.
#include <gtest/gtest.h>

#include <osipparser2/osip_parser.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/AudioCallViewController.h"
#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/VideoCallViewController.h"
#include "platform/ui/Application.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/sip/DigestAuth.h"
#include "tests/iPad/UI/calls/CallPeerFixture.h"
#include "tests/stack/support/RawPeer.h"
#include "tests/support/LoopbackSocket.h"

namespace {

using platform::ui::Orientation;
using platform::ui::ProgressOverlay;

// How long each call is held up.
constexpr double kCallSeconds = 120;
constexpr char kSwitchNotice[] = "The network is not stable now, we are connecting again...";

// A callee that sends no media and refuses every re-INVITE with 488 (once
// the test lets it: until then the re-INVITE waits): a bare SIP agent
// registered at kamailio as `user`, answering a call with an audio
// description whose port swallows what arrives.
class RefusingCallee {
 public:
  bool start(uint16_t registrar, const std::string& user) {
    media_ = testsupport::bindLoopback(SOCK_DGRAM, &mediaPort_);
    if (media_ < 0 || !peer_.start()) return false;
    std::string contact = "<sip:" + user + "@127.0.0.1:" + std::to_string(peer_.port) + ">";
    std::string sdp = "v=0\r\no=echo 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                      std::to_string(mediaPort_) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";
    peer_.setCustom([this, contact, sdp](int id, const stack::Message& request) {
      if (request.method() != "INVITE") return false;
      if (request.headerParamValue("To", "tag")) {
        ++reinvites_;
        if (refusing_) {
          peer_.agent.reply(id, request, 488, "Not Acceptable Here");
        } else {
          held_.emplace_back(id, request.clone());
        }
        return true;
      }
      auto tagged = request.clone();
      osip_to_set_tag(tagged->raw()->to, osip_strdup("echo1"));
      auto ok = stack::Message::newResponse(*tagged, 200, "OK");
      ok->addHeader("Contact", contact);
      ok->setBody(sdp, "application/sdp");
      ok->touched();
      peer_.agent.transactions().respond(id, std::move(ok));
      return true;
    });
    int status = 0;
    peer_.agent.runSync([&] {
      auto request = peer_.agent.newRequest("REGISTER", "sip:127.0.0.1", "<sip:" + user + "@127.0.0.1>",
                                            "<sip:" + user + "@127.0.0.1>");
      request->addHeader("Contact", contact);
      request->addHeader("Expires", "300");
      peer_.agent.sendRequest(
          std::move(request), {"127.0.0.1", registrar, stack::TransportKind::kUdp},
          [this](int code, const stack::Message*) {
            std::lock_guard<std::mutex> lock(peer_.mutex);
            registered_ = code;
            peer_.changed.notify_all();
          },
          stack::Credentials{user, "secret"});
    });
    peer_.wait([&] { return registered_ >= 200; });
    status = registered_;
    return status == 200;
  }
  ~RefusingCallee() {
    if (media_ >= 0) close(media_);
  }
  // Refuses the re-INVITEs held so far and every one after.
  void refuse() {
    peer_.agent.runSync([&] {
      refusing_ = true;
      for (auto& [id, request] : held_) peer_.agent.reply(id, *request, 488, "Not Acceptable Here");
      held_.clear();
    });
  }
  int reinvites() const { return reinvites_; }
  size_t byes() { return peer_.received("BYE").size(); }

 private:
  stacktest::RawPeer peer_;
  int media_ = -1;
  uint16_t mediaPort_ = 0;
  int registered_ = 0;
  std::atomic<int> reinvites_{0};
  // Signalling thread only.
  bool refusing_ = false;
  std::vector<std::pair<int, std::unique_ptr<stack::Message>>> held_;
};

class CallStaysUpPeerTest : public callstest::CallPeerFixture {
 protected:
  void SetUp() override {
    SipPeerFixture::SetUp();
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
    registerAs("alice");
  }
  void TearDown() override {
    NgnAVSession::hangupAll();
    closePages();
    ProgressOverlay::reset();
    baresip_.reset();
    SipPeerFixture::TearDown();
  }

  // baresip registered as `user`, answering by itself, sending a tone
  // (`sendsAudio`) or nothing at all.
  bool startPeer(const std::string& user, bool sendsAudio, bool video = false) {
    stacktest::BaresipOptions options;
    options.user = user;
    options.toneHz = sendsAudio ? 440 : 0;
    options.lifetimeSeconds = 240;
    if (video) {
      // Offers video whose source (a bridge nothing displays into) never
      // has a picture to send.
      options.extraConfig =
          "module\tavcodec.so\nmodule\tvidbridge.so\nvideo_source\tvidbridge,silent\n"
          "video_display\tvidbridge,elsewhere\navcodec_h264enc\tlibx264\navcodec_h264dec\th264\n";
    }
    std::string error;
    for (int attempt = 0; attempt < 2 && !baresip_; ++attempt) {
      std::string dir = env_.root().string() + "/baresip-" + std::to_string(attempt);
      baresip_ = stacktest::BaresipPeer::start(dir, peer_->port(), options, &error);
    }
    EXPECT_TRUE(baresip_) << error;
    return baresip_ != nullptr;
  }

  // The call page of the shown conference page.
  CallPage* callPage() {
    auto page = ConferencePageViewManager::getActiveConferencePageView();
    return page ? page->callPage() : nullptr;
  }

  // Invite events of `type` posted so far, and the last of them.
  size_t count(NgnInviteEventType type) {
    return std::count_if(posted_.begin(), posted_.end(), [type](const enginetest::Posted& p) {
      auto e = p.as<NgnInviteEventArgs>();
      return e && e->eventType() == type;
    });
  }
  std::shared_ptr<NgnInviteEventArgs> last(NgnInviteEventType type) {
    for (auto it = posted_.rbegin(); it != posted_.rend(); ++it)
      if (auto e = it->as<NgnInviteEventArgs>(); e && e->eventType() == type) return e;
    return nullptr;
  }

  // Runs the main loop for `seconds` while the call stays in call; false as
  // soon as it leaves that state.
  bool staysUp(const std::shared_ptr<NgnAVSession>& call, double seconds) {
    return !run([&] { return call->getState() != INVITE_STATE_INCALL; }, seconds);
  }

  // Hangs up from the page and waits for the call's end; its terminated
  // event.
  std::shared_ptr<NgnInviteEventArgs> hangUp(const std::shared_ptr<NgnAVSession>& call) {
    EXPECT_TRUE(call->hangUpCall());
    return waitInvite(INVITE_EVENT_TERMINATED);
  }

  // The screen upright and turned, into <test folder>/<name>-portrait.png
  // and -landscape.png (and the pictures folder); each with no switch
  // notice left on it when `noNotice`.
  void pictures(const std::string& name, bool noNotice = true) {
    for (auto [orientation, suffix] :
         {std::pair{Orientation::Portrait, "-portrait"}, std::pair{Orientation::LandscapeRight, "-landscape"}}) {
      ui_.rotate(orientation);
      run([] { return false; }, 0.3);
      std::filesystem::path png = env_.root() / (name + suffix + ".png");
      EXPECT_TRUE(ui_.screenshot(png)) << png;
      if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
        std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
      if (noNotice) {
        EXPECT_NE(ui_.overlayStatus(), kSwitchNotice) << name << suffix;
      }
    }
    ui_.rotate(Orientation::Portrait);
  }
};

TEST_F(CallStaysUpPeerTest, AnOutgoingCallToAPeerSendingAudioStaysUp) {
  ASSERT_TRUE(startPeer("carol", true));
  ASSERT_TRUE(CallViewController::makeAudioCallWithRemoteParty("carol", nullptr));
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED)) << baresip_->log();
  auto call = callPage()->avSession();
  ASSERT_TRUE(run([&] { return callPage()->m_timerConf != nullptr; }, 5));
  EXPECT_TRUE(staysUp(call, kCallSeconds)) << baresip_->log();
  EXPECT_EQ(count(INVITE_EVENT_MEDIA_UPDATING), 0u) << "no switch";
  EXPECT_EQ(baresip_->count("re-INVITE"), 0u) << baresip_->log();
  EXPECT_EQ(ProgressOverlay::showCount(), 0);
  pictures("normal-call");
  auto end = hangUp(call);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->sipCode(), 200) << end->sipPhrase();
  EXPECT_TRUE(baresip_->waitForText("session closed", 5000)) << baresip_->log();
  pictures("normal-call-ended");
}

TEST_F(CallStaysUpPeerTest, AnIncomingCallFromAPeerSendingAudioStaysUp) {
  ASSERT_TRUE(startPeer("dave", true));
  baresip_->command("/dial sip:alice@127.0.0.1");
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << baresip_->log();
  auto call = NgnAVSession::getSessionWithId(incoming->sessionId());
  ASSERT_TRUE(CallViewController::receiveIncomingCall(call));
  auto* page = dynamic_cast<AudioCallViewController*>(callPage());
  ASSERT_TRUE(page);
  ASSERT_TRUE(run([&] { return !page->buttonAccept->isHidden(); }, 5));
  ASSERT_TRUE(ui_.tap(page->buttonAccept.get()));
  ASSERT_TRUE(run([&] { return page->m_timerConf != nullptr; }, 10)) << baresip_->log();
  EXPECT_TRUE(staysUp(call, kCallSeconds)) << baresip_->log();
  EXPECT_EQ(count(INVITE_EVENT_MEDIA_UPDATING), 0u);
  EXPECT_EQ(baresip_->count("re-INVITE"), 0u) << baresip_->log();
  EXPECT_FALSE(page->exitFlag);
  auto end = hangUp(call);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->sipCode(), 200) << end->sipPhrase();
  EXPECT_TRUE(baresip_->waitForText("session closed", 5000)) << baresip_->log();
}

// baresip answers the move to TCP with its audio disabled: the answer is
// acknowledged, the session as it was offered again (a second re-INVITE),
// the switch ends with its notice, and no other is tried while the peer
// stays silent.
TEST_F(CallStaysUpPeerTest, AnOutgoingCallToASilentPeerThatCannotApplyTheSwitchStaysUp) {
  ASSERT_TRUE(startPeer("bob", false));
  ASSERT_TRUE(CallViewController::makeAudioCallWithRemoteParty("bob", nullptr));
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED)) << baresip_->log();
  auto call = callPage()->avSession();
  ASSERT_TRUE(run([&] { return count(INVITE_EVENT_MEDIA_TRANSPORT_FAILED) > 0; }, 40)) << baresip_->log();
  auto refused = last(INVITE_EVENT_MEDIA_TRANSPORT_FAILED);
  EXPECT_EQ(refused->sipCode(), 488);
  run([] { return false; }, 0.5);
  EXPECT_FALSE(callPage()->reconnecting);
  EXPECT_FALSE(ui_.overlayVisible()) << ui_.overlayStatus();
  pictures("unusable-switch-over");
  EXPECT_TRUE(staysUp(call, kCallSeconds)) << baresip_->log();
  EXPECT_EQ(count(INVITE_EVENT_MEDIA_UPDATING), 1u) << "one switch for one silence";
  EXPECT_EQ(baresip_->count("got re-INVITE"), 2u) << "the switch and the session as it was\n" << baresip_->log();
  EXPECT_EQ(call->getMediaSessionMgr()->sessionGetInt32(1, "tcp"), 0);
  auto end = hangUp(call);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->sipCode(), 200) << end->sipPhrase();
  EXPECT_TRUE(baresip_->waitForText("session closed", 5000)) << baresip_->log();
}

// A callee that refuses the move to TCP with 488: the session goes on as
// it was, one re-INVITE in two minutes of silence.
TEST_F(CallStaysUpPeerTest, AnOutgoingCallToASilentPeerThatRefusesTheSwitchStaysUp) {
  RefusingCallee echo;
  ASSERT_TRUE(echo.start(peer_->port(), "echo"));
  ASSERT_TRUE(CallViewController::makeAudioCallWithRemoteParty("echo", nullptr));
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED)) << peer_->log();
  auto call = callPage()->avSession();
  ASSERT_TRUE(run([&] { return echo.reinvites() == 1; }, 40)) << "a switch for the silence";
  ASSERT_TRUE(callPage()->reconnecting);
  pictures("switch-under-way", false);
  EXPECT_EQ(ui_.overlayStatus(), kSwitchNotice);
  echo.refuse();
  ASSERT_TRUE(run([&] { return !callPage()->reconnecting; }, 15));
  auto refused = last(INVITE_EVENT_MEDIA_TRANSPORT_FAILED);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->sipCode(), 488);
  EXPECT_FALSE(ui_.overlayVisible()) << ui_.overlayStatus();
  pictures("refused-switch-over");
  EXPECT_TRUE(staysUp(call, kCallSeconds));
  EXPECT_EQ(echo.reinvites(), 1) << "one switch for one silence";
  EXPECT_EQ(call->getMediaSessionMgr()->sessionGetInt32(1, "tcp"), 0);
  auto end = hangUp(call);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->sipCode(), 200) << end->sipPhrase();
  EXPECT_EQ(echo.byes(), 1u);
  pictures("refused-switch-call-ended");
  ASSERT_TRUE(run([&] { return ConferencePageViewManager::getActiveConferencePageView() == nullptr; }, 5));
  EXPECT_FALSE(ui_.overlayVisible()) << ui_.overlayStatus();
}

// An incoming video call on which neither audio nor video arrives: the
// page ends it after 45 s with "The Connection is broken", which the BYE
// carries as its reason and the call's end reports.
TEST_F(CallStaysUpPeerTest, AnIncomingCallFromASilentPeerEndsWithTheBrokenConnection) {
  ASSERT_TRUE(startPeer("dave", false, true));
  baresip_->command("/dial sip:alice@127.0.0.1");
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << baresip_->log();
  auto call = NgnAVSession::getSessionWithId(incoming->sessionId());
  ASSERT_TRUE(CallViewController::receiveIncomingCall(call));
  ASSERT_TRUE(call->acceptCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED)) << baresip_->log();
  EXPECT_TRUE(staysUp(call, 40)) << "not before 45 s";
  ASSERT_TRUE(run([&] { return ui_.overlayStatus() == "The Connection is broken"; }, 20)) << baresip_->log();
  auto end = waitInvite(INVITE_EVENT_TERMINATED);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->sipCode(), 200);
  EXPECT_EQ(end->sipPhrase(), "\"The Connection is broken\"");
  EXPECT_TRUE(baresip_->waitForText("session closed", 5000)) << baresip_->log();
  EXPECT_EQ(count(INVITE_EVENT_MEDIA_UPDATING), 0u) << "incoming calls never switch";
}

}  // namespace
