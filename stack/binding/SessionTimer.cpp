// The session timer of the calls (RFC 4028): the refresher refreshes at
// half the interval (UPDATE, re-INVITE when UPDATE is refused), and a
// session left unrefreshed is ended with BYE.
#include <algorithm>
#include <atomic>

#include "stack/binding/InviteDialog.h"
#include "stack/sip/StackLog.h"

namespace binding {

using namespace invite;

namespace {

std::atomic<unsigned> gMinSE{90};

}  // namespace

void setSessionTimerMinimum(unsigned seconds) { gMinSE = seconds ? seconds : 1; }
unsigned sessionTimerMinimum() { return gMinSE; }

void StackCore::armSessionTimer(const std::shared_ptr<SessionState>& s, unsigned expires, bool weRefresh) {
  InviteData& d = *s->invite;
  for (auto* timer : {&d.refreshTimer, &d.expiryTimer}) {
    if (*timer) agent_->loop().cancelTimer(*timer);
    *timer = 0;
  }
  d.activeExpires = expires;
  d.weRefresh = weRefresh;
  if (!expires || s->phase != Phase::kConnected) return;
  std::weak_ptr<SessionState> weak = s;
  std::weak_ptr<InviteData> dialog = s->invite;
  long long intervalMs = expires * 1000LL;
  if (weRefresh) {
    d.refreshTimer = agent_->loop().addTimer(std::chrono::milliseconds(intervalMs / 2), [this, weak, dialog] {
      auto state = weak.lock();
      if (!state || !state->invite || state->invite != dialog.lock()) return;
      state->invite->refreshTimer = 0;
      if (state->phase == Phase::kConnected) sendSessionRefresh(state);
    });
  }
  // Without a refresh by then the session is gone (RFC 4028: the BYE goes
  // out a third of the interval, at most 32 s, before it ends).
  long long byeMs = intervalMs - std::min(32000LL, intervalMs / 3);
  d.expiryTimer = agent_->loop().addTimer(std::chrono::milliseconds(byeMs), [this, weak, dialog] {
    auto state = weak.lock();
    if (!state || !state->invite || state->invite != dialog.lock()) return;
    state->invite->expiryTimer = 0;
    if (state->phase != Phase::kConnected) return;
    STACK_WARN("The session of call %u expired without a refresh", state->id);
    hangupCall(state, {}, 0, {});
  });
}

void StackCore::sessionTimerFromAnswer(const std::shared_ptr<SessionState>& s, const stack::Message& answer) {
  InviteData& d = *s->invite;
  auto expires = static_cast<unsigned>(leadingNumber(answer.headerValue("Session-Expires")));
  if (expires) {
    // The answer names the refresher in terms of this transaction: we sent
    // the request, so "uac" is us.
    armSessionTimer(s, expires, refresherOf(answer, "uac") == "uac");
  } else if (d.activeExpires || d.sessionExpires) {
    // A peer without session timers: we keep the session fresh ourselves.
    armSessionTimer(s, d.activeExpires ? d.activeExpires : d.sessionExpires, true);
  }
}

void StackCore::sendSessionRefresh(const std::shared_ptr<SessionState>& s) {
  InviteData& d = *s->invite;
  unsigned expires = d.activeExpires;
  auto update = newInDialogRequest(*s, "UPDATE");
  if (!update) return;
  update->addHeader("Session-Expires", std::to_string(expires) + ";refresher=uac");
  update->addHeader("Supported", "timer");
  std::weak_ptr<SessionState> weak = s;
  sendInDialog(*s, std::move(update), [this, weak, expires](int status, const stack::Message* response) {
    auto again = weak.lock();
    if (!again || !again->invite || status < 200 || again->phase != Phase::kConnected) return;
    if (status == 408 || status == 481) {
      terminate(*this, *again, response ? response->phrase() : failurePhrase(status), response);
      return;
    }
    if (status < 300 && response) {
      sessionTimerFromAnswer(again, *response);
      return;
    }
    if (status == 405 || status == 501) {
      // The peer does not take UPDATE: refresh with a re-INVITE instead.
      reinviteCall(again, 3, {{"Session-Expires", std::to_string(expires) + ";refresher=uac"}, {"Supported", "timer"}});
      return;
    }
    // Any other failure leaves the expiry timer to end the call.
    STACK_WARN("Session refresh of call %u answered %d", again->id, status);
  });
}

}  // namespace binding
