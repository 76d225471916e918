// Calls between two stacks on loopback (no proxy): ringing, answer, hold
// and resume, INFO, hang-up with Reason, CANCEL, a second call refused
// with 486, the 2xx retransmitted until its ACK, and the real media of a
// call (tones, DTMF, direction on hold).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "stack-extensions/InviteExtensions.h"
#include "stack/binding/CallMedia.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/InviteDialog.h"
#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "stack/media/CallAudio.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/sip/SipAgent.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/LoopbackParty.h"
#include "tests/stack/support/RawPeer.h"
#include "tests/stack/media/ToneAnalysis.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::RecordedEvent;

// Dialog tests read the Allow and Reason headers of what they receive.
struct Party : stacktest::LoopbackParty {
  explicit Party(const char* user) : LoopbackParty(user) {
    recorder.interestingHeaders.push_back("Allow");
    recorder.interestingHeaders.push_back("Reason");
  }
};

class InviteDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(alice_.start());
    ASSERT_TRUE(bob_.start());
  }
  Party alice_{"alice"};
  Party bob_{"bob"};
};

TEST_F(InviteDialogTest, CallRingsConnectsHoldsAndEndsWithThePeersReason) {
  bob_.recorder.setOnIncoming([](SipSession*, const RecordedEvent&) {});  // keep it ringing
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudio(bob_.uri("bob").c_str()));
  auto incoming = bob_.invite(tsip_i_newcall);
  ASSERT_TRUE(incoming);
  auto ringing = alice_.invite(tsip_invite_ao_request, 180);
  ASSERT_TRUE(ringing);
  EXPECT_EQ(ringing->headers["Allow"], invite_ext::kAllow);
  auto* answered = static_cast<CallSession*>(bob_.recorder.taken(0));
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answered->hold());  // not connected yet
  ASSERT_TRUE(answered->accept());
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_connected));
  ASSERT_TRUE(bob_.dialog(tsip_event_code_dialog_connected));

  // Hold and resume: the local and remote sides see their own events.
  ASSERT_TRUE(call.hold());
  ASSERT_TRUE(alice_.invite(tsip_m_local_hold_ok));
  auto held = bob_.invite(tsip_m_remote_hold);
  ASSERT_TRUE(held);
  EXPECT_NE(held->body.find("a=sendonly"), std::string::npos);
  ASSERT_TRUE(call.resume());
  ASSERT_TRUE(alice_.invite(tsip_m_local_resume_ok));
  ASSERT_TRUE(bob_.invite(tsip_m_remote_resume));

  // INFO: key-frame requests are accepted, anything else is refused.
  ActionConfig keyFrame;
  keyFrame.addHeader("Content-Type", "Application/Media_Control+XML");
  ASSERT_TRUE(call.sendInfo("<media_control/>", 16, &keyFrame));
  ASSERT_TRUE(alice_.invite(tsip_invite_ao_request, 200));
  ActionConfig text;
  text.addHeader("Content-Type", "text/plain");
  ASSERT_TRUE(call.sendInfo("hi", 2, &text));
  ASSERT_TRUE(alice_.invite(tsip_invite_ao_request, 415));
  ASSERT_TRUE(call.sendDTMF(11));  // no media DTMF yet: INFO dtmf-relay, refused by our own stack
  ASSERT_TRUE(alice_.recorder.waitFor([](const RecordedEvent& e) {
    return e.kind == "invite" && e.code == 415 && e.headers.count("Content-Type") == 0;
  }));

  // Bob hangs up with a transport-error Reason.
  ActionConfig reason;
  reason.addHeader("Reason", "SIP;cause=200;text=\"Transport error\"");
  ASSERT_TRUE(answered->hangup(&reason));
  auto bye = alice_.invite(tsip_invite_i_request, 800);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->phrase, "Incoming Request");
  EXPECT_EQ(bye->headers["Reason"], "SIP;cause=200;text=\"Transport error\"");
  auto ended = alice_.dialog(tsip_event_code_dialog_terminated);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->phrase, "The peer transport error");
  auto ownEnd = bob_.dialog(tsip_event_code_dialog_terminated);
  ASSERT_TRUE(ownEnd);
  EXPECT_EQ(ownEnd->phrase, "\"Transport error\"");  // the hang-up's Reason is the last error
  EXPECT_FALSE(call.hangup());                       // already over
}

TEST_F(InviteDialogTest, HangingUpBeforeTheAnswerCancels) {
  bob_.recorder.setOnIncoming([](SipSession*, const RecordedEvent&) {});
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudio(bob_.uri("bob").c_str()));
  ASSERT_TRUE(alice_.invite(tsip_invite_ao_request, 180));
  ASSERT_TRUE(call.hangup());
  auto cancelled = bob_.dialog(tsip_event_code_dialog_terminated);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->phrase, "Call Cancelled");
  ASSERT_TRUE(alice_.invite(tsip_invite_ao_request, 487));
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_terminated));
  EXPECT_FALSE(static_cast<CallSession*>(bob_.recorder.taken(0))->accept());
}

