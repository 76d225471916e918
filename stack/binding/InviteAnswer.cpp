// Our answers to an incoming INVITE, re-INVITE or UPDATE: the 2xx to an
// INVITE retransmitted until its ACK (the INVITE server transaction ends
// with it), and reliable provisional answers (RFC 3262) retransmitted until
// their PRACK.
#include <strings.h>

#include <algorithm>
#include <functional>

#include "stack/binding/InviteDialog.h"
#include "stack/binding/StackCore.h"
#include "stack/sip/StackLog.h"

namespace binding {

using namespace invite;

// Acts once, on an incoming call not answered yet. An INVITE with SDP gets our answer to it; one
// without gets our own send-and-receive offer in the 2xx, remembered in `offerInOk`.
void InviteDialog::accept(int code, const std::string& phrase, const Pairs& extra) {
  if (outgoing || answered || !request) return;
  InviteData& d = *invite_;
  std::string offer = request->hasSdp() ? request->body() : std::string();
  d.offerInOk = offer.empty();
  std::string sdp = d.media->localSdp(offer.empty() ? Direction::kSendRecv
                                                    : answerDirection(sdpDirection(offer), Direction::kSendRecv));
  // On failure `answered` stays false, so a later hangup() still refuses the INVITE instead of
  // sending a BYE.
  if (!answerInvite(serverTransaction, *request, source, code, phrase, extra, sdp)) {
    STACK_ERROR("Cannot answer call %u", id);
    return;
  }
  answered = true;
  // With an offer in the INVITE both descriptions are known now; otherwise the peer's comes with
  // its ACK.
  if (!d.offerInOk) startMedia();
  // Set before the event goes out, as hangup() and changeMedia() called from its handler need a
  // connected phase.
  phase = Phase::kConnected;
  core().emitDialog(*this, tsip_event_code_dialog_connected, phrase, nullptr);
  settleAgreedMedia();
  armPeerProbe();
  // answerInvite() has just set `answerRefresher` from this same header, so this must follow it.
  // "1800;refresher=uas" arms 1800 s with us refreshing.
  if (auto expires = leadingNumber(request->headerValue("Session-Expires"))) {
    armSessionTimer(static_cast<unsigned>(expires), d.answerRefresher == "uas");
  }
}

// Ends the call here even when the response could not be sent.
void InviteDialog::reject(int code, const std::string& phrase, const Pairs& extra) {
  if (outgoing || answered || !request) return;
  answerInvite(serverTransaction, *request, source, code, phrase, extra, {});
  answered = true;
  // The call ends with the answer it was given (603 Decline, 486 Busy Here).
  auto answer = stack::Message::newResponse(*request, code, phrase);
  terminate(phrase, answer.get());
}

// Builds and sends one response to an INVITE, provisional or final, and starts the retransmission
// it needs. False means that nothing was sent.
bool InviteDialog::answerInvite(int transaction, const stack::Message& incoming, const stack::Source& origin, int code,
                                const std::string& phrase, const Pairs& extra, const std::string& sdp) {
  StackCore& core = this->core();
  InviteData& d = *invite_;
  auto response = stack::Message::newResponse(incoming, code, phrase);
  if (!response) return false;
  // The tag is chosen once and kept, so a 180 and the 200 after it belong to the same dialog. A To
  // that already has a tag keeps it.
  if (code > 100 && tagOf(*response, "To").empty()) {
    if (localTag.empty()) localTag = stack::randomToken();
    // osip takes ownership of the string and frees it with the message, hence the duplicate.
    osip_to_set_tag(response->raw()->to, osip_strdup(localTag.c_str()));
  }
  addAllow(*response);
  if (code > 100 && code < 300) copyRecordRoute(incoming, *response);
  bool reliable = code > 100 && code < 200 && d.peer100rel && incoming.method() == "INVITE" && !outgoing;
  if (reliable) {
    response->addHeader("Require", "100rel");
    // A new number for each reliable answer, which the peer's PRACK repeats in its RAck.
    response->addHeader("RSeq", std::to_string(++d.rseq));
    response->addHeader("Contact", core.contactUri(userOf(from), origin.kind));
  }
  if (code >= 200 && code < 300) {
    response->addHeader("Contact", core.contactUri(userOf(from), origin.kind));
    if (auto expires = leadingNumber(incoming.headerValue("Session-Expires"))) {
      // The peer's interval; the refresher is the one it named, else the
      // peer when it can refresh, else us.
      bool peerTimer = hasOptionTag(incoming, "Supported", "timer") || hasOptionTag(incoming, "Require", "timer");
      d.answerRefresher = refresherOf(incoming, peerTimer ? "uac" : "uas");
      response->addHeader("Session-Expires", std::to_string(expires) + ";refresher=" + d.answerRefresher);
      // Required only of a peer that announced the extension. From such a peer a plain "1800" is
      // answered "1800;refresher=uac" with this header; from another, "1800;refresher=uas" without
      // it.
      if (peerTimer) response->addHeader("Require", "timer");
    }
  }
  Pairs all = headers;
  all.insert(all.end(), extra.begin(), extra.end());
  setHeaders(*response, all);
  if (!sdp.empty()) response->setBody(sdp, "application/sdp");
  Settings settings = core.snapshot();
  // Responses name their software in Server, so the configured User-Agent value is used there,
  // unless a Server header is already set.
  for (const auto& [name, value] : settings.headers) {
    if (strcasecmp(name.c_str(), "User-Agent") == 0 && !response->headerValue("Server")) {
      response->addHeader("Server", value);
    }
  }
  response->setCompartment(compartment.empty() ? settings.compartment : compartment);
  response->touched();
  // Cloned before respond() takes the message. Refusals need no copy: in RFC 3261 the server
  // transaction itself repeats them until the ACK.
  std::unique_ptr<stack::Message> copy = (code >= 200 && code < 300) || reliable ? response->clone() : nullptr;
  if (!core.agent()->transactions().respond(transaction, std::move(response))) return false;
  // The final answer ends the wait for PRACKs.
  if (code >= 200 && d.reliable && incoming.method() == "INVITE") stopReliable();
  if (reliable) {
    retransmitReliable(std::move(copy), origin);
    return true;
  }
  if (copy) retransmitOk(std::move(copy), origin);
  return true;
}

// Emptying `reliable` matters as much as cancelling the timer: the retransmit function stops when
// it finds none.
void InviteDialog::stopReliable() {
  InviteData& d = *invite_;
  if (d.reliableTimer) core().agent()->loop().cancelTimer(d.reliableTimer);
  d.reliableTimer = 0;
  d.reliable.reset();
}

// The INVITE server transaction ends with its 2xx: retransmitting it until
// the ACK is the dialog's job.
void InviteDialog::retransmitOk(std::unique_ptr<stack::Message> ok, const stack::Source& origin) {
  stack::EventLoop& loop = core().agent()->loop();
  InviteData& d = *invite_;
  // One 2xx is repeated at a time: that of a re-INVITE replaces the one before and starts its
  // timing afresh.
  if (d.okTimer) loop.cancelTimer(d.okTimer);
  d.ok = std::move(ok);
  d.okTo = origin;
  d.okIntervalMs = kT1Ms;
  d.okElapsedMs = 0;
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  auto retransmit = std::make_shared<std::function<void()>>();
  // The timers own the function; it refers to itself weakly.
  std::weak_ptr<std::function<void()>> again = retransmit;
  *retransmit = [weak, again] {
    // The weak pointer lets a dialog go while a timer is pending; the lock keeps it alive through
    // the hangup() below.
    auto self = weak.lock();
    if (!self || !self->invite_->ok) return;
    InviteData& data = *self->invite_;
    // This timer has fired; its number must not be cancelled later.
    data.okTimer = 0;
    data.okElapsedMs += data.okIntervalMs;
    if (data.okElapsedMs >= kOkGiveUpMs) {
      STACK_WARN("No ACK for the 2xx of call %u: ending it", self->id);
      data.ok.reset();
      // The code and phrase become the call's last error unless it has one, and a BYE goes out. A
      // call already ending is left alone.
      if (self->phase == Phase::kConnected) self->hangup({}, 408, "No ACK");
      return;
    }
    stack::SipAgent& agent = *self->core().agent();
    stack::Endpoint endpoint{data.okTo.ip, data.okTo.port, data.okTo.kind};
    agent.transport().send(*data.ok, endpoint, data.okTo.connection);
    // With the RFC's default T1 of 500 ms and T2 of 4 s, copies go out at 0.5, 1.5, 3.5, 7.5 and
    // 11.5 s, then every 4 s.
    data.okIntervalMs = std::min(data.okIntervalMs * 2, kT2Ms);
    // The next timer gets a strong copy, so the function lives as long as a timer is to run it.
    // Holding itself strongly would be a cycle that is never freed.
    auto next = again.lock();
    if (!next) return;
    data.okTimer = agent.loop().addTimer(std::chrono::milliseconds(data.okIntervalMs), [next] { (*next)(); });
  };
  d.okTimer = loop.addTimer(std::chrono::milliseconds(kT1Ms), [retransmit] { (*retransmit)(); });
}

void InviteDialog::retransmitReliable(std::unique_ptr<stack::Message> provisional, const stack::Source& origin) {
  // RFC 3262: sent again at T1, 2*T1, ... until its PRACK; no PRACK within
  // 64*T1 refuses the call.
  stack::EventLoop& loop = core().agent()->loop();
  InviteData& d = *invite_;
  // A newer reliable answer takes the place of the one still being repeated.
  if (d.reliableTimer) loop.cancelTimer(d.reliableTimer);
  d.reliable = std::move(provisional);
  d.reliableIntervalMs = kT1Ms;
  d.reliableElapsedMs = 0;
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  auto retransmit = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> again = retransmit;
  *retransmit = [weak, again, origin] {
    auto self = weak.lock();
    if (!self || !self->invite_->reliable) return;
    InviteData& data = *self->invite_;
    data.reliableTimer = 0;
    data.reliableElapsedMs += data.reliableIntervalMs;
    if (data.reliableElapsedMs >= kOkGiveUpMs) {
      STACK_WARN("No PRACK for the provisional answer of call %u: refusing it", self->id);
      data.reliable.reset();
      // reject() sends the 504 and terminates the call; one answered meanwhile only stops
      // repeating.
      if (!self->answered) self->reject(504, "Server Time-out", {});
      return;
    }
    stack::SipAgent& agent = *self->core().agent();
    stack::Endpoint endpoint{origin.ip, origin.port, origin.kind};
    agent.transport().send(*data.reliable, endpoint, origin.connection);
    // Doubles without the T2 cap of the 2xx: copies go out at T1, 3*T1, 7*T1, 15*T1.
    data.reliableIntervalMs *= 2;
    auto next = again.lock();
    if (!next) return;
    data.reliableTimer =
        agent.loop().addTimer(std::chrono::milliseconds(data.reliableIntervalMs), [next] { (*next)(); });
  };
  d.reliableTimer = loop.addTimer(std::chrono::milliseconds(kT1Ms), [retransmit] { (*retransmit)(); });
}

// An UPDATE has no ACK, so unlike a 2xx to an INVITE this one is not repeated by the dialog. Zero
// `expires` leaves the session timer out, and an empty `sdp` the body.
void InviteDialog::answerUpdate(int transaction, const stack::Message& update, const stack::Source& origin,
                                unsigned expires, const std::string& sdp) {
  StackCore& core = this->core();
  InviteData& d = *invite_;
  bool peerTimer = hasOptionTag(update, "Supported", "timer") || hasOptionTag(update, "Require", "timer");
  auto response = stack::Message::newResponse(update, 200, "OK");
  addAllow(*response);
  copyRecordRoute(update, *response);
  response->addHeader("Contact", core.contactUri(userOf(from), origin.kind));
  if (expires) {
    // The roles are those of this UPDATE, not of the call: we are "uas" here even in a call we
    // placed.
    d.answerRefresher = refresherOf(update, peerTimer ? "uac" : "uas");
    response->addHeader("Session-Expires", std::to_string(expires) + ";refresher=" + d.answerRefresher);
    if (peerTimer) response->addHeader("Require", "timer");
  }
  if (!sdp.empty()) response->setBody(sdp, "application/sdp");
  response->touched();
  core.agent()->transactions().respond(transaction, std::move(response));
}

// Min-SE tells the peer the interval to retry with, as retryWithMinSE() does for our own INVITE.
// The dialog's state is untouched; `request` is the parameter, not the member.
void InviteDialog::rejectShortInterval(int transaction, const stack::Message& request) {
  auto response = stack::Message::newResponse(request, 422, "Session Interval Too Small");
  if (!response) return;
  response->addHeader("Min-SE", std::to_string(sessionTimerMinimum()));
  core().agent()->transactions().respond(transaction, std::move(response));
}

}  // namespace binding
