// The call screens' fixture without servers: the shell's test set-up, a
// SIP stack that is never started (nothing is sent), calls made on it,
// invite events posted as the bridge would, and the media statistics the
// pages read, scripted by the test on the virtual clock.
// Threads: the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnStorageService.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipStack.h"
#include "iPad/UI/calls/AudioCallViewController.h"
#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/PopUpMCUViewController.h"
#include "iPad/UI/calls/PushToTalkViewController.h"
#include "iPad/UI/calls/VideoCallViewController.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "platform/Dispatch.h"
#include "platform/MediaPermission.h"
#include "platform/NotificationCenter.h"
#include "platform/ProximitySensor.h"
#include "platform/ui/BannerHost.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/SipCallback.h"
#include "stack/binding/SipMessage.h"
#include "stack/binding/SipStack.h"
#include "stack/sip/Message.h"
#include "tests/iPad/UI/app/ShellFixture.h"
#include "tests/iPad/UI/calls/CallPagesNavigation.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/support/LoopbackSocket.h"

namespace callscreentest {

using platform::ui::ProgressOverlay;

inline constexpr char kSwitchText[] = "The network is not stable now, we are connecting again...";
inline constexpr int kAudio = 1;
inline constexpr int kVideo = 2;

// An incoming INVITE from bob, with the extra header lines given.
inline std::unique_ptr<SipMessage> incomingInvite(const std::string& extra) {
  // The extra lines are spliced in right before Content-Length, so each one must end with its own
  // "\r\n"; without it, Content-Length would run on in the same header line. An empty extra leaves
  // a complete message with no body. Call-ID, tag and branch are fixed, so two invites from here
  // differ only in the extra lines.
  std::string wire =
      "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
      "From: <sip:bob@127.0.0.1>;tag=1\r\n"
      "To: <sip:alice@127.0.0.1>\r\n"
      "Call-ID: in-1@127.0.0.1\r\n"
      "CSeq: 1 INVITE\r\n" +
      extra + "Content-Length: 0\r\n\r\n";
  // Text the parser refuses comes back as null, not as a SipMessage wrapped around nothing.
  auto parsed = stack::Message::parse(wire.data(), wire.size());
  return parsed ? std::make_unique<SipMessage>(std::move(parsed)) : nullptr;
}

// Drives the call screens by hand: a test makes a call with outgoing() or incoming(), brings up
// its page with inCall() or reports an event with post(), writes numbers into stats_ and lets the
// pages read them as tick() moves the clock. The calls live on stack_; binding_ is there only to
// construct the raw CallSession that an incoming call is built from.
class CallScreenTest : public shelltest::ShellTest {
 protected:
  // Draws the screen into the test's folder, and into $ITULVEX_UI_PICTURES
  // when set, to look at.
  void keepPicture(const std::string& name) {
    // The picture goes to the test's own folder first and is copied from there, so the drawing is
    // checked even when the variable is unset. Overwriting lets a second run use the same folder;
    // the folder itself must exist, or copy_file throws.
    EXPECT_TRUE(ui_.screenshot(env_.root() / name)) << name;
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(env_.root() / name, std::filesystem::path(keep) / name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  void SetUp() override {
    ShellTest::SetUp();
    navigation::ScreenNavigation::install(&navigation_);  // a shell launched later installs its own
    stack_ = NgnSipStack::initWithSipCallback(&callback_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
    binding_ = std::make_unique<SipStack>(&callback_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
    // The lambda reads stats_ when it is called, so a number changed between two ticks shows up at
    // the next reading.
    CallPage::setMediaStatistics(CallPage::MediaStatistics{[](NgnAVSession&) { return true; },
                                                           [this](NgnAVSession&, int media, const char* key) {
                                                             // The key pointer becomes a std::string here, so
                                                             // entries match by their text and not by address.
                                                             // With stats_[{1, "x"}] = 7, asking for media 1 and
                                                             // "x" gives 7, while media 2 and "x" gives 0; find()
                                                             // adds no entry for a missing key.
                                                             auto it = stats_.find({media, key});
                                                             return it == stats_.end() ? 0 : it->second;
                                                           }});
  }
  void TearDown() override {
    // The reader captures this fixture and is held outside it, so it is withdrawn before anything
    // else is taken apart.
    CallPage::setMediaStatistics(std::nullopt);
    // Hiding comes before the clock moves, because the fades need that second to end; only then is
    // the manager reset.
    for (auto& [id, page] : ConferencePageViewManager::shareInstance().sessionConferenceViews()) page->hide();
    ui_.advance(1.0);  // the fades end and the windows let go of their pages
    ConferencePageViewManager::shareInstance().reset();
    for (auto& call : calls_) call->keepAlive(false);
    calls_.clear();
    ProgressOverlay::reset();
    ShellTest::TearDown();
    // The installed pointer refers to a member of this fixture, so it must be gone before the
    // member is destroyed.
    navigation::ScreenNavigation::install(nullptr);
  }

  // Gives null when no call could be made. A call that was made is also kept in calls_, so it
  // lives until TearDown even if the test drops its own pointer.
  std::shared_ptr<NgnAVSession> outgoing(const std::string& party, bool video = false) {
    auto call = video ? NgnAVSession::makeAudioVideoCallWithRemoteParty(party, stack_)
                      : NgnAVSession::makeAudioCallWithRemoteParty(party, stack_);
    if (call) calls_.push_back(call);
    return call;
  }
  // The media type is the caller's choice, since the invite has no body to read it from. The
  // invite is destroyed on return; the session is passed by the address of its owner, so that the
  // call can take it over.
  std::shared_ptr<NgnAVSession> incoming(NgnMediaType media, const std::string& extra = {}) {
    auto invite = incomingInvite(extra);
    auto session = std::make_unique<CallSession>(binding_.get());
    auto call = NgnAVSession::takeIncomingSessionWithSipStack(stack_, &session, media, invite.get());
    if (call) calls_.push_back(call);
    return call;
  }
  // The event names the call by id and carries the media type the call has at this moment. Nothing
  // here sets the call's state, so a test that needs a state as well must set it itself.
  static void post(const std::shared_ptr<NgnAVSession>& call, NgnInviteEventType type, short code = 0) {
    platform::NotificationCenter::defaultCenter().post(
        kNgnInviteEventArgs_Name, nullptr,
        std::make_shared<NgnInviteEventArgs>(call->getId(), type, call->getMediaType(), "", code));
  }
  // The call's page, shown, with the call in state 5 and its statistics
  // running.
  CallPage* inCall(const std::shared_ptr<NgnAVSession>& call) {
    // The page is shown and settled before the states change, and no event is posted, so
    // updateViewAndState() has to be called last for the page to pick up both. The returned
    // pointer is plain and does not keep the page alive.
    auto page = ConferencePageViewManager::conferencePageView(call);
    page->show();
    ui_.settle();
    call->setState(INVITE_STATE_INCALL);
    call->setConnectionState(CONN_STATE_CONNECTED);
    page->callPage()->updateViewAndState();
    return page->callPage();
  }
  // tick(3) makes three advances of one second, not a single jump of three.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) ui_.advance(1.0);
  }

  CallPagesNavigation navigation_;
  // Declared before stack_ and binding_, which are given its address: members are destroyed in
  // reverse order, so the callback outlasts both.
  SipCallback callback_;
  std::shared_ptr<NgnSipStack> stack_;
  std::unique_ptr<SipStack> binding_;
  std::vector<std::shared_ptr<NgnAVSession>> calls_;
  std::map<std::pair<int, std::string>, int> stats_;
};

}  // namespace callscreentest
