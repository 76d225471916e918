// The stack's callback: turns every stack event into engine state and an
// engine notification ("<event-arguments class>_Name", posted through
// NgnNotificationCenter, so observers run later on the main thread). It
// finds the engine session of each event, updates it, accepts incoming
// MESSAGE, OPTIONS, INFO and SUBSCRIBE requests, and takes in what the
// registrar's answer carries. It admits one audio/video call at a time: a
// second INVITE while a call is current is refused with 486 "Busy Here".
//
// Threads: every handler runs on the stack's signalling thread and never
// waits for the main thread. The SIP service owns the one bridge.
#pragma once

#include <atomic>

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

  // The call this bridge has admitted; 0 when none.
  NgnSessionId currentCallId() const { return currentCallId_.load(); }

 private:
  void onRegistrationDialog(const DialogEvent* e, short sipCode);
  void onCallDialog(const DialogEvent* e, NgnAVSession& call, short sipCode);
  void onIncomingCall(const InviteEvent* e);

  NgnSipService* service_;
  std::atomic<NgnSessionId> currentCallId_{0};
};
