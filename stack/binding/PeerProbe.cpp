// The probe of a connected call's peer: an OPTIONS inside the dialog every
// peerProbeInterval(). A peer that vanished (its process killed, its link
// gone) answers nothing, or, started again, no longer knows the call: the
// call ends then, within an interval and a transaction's time-out, rather
// than stand "in call" towards nobody until the person hangs up. A probe
// that nobody answered while the peer's media still arrives says only that
// the servers between us are away (a registrar restarting): the call stays.
// So does one that got no answer at all while the call is held (the hold
// stopped the media that could tell): a proxy that is there answers 408
// for a peer that is gone.
//
// A call ringing here asks its caller the same, more often: a caller that
// vanished sends no CANCEL, and the phone would ring for nobody until the
// ringing time runs out. Only silence (a time-out, 408 from a proxy) counts
// then: another answer, a 481 of a peer that knows no early dialog
// included, came from a caller still there. Our call ringing at a callee
// asks the callee the same way: a callee killed while ringing would leave
// the ring-back going until the proxy gives up on the INVITE (minutes).
#include <algorithm>
#include <atomic>
#include <memory>

#include "stack/binding/InviteDialog.h"
#include "stack/binding/StackCore.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/sip/StackLog.h"

namespace binding {

using namespace invite;

namespace {

std::atomic<unsigned> gProbeIntervalMs{15000};

// The phrase a call ended so carries: nothing came back, or the other side
// answered that it no longer has the call.
constexpr char kPeerGonePhrase[] = "The other side stopped answering";
constexpr char kPeerForgotPhrase[] = "The other side no longer knows the call";

const char* peerGonePhrase(int status, const stack::Message* answer) {
  return answer && (status == 481 || status == 410) ? kPeerForgotPhrase : kPeerGonePhrase;
}

// Answers that say the dialog is gone at the far end (RFC 5057 5.1): none
// at all (a time-out), 408, 481 and 410. Any other answer, a refusal of
// OPTIONS included, came from a peer that is still there.
bool peerIsGone(int status, const stack::Message* answer) {
  if (!answer) return status >= 300;
  return status == 408 || status == 481 || status == 410;
}

// How recently the peer's sound must have arrived for an unanswered probe
// to mean the path, not the peer: well under the probe's own time-out.
constexpr int32_t kMediaFreshMs = 20000;

// Whether the peer still sends media (null manager: media that cannot tell).
bool mediaStillFlows(MediaSessionMgr* media) {
  if (!media) return false;
  int32_t silentMs = media->sessionGetInt32(1, "last_receive_time_duration");
  return silentMs >= 0 && silentMs < kMediaFreshMs;
}

// The caller of a ringing call: nothing answered the probe, or the proxy
// gave up on the caller's address (408, or 477 when it could not send).
bool callerIsGone(int status, const stack::Message* answer) {
  if (!answer) return status >= 300;
  return status == 408 || status == 477;
}

// How often the caller of a call ringing here is asked.
constexpr unsigned kRingingProbeMs = 5000;

}  // namespace

void setPeerProbeInterval(unsigned milliseconds) { gProbeIntervalMs = milliseconds; }

bool InviteDialog::peerMediaStillFlows() const { return mediaStillFlows(mediaManager()); }
bool InviteDialog::mediaStoppedByHold() const {
  return invite_->localHold || invite_->remoteHold || invite_->resumeOut;
}
unsigned peerProbeInterval() { return gProbeIntervalMs; }

void InviteDialog::armPeerProbe() {
  stack::EventLoop& loop = core().agent()->loop();
  InviteData& d = *invite_;
  if (d.probeTimer) loop.cancelTimer(d.probeTimer);
  d.probeTimer = 0;
  unsigned interval = peerProbeInterval();
  bool ringing = ringingHere() || ringingThere();
  if (ringing) interval = std::min(interval, kRingingProbeMs);
  if (!interval || (phase != Phase::kConnected && !ringing)) return;
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  std::weak_ptr<InviteData> dialog = invite_;
  d.probeTimer = loop.addTimer(std::chrono::milliseconds(interval), [weak, dialog] {
    auto self = weak.lock();
    if (!self || !self->current(dialog)) return;
    self->invite_->probeTimer = 0;
    if (self->phase != Phase::kConnected && !self->ringingHere() && !self->ringingThere()) return;
    if (!self->invite_->probeOut) self->sendPeerProbe();
    self->armPeerProbe();
  });
}

void InviteDialog::sendPeerProbe() {
  StackCore& core = this->core();
  // Ours ringing there: the early dialog is the one of the callee's
  // Ringing, whose tag the call takes only with the final answer.
  bool early = ringingThere();
  if (early) remoteTag = invite_->earlyTag;
  auto probe = core.newInDialogRequest(*this, "OPTIONS");
  if (early) remoteTag.clear();
  if (!probe) return;
  std::shared_ptr<const stack::Message> sent = probe->clone();
  invite_->probeOut = true;
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  std::weak_ptr<InviteData> dialog = invite_;
  core.sendInDialog(*this, std::move(probe), [weak, dialog, sent](int status, const stack::Message* response) {
    auto self = weak.lock();
    if (!self || !self->current(dialog) || status < 200) return;
    self->invite_->probeOut = false;
    if (self->ringingHere() && callerIsGone(status, response)) {
      self->callerGone(status, response);
      return;
    }
    if (self->ringingThere() && callerIsGone(status, response)) {
      self->calleeGone(status, response);
      return;
    }
    if (self->phase != Phase::kConnected || !peerIsGone(status, response)) return;
    // Only a peer that says it lost the dialog (481, 410) is gone whatever
    // its media does; silence on the signalling path alone is not.
    const bool unanswered = !response || status == 408;
    if (unanswered && self->peerMediaStillFlows()) {
      STACK_WARN("The probe of call %u was not answered (%d), but its media still arrives: the call stays", self->id,
                 status);
      return;
    }
    if (!response && self->mediaStoppedByHold()) {
      STACK_WARN("The probe of call %u got no answer (%d) while the call is held: the call stays", self->id, status);
      return;
    }
    self->peerGone(status, response, *sent);
  });
}

bool InviteDialog::ringingHere() const {
  return !outgoing && !answered && request && owner && phase == Phase::kConnecting;
}

void InviteDialog::callerGone(int status, const stack::Message* answer) {
  STACK_WARN("The caller of call %u is gone (the probe of it was answered %d %s): it stops ringing", id, status,
             answer ? answer->phrase().c_str() : "(nothing)");
  // The INVITE still gets its final answer, for the proxy that holds it.
  answerInvite(serverTransaction, *request, source, 487, "Request Terminated", {}, {});
  answered = true;
  InviteData& d = *invite_;
  d.lastErrorPhrase = kPeerGonePhrase;
  d.lastErrorCode = static_cast<short>(status);
  // The call ends with the probe's code: a call nobody answered, as the
  // caller is no longer there to be answered.
  auto ending = stack::Message::newResponse(*request, status, kPeerGonePhrase);
  terminate(kPeerGonePhrase, ending.get());
}

bool InviteDialog::ringingThere() const {
  return outgoing && phase == Phase::kConnecting && remoteTag.empty() && !invite_->earlyTag.empty() &&
         !invite_->cancelSent && !invite_->cancelWanted;
}

void InviteDialog::calleeGone(int status, const stack::Message* answer) {
  STACK_WARN("The callee of call %u is gone (the probe of it was answered %d %s): it stops ringing", id, status,
             answer ? answer->phrase().c_str() : "(nothing)");
  InviteData& d = *invite_;
  d.lastErrorPhrase = kPeerGonePhrase;
  d.lastErrorCode = static_cast<short>(status);
  // The proxy holding our INVITE hears of it; its 487 is not waited for,
  // the callee being unlikely to answer the CANCEL.
  cancel();
  emitInvite(tsip_invite_ao_request, static_cast<short>(status), kPeerGonePhrase, nullptr);
  terminateWithStatus(status, kPeerGonePhrase, nullptr);
}

void InviteDialog::peerGone(int status, const stack::Message* answer, const stack::Message& request) {
  StackCore& core = this->core();
  InviteData& d = *invite_;
  STACK_WARN("The peer of call %u is gone (its %s was answered %d %s): the call ends", id, request.method().c_str(),
             status, answer ? answer->phrase().c_str() : "(nothing)");
  // The call's end names the answer's code and what it means here.
  const char* phrase = peerGonePhrase(status, answer);
  auto ending = stack::Message::newResponse(request, status, phrase);
  d.lastErrorPhrase = phrase;
  d.lastErrorCode = static_cast<short>(status);
  // The BYE is not waited for: nobody is likely to answer it. A peer that
  // only went quiet (stopped, starved) may hear it later: it says why, so
  // that side does not read it as an ordinary hang-up.
  if (auto bye = core.newInDialogRequest(*this, "BYE")) {
    if (phrase == kPeerGonePhrase) bye->addHeader("Reason", kNoAnswerReason);
    core.sendInDialog(*this, std::move(bye), [](int, const stack::Message*) {});
  }
  terminate(phrase, ending.get());
}

}  // namespace binding
