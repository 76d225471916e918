// The stack's callback: turns every stack event into engine state and an
// engine notification ("<event-arguments class>_Name", posted through
// NgnNotificationCenter, so observers run later on the main thread). It
// finds the engine session of each event, updates it, accepts incoming
// MESSAGE, OPTIONS, INFO and SUBSCRIBE requests, and takes in what the
// registrar's answer carries. Call (INVITE) events go to the SIP service's
// call handler.
//
// Threads: every handler runs on the stack's signalling thread and never
// waits for the main thread. The SIP service owns the one bridge.
#pragma once

#include "stack/binding/SipCallback.h"

class NgnSipService;

class _NgnSipCallback : public SipCallback {
 public:
  explicit _NgnSipCallback(NgnSipService* service) : service_(service) {}

  int OnDialogEvent(const DialogEvent* e) override;
  int OnStackEvent(const StackEvent* e) override;
  int OnMessagingEvent(const MessagingEvent* e) override;
  int OnInfoEvent(const InfoEvent* e) override;
  int OnOptionsEvent(const OptionsEvent* e) override;
  int OnPublicationEvent(const PublicationEvent* e) override;
  int OnRegistrationEvent(const RegistrationEvent* e) override;
  int OnSubscriptionEvent(const SubscriptionEvent* e) override;

 private:
  void onRegistrationDialog(const DialogEvent* e, short sipCode);

  NgnSipService* service_;
};