TEST_F(InviteDialogTest, HangupRightAfterCallingStillCancels) {
  bob_.recorder.setOnIncoming([](SipSession*, const RecordedEvent&) {});
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudio(bob_.uri("bob").c_str()));
  ASSERT_TRUE(call.hangup());  // before any provisional answer
  ASSERT_TRUE(bob_.dialog(tsip_event_code_dialog_terminated));
  ASSERT_TRUE(alice_.invite(tsip_invite_ao_request, 487));
}

TEST_F(InviteDialogTest, SecondCallIsBusyAndUntakenCallsAreRefused) {
  std::atomic<int> calls{0};
  bob_.recorder.setOnIncoming([&](SipSession* session, const RecordedEvent&) {
    if (++calls == 1) return;
    ActionConfig busy;
    busy.setResponseLine(486, "Busy Here");
    static_cast<CallSession*>(session)->hangup(&busy);
  });
  CallSession first(alice_.stack.get());
  ASSERT_TRUE(first.callAudioVideo(bob_.uri("bob").c_str()));
  auto incoming = bob_.invite(tsip_i_newcall);
  ASSERT_TRUE(incoming);
  CallSession second(alice_.stack.get());
  ASSERT_TRUE(second.callAudio(bob_.uri("bob").c_str()));
  auto busy = alice_.invite(tsip_invite_ao_request, 486);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->session, second.getId());
  EXPECT_EQ(busy->phrase, "Busy Here");
  EXPECT_EQ(busy->headers["Allow"], invite_ext::kAllow);
}

TEST_F(InviteDialogTest, CallDroppedUnansweredGets480) {
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudio(bob_.uri("bob").c_str()));
  ASSERT_TRUE(alice_.invite(tsip_invite_ao_request, 180));
  bob_.recorder.clearTaken();  // the application lets the ringing call go
  ASSERT_TRUE(alice_.invite(tsip_invite_ao_request, 480));
  auto ended = alice_.dialog(tsip_event_code_dialog_terminated);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(call.sendDTMF(1));
}

// A raw peer that never ACKs: the 2xx comes again (T1, 2*T1, ...) and
// stops once the ACK arrives.
TEST_F(InviteDialogTest, OkIsRetransmittedUntilTheAck) {
  bob_.recorder.setOnIncoming(
      [](SipSession* session, const RecordedEvent&) { static_cast<CallSession*>(session)->accept(); });
  stack::SipAgent peer{stack::AgentConfig{}};
  ASSERT_TRUE(peer.start());
  std::mutex mutex;
  std::condition_variable changed;
  int retransmissions = 0;
  std::unique_ptr<stack::Message> ok;
  peer.runSync([&] {
    peer.transactions().setStrayHandler([&](std::unique_ptr<stack::Message> m, const stack::Source&) {
      std::lock_guard<std::mutex> lock(mutex);
      if (m->isResponse() && m->status() == 200) ++retransmissions;
      changed.notify_all();
    });
    std::string target = bob_.uri("bob");
    auto request = peer.newRequest("INVITE", target, "<sip:carol@127.0.0.1>", "<" + target + ">");
    request->addHeader("Contact", peer.contactUri("carol", stack::TransportKind::kUdp));
    request->setBody(
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n",
        "application/sdp");
    peer.sendRequest(std::move(request), {"127.0.0.1", bob_.port, stack::TransportKind::kUdp},
                     [&](int status, const stack::Message* response) {
                       if (status != 200 || !response) return;
                       std::lock_guard<std::mutex> lock(mutex);
                       ok = response->clone();
                       changed.notify_all();
                     });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return retransmissions >= 2; }));
    ASSERT_TRUE(ok);
    std::string allow;
    for (const auto& value : ok->headerValues("Allow")) allow += (allow.empty() ? "" : ",") + value;
    EXPECT_EQ(allow, invite_ext::kAllow);
  }
  // Now the ACK: the retransmissions stop.
  peer.runSync([&] {
    auto ack = stack::Message::newRequest("ACK", stack::Uri(*ok->headerValue("Contact")).uri());
    ack->addHeader(
        "Via", "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.transport().localPort()) + ";branch=z9hG4bKack1;rport");
    ack->addHeader("From", *ok->headerValue("From"));
    ack->addHeader("To", *ok->headerValue("To"));
    ack->addHeader("Call-ID", *ok->headerValue("Call-ID"));
    ack->addHeader("CSeq", "1 ACK");
    ack->addHeader("Max-Forwards", "70");
    peer.transport().send(*ack, {"127.0.0.1", bob_.port, stack::TransportKind::kUdp});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // lets a retransmission already under way land
  int afterAck;
  {
    std::lock_guard<std::mutex> lock(mutex);
    afterAck = retransmissions;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past several retransmit intervals: none may come
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(retransmissions, afterAck);
  peer.stop();
}

}  // namespace

namespace {

// Media double: records what the dialog asks of it and keeps the
// callbacks the dialog hands over.
struct MediaLog {
  std::mutex mutex;
  binding::MediaCallbacks callbacks;
  int keyFrames = 0;
  std::string identity;  // of every media started, both sides
};

class RecordingMedia : public binding::CallMedia {
 public:
  explicit RecordingMedia(std::shared_ptr<MediaLog> log) : log_(std::move(log)) {}
  void setCallbacks(binding::MediaCallbacks callbacks) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->callbacks = std::move(callbacks);
  }
  std::string localSdp(binding::Direction d) override {
    return std::string(
               "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=audio 6000 RTP/AVP 0\r\nm=video 6002 RTP/AVP 96\r\na=") +
           binding::directionName(d) + "\r\n";
  }
  bool setRemoteSdp(const std::string& sdp) override { return binding::sdpMediaType(sdp) != 0; }
  void setCallIdentity(const std::string& callId, const std::string& from, const std::string& to) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->identity += callId + "|" + from + "|" + to + "\n";
  }
  bool start() override { return true; }
  void stop() override {}
  bool forceKeyFrame() override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    ++log_->keyFrames;
    return true;
  }
  bool sendDtmf(int) override { return false; }
  int mediaType() const override { return 3; }

 private:
  std::shared_ptr<MediaLog> log_;
};

