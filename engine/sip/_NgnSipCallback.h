// The stack's callback: turns every stack event into engine state and an
// engine notification ("<event-arguments class>_Name", posted through
// NgnNotificationCenter, so observers run later on the main thread). It
// finds the engine session of each event, updates it, accepts incoming
// MESSAGE, OPTIONS, INFO and SUBSCRIBE requests, and takes in what the
// registrar's answer carries. It admits at most two audio/video calls at
// once, the one a person talks in (or holds) and one offered beside it; an
// INVITE beyond them is refused with 486 "Busy Here". An incoming call
// nobody answers or cancels rings for kRingingTimeoutSeconds, then it is
// refused with 480 (so it is a missed call, and a raw INVITE left hanging
// does not keep its place for good).
//
// Threads: every handler runs on the stack's signalling thread and never
// waits for the main thread; the ringing time-out fires on the main loop.
// The admitted calls are guarded by their own lock. The SIP service owns
// the one bridge.
#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "platform/Clock.h"

#include "engine/sip/NgnSipTypes.h"
#include "stack/binding/SipCallback.h"

class NgnAVSession;
class NgnSipService;

class _NgnSipCallback : public SipCallback {
 public:
  explicit _NgnSipCallback(NgnSipService* service) : service_(service) {}

  int OnDialogEvent(const DialogEvent* e) override;
  int OnStackEvent(const StackEvent* e) override;
  int OnInviteEvent(const InviteEvent* e) override;
  int OnMessagingEvent(const MessagingEvent* e) override;
  int OnInfoEvent(const InfoEvent* e) override;
  int OnOptionsEvent(const OptionsEvent* e) override;
  int OnPublicationEvent(const PublicationEvent* e) override;
  int OnRegistrationEvent(const RegistrationEvent* e) override;
  int OnSubscriptionEvent(const SubscriptionEvent* e) override;

  // Calls admitted at once, and how long an unanswered call rings.
  static constexpr size_t kMaxCalls = 2;
  static constexpr double kRingingTimeoutSeconds = 60;

  // The calls this bridge has admitted, oldest first. Any thread.
  std::vector<NgnSessionId> admittedCalls() const;
  bool isAdmitted(NgnSessionId id) const;
  // How long an incoming call rings unanswered before it is refused with
  // 480 (a test shortens it). Any thread.
  void setRingingTimeout(platform::Duration timeout);

 private:
  void onRegistrationDialog(const DialogEvent* e, short sipCode);
  void onCallDialog(const DialogEvent* e, NgnAVSession& call, short sipCode);
  void onIncomingCall(const InviteEvent* e);
  // Takes `id` in unless kMaxCalls others are in; true when it is in.
  bool admit(NgnSessionId id);
  void release(NgnSessionId id);
  // Refuses the call with 480 once the time-out passed if it still rings.
  void armRingingTimeout(const std::shared_ptr<NgnAVSession>& call);

  NgnSipService* service_;
  mutable std::mutex callsMutex_;
  std::vector<NgnSessionId> admitted_;
  platform::Duration ringingTimeout_ = platform::seconds(kRingingTimeoutSeconds);
};
