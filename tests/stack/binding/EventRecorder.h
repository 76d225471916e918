// A SipCallback for tests: records every event as a line of text and the
// values tests ask about, and lets the test wait for a line to appear.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stack/binding/SipCallback.h"
#include "stack/binding/SipSession.h"

namespace stacktest {

struct RecordedEvent {
  std::string kind;  // "dialog", "stack", "registration", "messaging", ...
  int type = -1;
  int code = 0;
  std::string phrase;
  unsigned session = 0;
  std::map<std::string, std::string> headers;  // of the message, for the names asked
  std::string body;
  int status = 0;  // of the message when it is a response
  std::chrono::system_clock::time_point arrived{};  // of a call missed unread
};

class EventRecorder : public SipCallback {
 public:
  // Headers copied from each event's message.
  std::vector<std::string> interestingHeaders = {"X-Web", "X-ID",         "X-Tag",  "X-Status",
                                                 "From",  "Content-Type", "Expires"};
  // Called (on the signalling thread) for incoming requests with the
  // session taken over; the recorder keeps the session.
  using IncomingHandler = std::function<void(SipSession* incoming, const RecordedEvent& event)>;
  void setOnIncoming(IncomingHandler handler);

  int OnDialogEvent(const DialogEvent* e) override;
  int OnStackEvent(const StackEvent* e) override;
  int OnInviteEvent(const InviteEvent* e) override;
  int OnMessagingEvent(const MessagingEvent* e) override;
  int OnOptionsEvent(const OptionsEvent* e) override;
  int OnInfoEvent(const InfoEvent* e) override;
  int OnRegistrationEvent(const RegistrationEvent* e) override;
  int OnSubscriptionEvent(const SubscriptionEvent* e) override;
  int OnPublicationEvent(const PublicationEvent* e) override;

  // Waits until `match` holds for some recorded event; returns it. The
  // bound is generous: the whole suite runs at once on a loaded machine.
  std::optional<RecordedEvent> waitFor(const std::function<bool(const RecordedEvent&)>& match, int timeoutMs = 20000);
  std::vector<RecordedEvent> events();
  size_t count(const std::function<bool(const RecordedEvent&)>& match);
  // Incoming sessions kept alive, in arrival order.
  SipSession* taken(size_t index);
  // Deletes the kept sessions (outside the recorder's lock: deleting one
  // waits for the signalling thread).
  void clearTaken();

 private:
  void record(RecordedEvent event);
  template <typename Event>
  RecordedEvent describe(const char* kind, const Event* e, int type, unsigned session);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<std::unique_ptr<SipSession>> taken_;
  IncomingHandler onIncoming_;
};

}  // namespace stacktest