TEST_F(InviteDialogTest, MediaCallbacksSendKeyFrameRequestsAndReportTransportErrors) {
  auto log = std::make_shared<MediaLog>();
  binding::setCallMediaFactory([log](int, const std::string&) { return std::make_unique<RecordingMedia>(log); });
  bob_.recorder.setOnIncoming(
      [](SipSession* session, const RecordedEvent&) { static_cast<CallSession*>(session)->accept(); });
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudioVideo(bob_.uri("bob").c_str()));
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_connected));
  binding::MediaCallbacks callbacks;
  {
    std::lock_guard<std::mutex> lock(log->mutex);
    callbacks = log->callbacks;
    EXPECT_NE(log->identity.find("|alice|bob"), std::string::npos) << log->identity;
  }
  ASSERT_TRUE(callbacks.sendInfo);
  // From a media thread: the request goes out on the signalling thread.
  std::thread([&] { EXPECT_TRUE(callbacks.sendInfo("<media_control/>")); }).join();
  // The INVITE's 200, then the INFO's.
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        return alice_.recorder.count([](const RecordedEvent& e) {
          return e.kind == "invite" && e.type == tsip_invite_ao_request && e.code == 200;
        }) == 2;
      },
      std::chrono::milliseconds(8000)));
  {
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_EQ(log->keyFrames, 1);
  }
  std::thread([&] {
    callbacks.report("rtcp_ok");  // ignored
    callbacks.report("Transport_Error");
  }).join();
  auto error = alice_.invite(tsip_m_transport);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, tsip_event_code_dialog_transport_error);
  EXPECT_EQ(error->phrase, "Transport Error");
  binding::setCallMediaFactory(nullptr);
  // The call gone, the callbacks do nothing.
  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_terminated));
}

}  // namespace

namespace {

// Two of our stacks with their real media: each side's tone reaches the
// other's playback, DTMF arrives as telephone events, and hold and resume
// switch the media's direction on both sides.
TEST_F(InviteDialogTest, RealMediaCarriesTonesDtmfAndFollowsHold) {
  struct Ends {
    double hz;
    std::shared_ptr<platform::audio::MemorySink> sink;
  };
  std::mutex mutex;
  std::vector<Ends> ends;
  media::setCallAudioProvider([&](int rate) {
    std::lock_guard<std::mutex> lock(mutex);
    double hz = ends.empty() ? 1000 : 1500;
    ends.push_back({hz, std::make_shared<platform::audio::MemorySink>(rate)});
    return media::CallAudioEnds{std::make_shared<media::test::SineSource>(hz, rate), ends.back().sink};
  });
  bob_.recorder.setOnIncoming(
      [](SipSession* session, const RecordedEvent&) { static_cast<CallSession*>(session)->accept(); });
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudio(bob_.uri("bob").c_str()));
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_connected));
  ASSERT_TRUE(bob_.dialog(tsip_event_code_dialog_connected));
  auto* answered = static_cast<CallSession*>(bob_.recorder.taken(0));
  ASSERT_TRUE(answered);
  MediaSessionMgr* ours = call.getMediaMgr();
  MediaSessionMgr* theirs = answered->getMediaMgr();
  ASSERT_TRUE(ours && theirs && ours != theirs);
  media::AudioSession* a = ours->audioSession();
  media::AudioSession* b = theirs->audioSession();
  ASSERT_TRUE(a && b);

  // Three seconds of media each way; the tail is checked, past the time the
  // noise suppressor takes to settle on a steady tone.
  auto enough = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return ends.size() == 2 && ends[0].sink->samples().size() > 24000 && ends[1].sink->samples().size() > 24000;
  };
  ASSERT_TRUE(testsupport::waitFor(enough, std::chrono::milliseconds(10000)));
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < 2; ++i) {
      std::vector<int16_t> pcm = ends[i].sink->samples();
      std::vector<int16_t> tail(pcm.end() - 12000, pcm.end());
      // Loose bounds: a loaded machine may cost a few concealed frames.
      EXPECT_EQ(media::test::peakFrequency(tail, 8000), ends[1 - i].hz) << "side " << i;
      EXPECT_GT(media::test::toneSnrDb(tail, ends[1 - i].hz, 8000), 6) << "side " << i;
    }
  }
  EXPECT_NE(ours->sessionGetInt32(1, "last_receive_seq"), 0);

  std::mutex digitsMutex;
  std::string digits;
  b->setDtmfHandler([&](char digit) {
    std::lock_guard<std::mutex> lock(digitsMutex);
    digits += digit;
  });
  ASSERT_TRUE(call.sendDTMF(5));
  ASSERT_TRUE(call.sendDTMF(10));
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        std::lock_guard<std::mutex> lock(digitsMutex);
        return digits == "5*";
      },
      std::chrono::milliseconds(5000)))
      << digits;

  const media::CodecPlugin* codec = a->sendCodec();
  ASSERT_TRUE(call.hold());
  ASSERT_TRUE(alice_.invite(tsip_m_local_hold_ok));
  ASSERT_TRUE(bob_.invite(tsip_m_remote_hold));
  EXPECT_EQ(a->sendCodec(), codec);  // the same codec goes on, encoder and all
  EXPECT_TRUE(a->sending());
  EXPECT_FALSE(a->receiving());
  EXPECT_FALSE(b->sending());
  EXPECT_TRUE(b->receiving());
  EXPECT_EQ(b->sendDtmf(1), -1);  // the held side may not send
  ASSERT_TRUE(call.resume());
  ASSERT_TRUE(alice_.invite(tsip_m_local_resume_ok));
  ASSERT_TRUE(bob_.invite(tsip_m_remote_resume));
  EXPECT_TRUE(a->receiving());
  EXPECT_TRUE(b->sending());

  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_terminated));
  ASSERT_TRUE(bob_.dialog(tsip_event_code_dialog_terminated));
  EXPECT_FALSE(ours->started());
  media::setCallAudioProvider(nullptr);
}

}  // namespace

