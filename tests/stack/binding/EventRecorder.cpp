/*
 * Turns stack callbacks into plain RecordedEvent copies, appended to one list under a mutex, which
 * tests search, count or wait on from their own thread. A session that arrives with an event is
 * taken over and kept until clearTaken() or the recorder's end. The incoming handler runs before
 * its event is recorded, so a test that sees the event knows that the session is already stored
 * and the handler has returned.
 */
#include "tests/stack/binding/EventRecorder.h"

#include "stack/binding/CallSession.h"

namespace stacktest {

// Copies what the tests need out of the event, so nothing recorded points into it once the
// callback returns. interestingHeaders is read without the mutex, so fill it before events can
// arrive.
template <typename Event>
RecordedEvent EventRecorder::describe(const char* kind, const Event* e, int type, unsigned session) {
  RecordedEvent event;
  event.kind = kind;
  event.type = type;
  event.code = e->getCode();
  event.phrase = e->getPhrase();
  event.session = session;
  if (const SipMessage* message = e->getSipMessage()) {
    for (const std::string& name : interestingHeaders) {
      // Lists split into several values (Allow) are joined again.
      for (unsigned i = 0; auto value = message->getSipHeaderValue(name.c_str(), i); ++i) {
        // Values "INVITE" and "ACK" become "INVITE,ACK". A header that is absent gets no entry.
        event.headers[name] += (i ? "," : "") + *value;
      }
    }
    event.body = message->getSipContent();
    // A request leaves status at its default.
    if (message->isResponse()) event.status = message->getResponseCode();
  }
  return event;
}

void EventRecorder::record(RecordedEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
  changed_.notify_all();
}

int EventRecorder::OnDialogEvent(const DialogEvent* e) {
  // Dialog and stack events are recorded with type -1, and session 0 stands for no session.
  record(describe("dialog", e, -1, e->getBaseSession() ? e->getBaseSession()->getId() : 0));
  return 0;
}

int EventRecorder::OnStackEvent(const StackEvent* e) {
  record(describe("stack", e, -1, 0));
  return 0;
}

// Defines the callback for event kinds that hand over a session through takeSessionOwnership().
// When one is taken, its id replaces the one found through getSession().
#define RECORD_TYPED(Kind, name)                                                                           \
  int EventRecorder::On##Kind##Event(const Kind##Event* e) {                                               \
    RecordedEvent event = describe(name, e, e->getType(), e->getSession() ? e->getSession()->getId() : 0); \
    if (SipSession* incoming = e->takeSessionOwnership()) {                                                \
      event.session = incoming->getId();                                                                   \
      IncomingHandler handler;                                                                             \
      {                                                                                                    \
        std::lock_guard<std::mutex> lock(mutex_);                                                          \
        handler = onIncoming_;                                                                             \
        taken_.emplace_back(incoming);                                                                     \
      }                                                                                                    \
      if (handler) handler(incoming, event);                                                               \
    }                                                                                                      \
    record(std::move(event));                                                                              \
    return 0;                                                                                              \
  }

// Written out rather than made by the macro because it also records arrived() and takes the
// session through takeCallSessionOwnership().
int EventRecorder::OnInviteEvent(const InviteEvent* e) {
  RecordedEvent event = describe("invite", e, e->getType(), e->getSession() ? e->getSession()->getId() : 0);
  event.arrived = e->arrived();
  if (SipSession* incoming = e->takeCallSessionOwnership()) {
    event.session = incoming->getId();
    IncomingHandler handler;
    {
      // The handler is copied under the lock but called after its release, so it may itself use
      // taken() or other methods that lock the mutex. The session is stored first, so it already
      // has its owner when the handler gets it.
      std::lock_guard<std::mutex> lock(mutex_);
      handler = onIncoming_;
      taken_.emplace_back(incoming);
    }
    if (handler) handler(incoming, event);
  }
  record(std::move(event));
  return 0;
}

RECORD_TYPED(Messaging, "messaging")
RECORD_TYPED(Options, "options")
RECORD_TYPED(Info, "info")
RECORD_TYPED(Registration, "registration")
RECORD_TYPED(Subscription, "subscription")
RECORD_TYPED(Publication, "publication")

std::optional<RecordedEvent> EventRecorder::waitFor(const std::function<bool(const RecordedEvent&)>& match,
                                                    int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // One deadline for the whole wait: wake-ups for events that do not match do not extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Starts at the first event ever recorded, so an event from before the call matches too; after
  // that only new ones are looked at. match runs with the mutex held and must not call the
  // recorder.
  size_t seen = 0;
  while (true) {
    for (; seen < events_.size(); ++seen) {
      if (match(events_[seen])) return events_[seen];
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // An event can be added between the time-out and the mutex being locked again, so the list
      // is looked at once more before giving up.
      for (; seen < events_.size(); ++seen) {
        if (match(events_[seen])) return events_[seen];
      }
      return std::nullopt;
    }
  }
}

std::vector<RecordedEvent> EventRecorder::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void EventRecorder::setOnIncoming(IncomingHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  onIncoming_ = std::move(handler);
}

SipSession* EventRecorder::taken(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The recorder keeps ownership: the pointer is good until clearTaken(). Index 0 is the first
  // session taken since the last clearing.
  return index < taken_.size() ? taken_[index].get() : nullptr;
}

void EventRecorder::clearTaken() {
  // Declared outside the locked block so that the sessions are destroyed after the mutex is
  // released; a callback arriving meanwhile can still lock it.
  std::vector<std::unique_ptr<SipSession>> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    doomed.swap(taken_);
  }
}

// match runs under the mutex here too, so it must not call back into the recorder.
size_t EventRecorder::count(const std::function<bool(const RecordedEvent&)>& match) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& event : events_) n += match(event) ? 1 : 0;
  return n;
}

}  // namespace stacktest
