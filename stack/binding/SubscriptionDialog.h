// Internal to the binding layer: the dialogs of SubscriptionSession and
// PublicationSession. SUBSCRIBE both ways: ours is refreshed before the
// granted expiry inside the dialog its first 2xx (or a NOTIFY ahead of it)
// made, and ended by Expires: 0 or a NOTIFY saying "terminated"; one we
// accept answers with our Contact and the interval, takes refreshes and
// sends NOTIFY. PUBLISH keeps the entity tag of its last 2xx for the next
// one (SIP-If-Match) and for the withdrawal.
//
// Threads: signalling thread only (the binding session and the core call it
// through StackCore::exec). Ownership: a SessionState like any other: made
// by its binding session or by the core for an incoming SUBSCRIBE, shared
// with the core's table.
#pragma once

#include <string>

#include "stack/binding/SessionState.h"
#include "stack/sip/EventLoop.h"

namespace binding {

class SubscriptionDialog : public SessionState {
 public:
  // `kind`: Kind::kSubscription or Kind::kPublication.
  explicit SubscriptionDialog(Kind kind) : SessionState(kind) {}

  // SUBSCRIBE (a refresh once the dialog is up), or Expires: 0.
  void subscribe(bool unsubscribe);
  // NOTIFY inside a subscription we accepted.
  void notify(const std::string& body, const Pairs& extra);
  // PUBLISH of `body`, or its withdrawal (Expires: 0).
  void publish(const std::string& body, const Pairs& extra, bool unpublish);
  // True once a PUBLISH was accepted (there is something to withdraw).
  bool published() const { return !etag_.empty(); }

  // A NOTIFY of our subscription; answered here.
  void onNotify(int transaction, const stack::Message& request);
  // A SUBSCRIBE inside a subscription we accepted; answered here.
  void onRefresh(int transaction, const stack::Message& request);

  void stopTimers() override;

 protected:
  void prepareAnswer(stack::Message& response, int code) override;
  void answerSent(int code, const std::string& phrase) override;

 private:
  // A new dialog for the first SUBSCRIBE.
  void restart();
  void onSubscribeAnswer(int status, const stack::Message* response, bool unsubscribe, unsigned asked);
  void onPublishAnswer(int status, const stack::Message* response, bool unpublish);
  void armRefresh(unsigned granted);

  stack::EventLoop::TimerId refreshTimer_ = 0;
  std::string etag_;  // SIP-ETag of the last accepted PUBLISH
};

}  // namespace binding