namespace {

// The dialog state of session `id` on `party`'s stack (signalling thread).
template <typename F>
auto inDialog(Party& party, unsigned id, F read) {
  decltype(read(std::declval<binding::InviteData&>())) value{};
  party.stack->core()->exec([&] {
    auto call = std::dynamic_pointer_cast<binding::InviteDialog>(party.stack->core()->find(id));
    if (call) value = read(*call->data());
  });
  return value;
}

using stacktest::RawPeer;

// RFC 3262 both ways: our caller acknowledges our callee's reliable 180,
// and a caller that does not acknowledge gets the 180 again until its PRACK.
TEST_F(InviteDialogTest, ReliableProvisionalAnswersWaitForTheirPrack) {
  alice_.recorder.interestingHeaders.push_back("Require");
  alice_.recorder.interestingHeaders.push_back("RSeq");
  bob_.recorder.setOnIncoming([](SipSession*, const RecordedEvent&) {});  // rings until accepted
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudio(bob_.uri("bob").c_str()));
  auto ringing = alice_.invite(tsip_invite_ao_request, 180);
  ASSERT_TRUE(ringing);
  EXPECT_EQ(ringing->headers["Require"], "100rel");
  EXPECT_EQ(ringing->headers["RSeq"], "1");
  auto* answered = static_cast<CallSession*>(bob_.recorder.taken(0));
  ASSERT_TRUE(answered);
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return inDialog(bob_, answered->getId(), [](binding::InviteData& d) { return d.rseq == 1 && !d.reliable; });
      },
      std::chrono::milliseconds(5000)));
  ASSERT_TRUE(answered->accept());
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_connected));
  EXPECT_EQ(alice_.recorder.count([](const RecordedEvent& e) { return e.kind == "invite" && e.code == 180; }), 1u);
  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(bob_.dialog(tsip_event_code_dialog_terminated));

  RawPeer carol;
  ASSERT_TRUE(carol.start());
  carol.invite(bob_.port, {{"Supported", "100rel"}});
  ASSERT_TRUE(carol.wait([&] {
    return std::count_if(carol.responses.begin(), carol.responses.end(),
                         [](const auto& r) { return r->status() == 180; }) >= 2;
  }));
  auto provisional = carol.last(180);
  ASSERT_TRUE(provisional);
  EXPECT_EQ(provisional->headerValue("RSeq").value_or(""), "1");
  auto prack = carol.inDialogRequest("PRACK", *provisional, 2);
  prack->addHeader("RAck", "1 1 INVITE");
  carol.send(std::move(prack), bob_.port, true);
  ASSERT_TRUE(carol.wait([&] {
    return std::any_of(carol.responses.begin(), carol.responses.end(),
                       [](const auto& r) { return r->status() == 200 && r->method() == "PRACK"; });
  }));
  size_t afterPrack = carol.count(180);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past several retransmit intervals: none may come
  EXPECT_EQ(carol.count(180), afterPrack);
  // A PRACK for an answer never sent is refused.
  auto stray = carol.inDialogRequest("PRACK", *provisional, 3);
  stray->addHeader("RAck", "9 1 INVITE");
  carol.send(std::move(stray), bob_.port, true);
  EXPECT_TRUE(carol.wait([&] {
    return std::any_of(carol.responses.begin(), carol.responses.end(),
                       [](const auto& r) { return r->status() == 481 && r->method() == "PRACK"; });
  }));
}

