// Our answers to an incoming INVITE, re-INVITE or UPDATE: the 2xx to an
// INVITE retransmitted until its ACK (the INVITE server transaction ends
// with it), and reliable provisional answers (RFC 3262) retransmitted until
// their PRACK.
#include <strings.h>

#include <algorithm>
#include <functional>

#include "stack/sip/DialogPolicy.h"
#include "stack/binding/InviteDialog.h"
#include "stack/sip/StackLog.h"

namespace binding {

using namespace invite;

// Sends the final answer to the incoming INVITE (or re-INVITE) in
// transaction `transaction`; a 2xx is then retransmitted until its ACK.
bool StackCore::answerInvite(const std::shared_ptr<SessionState>& s, int transaction, const stack::Message& request,
                             const stack::Source& source, int code, const std::string& phrase, const Pairs& extra,
                             const std::string& sdp) {
  InviteData& d = *s->invite;
  auto response = stack::Message::newResponse(request, code, phrase);
  if (!response) return false;
  if (code > 100 && tagOf(*response, "To").empty()) {
    if (s->localTag.empty()) s->localTag = stack::randomToken();
    osip_to_set_tag(response->raw()->to, osip_strdup(s->localTag.c_str()));
  }
  addAllow(*response);
  if (code > 100 && code < 300) copyRecordRoute(request, *response);
  bool reliable = code > 100 && code < 200 && d.peer100rel && request.method() == "INVITE" && !s->outgoing;
  if (reliable) {
    response->addHeader("Require", "100rel");
    response->addHeader("RSeq", std::to_string(++d.rseq));
    response->addHeader("Contact", contactUri(userOf(s->from), source.kind));
  }
  if (code >= 200 && code < 300) {
    response->addHeader("Contact", contactUri(userOf(s->from), source.kind));
    if (auto expires = leadingNumber(request.headerValue("Session-Expires"))) {
      // The peer's interval; the refresher is the one it named, else the
      // peer when it can refresh, else us.
      bool peerTimer = hasOptionTag(request, "Supported", "timer") || hasOptionTag(request, "Require", "timer");
      d.answerRefresher = refresherOf(request, peerTimer ? "uac" : "uas");
      response->addHeader("Session-Expires", std::to_string(expires) + ";refresher=" + d.answerRefresher);
      if (peerTimer) response->addHeader("Require", "timer");
    }
  }
  Pairs all = s->headers;
  all.insert(all.end(), extra.begin(), extra.end());
  setHeaders(*response, all);
  if (!sdp.empty()) response->setBody(sdp, "application/sdp");
  if (auto ua = snapshot().headers; true) {
    for (const auto& [name, value] : ua) {
      if (strcasecmp(name.c_str(), "User-Agent") == 0 && !response->headerValue("Server")) {
        response->addHeader("Server", value);
      }
    }
  }
  response->setCompartment(s->compartment.empty() ? snapshot().compartment : s->compartment);
  response->touched();
  std::unique_ptr<stack::Message> copy = (code >= 200 && code < 300) || reliable ? response->clone() : nullptr;
  if (!agent_->transactions().respond(transaction, std::move(response))) return false;
  if (code >= 200 && d.reliable && request.method() == "INVITE") {
    // The final answer ends the wait for PRACKs.
    if (d.reliableTimer) agent_->loop().cancelTimer(d.reliableTimer);
    d.reliableTimer = 0;
    d.reliable.reset();
  }
  if (reliable) {
    retransmitReliable(s, std::move(copy), source);
    return true;
  }
  if (copy) retransmitOk(s, std::move(copy), source);
  return true;
}

// The INVITE server transaction ends with its 2xx: retransmitting it until
// the ACK is the dialog's job.
void StackCore::retransmitOk(const std::shared_ptr<SessionState>& s, std::unique_ptr<stack::Message> ok,
                             const stack::Source& source) {
  InviteData& d = *s->invite;
  if (d.okTimer) agent_->loop().cancelTimer(d.okTimer);
  d.ok = std::move(ok);
  d.okTo = source;
  d.okIntervalMs = kT1Ms;
  d.okElapsedMs = 0;
  std::weak_ptr<SessionState> weak = s;
  auto retransmit = std::make_shared<std::function<void()>>();
  // The timers own the function; it refers to itself weakly.
  std::weak_ptr<std::function<void()>> self = retransmit;
  *retransmit = [this, weak, self] {
    auto state = weak.lock();
    if (!state || !state->invite || !state->invite->ok) return;
    InviteData& data = *state->invite;
    data.okTimer = 0;
    data.okElapsedMs += data.okIntervalMs;
    if (data.okElapsedMs >= kOkGiveUpMs) {
      STACK_WARN("No ACK for the 2xx of call %u: ending it", state->id);
      data.ok.reset();
      if (state->phase == Phase::kConnected) hangupCall(state, {}, 408, "No ACK");
      return;
    }
    stack::Endpoint to{data.okTo.ip, data.okTo.port, data.okTo.kind};
    agent_->transport().send(*data.ok, to, data.okTo.connection);
    data.okIntervalMs = std::min(data.okIntervalMs * 2, kT2Ms);
    auto again = self.lock();
    if (!again) return;
    data.okTimer = agent_->loop().addTimer(std::chrono::milliseconds(data.okIntervalMs), [again] { (*again)(); });
  };
  d.okTimer = agent_->loop().addTimer(std::chrono::milliseconds(kT1Ms), [retransmit] { (*retransmit)(); });
}

void StackCore::retransmitReliable(const std::shared_ptr<SessionState>& s, std::unique_ptr<stack::Message> provisional,
                                   const stack::Source& to) {
  // RFC 3262: sent again at T1, 2*T1, ... until its PRACK; no PRACK within
  // 64*T1 refuses the call.
  InviteData& d = *s->invite;
  if (d.reliableTimer) agent_->loop().cancelTimer(d.reliableTimer);
  d.reliable = std::move(provisional);
  d.reliableIntervalMs = kT1Ms;
  d.reliableElapsedMs = 0;
  std::weak_ptr<SessionState> weak = s;
  auto retransmit = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> self = retransmit;
  *retransmit = [this, weak, self, to] {
    auto state = weak.lock();
    if (!state || !state->invite || !state->invite->reliable) return;
    InviteData& data = *state->invite;
    data.reliableTimer = 0;
    data.reliableElapsedMs += data.reliableIntervalMs;
    if (data.reliableElapsedMs >= kOkGiveUpMs) {
      STACK_WARN("No PRACK for the provisional answer of call %u: refusing it", state->id);
      data.reliable.reset();
      if (!state->answered) rejectCall(state, 504, "Server Time-out", {});
      return;
    }
    stack::Endpoint endpoint{to.ip, to.port, to.kind};
    agent_->transport().send(*data.reliable, endpoint, to.connection);
    data.reliableIntervalMs *= 2;
    auto again = self.lock();
    if (!again) return;
    data.reliableTimer =
        agent_->loop().addTimer(std::chrono::milliseconds(data.reliableIntervalMs), [again] { (*again)(); });
  };
  d.reliableTimer = agent_->loop().addTimer(std::chrono::milliseconds(kT1Ms), [retransmit] { (*retransmit)(); });
}

void StackCore::answerUpdate(SessionState& s, int transaction, const stack::Message& request,
                             const stack::Source& source, unsigned expires, const std::string& sdp) {
  InviteData& d = *s.invite;
  bool peerTimer = hasOptionTag(request, "Supported", "timer") || hasOptionTag(request, "Require", "timer");
  auto response = stack::Message::newResponse(request, 200, "OK");
  addAllow(*response);
  copyRecordRoute(request, *response);
  response->addHeader("Contact", contactUri(userOf(s.from), source.kind));
  if (expires) {
    d.answerRefresher = refresherOf(request, peerTimer ? "uac" : "uas");
    response->addHeader("Session-Expires", std::to_string(expires) + ";refresher=" + d.answerRefresher);
    if (peerTimer) response->addHeader("Require", "timer");
  }
  if (!sdp.empty()) response->setBody(sdp, "application/sdp");
  response->touched();
  agent_->transactions().respond(transaction, std::move(response));
}

void StackCore::rejectShortInterval(int transaction, const stack::Message& request) {
  auto response = stack::Message::newResponse(request, 422, "Session Interval Too Small");
  if (!response) return;
  response->addHeader("Min-SE", std::to_string(sessionTimerMinimum()));
  agent_->transactions().respond(transaction, std::move(response));
}

}  // namespace binding
