// The session timer of the calls (RFC 4028): the refresher refreshes at
// half the interval (UPDATE, re-INVITE when UPDATE is refused), and a
// session left unrefreshed is ended with BYE.
#include <algorithm>
#include <atomic>

#include "stack/binding/InviteDialog.h"
#include "stack/binding/StackCore.h"
#include "stack/sip/StackLog.h"

namespace binding {

using namespace invite;

namespace {

std::atomic<unsigned> gMinSE{90};

}  // namespace

void setSessionTimerMinimum(unsigned seconds) { gMinSE = seconds ? seconds : 1; }
unsigned sessionTimerMinimum() { return gMinSE; }

void InviteDialog::armSessionTimer(unsigned expires, bool weRefresh) {
  stack::EventLoop& loop = core().agent()->loop();
  InviteData& d = *invite_;
  for (auto* timer : {&d.refreshTimer, &d.expiryTimer}) {
    if (*timer) loop.cancelTimer(*timer);
    *timer = 0;
  }
  d.activeExpires = expires;
  d.weRefresh = weRefresh;
  if (!expires || phase != Phase::kConnected) return;
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  std::weak_ptr<InviteData> dialog = invite_;
  long long intervalMs = expires * 1000LL;
  if (weRefresh) {
    d.refreshTimer = loop.addTimer(std::chrono::milliseconds(intervalMs / 2), [weak, dialog] {
      auto self = weak.lock();
      if (!self || !self->current(dialog)) return;
      self->invite_->refreshTimer = 0;
      if (self->phase == Phase::kConnected) self->sendSessionRefresh();
    });
  }
  // Without a refresh by then the session is gone (RFC 4028: the BYE goes
  // out a third of the interval, at most 32 s, before it ends).
  long long byeMs = intervalMs - std::min(32000LL, intervalMs / 3);
  d.expiryTimer = loop.addTimer(std::chrono::milliseconds(byeMs), [weak, dialog] {
    auto self = weak.lock();
    if (!self || !self->current(dialog)) return;
    self->invite_->expiryTimer = 0;
    if (self->phase != Phase::kConnected) return;
    STACK_WARN("The session of call %u expired without a refresh", self->id);
    self->hangup({}, 408, "Session Expired");
  });
}

void InviteDialog::sessionTimerFromAnswer(const stack::Message& answer) {
  InviteData& d = *invite_;
  auto expires = static_cast<unsigned>(leadingNumber(answer.headerValue("Session-Expires")));
  if (expires) {
    // The answer names the refresher in terms of this transaction: we sent
    // the request, so "uac" is us.
    armSessionTimer(expires, refresherOf(answer, "uac") == "uac");
  } else if (d.activeExpires || d.sessionExpires) {
    // A peer without session timers: we keep the session fresh ourselves.
    armSessionTimer(d.activeExpires ? d.activeExpires : d.sessionExpires, true);
  }
}

void InviteDialog::sendSessionRefresh() {
  StackCore& core = this->core();
  unsigned expires = invite_->activeExpires;
  auto update = core.newInDialogRequest(*this, "UPDATE");
  if (!update) return;
  update->addHeader("Session-Expires", std::to_string(expires) + ";refresher=uac");
  update->addHeader("Supported", "timer");
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  core.sendInDialog(*this, std::move(update), [weak, expires](int status, const stack::Message* response) {
    auto self = weak.lock();
    if (!self || status < 200 || self->phase != Phase::kConnected) return;
    if (status == 408 || status == 481) {
      self->terminateWithStatus(status, response ? response->phrase() : failurePhrase(status), response);
      return;
    }
    if (status < 300 && response) {
      self->sessionTimerFromAnswer(*response);
      return;
    }
    if (status == 405 || status == 501) {
      // The peer does not take UPDATE: refresh with a re-INVITE instead.
      self->reinvite(Reinvite::kSessionRefresh,
                     {{"Session-Expires", std::to_string(expires) + ";refresher=uac"}, {"Supported", "timer"}});
      return;
    }
    // Any other failure leaves the expiry timer to end the call.
    STACK_WARN("Session refresh of call %u answered %d", self->id, status);
  });
}

}  // namespace binding
