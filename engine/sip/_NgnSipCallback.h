// The stack's callback: turns every stack event into engine state and an
// engine notification ("<event-arguments class>_Name", posted through
// NgnNotificationCenter, so observers run later on the main thread). It
// finds the engine session of each event, updates it, accepts incoming
// MESSAGE, OPTIONS, INFO and SUBSCRIBE requests, and takes in what the
// registrar's answer carries. It admits one audio/video call at a time:
// an INVITE that comes while a call is up (ringing, being placed or
// connected) is refused with 486 "Busy Here" and shown nowhere, so nothing
// covers the call a person is in, and an own call started meanwhile is hung
// up at its first dialog event. Two people who call each other at once keep
// one call: the one placed by the party whose id sorts first; the other
// INVITE is refused with 486 on its callee's side, and its caller's call
// gives way (a call to oneself is refused so); only while that is decided
// are two calls in. An incoming call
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

  // Calls admitted at once (a second only beside a crossing call giving
  // way), and how long an unanswered call rings.
  static constexpr size_t kMaxCalls = 2;
  static constexpr double kRingingTimeoutSeconds = 60;

  // The calls this bridge has admitted, oldest first. Any thread.
  std::vector<NgnSessionId> admittedCalls() const;
  bool isAdmitted(NgnSessionId id) const;
  // How long an incoming call rings unanswered before it is refused with
  // 480 (a test shortens it). Any thread.
  void setRingingTimeout(platform::Duration timeout);
  // A stopped stack forgets its dialogs without a word: every call not yet
  // ended is ended here (its Recents entry closed, its terminated event
  // posted) so nobody is left with a call that never says it ended.
  void endCallsOfStoppedStack();

 private:
  void onRegistrationDialog(const DialogEvent* e, short sipCode);
  void onCallDialog(const DialogEvent* e, NgnAVSession& call, short sipCode);
  void onIncomingCall(const InviteEvent* e);
  // A call whose caller gave up before it could ring (tsip_i_stale_call):
  // a missed call in Recents, and kNgnStaleCallMissed_Name posted.
  void onStaleCall(const InviteEvent* e);
  // Takes `id` in when no other call is in (`beside`: when fewer than
  // kMaxCalls are, for the call two crossing ones keep); true when it is in.
  bool admit(NgnSessionId id, bool beside = false);
  // Our own call being placed (outgoing, not answered), other than
  // `except`; null when there is none.
  std::shared_ptr<NgnAVSession> placingCall(NgnSessionId except = 0) const;
  // An incoming call from `party` that still rings; null when none.
  std::shared_ptr<NgnAVSession> ringingCallFrom(const std::string& party) const;
  // Whether the call `caller` places survives when it crosses the call
  // `callee` places to it (the smaller id's); never for a call to oneself.
  static bool survivesCrossing(const std::string& caller, const std::string& callee);
  // The user part of our identity.
  std::string ownUser() const;
  void release(NgnSessionId id);
  // Refuses the call with 480 once the time-out passed if it still rings.
  void armRingingTimeout(const std::shared_ptr<NgnAVSession>& call);

  NgnSipService* service_;
  mutable std::mutex callsMutex_;
  std::vector<NgnSessionId> admitted_;
  platform::Duration ringingTimeout_ = platform::seconds(kRingingTimeoutSeconds);
};