// RFC 4028 with intervals of seconds: the refresher keeps the call up with
// UPDATEs; a peer that never refreshes is sent a BYE; an interval below
// the callee's minimum is retried with its Min-SE.
TEST_F(InviteDialogTest, SessionTimerRefreshesExpiresAndRetriesAfter422) {
  binding::setSessionTimerMinimum(1);
  bob_.recorder.setOnIncoming(
      [](SipSession* session, const RecordedEvent&) { static_cast<CallSession*>(session)->accept(); });
  CallSession call(alice_.stack.get());
  // A refresh leaves at half the interval and must be answered before a
  // third of it is left: 6 s leaves a loaded machine a second for that.
  ASSERT_TRUE(call.setSessionTimer(6, "uac"));
  ASSERT_TRUE(call.callAudio(bob_.uri("bob").c_str()));
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_connected));
  auto* answered = static_cast<CallSession*>(bob_.recorder.taken(0));
  ASSERT_TRUE(answered);
  EXPECT_TRUE(inDialog(alice_, call.getId(), [](binding::InviteData& d) { return d.weRefresh; }));
  EXPECT_EQ(inDialog(bob_, answered->getId(), [](binding::InviteData& d) { return d.activeExpires; }), 6u);
  EXPECT_FALSE(inDialog(bob_, answered->getId(), [](binding::InviteData& d) { return d.weRefresh; }));
  // Three refreshes (one every 3 s), the call still up on both sides.
  unsigned cseq = 0;
  alice_.stack->core()->exec([&] { cseq = alice_.stack->core()->find(call.getId())->cseq; });
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        unsigned now = 0;
        alice_.stack->core()->exec([&] { now = alice_.stack->core()->find(call.getId())->cseq; });
        return now >= cseq + 3;
      },
      std::chrono::milliseconds(20000)));
  auto ended = [](Party& p) {
    return p.recorder.count(
        [](const RecordedEvent& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated; });
  };
  EXPECT_EQ(ended(alice_), 0u);
  EXPECT_EQ(ended(bob_), 0u);
  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(bob_.dialog(tsip_event_code_dialog_terminated));

  // carol asks to refresh and never does: bob hangs up after the interval.
  RawPeer carol;
  ASSERT_TRUE(carol.start());
  carol.invite(bob_.port, {{"Supported", "timer"}, {"Session-Expires", "2;refresher=uac"}});
  ASSERT_TRUE(carol.wait([&] { return !carol.responses.empty() && carol.responses.back()->status() == 200; }));
  auto ok = carol.last(200);
  EXPECT_EQ(ok->headerValue("Session-Expires").value_or(""), "2;refresher=uac");
  EXPECT_EQ(ok->headerValue("Require").value_or(""), "timer");
  auto ack = carol.inDialogRequest("ACK", *ok, 1);
  carol.send(std::move(ack), bob_.port, false);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(carol.wait([&] { return !carol.requests.empty() && carol.requests.back()->method() == "BYE"; }, 8000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  ASSERT_TRUE(bob_.recorder.waitFor([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session != answered->getId();
  }));

  // Too short for the callee: one more INVITE with its Min-SE.
  binding::setSessionTimerMinimum(3);
  CallSession again(alice_.stack.get());
  ASSERT_TRUE(again.setSessionTimer(2, "uac"));
  ASSERT_TRUE(again.callAudio(bob_.uri("bob").c_str()));
  ASSERT_TRUE(alice_.recorder.waitFor([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == again.getId();
  }));
  EXPECT_EQ(inDialog(alice_, again.getId(), [](binding::InviteData& d) { return d.activeExpires; }), 3u);
  EXPECT_EQ(alice_.recorder.count([](const RecordedEvent& e) { return e.code == 422; }), 0u);
  ASSERT_TRUE(again.hangup());
  binding::setSessionTimerMinimum(90);
}

// callAudioVideo on an audio call that is up: a re-INVITE announced as a
// media update, and its 2xx as event 22 / 954. The callee's side asks its
// person first (event 14, 180) and takes the video once accepted.
TEST_F(InviteDialogTest, MediaTypeChangeOfACallThatIsUpReinvites) {
  std::atomic<CallSession*> answering{nullptr};
  bob_.recorder.setOnIncoming([&answering](SipSession* session, const RecordedEvent&) {
    answering = static_cast<CallSession*>(session);
    answering.load()->accept();
  });
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudio(bob_.uri("bob").c_str()));
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_connected));
  ASSERT_TRUE(call.callAudioVideo(bob_.uri("bob").c_str()));
  auto updating = alice_.invite(tsip_m_updating, 802);
  ASSERT_TRUE(updating);
  EXPECT_EQ(updating->phrase, "Updating media type");
  ASSERT_TRUE(bob_.invite(tsip_m_updating, 180)) << "bob is asked";
  ASSERT_TRUE(answering.load());
  ASSERT_TRUE(answering.load()->answerVideo(true));
  auto updated = alice_.invite(tsip_m_transport, 954);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->phrase, "200 OK");
  // The same types again: no update event, still the 2xx event.
  ASSERT_TRUE(call.callAudioVideo(bob_.uri("bob").c_str()));
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        return alice_.recorder.count([](const RecordedEvent& e) {
          return e.kind == "invite" && e.type == tsip_m_transport && e.code == 954;
        }) == 2;
      },
      std::chrono::milliseconds(8000)));
  EXPECT_EQ(
      alice_.recorder.count([](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_m_updating; }),
      1u);
  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(bob_.dialog(tsip_event_code_dialog_terminated));
}

