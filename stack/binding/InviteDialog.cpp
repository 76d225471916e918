// The INVITE dialog of the calls: INVITE both ways with provisional
// answers, the 2xx retransmitted by its sender until the ACK and the ACK
// sent by the dialog itself, CANCEL, BYE, re-INVITE for hold and media
// changes, UPDATE and INFO inside the dialog. Our answers are in
// InviteAnswer.cpp, the session timer in SessionTimer.cpp. Offer and answer
// come from the call's media (CallMedia.h).
#include <algorithm>
#include <cstdlib>
#include <strings.h>

#include "stack/sip/DialogPolicy.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/InviteDialog.h"
#include "stack/binding/SipStack.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/sip/StackLog.h"

namespace binding {

using namespace invite;

namespace {

// Media type of a re-INVITE that keeps the call's media types.
constexpr int kKeepMediaType = 255;

// The last error of a call ended because the answer to its re-INVITE
// described media it cannot run.
constexpr const char* kUnusableAnswer = "Not Acceptable Here";

}  // namespace

void StackCore::emitInvite(SessionState& s, int type, short code, const std::string& phrase,
                           const stack::Message* message) {
  if (!callback_ || !s.owner) return;
  std::unique_ptr<SipMessage> copy = message ? std::make_unique<SipMessage>(message->clone()) : nullptr;
  int mediaType = s.invite ? s.invite->mediaType : twrap_media_audio;
  InviteEvent e(code, phrase, static_cast<InviteSession*>(s.owner), std::move(copy), stack_,
                static_cast<tsip_invite_event_type_t>(type), mediaType);
  callback_->OnInviteEvent(&e);
}

namespace {

void startMedia(StackCore& core, SessionState& s) {
  InviteData& d = *s.invite;
  if (!d.media || d.mediaStarted) return;
  d.media->setCallIdentity(s.callId, userOf(s.from.empty() ? core.snapshot().impu : s.from), userOf(s.to));
  d.mediaStarted = d.media->start();
  if (!d.mediaStarted) STACK_ERROR("Failed to start the media of call %u", s.id);
}

// Applies the peer's description and hands the media its callbacks.
bool applyRemote(StackCore& core, const std::shared_ptr<SessionState>& s, const std::string& sdp) {
  InviteData& d = *s->invite;
  if (!d.media || !d.media->setRemoteSdp(sdp)) return false;
  MediaSessionMgr* mgr = d.media->manager();
  bool video = mgr ? mgr->videoSession() != nullptr : (d.mediaType & twrap_media_video) != 0;
  if (!video) STACK_INFO("No video session found");
  std::weak_ptr<StackCore> weakCore = core.weak_from_this();
  std::weak_ptr<SessionState> weak = s;
  MediaCallbacks callbacks;
  callbacks.sendInfo = [weakCore, weak](const std::string& body) {
    auto strong = weakCore.lock();
    if (!strong || !strong->running() || weak.expired()) return false;
    strong->agent()->loop().post([weakCore, weak, body] {
      auto c = weakCore.lock();
      auto state = weak.lock();
      if (!c || !state) return;
      c->sendCallInfo(state, body, {{"Content-Type", stack::DialogPolicy::current()->keyFrameRequestType()}});
    });
    return true;
  };
  callbacks.report = [weakCore, weak](const std::string& name) {
    if (strcasecmp(name.c_str(), "transport_error") != 0) return;
    auto strong = weakCore.lock();
    if (!strong || !strong->running()) return;
    strong->agent()->loop().post([weakCore, weak] {
      auto c = weakCore.lock();
      auto state = weak.lock();
      if (c && state) c->emitInvite(*state, tsip_m_transport, 702, "Transport Error", nullptr);
    });
  };
  d.media->setCallbacks(std::move(callbacks));
  return true;
}

Direction localDirection(const InviteData& d) { return d.localHold ? Direction::kSendOnly : Direction::kSendRecv; }

// The o= line of a session description: the peer bumps its version
// whenever the description changes, so an equal line means the same one.
std::string sdpOrigin(const std::string& sdp) {
  size_t at = 0;
  if (sdp.compare(0, 2, "o=") != 0) {
    at = sdp.find("\no=");
    if (at == std::string::npos) return {};
    ++at;
  }
  size_t end = sdp.find_first_of("\r\n", at);
  return trimmed(sdp.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

// Early media: the description of a provisional answer to our INVITE is
// applied and the media started, so the caller hears the far end's ringback
// or announcement before the answer. A repeat of the same description (a
// retransmitted 183, a second 18x) leaves the running media alone.
void startEarlyMedia(StackCore& core, const std::shared_ptr<SessionState>& s, const std::string& sdp) {
  InviteData& d = *s->invite;
  std::string origin = sdpOrigin(sdp);
  if (d.mediaStarted && !origin.empty() && origin == d.appliedOrigin) return;
  if (!applyRemote(core, s, sdp)) return;
  d.appliedOrigin = origin;
  startMedia(core, *s);
}

}  // namespace

void StackCore::callNow(const std::shared_ptr<SessionState>& s, int mediaType, const std::string& remoteUri,
                        const Pairs& extra) {
  // A fresh dialog; only the session timer settings carry over.
  auto fresh = std::make_shared<InviteData>();
  if (s->invite) {
    InviteData& old = *s->invite;
    fresh->sessionExpires = old.sessionExpires;
    fresh->refresher = old.refresher;
    fresh->retired = std::move(old.retired);
    if (old.media) {
      if (old.mediaStarted) old.media->stop();
      fresh->retired.push_back(std::move(old.media));
    }
  }
  s->invite = fresh;
  InviteData& d = *s->invite;
  s->outgoing = true;
  s->to = remoteUri;
  s->callId.clear();
  s->localTag.clear();
  s->remoteTag.clear();
  s->remoteTarget.clear();
  s->routeSet.clear();
  d.mediaType = mediaType;
  d.media = newCallMedia(mediaType, localAddress());
  d.requestUri = bareUri(remoteUri);
  d.dest = outbound(d.requestUri);
  d.inviteExtra = extra;
  auto request = buildInvite(s);
  if (!request) {
    s->phase = Phase::kTerminated;
    emitDialog(*s, tsip_event_code_dialog_terminated, "Invalid remote URI", nullptr);
    return;
  }
  s->phase = Phase::kConnecting;
  emitDialog(*s, tsip_event_code_dialog_connecting, "Call in progress...", nullptr);
  sendInvite(s, std::move(request));
}

std::unique_ptr<stack::Message> StackCore::buildInvite(const std::shared_ptr<SessionState>& s) {
  InviteData& d = *s->invite;
  auto request = newRequest(*s, "INVITE", d.requestUri);
  if (!request) return nullptr;
  request->addHeader("Contact", contactUri(userOf(s->from.empty() ? snapshot().impu : s->from), d.dest.kind));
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

void StackCore::sendInvite(const std::shared_ptr<SessionState>& s, std::unique_ptr<stack::Message> request) {
  InviteData& d = *s->invite;
  std::weak_ptr<SessionState> weak = s;
  std::weak_ptr<InviteData> dialog = s->invite;
  auto handler = [this, weak, dialog](int status, const stack::Message* response) {
    auto state = weak.lock();
    // Answers to the INVITE of an earlier call on this session are stale.
    if (!state || !state->invite || state->invite != dialog.lock() || state->phase == Phase::kTerminated) return;
    if (response) {
      unsigned long cseq = std::strtoul(cseqNumber(*response).c_str(), nullptr, 10);
      if (cseq > state->cseq) state->cseq = static_cast<unsigned>(cseq);  // after an authenticated retry
    }
    if (response && status < 200) {
      onInviteProvisional(state, status, *response);
      return;
    }
    if (status == 422 && response && retryInviteWithMinSE(state, *response)) return;
    onInviteFinal(state, status, response);
  };
  agent_->sendRequest(std::move(request), d.dest, handler, credentials(d.dest));
}

void StackCore::onInviteProvisional(const std::shared_ptr<SessionState>& s, int status,
                                    const stack::Message& response) {
  InviteData& d = *s->invite;
  d.topVia = response.headerValue("Via").value_or("");
  d.cseqNumber = cseqNumber(response);
  if (d.cancelWanted) {
    d.cancelWanted = false;
    hangupCall(s, {}, 0, {});
    return;
  }
  if (status == 100) return;
  if (!tagOf(response, "To").empty()) {
    // An early dialog: its PRACK and UPDATE follow the answer's route.
    s->routeSet = routeSetFrom(response, true);
    if (auto contact = response.headerValue("Contact")) s->remoteTarget = bareUri(*contact);
  }
  if (hasOptionTag(response, "Require", "100rel")) {
    auto rseq = static_cast<uint32_t>(leadingNumber(response.headerValue("RSeq")));
    // A retransmission of one we acknowledged already is dropped.
    if (rseq == 0 || (d.lastPeerRSeq && rseq <= d.lastPeerRSeq)) return;
    d.lastPeerRSeq = rseq;
    sendPrack(s, response, rseq);
  }
  if (response.hasSdp() && s->phase == Phase::kConnecting) startEarlyMedia(*this, s, response.body());
  emitInvite(*s, tsip_invite_ao_request, static_cast<short>(status), response.phrase(), &response);
}

bool StackCore::retryInviteWithMinSE(const std::shared_ptr<SessionState>& s, const stack::Message& response) {
  InviteData& d = *s->invite;
  if (d.retried422 || s->phase != Phase::kConnecting) return false;
  // Our interval is too short for the peer: once more with its Min-SE.
  auto minSE = static_cast<unsigned>(leadingNumber(response.headerValue("Min-SE")));
  if (minSE == 0) return false;
  d.retried422 = true;
  d.peerMinSE = minSE;
  d.sessionExpires = std::max(d.sessionExpires, minSE);
  d.topVia.clear();
  auto again = buildInvite(s);
  if (!again) return false;
  sendInvite(s, std::move(again));
  return true;
}

void StackCore::onInviteFinal(const std::shared_ptr<SessionState>& s, int status, const stack::Message* response) {
  InviteData& d = *s->invite;
  std::string phrase = response ? response->phrase() : failurePhrase(status);
  if (status >= 300 || !response) {
    emitInvite(*s, tsip_invite_ao_request, static_cast<short>(status), phrase, response);
    terminate(*this, *s, phrase, response);
    return;
  }
  s->remoteTag = tagOf(*response, "To");
  s->remoteTarget = bareUri(response->headerValue("Contact").value_or(d.requestUri));
  s->routeSet = routeSetFrom(*response, true);
  s->peer = endpointOf(s->remoteTarget, d.dest.kind);
  sendAck(*s, *response);
  if (d.cancelWanted || d.byeAfterAnswer || s->phase == Phase::kTerminating) {
    // We hung up while the answer was on its way: the call is over.
    s->phase = Phase::kConnected;
    d.cancelWanted = d.byeAfterAnswer = false;
    hangupCall(s, {}, 0, {});
    return;
  }
  if (response->hasSdp()) {
    // The answer may confirm the description early media runs on (same o=
    // line): that media goes on untouched. A changed one is applied to
    // the running sessions, which follow it as for a re-INVITE.
    std::string origin = sdpOrigin(response->body());
    bool same = d.mediaStarted && !origin.empty() && origin == d.appliedOrigin;
    if (!same && applyRemote(*this, s, response->body())) d.appliedOrigin = origin;
  }
  startMedia(*this, *s);
  s->phase = Phase::kConnected;
  emitInvite(*s, tsip_invite_ao_request, static_cast<short>(status), phrase, response);
  emitDialog(*s, tsip_event_code_dialog_connected, phrase, response);
  sessionTimerFromAnswer(s, *response);
}

void StackCore::sendPrack(const std::shared_ptr<SessionState>& s, const stack::Message& provisional, uint32_t rseq) {
  // The PRACK belongs to the early dialog the provisional answer made.
  std::string confirmed = s->remoteTag;
  s->remoteTag = tagOf(provisional, "To");
  if (s->remoteTarget.empty()) s->remoteTarget = s->invite->requestUri;
  auto prack = newInDialogRequest(*s, "PRACK");
  s->remoteTag = confirmed;
  if (!prack) return;
  prack->addHeader("RAck", std::to_string(rseq) + " " + cseqNumber(provisional) + " INVITE");
  sendInDialog(*s, std::move(prack), [rseq](int status, const stack::Message*) {
    if (status >= 300) STACK_WARN("PRACK for RSeq %u answered %d", rseq, status);
  });
}

void StackCore::sendAck(SessionState& s, const stack::Message& ok) {
  InviteData& d = *s.invite;
  InDialogRoute route = routeRequest(s.routeSet, s.remoteTarget.empty() ? d.requestUri : s.remoteTarget);
  auto ack = stack::Message::newRequest("ACK", route.requestUri);
  if (!ack) return;
  Settings settings = snapshot();
  stack::Endpoint dest = inDialogHop(s, ack->requestUri());
  // Like every request's Via: the interface that routes to the hop, IPv6 bracketed.
  ack->addHeader(
      "Via", std::string("SIP/2.0/") + stack::transportName(dest.kind) + " " +
                 stack::hostPortText(agent_->transport().localAddressFor(dest.host), agent_->transport().localPort()) +
                 ";branch=z9hG4bK" + stack::randomToken() + ";rport");
  ack->addHeader("From", ok.headerValue("From").value_or(""));
  ack->addHeader("To", ok.headerValue("To").value_or(""));
  ack->addHeader("Call-ID", s.callId);
  ack->addHeader("CSeq", cseqNumber(ok) + " ACK");
  ack->addHeader("Max-Forwards", "70");
  addRoutes(*ack, route);
  ack->setCompartment(s.compartment.empty() ? settings.compartment : s.compartment);
  agent_->transport().send(*ack, dest);
  d.ack = std::move(ack);
  d.ackDest = dest;
}

void StackCore::acceptCall(const std::shared_ptr<SessionState>& s, int code, const std::string& phrase,
                           const Pairs& extra) {
  if (!s->invite || s->outgoing || s->answered || !s->request) return;
  InviteData& d = *s->invite;
  std::string sdp;
  std::string offer = s->request->hasSdp() ? s->request->body() : std::string();
  d.offerInOk = offer.empty();
  sdp = d.media->localSdp(offer.empty() ? Direction::kSendRecv
                                        : answerDirection(sdpDirection(offer), Direction::kSendRecv));
  if (!answerInvite(s, s->serverTransaction, *s->request, s->source, code, phrase, extra, sdp)) {
    STACK_ERROR("Cannot answer call %u", s->id);
    return;
  }
  s->answered = true;
  if (!d.offerInOk) startMedia(*this, *s);
  s->phase = Phase::kConnected;
  emitDialog(*s, tsip_event_code_dialog_connected, phrase, nullptr);
  if (auto expires = leadingNumber(s->request->headerValue("Session-Expires"))) {
    armSessionTimer(s, static_cast<unsigned>(expires), d.answerRefresher == "uas");
  }
}

void StackCore::refreshTarget(SessionState& s, const stack::Message& message) {
  auto contact = message.headerValue("Contact");
  if (!contact || contact->empty()) return;
  s.remoteTarget = bareUri(*contact);
  // Our own call reaches the peer at its target when nothing routes it.
  if (s.outgoing && s.invite) s.peer = endpointOf(s.remoteTarget, s.invite->dest.kind);
}

void StackCore::rejectCall(const std::shared_ptr<SessionState>& s, int code, const std::string& phrase,
                           const Pairs& extra) {
  if (!s->invite || s->outgoing || s->answered || !s->request) return;
  answerInvite(s, s->serverTransaction, *s->request, s->source, code, phrase, extra, {});
  s->answered = true;
  terminate(*this, *s, phrase, nullptr);
}

void StackCore::hangupCall(const std::shared_ptr<SessionState>& s, const Pairs& extra, int code,
                           const std::string& phrase) {
  if (!s->invite || s->phase == Phase::kTerminated) return;
  InviteData& d = *s->invite;
  if (!s->outgoing && !s->answered) {
    rejectCall(s, code ? code : 603, phrase.empty() ? "Decline" : phrase, extra);
    return;
  }
  if (auto error = stack::DialogPolicy::current()->hangupError(extra)) {
    d.lastErrorPhrase = error->text;
    d.lastErrorCode = static_cast<short>(error->cause);
  }
  bool early =
      s->outgoing && s->remoteTag.empty() && (s->phase == Phase::kConnecting || s->phase == Phase::kTerminating);
  if (early) {
    // Our INVITE has no final answer yet: CANCEL it once it has a
    // provisional one (the branch to cancel is known only then).
    if (s->phase == Phase::kConnecting) {
      emitDialog(*s, tsip_event_code_dialog_terminating, "Terminating...", nullptr);
    }
    s->phase = Phase::kTerminating;
    // Early media ends with the hang-up, not with the peer's 487.
    if (d.media && d.mediaStarted) d.media->stop();
    d.mediaStarted = false;
    if (d.cancelSent) return;
    if (d.topVia.empty()) {
      d.cancelWanted = true;
      return;
    }
    auto cancel = stack::Message::newRequest("CANCEL", d.requestUri);
    if (!cancel) return;
    cancel->addHeader("Via", d.topVia);
    cancel->addHeader("From", d.fromHeader);
    cancel->addHeader("To", d.toHeader);
    cancel->addHeader("Call-ID", s->callId);
    cancel->addHeader("CSeq", d.cseqNumber + " CANCEL");
    cancel->addHeader("Max-Forwards", "70");
    stack::ClientEvents events;
    agent_->transactions().sendRequest(std::move(cancel), d.dest, std::move(events));
    d.cancelSent = true;
    d.byeAfterAnswer = true;  // should the 2xx cross the CANCEL
    return;
  }
  if (s->phase != Phase::kConnected) return;
  s->phase = Phase::kTerminating;
  emitDialog(*s, tsip_event_code_dialog_terminating, "Terminating dialog", nullptr);
  auto bye = newInDialogRequest(*s, "BYE");
  if (!bye) {
    terminate(*this, *s, "Call Terminated", nullptr);
    return;
  }
  setHeaders(*bye, extra);
  std::weak_ptr<SessionState> weak = s;
  std::shared_ptr<const stack::Message> sent = bye->clone();
  sendInDialog(*s, std::move(bye), [this, weak, sent](int status, const stack::Message* response) {
    auto state = weak.lock();
    if (!state || status < 200 || !state->invite) return;
    InviteData& data = *state->invite;
    if (status >= 300) {
      // The BYE was refused or never answered: the far end may still be in
      // the call. The call ends here all the same, reported as a failure:
      // the terminated event carries the answer (made up for a time-out)
      // with its status and phrase.
      std::unique_ptr<stack::Message> madeUp;
      if (!response) {
        madeUp = stack::Message::newResponse(*sent, status, failurePhrase(status));
        response = madeUp.get();
      }
      std::string phrase = response ? response->phrase() : failurePhrase(status);
      STACK_WARN("The BYE of call %u was answered %d %s", state->id, status, phrase.c_str());
      data.lastErrorPhrase = phrase;
      data.lastErrorCode = static_cast<short>(status);
      terminate(*this, *state, phrase, response);
      return;
    }
    std::string phrase = !data.lastErrorPhrase.empty() ? data.lastErrorPhrase : "Call Terminated";
    terminate(*this, *state, phrase, response);
  });
}

bool StackCore::changeCallMedia(const std::shared_ptr<SessionState>& s, int mediaType, const Pairs& extra,
                                const std::map<std::pair<int, std::string>, std::string>* media) {
  if (!s->invite || s->phase != Phase::kConnected || !s->invite->media) return false;
  InviteData& d = *s->invite;
  bool changed = mediaType != 0 && mediaType != kKeepMediaType && mediaType != d.mediaType;
  if (changed) {
    if (!d.media->setMediaType(mediaType)) return false;
    d.mediaType = mediaType;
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
    }
  }
  std::unique_ptr<stack::Message> sent;
  if (!reinviteCall(s, 0, extra, &sent)) return false;
  if (changed) emitInvite(*s, tsip_m_updating, 802, "Updating media type", sent.get());
  return true;
}

bool StackCore::reinviteCall(const std::shared_ptr<SessionState>& s, int kind, const Pairs& extra,
                             std::unique_ptr<stack::Message>* sent) {
  if (!s->invite || s->phase != Phase::kConnected) return false;
  InviteData& d = *s->invite;
  bool hold = kind == 1;
  bool resume = kind == 2;
  bool wasHeld = d.localHold;
  if (hold) d.localHold = true;
  if (resume) d.localHold = false;
  auto request = newInDialogRequest(*s, "INVITE");
  if (!request) return false;
  request->addHeader("Contact", contactUri(userOf(s->from), s->peer.kind));
  addAllow(*request);
  if (d.activeExpires && kind != 3) {
    // A re-INVITE refreshes the session too.
    request->addHeader("Supported", "timer");
    request->addHeader("Session-Expires",
                       std::to_string(d.activeExpires) + ";refresher=" + (d.weRefresh ? "uac" : "uas"));
  }
  setHeaders(*request, extra);
  request->setBody(d.media->localSdp(localDirection(d)), "application/sdp");
  if (sent) *sent = request->clone();
  std::weak_ptr<SessionState> weak = s;
  sendInDialog(*s, std::move(request), [this, weak, kind, wasHeld](int status, const stack::Message* response) {
    auto state = weak.lock();
    if (!state || !state->invite || status < 200) return;
    InviteData& data = *state->invite;
    bool ok = status < 300 && response;
    if (ok) {
      // The 2xx refreshes the target first: its ACK goes to the new one.
      refreshTarget(*state, *response);
      sendAck(*state, *response);
      if (state->phase == Phase::kConnected) sessionTimerFromAnswer(state, *response);
      if (response->hasSdp() && !applyRemote(*this, state, response->body())) {
        // Media we cannot run on: the call cannot go on as agreed.
        STACK_ERROR("The answer to the re-INVITE of call %u cannot be applied: hanging up", state->id);
        data.lastErrorPhrase = kUnusableAnswer;
        data.lastErrorCode = 488;
        hangupCall(state, {}, 0, {});
        return;
      }
    } else {
      data.localHold = wasHeld;
    }
    std::string phrase = response ? response->phrase() : failurePhrase(status);
    if (kind == 1) {
      emitInvite(*state, ok ? tsip_m_local_hold_ok : tsip_m_local_hold_nok, static_cast<short>(status), phrase,
                 response);
    } else if (kind == 2) {
      emitInvite(*state, ok ? tsip_m_local_resume_ok : tsip_m_local_resume_nok, static_cast<short>(status), phrase,
                 response);
    } else if (ok && kind == 0) {
      emitInvite(*state, tsip_m_transport, 954, "200 OK", nullptr);
    }
    if (status == 408 || status == 481) terminate(*this, *state, phrase, response);
  });
  return true;
}

bool StackCore::sendCallInfo(const std::shared_ptr<SessionState>& s, const std::string& body, const Pairs& extra) {
  if (!s->invite || (s->phase != Phase::kConnected && s->phase != Phase::kConnecting) || s->remoteTag.empty()) {
    return false;
  }
  auto request = newInDialogRequest(*s, "INFO");
  if (!request) return false;
  setHeaders(*request, extra);
  std::string type = request->headerValue("Content-Type").value_or("application/octet-stream");
  request->removeHeaders("Content-Type");
  if (!body.empty()) request->setBody(body, type);
  std::weak_ptr<SessionState> weak = s;
  sendInDialog(*s, std::move(request), [this, weak](int status, const stack::Message* response) {
    auto state = weak.lock();
    if (!state || status < 200) return;
    emitInvite(*state, tsip_invite_ao_request, static_cast<short>(status),
               response ? response->phrase() : failurePhrase(status), response);
  });
  return true;
}

bool StackCore::sendCallDtmf(const std::shared_ptr<SessionState>& s, int digit) {
  if (!s->invite || s->phase != Phase::kConnected || digit < 0 || digit > 15) return false;
  if (s->invite->media && s->invite->media->sendDtmf(digit)) return true;
  static const char kSignals[] = "0123456789*#ABCD";
  std::string body = std::string("Signal=") + kSignals[digit] + "\r\nDuration=100\r\n";
  return sendCallInfo(s, body, {{"Content-Type", "application/dtmf-relay"}});
}

void StackCore::dropCall(const std::shared_ptr<SessionState>& s) {
  if (!s->invite || s->phase == Phase::kTerminated || !agent_ || !agent_->running()) return;
  hangupCall(s, {}, 480, "Temporarily Unavailable");
}

std::shared_ptr<SessionState> StackCore::findCall(const std::string& callId) {
  for (auto& [id, state] : sessions_) {
    if (state->kind == Kind::kInvite && state->invite && state->callId == callId) return state;
  }
  return nullptr;
}

bool StackCore::onCallRequest(int transaction, const stack::Message& request, const stack::Source& source) {
  std::string method = request.method();
  bool inDialog = !tagOf(request, "To").empty();
  std::shared_ptr<SessionState> s = findCall(request.headerValue("Call-ID").value_or(""));

  if (method == "INVITE" && !inDialog) {
    if (s) return true;  // the same INVITE on another branch: the first one is being served
    onNewCall(transaction, request, source);
    return true;
  }
  if (!s) return false;
  if (method == "CANCEL") {
    onCallCancel(s, transaction, request);
    return true;
  }
  if (!inDialog) return false;
  if (method == "BYE") {
    onCallBye(s, transaction, request);
  } else if (method == "INFO") {
    onCallInfo(*s, transaction, request);
  } else if (method == "PRACK") {
    onCallPrack(*s, transaction, request);
  } else if (method == "INVITE" || method == "UPDATE") {
    onCallRefresh(s, transaction, request, source);
  } else {
    return false;
  }
  return true;
}

void StackCore::onCallCancel(const std::shared_ptr<SessionState>& s, int transaction, const stack::Message& request) {
  agent_->reply(transaction, request, 200, "OK");
  if (!s->outgoing && !s->answered && s->request) {
    answerInvite(s, s->serverTransaction, *s->request, s->source, 487, "Request Terminated", {}, {});
    s->answered = true;
    terminate(*this, *s, "Call Cancelled", &request);
  }
}

void StackCore::onCallBye(const std::shared_ptr<SessionState>& s, int transaction, const stack::Message& request) {
  agent_->reply(transaction, request, 200, "OK");
  InviteData& d = *s->invite;
  std::string phrase = stack::DialogPolicy::current()->peerByePhrase(request.headerValues("Reason"));
  d.lastErrorPhrase = phrase;
  d.lastErrorCode = 903;
  emitInvite(*s, tsip_invite_i_request, 800, "Incoming Request", &request);
  terminate(*this, *s, phrase, &request);
}

void StackCore::onCallInfo(SessionState& s, int transaction, const stack::Message& request) {
  std::string type = request.headerValue("Content-Type").value_or("");
  int code = stack::DialogPolicy::current()->infoAnswer(type);
  if (code == 200) {
    if (s.invite->media) s.invite->media->forceKeyFrame();
    agent_->reply(transaction, request, 200, "OK");
  } else {
    STACK_ERROR("s0000_Any_2_Any_X_iINFO: %s", type.c_str());
    agent_->reply(transaction, request, 415, "Unsupported Media Type");
  }
}

void StackCore::onCallPrack(SessionState& s, int transaction, const stack::Message& request) {
  InviteData& d = *s.invite;
  // RAck: RSeq, CSeq number and method of the provisional answer.
  auto rack = request.headerValue("RAck").value_or("");
  auto rseq = static_cast<uint32_t>(leadingNumber(rack));
  if (rseq == 0 || rseq > d.rseq || s.outgoing) {
    agent_->reply(transaction, request, 481, "Call/Transaction Does Not Exist");
    return;
  }
  if (d.reliable && rseq == d.rseq) {
    if (d.reliableTimer) agent_->loop().cancelTimer(d.reliableTimer);
    d.reliableTimer = 0;
    d.reliable.reset();
  }
  agent_->reply(transaction, request, 200, "OK");
}

void StackCore::onCallRefresh(const std::shared_ptr<SessionState>& s, int transaction, const stack::Message& request,
                              const stack::Source& source) {
  if (s->phase != Phase::kConnected) {
    agent_->reply(transaction, request, 491, "Request Pending");
    return;
  }
  auto expires = static_cast<unsigned>(leadingNumber(request.headerValue("Session-Expires")));
  if (expires && expires < sessionTimerMinimum()) {
    rejectShortInterval(transaction, request);
    return;
  }
  std::optional<std::string> sdp = refreshAnswerSdp(s, request);
  if (!sdp) {
    // An offer we cannot take is refused; the call goes on as it was.
    agent_->reply(transaction, request, 488, "Not Acceptable Here");
    return;
  }
  refreshTarget(*s, request);
  // Every request answered here refreshes the session: with its own
  // interval, else the one running.
  if (request.method() == "UPDATE") {
    answerUpdate(*s, transaction, request, source, expires, *sdp);
  } else {
    answerInvite(s, transaction, request, source, 200, "OK", {}, *sdp);
  }
  InviteData& d = *s->invite;
  if (expires) {
    armSessionTimer(s, expires, d.answerRefresher == "uas");
  } else if (d.activeExpires) {
    armSessionTimer(s, d.activeExpires, d.weRefresh);
  }
}

std::optional<std::string> StackCore::refreshAnswerSdp(const std::shared_ptr<SessionState>& s,
                                                       const stack::Message& request) {
  InviteData& d = *s->invite;
  if (!request.hasSdp()) {
    if (request.method() != "INVITE") return std::string();
    d.offerInOk = true;
    return d.media->localSdp(localDirection(d));  // we offer, the ACK answers
  }
  std::string offer = request.body();
  if (!applyRemote(*this, s, offer)) return std::nullopt;
  Direction remote = sdpDirection(offer);
  bool held = remote == Direction::kSendOnly || remote == Direction::kInactive;
  if (held != d.remoteHold) {
    d.remoteHold = held;
    emitInvite(*s, held ? tsip_m_remote_hold : tsip_m_remote_resume, 200, held ? "Remote hold" : "Remote resume",
               &request);
  }
  return d.media->localSdp(answerDirection(remote, localDirection(d)));
}

void StackCore::onNewCall(int transaction, const stack::Message& request, const stack::Source& source) {
  agent_->reply(transaction, request, 100, "Trying");
  auto state = std::make_shared<SessionState>(Kind::kInvite);
  state->takeRequest(transaction, request, source);
  state->localTag = stack::randomToken();
  state->routeSet = routeSetFrom(request, false);
  state->cseq = 1000;
  state->invite = std::make_shared<InviteData>();
  InviteData& d = *state->invite;
  std::string offer = request.hasSdp() ? request.body() : std::string();
  d.mediaType = offer.empty() ? twrap_media_audio : sdpMediaType(offer);
  if (d.mediaType == 0) {
    agent_->reply(transaction, request, 488, "Not Acceptable Here");
    return;
  }
  d.media = newCallMedia(d.mediaType, localAddress());
  if (!offer.empty() && !applyRemote(*this, state, offer)) {
    agent_->reply(transaction, request, 488, "Not Acceptable Here");
    return;
  }
  if (auto expires = static_cast<unsigned>(leadingNumber(request.headerValue("Session-Expires")))) {
    if (expires < sessionTimerMinimum()) {
      rejectShortInterval(transaction, request);
      return;
    }
    d.sessionExpires = expires;
  }
  d.peer100rel = hasOptionTag(request, "Supported", "100rel") || hasOptionTag(request, "Require", "100rel");
  state->phase = Phase::kConnecting;
  add(state);
  {
    auto message = std::make_unique<SipMessage>(request.clone());
    InviteEvent e(0, "Incoming call", nullptr, std::move(message), stack_, tsip_i_newcall, d.mediaType,
                  std::make_unique<CallSession>(stack_, state));
    if (callback_) callback_->OnInviteEvent(&e);
  }
  // Still ringing when the application took the call and did not answer.
  if (state->owner && !state->answered) {
    answerInvite(state, transaction, request, source, 180, "Ringing", {}, {});
  }
}

void StackCore::onStray(std::unique_ptr<stack::Message> message, const stack::Source& source) {
  (void)source;
  std::shared_ptr<SessionState> s = findCall(message->headerValue("Call-ID").value_or(""));
  if (!s) return;
  InviteData& d = *s->invite;
  if (message->isRequest()) {
    if (message->method() != "ACK") return;
    if (d.okTimer) agent_->loop().cancelTimer(d.okTimer);
    d.okTimer = 0;
    d.ok.reset();
    if (d.offerInOk && message->hasSdp()) {
      d.offerInOk = false;
      applyRemote(*this, s, message->body());
      startMedia(*this, *s);
    }
    return;
  }
  // A retransmitted 2xx to our INVITE: our ACK was lost.
  if (message->status() >= 200 && message->status() < 300 && message->method() == "INVITE" && d.ack) {
    agent_->transport().send(*d.ack, d.ackDest);
  }
}

}  // namespace binding
