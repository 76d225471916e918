// A far end that vanishes mid-call (its link gone: no BYE, no answers, no
// error): a call whose session timer we refresh ends by itself once the
// interval runs out, a call the user hangs up is terminating at once, its
// media stopped with the BYE, both end with the failure of their unanswered
// BYE, and a new call works while they are still ending.
//
// The vanished peer is a bare agent that stops answering anything.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include "stack/binding/CallMedia.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/InviteDialog.h"
#include "stack/binding/SipSession.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/LoopbackParty.h"
#include "tests/stack/support/RawPeer.h"

namespace {

using stacktest::LoopbackParty;
using stacktest::RawPeer;
using stacktest::RecordedEvent;
using Clock = std::chrono::steady_clock;

const char* const kAnswerSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n";

// The users whose calls have their media running.
class RunningMedia {
 public:
  void add(const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    users_.insert(to);
  }
  void remove(const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = users_.find(to);
    if (it != users_.end()) users_.erase(it);
  }
  size_t count(const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    return users_.count(to);
  }

 private:
  std::mutex mutex_;
  std::multiset<std::string> users_;
};

// The stand-in media, noting in `running` while it runs.
class WatchedMedia : public binding::CallMedia {
 public:
  WatchedMedia(std::unique_ptr<binding::CallMedia> inner, RunningMedia& running)
      : inner_(std::move(inner)), running_(running) {}
  ~WatchedMedia() override { stop(); }
  void setCallbacks(binding::MediaCallbacks callbacks) override { inner_->setCallbacks(std::move(callbacks)); }
  std::string localSdp(binding::Direction direction) override { return inner_->localSdp(direction); }
  bool setRemoteSdp(const std::string& sdp) override { return inner_->setRemoteSdp(sdp); }
  void setCallIdentity(const std::string& callId, const std::string& from, const std::string& to) override {
    to_ = to;
    inner_->setCallIdentity(callId, from, to);
  }
  bool start() override {
    if (!inner_->start()) return false;
    if (!started_) running_.add(to_);
    started_ = true;
    return true;
  }
  void stop() override {
    inner_->stop();
    if (started_) running_.remove(to_);
    started_ = false;
  }
  bool forceKeyFrame() override { return inner_->forceKeyFrame(); }
  bool sendDtmf(int digit) override { return inner_->sendDtmf(digit); }
  int mediaType() const override { return inner_->mediaType(); }
  bool setMediaType(int type) override { return inner_->setMediaType(type); }

 private:
  std::unique_ptr<binding::CallMedia> inner_;
  RunningMedia& running_;
  std::string to_;
  bool started_ = false;
};

class VanishedPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binding::setCallMediaFactory([this](int mediaType, const std::string& localIp) {
      return std::make_unique<WatchedMedia>(binding::standInCallMedia(mediaType, localIp), running_);
    });
    binding::setSessionTimerMinimum(1);
    ASSERT_TRUE(bob_.start());
    ASSERT_TRUE(alice_.start());
    ASSERT_TRUE(carol_.start());
    carol_.recorder.setOnIncoming(
        [](SipSession* session, const RecordedEvent&) { static_cast<CallSession*>(session)->accept(); });
    // bob answers every new call (taking the session timer as the caller
    // asked) until he vanishes, then nothing at all.
    bob_.setCustom([this](int id, const stack::Message& request) {
      if (gone_) return true;
      if (request.method() != "INVITE" || request.headerParamValue("To", "tag")) return false;
      auto tagged = request.clone();
      osip_to_set_tag(tagged->raw()->to, osip_strdup(stack::randomToken().c_str()));
      auto ok = stack::Message::newResponse(*tagged, 200, "OK");
      ok->addHeader("Contact", "<" + bob_.uri() + ">");
      if (auto expires = request.headerValue("Session-Expires")) {
        ok->addHeader("Session-Expires", *expires);
        ok->addHeader("Require", "timer");
      }
      ok->setBody(kAnswerSdp, "application/sdp");
      ok->touched();
      bob_.agent.transactions().respond(id, std::move(ok));
      return true;
    });
  }
  void TearDown() override {
    binding::setSessionTimerMinimum(90);
    binding::setCallMediaFactory(nullptr);
  }
  std::optional<RecordedEvent> dialogEvent(LoopbackParty& party, unsigned session, int code, int timeoutMs) {
    return party.recorder.waitFor(
        [=](const RecordedEvent& e) { return e.kind == "dialog" && e.code == code && e.session == session; },
        timeoutMs);
  }

  RunningMedia running_;  // outlives the parties, whose calls' media it watches
  std::atomic<bool> gone_{false};
  RawPeer bob_;
  LoopbackParty alice_{"alice"};
  LoopbackParty carol_{"carol"};
};

TEST_F(VanishedPeerTest, CallsEndWithAReasonAndTheNextCallWorks) {
  std::string bob = "sip:bob@127.0.0.1:" + std::to_string(bob_.port);
  // One call keeps its session fresh every 3 s, the other has no timer.
  CallSession timed(alice_.stack.get());
  ASSERT_TRUE(timed.setSessionTimer(6, "uac"));
  ASSERT_TRUE(timed.callAudio(bob.c_str()));
  CallSession plain(alice_.stack.get());
  ASSERT_TRUE(plain.callAudio(bob.c_str()));
  for (CallSession* call : {&timed, &plain})
    ASSERT_TRUE(dialogEvent(alice_, call->getId(), tsip_event_code_dialog_connected, 10000));

  ASSERT_EQ(running_.count("bob"), 2u);

  gone_ = true;
  auto vanished = Clock::now();
  // The user hangs up the call without a timer: it is ending at once, and
  // its media (microphone, loudspeaker) stops with the BYE, not when the
  // BYE is given up 32 s later.
  ASSERT_TRUE(plain.hangup());
  ASSERT_TRUE(dialogEvent(alice_, plain.getId(), tsip_event_code_dialog_terminating, 2000));
  EXPECT_EQ(running_.count("bob"), 1u) << "the media of the call hung up still runs";
  // The timed call's refresh gets no answer: it ends by itself before the
  // 6 s interval is over (the BYE leaves with a third of it left).
  ASSERT_TRUE(dialogEvent(alice_, timed.getId(), tsip_event_code_dialog_terminating, 10000));
  EXPECT_LE(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - vanished).count(), 7);
  EXPECT_EQ(running_.count("bob"), 0u) << "the media of the call ended by its timer still runs";

  // A new call meanwhile, to someone who is there.
  CallSession next(alice_.stack.get());
  ASSERT_TRUE(next.callAudio(carol_.uri("carol").c_str()));
  ASSERT_TRUE(dialogEvent(alice_, next.getId(), tsip_event_code_dialog_connected, 10000));

  // Both calls end once their BYE is given up, with the failure it met.
  for (CallSession* call : {&plain, &timed}) {
    auto ended = dialogEvent(alice_, call->getId(), tsip_event_code_dialog_terminated, 45000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 408) << ended->phrase;
  }
  EXPECT_EQ(bob_.received("BYE").size(), 2u);
  // The new call is still up and ends normally.
  EXPECT_EQ(alice_.recorder.count([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == next.getId();
  }),
            0u);
  ASSERT_TRUE(next.hangup());
  auto ended = dialogEvent(alice_, next.getId(), tsip_event_code_dialog_terminated, 10000);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 200);
}

}  // namespace