// Video added by the peer waits for the person: denied, the caller hears
// 603 and the call goes on as it was; left unanswered while the caller
// hangs up, the re-INVITE is answered 487 with the call's end.
TEST_F(InviteDialogTest, VideoThePeerAddsWaitsForThePersonsAnswer) {
  std::atomic<CallSession*> answering{nullptr};
  bob_.recorder.setOnIncoming([&answering](SipSession* session, const RecordedEvent&) {
    answering = static_cast<CallSession*>(session);
    answering.load()->accept();
  });
  for (bool deny : {true, false}) {
    SCOPED_TRACE(deny ? "denied" : "caller hangs up");
    answering = nullptr;
    alice_.recorder.clearTaken();
    bob_.recorder.clearTaken();
    CallSession call(alice_.stack.get());
    ASSERT_TRUE(call.callAudio(bob_.uri("bob").c_str()));
    ASSERT_TRUE(alice_.recorder.waitFor([&](const RecordedEvent& e) {
      return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == call.getId();
    }));
    ASSERT_TRUE(call.callAudioVideo(bob_.uri("bob").c_str()));
    auto bobHeard = [&](int code) {
      CallSession* bob = answering.load();
      return bob && bob_.recorder.waitFor([&](const RecordedEvent& e) {
        return e.kind == "invite" && e.type == tsip_m_updating && e.code == code && e.session == bob->getId();
      });
    };
    ASSERT_TRUE(bobHeard(180)) << "bob is asked";
    // Asked, nothing taken yet: the caller still waits for the answer.
    EXPECT_EQ(inDialog(bob_, answering.load()->getId(), [](binding::InviteData& d) { return d.mediaType; }),
              twrap_media_audio);
    EXPECT_FALSE(alice_.recorder.count([&](const RecordedEvent& e) {
      return e.kind == "invite" && e.type == tsip_m_transport && e.session == call.getId();
    }));
    if (deny) {
      ASSERT_TRUE(answering.load()->answerVideo(false));
      auto refused = alice_.recorder.waitFor([&](const RecordedEvent& e) {
        return e.kind == "invite" && e.type == tsip_m_transport && e.session == call.getId();
      });
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->code, 603);
      EXPECT_TRUE(bobHeard(603)) << "bob's side hears the ask ended";
      EXPECT_EQ(inDialog(bob_, answering.load()->getId(), [](binding::InviteData& d) { return d.mediaType; }),
                twrap_media_audio);
      EXPECT_FALSE(answering.load()->answerVideo(true)) << "nothing waits any more";
      ASSERT_TRUE(call.hangup());
    } else {
      ASSERT_TRUE(call.hangup());
      auto answered = alice_.recorder.waitFor([&](const RecordedEvent& e) {
        return e.kind == "invite" && e.type == tsip_m_transport && e.session == call.getId();
      });
      ASSERT_TRUE(answered);
      EXPECT_EQ(answered->code, 487);
    }
    unsigned bobId = answering.load()->getId();
    ASSERT_TRUE(bob_.recorder.waitFor([bobId](const RecordedEvent& e) {
      return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == bobId;
    }));
  }
}

}  // namespace

namespace {

// A callee that refuses UPDATE: the session is refreshed by re-INVITE and
// the call stays up past its interval.
TEST_F(InviteDialogTest, SessionRefreshFallsBackToReinviteWhenUpdateIsRefused) {
  binding::setSessionTimerMinimum(1);
  RawPeer carol;
  std::atomic<int> updates{0}, reinvites{0}, byes{0};
  const std::string tag = "carol1";
  carol.custom = [&](int id, const stack::Message& request) {
    std::string method = request.method();
    if (method == "UPDATE") {
      ++updates;
      carol.agent.reply(id, request, 405, "Method Not Allowed");
      return true;
    }
    if (method == "BYE") ++byes;
    if (method != "INVITE") return false;
    if (request.headerParamValue("To", "tag")) ++reinvites;
    auto ok = stack::Message::newResponse(request, 200, "OK");
    if (!request.headerParamValue("To", "tag")) osip_to_set_tag(ok->raw()->to, osip_strdup(tag.c_str()));
    ok->addHeader("Contact", carol.agent.contactUri("carol", stack::TransportKind::kUdp));
    // Room for two round trips (UPDATE refused, re-INVITE) on a loaded
    // machine between the refresh at half the interval and the BYE.
    ok->addHeader("Session-Expires", "6;refresher=uac");
    ok->addHeader("Require", "timer");
    ok->setBody(
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n",
        "application/sdp");
    ok->touched();
    carol.agent.transactions().respond(id, std::move(ok));
    return true;
  };
  ASSERT_TRUE(carol.start());
  uint16_t port = 0;
  carol.agent.runSync([&] { port = carol.agent.transport().localPort(); });
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.setSessionTimer(6, "uac"));
  ASSERT_TRUE(call.callAudio(("sip:carol@127.0.0.1:" + std::to_string(port)).c_str()));
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_connected));
  EXPECT_TRUE(inDialog(alice_, call.getId(), [](binding::InviteData& d) { return d.weRefresh; }));
  // Two refreshes by re-INVITE, each after a refused UPDATE; no BYE.
  ASSERT_TRUE(testsupport::waitFor([&] { return reinvites >= 2; }, std::chrono::milliseconds(20000)));
  EXPECT_GE(updates.load(), 2);
  EXPECT_EQ(byes.load(), 0);
  EXPECT_EQ(alice_.recorder.count([](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated;
  }),
            0u);
  // A refresh is no media update: no event 22 for it.
  EXPECT_EQ(
      alice_.recorder.count([](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_m_transport; }),
      0u);
  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(testsupport::waitFor([&] { return byes == 1; }, std::chrono::milliseconds(5000)));
  binding::setSessionTimerMinimum(90);
}

}  // namespace

