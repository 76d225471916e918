#include "stack/binding/InviteDialog.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <utility>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/sip/DialogPolicy.h"
#include "stack/sip/StackLog.h"

namespace binding {

using namespace invite;

namespace {

// Media type of a re-INVITE that keeps the call's media types.
constexpr int kKeepMediaType = 255;

// The last error of a call ended because the answer to its re-INVITE
// described media it cannot run.
constexpr const char* kUnusableAnswer = "Not Acceptable Here";

// Re-INVITEs sent again after a 491 before the failure is reported.
constexpr int kGlareRetries = 3;

// RFC 3261 14.1: the side that chose the Call-ID waits 2.1 to 4 s, the
// other 0 to 2 s, in steps of 10 ms, so the two retries do not cross again.
int glareWaitMs(bool ownCallId) {
  static thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_int_distribution<int> steps(ownCallId ? 210 : 0, ownCallId ? 400 : 200);
  return steps(random) * 10;
}

}  // namespace

void invite::addAllow(stack::Message& message) {
  std::string allow = stack::DialogPolicy::current()->allow();
  if (!allow.empty()) message.addHeader("Allow", allow);
}

MediaSessionMgr* InviteDialog::mediaManager() const { return invite_->media ? invite_->media->manager() : nullptr; }

void InviteDialog::setSessionTimer(unsigned seconds, const std::string& refresher) {
  invite_->sessionExpires = seconds;
  invite_->refresher = refresher;
}

void InviteDialog::emitInvite(int type, short code, const std::string& phrase, const stack::Message* message) {
  StackCore& core = this->core();
  if (!core.callback() || !owner) return;
  std::unique_ptr<SipMessage> copy = message ? std::make_unique<SipMessage>(message->clone()) : nullptr;
  InviteEvent e(code, phrase, static_cast<InviteSession*>(owner), std::move(copy), core.stack(),
                static_cast<tsip_invite_event_type_t>(type), invite_->mediaType);
  core.callback()->OnInviteEvent(&e);
}

void InviteDialog::release() {
  stack::SipAgent* agent = core().agent();
  if (phase != Phase::kTerminated && agent && agent->running()) hangup({}, 480, "Temporarily Unavailable");
  SessionState::release();
}

void InviteDialog::call(int type, const std::string& remoteUri, const Pairs& extra) {
  StackCore& core = this->core();
  // A fresh dialog; only the session timer settings carry over.
  auto fresh = std::make_shared<InviteData>();
  InviteData& old = *invite_;
  fresh->sessionExpires = old.sessionExpires;
  fresh->refresher = old.refresher;
  fresh->retired = std::move(old.retired);
  if (old.media) {
    if (old.mediaStarted) old.media->stop();
    fresh->retired.push_back(std::move(old.media));
  }
  invite_ = fresh;
  InviteData& d = *invite_;
  outgoing = true;
  to = remoteUri;
  callId.clear();
  localTag.clear();
  remoteTag.clear();
  remoteTarget.clear();
  routeSet.clear();
  d.mediaType = type;
  d.media = newCallMedia(type, core.localAddress());
  d.requestUri = bareUri(remoteUri);
  d.dest = core.outbound(d.requestUri);
  d.inviteExtra = extra;
  auto request = buildInvite();
  if (!request) {
    phase = Phase::kTerminated;
    core.emitDialog(*this, tsip_event_code_dialog_terminated, "Invalid remote URI", nullptr);
    return;
  }
  phase = Phase::kConnecting;
  core.emitDialog(*this, tsip_event_code_dialog_connecting, "Call in progress...", nullptr);
  sendInvite(std::move(request));
}

std::unique_ptr<stack::Message> InviteDialog::buildInvite() {
  StackCore& core = this->core();
  InviteData& d = *invite_;
  auto request = core.newRequest(*this, "INVITE", d.requestUri);
  if (!request) return nullptr;
  request->addHeader("Contact", core.contactUri(userOf(from.empty() ? core.snapshot().impu : from), d.dest.kind));
  addAllow(*request);
  request->addHeader("Supported", d.sessionExpires ? "100rel, timer" : "100rel");
  if (d.sessionExpires) {
    request->addHeader("Session-Expires",
                       std::to_string(d.sessionExpires) + (d.refresher.empty() ? "" : ";refresher=" + d.refresher));
    if (d.peerMinSE) request->addHeader("Min-SE", std::to_string(d.peerMinSE));
  }
  setHeaders(*request, d.inviteExtra);
  request->setBody(d.media->localSdp(Direction::kSendRecv), "application/sdp");
  d.fromHeader = request->headerValue("From").value_or("");
  d.toHeader = request->headerValue("To").value_or("");
  return request;
}

void InviteDialog::sendInvite(std::unique_ptr<stack::Message> request) {
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  std::weak_ptr<InviteData> dialog = invite_;
  auto handler = [weak, dialog](int status, const stack::Message* response) {
    auto self = weak.lock();
    // Answers to the INVITE of an earlier call on this session are stale.
    if (!self || !self->current(dialog) || self->phase == Phase::kTerminated) return;
    if (response) {
      unsigned long number = std::strtoul(cseqNumber(*response).c_str(), nullptr, 10);
      if (number > self->cseq) self->cseq = static_cast<unsigned>(number);  // after an authenticated retry
    }
    if (response && status < 200) {
      self->onInviteProvisional(status, *response);
      return;
    }
    if (status == 422 && response && self->retryWithMinSE(*response)) return;
    self->onInviteFinal(status, response);
  };
  // The INVITE sent again with the answer to a proxy's challenge is a new
  // transaction: what a CANCEL names is learnt again from its first
  // provisional answer (a hang-up meanwhile waits for it), not taken from
  // the challenged one's.
  auto answered = [weak, dialog] {
    auto self = weak.lock();
    if (!self || !self->current(dialog)) return;
    self->invite_->topVia.clear();
    self->invite_->cseqNumber.clear();
  };
  StackCore& core = this->core();
  core.agent()->sendRequest(std::move(request), invite_->dest, handler, core.credentials(invite_->dest), answered);
}

void InviteDialog::onInviteProvisional(int status, const stack::Message& response) {
  InviteData& d = *invite_;
  d.topVia = response.headerValue("Via").value_or("");
  d.cseqNumber = cseqNumber(response);
  if (d.cancelWanted) {
    d.cancelWanted = false;
    hangup({}, 0, {});
    return;
  }
  if (status == 100) return;
  if (!tagOf(response, "To").empty()) {
    // An early dialog: its PRACK and UPDATE follow the answer's route.
    routeSet = routeSetFrom(response, true);
    if (auto contact = response.headerValue("Contact")) remoteTarget = bareUri(*contact);
    d.earlyTag = tagOf(response, "To");
    if (!d.probeTimer) armPeerProbe();
  }
  if (hasOptionTag(response, "Require", "100rel")) {
    auto rseq = static_cast<uint32_t>(leadingNumber(response.headerValue("RSeq")));
    // A retransmission of one we acknowledged already is dropped.
    if (rseq == 0 || (d.lastPeerRSeq && rseq <= d.lastPeerRSeq)) return;
    d.lastPeerRSeq = rseq;
    sendPrack(response, rseq);
  }
  if (response.hasSdp() && phase == Phase::kConnecting) startEarlyMedia(response.body());
  emitInvite(tsip_invite_ao_request, static_cast<short>(status), response.phrase(), &response);
}

bool InviteDialog::retryWithMinSE(const stack::Message& response) {
  InviteData& d = *invite_;
  if (d.retried422 || phase != Phase::kConnecting) return false;
  // Our interval is too short for the peer: once more with its Min-SE.
  auto minSE = static_cast<unsigned>(leadingNumber(response.headerValue("Min-SE")));
  if (minSE == 0) return false;
  d.retried422 = true;
  d.peerMinSE = minSE;
  d.sessionExpires = std::max(d.sessionExpires, minSE);
  d.topVia.clear();
  auto again = buildInvite();
  if (!again) return false;
  sendInvite(std::move(again));
  return true;
}

void InviteDialog::onInviteFinal(int status, const stack::Message* response) {
  InviteData& d = *invite_;
  std::string phrase = response ? response->phrase() : failurePhrase(status);
  if (status >= 300 || !response) {
    emitInvite(tsip_invite_ao_request, static_cast<short>(status), phrase, response);
    terminate(phrase, response);
    return;
  }
  remoteTag = tagOf(*response, "To");
  remoteTarget = bareUri(response->headerValue("Contact").value_or(d.requestUri));
  routeSet = routeSetFrom(*response, true);
  peer = endpointOf(remoteTarget, d.dest.kind);
  bool acknowledged = sendAck(*response);
  if (!acknowledged) {
    // The answer's route or target cannot be reached (no address of the
    // account's IP version, say): nothing of the call could reach the peer,
    // so it ends now rather than stand connected until the peer gives up.
    STACK_ERROR("The answer to call %u cannot be acknowledged: hanging up", id);
  }
  if (!acknowledged || d.cancelWanted || d.byeAfterAnswer || phase == Phase::kTerminating) {
    // We hung up while the answer was on its way, or it cannot be
    // acknowledged: the call is over.
    phase = Phase::kConnected;
    d.cancelWanted = d.byeAfterAnswer = false;
    hangup({}, 0, {});
    return;
  }
  if (response->hasSdp()) {
    // The answer may confirm the description early media runs on (same o=
    // line): that media goes on untouched. A changed one is applied to
    // the running sessions, which follow it as for a re-INVITE.
    std::string origin = sdpOrigin(response->body());
    bool same = d.mediaStarted && !origin.empty() && origin == d.appliedOrigin;
    if (!same && applyRemote(response->body())) d.appliedOrigin = origin;
  }
  startMedia();
  phase = Phase::kConnected;
  emitInvite(tsip_invite_ao_request, static_cast<short>(status), phrase, response);
  core().emitDialog(*this, tsip_event_code_dialog_connected, phrase, response);
  settleAgreedMedia();
  sessionTimerFromAnswer(*response);
  armPeerProbe();
}

void InviteDialog::sendPrack(const stack::Message& provisional, uint32_t rseq) {
  StackCore& core = this->core();
  // The PRACK belongs to the early dialog the provisional answer made.
  std::string confirmed = remoteTag;
  remoteTag = tagOf(provisional, "To");
  if (remoteTarget.empty()) remoteTarget = invite_->requestUri;
  auto prack = core.newInDialogRequest(*this, "PRACK");
  remoteTag = confirmed;
  if (!prack) return;
  prack->addHeader("RAck", std::to_string(rseq) + " " + cseqNumber(provisional) + " INVITE");
  core.sendInDialog(*this, std::move(prack), [rseq](int status, const stack::Message*) {
    if (status >= 300) STACK_WARN("PRACK for RSeq %u answered %d", rseq, status);
  });
}

bool InviteDialog::sendAck(const stack::Message& ok) {
  StackCore& core = this->core();
  stack::SipAgent& agent = *core.agent();
  InviteData& d = *invite_;
  InDialogRoute route = routeRequest(routeSet, remoteTarget.empty() ? d.requestUri : remoteTarget);
  auto ack = stack::Message::newRequest("ACK", route.requestUri);
  if (!ack) return false;
  Settings settings = core.snapshot();
  stack::Endpoint dest = core.inDialogHop(*this, ack->requestUri());
  // Like every request's Via: the interface that routes to the hop, IPv6 bracketed.
  ack->addHeader("Via", std::string("SIP/2.0/") + stack::transportName(dest.kind) + " " +
                            stack::hostPortText(agent.transport().localAddressFor(dest.host, dest.family),
                                                agent.transport().localPort()) +
                            ";branch=z9hG4bK" + stack::randomToken() + ";rport");
  ack->addHeader("From", ok.headerValue("From").value_or(""));
  ack->addHeader("To", ok.headerValue("To").value_or(""));
  ack->addHeader("Call-ID", callId);
  ack->addHeader("CSeq", cseqNumber(ok) + " ACK");
  ack->addHeader("Max-Forwards", "70");
  addRoutes(*ack, route);
  ack->setCompartment(compartment.empty() ? settings.compartment : compartment);
  bool sent = agent.transport().send(*ack, dest);
  d.ack = std::move(ack);
  d.ackDest = dest;
  if (sent) return true;
  // Only a hop with no address of the account's IP version ends the call: a
  // send that failed for now is tried again on the answer's next retransmission.
  sockaddr_storage addr{};
  socklen_t length = 0;
  return stack::resolveEndpoint(dest.host, dest.port, &addr, &length, dest.family);
}

void InviteDialog::refreshTarget(const stack::Message& message) {
  auto contact = message.headerValue("Contact");
  if (!contact || contact->empty()) return;
  remoteTarget = bareUri(*contact);
  // Our own call reaches the peer at its target when nothing routes it.
  if (outgoing) peer = endpointOf(remoteTarget, invite_->dest.kind);
}

void InviteDialog::hangup(const Pairs& extra, int code, const std::string& phrase) {
  if (phase == Phase::kTerminated) return;
  InviteData& d = *invite_;
  if (!outgoing && !answered) {
    reject(code ? code : 603, phrase.empty() ? "Decline" : phrase, extra);
    return;
  }
  if (auto error = stack::DialogPolicy::current()->hangupError(extra)) {
    d.lastErrorPhrase = error->text;
    d.lastErrorCode = static_cast<short>(error->cause);
  }
  bool early = outgoing && remoteTag.empty() && (phase == Phase::kConnecting || phase == Phase::kTerminating);
  if (early) {
    cancel();
    return;
  }
  if (phase != Phase::kConnected) return;
  // A reason the stack gives itself (a missing ACK, an expired session) is
  // how the call ends, as a Reason header's is.
  if (code >= 300 && code < 700 && !phrase.empty() && !d.lastErrorCode) {
    d.lastErrorPhrase = phrase;
    d.lastErrorCode = static_cast<short>(code);
  }
  sendBye(extra);
}

void InviteDialog::cancel() {
  InviteData& d = *invite_;
  // Our INVITE has no final answer yet: CANCEL it once it has a
  // provisional one (the branch to cancel is known only then).
  if (phase == Phase::kConnecting) {
    core().emitDialog(*this, tsip_event_code_dialog_terminating, "Terminating...", nullptr);
  }
  phase = Phase::kTerminating;
  // Early media ends with the hang-up, not with the peer's 487.
  if (d.media && d.mediaStarted) d.media->stop();
  d.mediaStarted = false;
  if (d.cancelSent) return;
  if (d.topVia.empty()) {
    d.cancelWanted = true;
    return;
  }
  auto request = stack::Message::newRequest("CANCEL", d.requestUri);
  if (!request) return;
  request->addHeader("Via", d.topVia);
  request->addHeader("From", d.fromHeader);
  request->addHeader("To", d.toHeader);
  request->addHeader("Call-ID", callId);
  request->addHeader("CSeq", d.cseqNumber + " CANCEL");
  request->addHeader("Max-Forwards", "70");
  stack::ClientEvents events;
  core().agent()->transactions().sendRequest(std::move(request), d.dest, std::move(events));
  d.cancelSent = true;
  d.byeAfterAnswer = true;  // should the 2xx cross the CANCEL
}

void InviteDialog::sendBye(const Pairs& extra) {
  StackCore& core = this->core();
  phase = Phase::kTerminating;
  // The session is over once the BYE is handed to its transaction (RFC 3261
  // 15.1.1): the microphone and loudspeaker stop now, not when a peer that
  // vanished has failed to answer 32 s later.
  InviteData& d = *invite_;
  if (d.media && d.mediaStarted) d.media->stop();
  d.mediaStarted = false;
  core.emitDialog(*this, tsip_event_code_dialog_terminating, "Terminating dialog", nullptr);
  auto bye = core.newInDialogRequest(*this, "BYE");
  if (!bye) {
    terminate("Call Terminated", nullptr);
    return;
  }
  setHeaders(*bye, extra);
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  std::shared_ptr<const stack::Message> sent = bye->clone();
  core.sendInDialog(*this, std::move(bye), [weak, sent](int status, const stack::Message* response) {
    auto self = weak.lock();
    if (self && status >= 200) self->onByeAnswer(status, response, *sent);
  });
}

void InviteDialog::onByeAnswer(int status, const stack::Message* response, const stack::Message& bye) {
  InviteData& d = *invite_;
  if (status < 300) {
    // The reason our hang-up gave (a Reason header, an answer we could not
    // use, a time-out) is how the call ended, its code with its text; the
    // 2xx only says the peer took the BYE.
    std::unique_ptr<stack::Message> reason;
    if (d.lastErrorCode >= 300 && d.lastErrorCode < 700 && response)
      reason = stack::Message::newResponse(bye, d.lastErrorCode, d.lastErrorPhrase);
    terminate(!d.lastErrorPhrase.empty() ? d.lastErrorPhrase : "Call Terminated", reason ? reason.get() : response);
    return;
  }
  // The BYE was refused or never answered: the far end may still be in the
  // call. The call ends here all the same, reported as a failure: the
  // terminated event carries the answer (made up for a time-out) with its
  // status and phrase.
  std::unique_ptr<stack::Message> madeUp;
  if (!response) {
    madeUp = stack::Message::newResponse(bye, status, failurePhrase(status));
    response = madeUp.get();
  }
  std::string phrase = response ? response->phrase() : failurePhrase(status);
  STACK_WARN("The BYE of call %u was answered %d %s", id, status, phrase.c_str());
  d.lastErrorPhrase = phrase;
  d.lastErrorCode = static_cast<short>(status);
  terminate(phrase, response);
}

bool InviteDialog::changeMedia(int type, const Pairs& extra,
                               const std::map<std::pair<int, std::string>, std::string>* media) {
  if (phase != Phase::kConnected || !invite_->media) return false;
  InviteData& d = *invite_;
  // What runs now comes back should the peer refuse the change.
  saveSession();
  bool changed = type != 0 && type != kKeepMediaType && type != d.mediaType;
  if (changed) {
    if (!d.media->setMediaType(type)) return false;
    d.mediaType = type;
  }
  // The parameters reach the call's media sessions. A "tcp" among them
  // switches a transport: the offer is built from freshly prepared
  // sessions, and the re-INVITE counts as a media update.
  MediaSessionMgr* mgr = d.media->manager();
  if (media && mgr) {
    bool tcp = false;
    for (const auto& [target, value] : *media) {
      if (strcasecmp(target.second.c_str(), "tcp") == 0) tcp = true;
      char* end = nullptr;
      long number = std::strtol(value.c_str(), &end, 10);
      if (!value.empty() && *end == '\0')
        mgr->sessionSetInt32(target.first, target.second.c_str(), static_cast<int32_t>(number));
      else
        mgr->sessionSetString(target.first, target.second.c_str(), value.c_str());
    }
    if (tcp) {
      mgr->markChanged();
      changed = true;
      d.transportSwitch = true;
    }
  }
  std::unique_ptr<stack::Message> sent;
  if (!reinvite(Reinvite::kMediaChange, extra, &sent)) {
    // Nothing went out: the media runs on as before.
    d.transportSwitch = false;
    if (d.sessionSaved && !d.reinviteOut) {
      d.sessionSaved = false;
      restoreSession();
    }
    return false;
  }
  if (changed) emitInvite(tsip_m_updating, 802, "Updating media type", sent.get());
  return true;
}

void InviteDialog::settleMediaChange() {
  InviteData& d = *invite_;
  if (!d.media || !(d.mediaType & twrap_media_video)) return;
  int agreed = d.media->agreedMediaType();
  if (agreed == 0 || (agreed & twrap_media_video)) return;
  // Video asked of a call that the peer answered without it: the call
  // stays what the answer made it.
  STACK_INFO("The peer took no video for call %u: it stays an audio call\n", id);
  d.mediaType = agreed;
  d.media->setMediaType(agreed);
}

void InviteDialog::saveSession() {
  InviteData& d = *invite_;
  if (d.sessionSaved || !d.media) return;
  d.media->saveSession();
  d.savedMediaType = d.mediaType;
  d.sessionSaved = true;
}

bool InviteDialog::restoreSession() {
  InviteData& d = *invite_;
  d.mediaType = d.savedMediaType;
  return !d.media || d.media->restoreSession();
}

bool InviteDialog::reinvite(Reinvite purpose, const Pairs& extra, std::unique_ptr<stack::Message>* sent) {
  if (phase != Phase::kConnected) return false;
  // The peer's offer waits for the person's answer: one offer at a time.
  if (invite_->videoAsk) return false;
  StackCore& core = this->core();
  InviteData& d = *invite_;
  bool wasHeld = d.localHold;
  if (purpose == Reinvite::kHold) d.localHold = true;
  if (purpose == Reinvite::kResume) d.localHold = false;
  d.resumeOut = purpose == Reinvite::kResume;
  if (purpose != Reinvite::kRestore) saveSession();
  auto request = core.newInDialogRequest(*this, "INVITE");
  if (!request) return false;
  request->addHeader("Contact", core.contactUri(userOf(from), peer.kind));
  addAllow(*request);
  if (d.activeExpires && purpose != Reinvite::kSessionRefresh) {
    // A re-INVITE refreshes the session too.
    request->addHeader("Supported", "timer");
    request->addHeader("Session-Expires",
                       std::to_string(d.activeExpires) + ";refresher=" + (d.weRefresh ? "uac" : "uas"));
  }
  setHeaders(*request, extra);
  request->setBody(d.media->localSdp(localDirection()), "application/sdp");
  if (sent) *sent = request->clone();
  std::shared_ptr<const stack::Message> copy = request->clone();
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  std::weak_ptr<InviteData> dialog = invite_;
  d.reinviteOut = true;
  core.sendInDialog(*this, std::move(request),
                    [weak, dialog, purpose, wasHeld, extra, copy](int status, const stack::Message* response) {
                      auto self = weak.lock();
                      if (self && status >= 200 && self->current(dialog))
                        self->onReinviteAnswer(purpose, wasHeld, extra, status, response, *copy);
                    });
  return true;
}

bool InviteDialog::retryAfterGlare(Reinvite purpose, bool wasHeld, const Pairs& extra) {
  InviteData& d = *invite_;
  if (phase != Phase::kConnected || d.glareRetries >= kGlareRetries) return false;
  ++d.glareRetries;
  // Until the retry the call is as it was before this attempt.
  d.localHold = wasHeld;
  int waitMs = glareWaitMs(outgoing);
  STACK_INFO("The re-INVITE of call %u crossed the peer's (491): again in %d ms", id, waitMs);
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  std::weak_ptr<InviteData> dialog = invite_;
  if (d.glareTimer) core().agent()->loop().cancelTimer(d.glareTimer);
  d.glareTimer = core().agent()->loop().addTimer(std::chrono::milliseconds(waitMs), [weak, dialog, purpose, extra] {
    auto self = weak.lock();
    if (!self || !self->current(dialog)) return;
    InviteData& data = *self->invite_;
    data.glareTimer = 0;
    if (self->phase != Phase::kConnected) return;
    // A hold or resume asks for the state the user wants now; another
    // request of the user's may have gone out meanwhile.
    if (data.reinviteOut) return;
    if (!self->reinvite(purpose, extra)) {
      bool transport = std::exchange(data.transportSwitch, false);
      if (std::exchange(data.sessionSaved, false)) self->restoreSession();
      self->reportReinvite(purpose, false, transport, 491, "Request Pending", nullptr);
    }
  });
  return true;
}

void InviteDialog::onReinviteAnswer(Reinvite purpose, bool wasHeld, const Pairs& extra, int status,
                                    const stack::Message* response, const stack::Message& sent) {
  InviteData& d = *invite_;
  d.reinviteOut = false;
  d.resumeOut = false;
  if (status == 491 && retryAfterGlare(purpose, wasHeld, extra)) return;
  d.glareRetries = 0;
  bool saved = std::exchange(d.sessionSaved, false);
  bool transport = std::exchange(d.transportSwitch, false);
  std::string phrase = response ? response->phrase() : failurePhrase(status);
  auto code = static_cast<short>(status);
  // A time-out or a dialog the peer no longer knows ends the call below;
  // a re-INVITE nobody answered while the peer's media still arrives only
  // failed (the servers between us are away): the call goes on as it was.
  // So does one that got no answer at all while the call was held: the
  // hold stopped the media that could tell, and the silence is the
  // servers' (a resume during a registrar's outage); the call stays held.
  bool dialogGone = status == 408 || status == 481;
  const bool held = wasHeld || d.remoteHold;
  if (dialogGone && (!response || status == 408) && peerMediaStillFlows()) {
    STACK_WARN("The re-INVITE of call %u was not answered (%d), but its media still arrives: the call stays", id,
               status);
    dialogGone = false;
  } else if (dialogGone && !response && held && purpose != Reinvite::kRestore) {
    STACK_WARN("The re-INVITE of call %u got no answer (%d) while the call is held: it failed, the call stays held",
               id, status);
    dialogGone = false;
  }
  bool ok = status < 300 && response;
  if (ok) {
    // The 2xx refreshes the target first: its ACK goes to the new one.
    refreshTarget(*response);
    sendAck(*response);
    if (phase == Phase::kConnected) sessionTimerFromAnswer(*response);
    if (response->hasSdp() && !applyRemote(response->body())) {
      // Media we cannot run on (RFC 3261 14.1): the session as it was is
      // offered again; the call ends only when that cannot be done.
      d.localHold = wasHeld;
      bool restored = purpose != Reinvite::kRestore && saved && restoreSession() && reinvite(Reinvite::kRestore, {});
      if (!restored) {
        STACK_ERROR("The answer to the re-INVITE of call %u cannot be applied: hanging up", id);
        d.lastErrorPhrase = kUnusableAnswer;
        d.lastErrorCode = 488;
        hangup({}, 0, {});
        return;
      }
      STACK_WARN("The answer to the re-INVITE of call %u cannot be applied: the session as it was is offered again",
                 id);
      reportReinvite(purpose, false, transport, 488, kUnusableAnswer, nullptr);
      return;
    }
  } else {
    d.localHold = wasHeld;
    if (purpose == Reinvite::kRestore && !dialogGone) {
      // The peer keeps the description we could not run: nothing is left
      // to go on with.
      STACK_ERROR("The re-INVITE restoring the session of call %u was answered %d: hanging up", id, status);
      d.lastErrorPhrase = kUnusableAnswer;
      d.lastErrorCode = 488;
      hangup({}, 0, {});
      return;
    }
    // An error leaves the session as it was before the re-INVITE.
    if (saved && !dialogGone && !restoreSession()) {
      STACK_ERROR("The media of call %u cannot run as before its refused re-INVITE", id);
    }
  }
  reportReinvite(purpose, ok, transport, code, phrase, response);
  // The peer no longer answers, or no longer knows the call (RFC 3261
  // 12.2.1.2): it ends as a peer gone does.
  if (dialogGone && phase == Phase::kConnected) {
    peerGone(status, response, sent);
  } else if (dialogGone && phase != Phase::kTerminating) {
    terminateWithStatus(status, phrase, response);
  }
}

void InviteDialog::terminateWithStatus(int status, const std::string& phrase, const stack::Message* response) {
  // No answer came (a time-out): the call ends with the status all the same,
  // so it reads as lost, not as ended by a request of the peer.
  std::unique_ptr<stack::Message> madeUp;
  if (!response)
    if (auto shape = core().newInDialogRequest(*this, "INVITE")) madeUp = stack::Message::newResponse(*shape, status, phrase);
  terminate(phrase, response ? response : madeUp.get());
}

void InviteDialog::reportReinvite(Reinvite purpose, bool ok, bool transport, short code, const std::string& phrase,
                                  const stack::Message* response) {
  switch (purpose) {
    case Reinvite::kHold:
      emitInvite(ok ? tsip_m_local_hold_ok : tsip_m_local_hold_nok, code, phrase, response);
      break;
    case Reinvite::kResume:
      emitInvite(ok ? tsip_m_local_resume_ok : tsip_m_local_resume_nok, code, phrase, response);
      break;
    case Reinvite::kMediaChange:
      // A refused move to the other transport, or a refused change of the
      // media types, is reported with the refusal's code, so the call's
      // screen ends its wait.
      if (ok) {
        settleMediaChange();
        emitInvite(tsip_m_transport, 954, "200 OK", nullptr);
      } else if (transport || code >= 300) {
        emitInvite(tsip_m_transport, code, phrase, response);
      }
      break;
    case Reinvite::kSessionRefresh:
    case Reinvite::kRestore:
      break;
  }
}

bool InviteDialog::sendInfo(const std::string& body, const Pairs& extra) {
  if ((phase != Phase::kConnected && phase != Phase::kConnecting) || remoteTag.empty()) return false;
  StackCore& core = this->core();
  auto request = core.newInDialogRequest(*this, "INFO");
  if (!request) return false;
  setHeadersAndBody(*request, extra, body, nullptr);
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  core.sendInDialog(*this, std::move(request), [weak](int status, const stack::Message* response) {
    auto self = weak.lock();
    if (!self || status < 200) return;
    self->emitInvite(tsip_invite_ao_request, static_cast<short>(status),
                     response ? response->phrase() : failurePhrase(status), response);
  });
  return true;
}

bool InviteDialog::sendDtmf(int digit) {
  if (phase != Phase::kConnected || digit < 0 || digit > 15) return false;
  if (invite_->media && invite_->media->sendDtmf(digit)) return true;
  static const char kSignals[] = "0123456789*#ABCD";
  std::string body = std::string("Signal=") + kSignals[digit] + "\r\nDuration=100\r\n";
  return sendInfo(body, {{"Content-Type", "application/dtmf-relay"}});
}

}  // namespace binding
