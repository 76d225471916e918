// What the stack reports, one handler per event kind. Every handler runs
// on the stack's signalling thread and must not block it; the defaults do
// nothing and return 0.
#pragma once

#include "stack/binding/SipEvent.h"

class SipCallback {
 public:
  virtual ~SipCallback() = default;
  virtual int OnDialogEvent(const DialogEvent* e) { return (void)e, 0; }
  virtual int OnStackEvent(const StackEvent* e) { return (void)e, 0; }
  virtual int OnInviteEvent(const InviteEvent* e) { return (void)e, 0; }
  virtual int OnMessagingEvent(const MessagingEvent* e) { return (void)e, 0; }
  virtual int OnInfoEvent(const InfoEvent* e) { return (void)e, 0; }
  virtual int OnOptionsEvent(const OptionsEvent* e) { return (void)e, 0; }
  virtual int OnPublicationEvent(const PublicationEvent* e) { return (void)e, 0; }
  virtual int OnRegistrationEvent(const RegistrationEvent* e) { return (void)e, 0; }
  virtual int OnSubscriptionEvent(const SubscriptionEvent* e) { return (void)e, 0; }
};

// Receives the stack's log lines (see stack/sip/StackLog.h for formats).
class DebugCallback {
 public:
  virtual ~DebugCallback() = default;
  virtual int OnDebugInfo(const char* message) { return (void)message, 0; }
  virtual int OnDebugWarn(const char* message) { return (void)message, 0; }
  virtual int OnDebugError(const char* message) { return (void)message, 0; }
  virtual int OnDebugFatal(const char* message) { return (void)message, 0; }
};