namespace {

// A callee scripted on a bare agent with its own media: it answers an
// INVITE with a 183 carrying its description and starts sending a 1500 Hz
// tone at once, then answers 200 (same description) or 487 after a CANCEL
// when the test says so.
struct EarlyMediaCallee {
  RawPeer peer;
  std::mutex mutex;
  int inviteId = 0;
  std::unique_ptr<stack::Message> invite;  // To tagged, for our answers
  std::string answer;
  std::unique_ptr<MediaSessionMgr> mgr;
  std::shared_ptr<platform::audio::MemorySink> heard;
  int cancels = 0;

  EarlyMediaCallee() {
    peer.custom = [this](int id, const stack::Message& request) {
      std::string method = request.method();
      if (method == "CANCEL") {
        std::lock_guard<std::mutex> lock(mutex);
        ++cancels;
        peer.agent.reply(id, request, 200, "OK");
        if (invite) peer.agent.reply(inviteId, *invite, 487, "Request Terminated");
        if (mgr) mgr->stop();
        return true;
      }
      if (method != "INVITE" || request.headerParamValue("To", "tag")) return false;
      std::lock_guard<std::mutex> lock(mutex);
      if (mgr) mgr->stop();
      mgr = std::make_unique<MediaSessionMgr>("127.0.0.1", 1);
      if (mgr->setRemoteSdp(request.body()) != 0) return false;
      auto local = mgr->getLocalSdp();
      if (!local) return false;
      answer = local->toString();
      media::AudioSession* audio = mgr->audioSession();
      heard = std::make_shared<platform::audio::MemorySink>(audio->sampleRate());
      audio->setProducer(std::make_shared<media::test::SineSource>(1500, audio->sampleRate()));
      audio->setConsumer(heard);
      inviteId = id;
      invite = request.clone();
      osip_to_set_tag(invite->raw()->to, osip_strdup("early"));
      peer.agent.reply(id, *invite, 183, "Session Progress", answer, "application/sdp");
      mgr->start();
      return true;
    };
  }
  ~EarlyMediaCallee() {
    std::lock_guard<std::mutex> lock(mutex);
    if (mgr) mgr->stop();
  }
  bool start(uint16_t* port) {
    if (!peer.start()) return false;
    peer.agent.runSync([&] { *port = peer.agent.transport().localPort(); });
    return *port != 0;
  }
  // The 200, with the 183's description or `body`.
  void answerOk(const std::string& body = {}) {
    peer.agent.runSync([&] {
      std::lock_guard<std::mutex> lock(mutex);
      auto ok = stack::Message::newResponse(*invite, 200, "OK");
      ok->addHeader("Contact", peer.agent.contactUri("bob", stack::TransportKind::kUdp));
      ok->setBody(body.empty() ? answer : body, "application/sdp");
      ok->touched();
      peer.agent.transactions().respond(inviteId, std::move(ok));
    });
  }
  size_t heardSamples() {
    std::lock_guard<std::mutex> lock(mutex);
    return heard ? heard->samples().size() : 0;
  }
};

// Early media: the far end's tone plays (and ours reaches it) on the 183,
// before any answer; the 200 repeating the description keeps that media
// running as it is; hanging up after a 183 cancels and stops the media.
TEST_F(InviteDialogTest, EarlyMediaPlaysBeforeTheAnswerAndStopsOnCancel) {
  std::mutex mutex;
  std::vector<std::shared_ptr<platform::audio::MemorySink>> sinks;  // one per start of our media
  media::setCallAudioProvider([&](int rate) {
    std::lock_guard<std::mutex> lock(mutex);
    sinks.push_back(std::make_shared<platform::audio::MemorySink>(rate));
    return media::CallAudioEnds{std::make_shared<media::test::SineSource>(1000, rate), sinks.back()};
  });
  auto played = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return sinks.empty() ? size_t{0} : sinks.back()->samples().size();
  };
  EarlyMediaCallee bob;
  uint16_t port = 0;
  ASSERT_TRUE(bob.start(&port));
  std::string target = "sip:bob@127.0.0.1:" + std::to_string(port);

  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudio(target.c_str()));
  ASSERT_TRUE(alice_.invite(tsip_invite_ao_request, 183));
  MediaSessionMgr* ours = call.getMediaMgr();
  ASSERT_TRUE(ours);
  // Two seconds of the far end's tone, no answer yet; the tail is judged,
  // past the time the noise suppressor takes to settle.
  ASSERT_TRUE(testsupport::waitFor([&] { return played() > 16000 && bob.heardSamples() > 8000; },
                                   std::chrono::milliseconds(15000)))
      << played() << " " << bob.heardSamples();
  EXPECT_EQ(alice_.recorder.count([](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected;
  }),
            0u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(sinks.size(), 1u);
    std::vector<int16_t> pcm = sinks[0]->samples();
    std::vector<int16_t> tail(pcm.end() - 8000, pcm.end());
    EXPECT_EQ(media::test::peakFrequency(tail, 8000), 1500);
  }
  EXPECT_NE(ours->sessionGetInt32(1, "last_receive_seq"), 0);

  // The answer repeats the description: the same media goes on.
  bob.answerOk();
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_connected));
  EXPECT_TRUE(ours->started());
  size_t atAnswer = played();
  int seqAtAnswer = ours->sessionGetInt32(1, "last_receive_seq");
  ASSERT_TRUE(testsupport::waitFor([&] { return played() > atAnswer + 8000; }, std::chrono::milliseconds(15000)));
  EXPECT_NE(ours->sessionGetInt32(1, "last_receive_seq"), seqAtAnswer);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(sinks.size(), 1u);  // not restarted
  }
  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_terminated));
  EXPECT_FALSE(ours->started());

  // A second call is hung up after its 183: CANCEL, and its media stops.
  alice_.recorder.clearTaken();
  CallSession cancelled(alice_.stack.get());
  ASSERT_TRUE(cancelled.callAudio(target.c_str()));
  ASSERT_TRUE(testsupport::waitFor([&] { return cancelled.getMediaMgr() && cancelled.getMediaMgr()->started(); },
                                   std::chrono::milliseconds(15000)));
  MediaSessionMgr* early = cancelled.getMediaMgr();
  ASSERT_TRUE(testsupport::waitFor([&] { return early->sessionGetInt32(1, "last_receive_seq") != 0; },
                                   std::chrono::milliseconds(15000)));
  ASSERT_TRUE(cancelled.hangup());
  ASSERT_TRUE(testsupport::waitFor([&] { return !early->started(); }, std::chrono::milliseconds(15000)));
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        std::lock_guard<std::mutex> lock(bob.mutex);
        return bob.cancels == 1;
      },
      std::chrono::milliseconds(15000)));
  ASSERT_TRUE(alice_.recorder.waitFor(
      [](const RecordedEvent& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated; }));
  media::setCallAudioProvider(nullptr);
}

