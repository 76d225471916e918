/*
 * Drives subscriptions and publications from request to answer to the next request. A SUBSCRIBE's
 * final answer fixes the remote side, moves the phase and arms a timer, which sends the next
 * SUBSCRIBE; a PUBLISH has no timer and carries only its entity tag forward. For a subscription
 * made by the peer, the answer hooks set the interval and the phase, and later requests inside it
 * are answered directly. Callbacks hold weak references, so a dialog released while a request or
 * timer is pending is simply not called.
 */
#include "stack/binding/SubscriptionDialog.h"

#include <strings.h>

#include <algorithm>

#include "stack/binding/StackCore.h"
#include "stack/sip/StackLog.h"

namespace binding {
namespace {

constexpr unsigned kDefaultSubscribeExpires = 300;
constexpr unsigned kDefaultPublishExpires = 3600;

}  // namespace

// The id is cleared even when the agent is gone or not running, so repeated calls are harmless and
// a later armRefresh() does not cancel a stale timer.
void SubscriptionDialog::stopTimers() {
  stack::SipAgent* agent = core().agent();
  if (refreshTimer_ && agent && agent->running()) agent->loop().cancelTimer(refreshTimer_);
  refreshTimer_ = 0;
}

// Forgets all that tied requests to the former dialog. The empty remoteTarget makes subscribe()
// send outside a dialog, and the empty remoteTag lets the next 2xx or NOTIFY supply the tag and
// route set.
void SubscriptionDialog::restart() {
  callId.clear();
  localTag.clear();
  remoteTag.clear();
  remoteTarget.clear();
  routeSet.clear();
  cseq = 0;
  phase = Phase::kConnecting;
  core().emitDialog(*this, tsip_event_code_dialog_connecting, "Connecting...", nullptr);
}

void SubscriptionDialog::subscribe(bool unsubscribe) {
  StackCore& core = this->core();
  if (phase == Phase::kNone || phase == Phase::kTerminated) restart();
  if (unsubscribe) {
    phase = Phase::kTerminating;
    stopTimers();
    core.emitDialog(*this, tsip_event_code_dialog_terminating, "Terminating...", nullptr);
  }
  // A refresh goes inside the dialog the first 2xx made.
  bool inDialog = !remoteTarget.empty();
  std::string target = inDialog ? remoteTarget : bareUri(to);
  auto request = inDialog ? core.newInDialogRequest(*this, "SUBSCRIBE") : core.newRequest(*this, "SUBSCRIBE", target);
  if (!request) return;
  // Zero on the wire means unsubscribe, so an unset `expires` of 0 must be replaced by the default
  // of 300 when subscribing.
  unsigned asked = unsubscribe ? 0 : (expires ? expires : kDefaultSubscribeExpires);
  request->removeHeaders("Expires");
  request->addHeader("Expires", std::to_string(asked));
  request->addHeader("Contact",
                     core.contactUri(userOf(from.empty() ? core.snapshot().impu : from), core.outbound(target).kind));
  std::weak_ptr<SubscriptionDialog> weak = weakSelf<SubscriptionDialog>();
  auto handler = [weak, unsubscribe, asked](int status, const stack::Message* response) {
    if (auto self = weak.lock()) self->onSubscribeAnswer(status, response, unsubscribe, asked);
  };
  if (inDialog) {
    core.sendInDialog(*this, std::move(request), handler);
  } else {
    stack::Endpoint dest = core.outbound(target);
    core.agent()->sendRequest(std::move(request), dest, handler, core.credentials(dest));
  }
}

void SubscriptionDialog::onSubscribeAnswer(int status, const stack::Message* response, bool unsubscribe,
                                           unsigned asked) {
  if (status < 200) return;
  // The response may be null; the phrase then comes from the status alone.
  std::string phrase = response ? response->phrase() : failurePhrase(status);
  core().emitKind(*this, unsubscribe ? tsip_ao_unsubscribe : tsip_ao_subscribe, static_cast<short>(status), phrase,
                  response);
  bool success = status < 300;
  if (success && response) {
    if (remoteTag.empty()) {
      // The dialog starts here (unless a NOTIFY started it already).
      remoteTag = tagOf(*response, "To");
      routeSet = routeSetFrom(*response, true);
    }
    // The remote target follows the Contact of each 2xx, while the tag and route set above stay as
    // first learned.
    if (auto contact = response->headerValue("Contact")) remoteTarget = bareUri(*contact);
  }
  // This holds for refreshes as well: a final status of 300 or more ends an established
  // subscription, and the next subscribe() starts a new dialog.
  if (!success || unsubscribe) {
    phase = Phase::kTerminated;
    stopTimers();
    core().emitDialog(*this, tsip_event_code_dialog_terminated, phrase, response);
    return;
  }
  // The 2xx to a refresh finds kConnected already and only re-arms the timer, so the program is
  // not told of the connection again.
  if (phase != Phase::kConnected) {
    phase = Phase::kConnected;
    core().emitDialog(*this, tsip_event_code_dialog_connected, phrase, response);
  }
  armRefresh(expiresOf(response, asked));
}

void SubscriptionDialog::armRefresh(unsigned granted) {
  stack::EventLoop& loop = core().agent()->loop();
  if (refreshTimer_) loop.cancelTimer(refreshTimer_);
  // 850 ms per granted second is 85 % of the interval: 300 s gives 255 s, leaving 45 s for the
  // refresh. The floor of 500 ms keeps a grant of 0 from causing an endless run of immediate
  // refreshes. Widening before the multiplication matters, as 32 bits would wrap from about five
  // million seconds.
  auto delay = std::chrono::milliseconds(std::max<long long>(500, static_cast<long long>(granted) * 850));
  std::weak_ptr<SubscriptionDialog> weak = weakSelf<SubscriptionDialog>();
  refreshTimer_ = loop.addTimer(delay, [weak] {
    auto self = weak.lock();
    // The phase may have changed since the timer was armed; refreshing while terminating would
    // renew a subscription being given up.
    if (!self || self->phase != Phase::kConnected) return;
    // This timer has fired, so its id must be forgotten before the refresh's answer reaches
    // armRefresh(), which cancels whatever id is set.
    self->refreshTimer_ = 0;
    self->subscribe(false);
  });
}

void SubscriptionDialog::publish(const std::string& body, const Pairs& extra, bool unpublish) {
  StackCore& core = this->core();
  std::string target = bareUri(to.empty() ? core.snapshot().impu : to);
  // Further publications in a connected dialog keep their phase and raise no new connecting event.
  if (phase == Phase::kNone || phase == Phase::kTerminated) {
    phase = Phase::kConnecting;
    core.emitDialog(*this, tsip_event_code_dialog_connecting, "Connecting...", nullptr);
  }
  if (unpublish) {
    phase = Phase::kTerminating;
    core.emitDialog(*this, tsip_event_code_dialog_terminating, "Terminating...", nullptr);
  }
  auto request = core.newRequest(*this, "PUBLISH", target);
  if (!request) return;
  setHeadersAndBody(*request, extra, body, "application/pidf+xml");
  request->removeHeaders("Expires");
  request->addHeader("Expires", std::to_string(unpublish ? 0 : (expires ? expires : kDefaultPublishExpires)));
  // With a tag the server changes, or with Expires: 0 removes, the publication it already holds;
  // without one it would create another beside it.
  if (!etag_.empty()) request->addHeader("SIP-If-Match", etag_);
  std::weak_ptr<SubscriptionDialog> weak = weakSelf<SubscriptionDialog>();
  stack::Endpoint dest = core.outbound(target);
  core.agent()->sendRequest(
      std::move(request), dest,
      [weak, unpublish](int status, const stack::Message* response) {
        if (auto self = weak.lock()) self->onPublishAnswer(status, response, unpublish);
      },
      core.credentials(dest));
}

void SubscriptionDialog::onPublishAnswer(int status, const stack::Message* response, bool unpublish) {
  if (status < 200) return;
  std::string phrase = response ? response->phrase() : failurePhrase(status);
  core().emitKind(*this, unpublish ? tsip_ao_unpublish : tsip_ao_publish, static_cast<short>(status), phrase, response);
  bool success = status < 300;
  // The tag changes with each accepted PUBLISH, so the newest must be kept. A 2xx without SIP-ETag
  // empties it, and published() is then false.
  if (success && response) etag_ = response->headerValue("SIP-ETag").value_or("");
  if (!success || unpublish) {
    phase = Phase::kTerminated;
    // A refusal drops the tag too. After a 412, which says the server does not know the tag, the
    // next publish() thus creates a new publication instead of repeating the stale tag.
    etag_.clear();
    core().emitDialog(*this, tsip_event_code_dialog_terminated, phrase, response);
  } else if (phase != Phase::kConnected) {
    phase = Phase::kConnected;
    core().emitDialog(*this, tsip_event_code_dialog_connected, phrase, response);
  }
}

void SubscriptionDialog::notify(const std::string& body, const Pairs& extra) {
  StackCore& core = this->core();
  auto request = core.newInDialogRequest(*this, "NOTIFY");
  if (!request) return;
  setHeadersAndBody(*request, extra, body, nullptr);
  request->addHeader("Contact", core.contactUri(userOf(from), peer.kind));
  std::weak_ptr<SubscriptionDialog> weak = weakSelf<SubscriptionDialog>();
  // The outcome is only reported: a NOTIFY that fails leaves the phase and the dialog's fields
  // unchanged.
  core.sendInDialog(*this, std::move(request), [weak](int status, const stack::Message* response) {
    auto self = weak.lock();
    if (!self || status < 200) return;
    self->core().emitKind(*self, tsip_ao_notify, static_cast<short>(status),
                          response ? response->phrase() : failurePhrase(status), response);
  });
}

void SubscriptionDialog::onNotify(int transaction, const stack::Message& notify) {
  // A NOTIFY ahead of the SUBSCRIBE's 2xx starts the dialog; every NOTIFY
  // refreshes its remote target.
  if (remoteTag.empty()) {
    remoteTag = tagOf(notify, "From");
    routeSet = routeSetFrom(notify, false);
  }
  if (auto contact = notify.headerValue("Contact")) remoteTarget = bareUri(*contact);
  core().agent()->reply(transaction, notify, 200, "OK");
  core().emitKind(*this, tsip_i_notify, 200, "OK", &notify);
  std::string subscription = notify.headerValue("Subscription-State").value_or("");
  // Comparing ten characters ignores parameters, as in "terminated;reason=timeout". The phase
  // check avoids a second terminated event when the 2xx to our unsubscribe came first and has
  // ended the dialog.
  if (strncasecmp(subscription.c_str(), "terminated", 10) == 0 && phase != Phase::kTerminated) {
    phase = Phase::kTerminated;
    stopTimers();
    core().emitDialog(*this, tsip_event_code_dialog_terminated, "Subscription terminated", &notify);
  }
}

void SubscriptionDialog::onRefresh(int transaction, const stack::Message& subscribe) {
  unsigned granted = expiresOf(&subscribe, kDefaultSubscribeExpires);
  if (auto contact = subscribe.headerValue("Contact")) remoteTarget = bareUri(*contact);
  auto response = stack::Message::newResponse(subscribe, 200, "OK");
  copyRecordRoute(subscribe, *response);
  response->addHeader("Expires", std::to_string(granted));
  core().agent()->transactions().respond(transaction, std::move(response));
  // Expires: 0 is the peer's unsubscribe. Any other interval is granted as asked and leaves the
  // phase alone, without an event.
  if (granted == 0) {
    core().emitKind(*this, tsip_i_unsubscribe, 200, "OK", &subscribe);
    phase = Phase::kTerminated;
    core().emitDialog(*this, tsip_event_code_dialog_terminated, "Unsubscribed", &subscribe);
  }
}

void SubscriptionDialog::prepareAnswer(stack::Message& response, int code) {
  // Answers from 101 to 299 can set up a dialog and so need the recorded route; the interval and
  // Contact below go only into a 2xx.
  if (code > 100 && code < 300) copyRecordRoute(*request, response);
  if (code < 200 || code >= 300) return;
  // An `expires` set on our side wins over the one requested: 600 here against 3600 asked answers
  // 600.
  unsigned granted = expires ? expires : expiresOf(request.get(), kDefaultSubscribeExpires);
  response.removeHeaders("Expires");
  response.addHeader("Expires", std::to_string(granted));
  response.addHeader("Contact", core().contactUri(userOf(from), source.kind));
}

void SubscriptionDialog::answerSent(int code, const std::string& phrase) {
  if (code < 200) return;
  if (code < 300) {
    phase = Phase::kConnected;
    core().emitDialog(*this, tsip_event_code_dialog_connected, phrase, nullptr);
  } else {
    // A refusal only moves the phase; no dialog event is emitted here.
    phase = Phase::kTerminated;
  }
}

}  // namespace binding