// A 200 whose description differs from the 183's (a new o= version, and
// the far end now only receives) is applied to the running media: we keep
// sending, stop receiving, and the media is not started a second time.
TEST_F(InviteDialogTest, EarlyMediaFollowsAChangedDescriptionInTheAnswer) {
  std::atomic<int> starts{0};
  media::setCallAudioProvider([&](int rate) {
    ++starts;
    return media::CallAudioEnds{std::make_shared<media::test::SineSource>(1000, rate),
                                std::make_shared<platform::audio::MemorySink>(rate)};
  });
  EarlyMediaCallee bob;
  uint16_t port = 0;
  ASSERT_TRUE(bob.start(&port));
  std::string target = "sip:bob@127.0.0.1:" + std::to_string(port);
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudio(target.c_str()));
  ASSERT_TRUE(testsupport::waitFor([&] { return call.getMediaMgr() && call.getMediaMgr()->started(); },
                                   std::chrono::milliseconds(15000)));
  MediaSessionMgr* ours = call.getMediaMgr();
  media::AudioSession* audio = ours->audioSession();
  ASSERT_TRUE(audio);
  EXPECT_TRUE(audio->sending());
  EXPECT_TRUE(audio->receiving());

  std::string changed;
  {
    std::lock_guard<std::mutex> lock(bob.mutex);
    changed = bob.answer;
  }
  // "o=- <id> <version> IN IP4 ..." with the version raised by one.
  size_t origin = changed.find("o=");
  ASSERT_NE(origin, std::string::npos);
  size_t id = changed.find(' ', origin);
  size_t version = changed.find(' ', id + 1);
  size_t versionEnd = changed.find(' ', version + 1);
  ASSERT_NE(versionEnd, std::string::npos);
  unsigned long next = std::stoul(changed.substr(version + 1, versionEnd - version - 1)) + 1;
  changed.replace(version + 1, versionEnd - version - 1, std::to_string(next));
  size_t direction = changed.find("a=sendrecv");
  ASSERT_NE(direction, std::string::npos);
  changed.replace(direction, 10, "a=recvonly");

  bob.answerOk(changed);
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_connected));
  EXPECT_TRUE(testsupport::waitFor([&] { return !audio->receiving(); }, std::chrono::milliseconds(15000)));
  EXPECT_TRUE(audio->sending());
  EXPECT_TRUE(ours->started());
  EXPECT_EQ(starts.load(), 1);
  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_terminated));
  media::setCallAudioProvider(nullptr);
}

}  // namespace
