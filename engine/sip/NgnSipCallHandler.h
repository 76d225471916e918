// Where the SIP layer hands call (INVITE) matters. The call layer installs
// one with NgnSipService::setCallHandler; until then there are no calls:
// dialog events of unknown sessions go to the other session kinds and
// recycling a stack hangs nothing up.
//
// Threads: onCallDialogEvent runs on the stack's thread; the others on the
// thread that registers.
#pragma once

class DialogEvent;

class NgnSipCallHandler {
 public:
  virtual ~NgnSipCallHandler() = default;
  // The dialog event of a call session; false when the session is not a call.
  virtual bool onCallDialogEvent(const DialogEvent* event) = 0;
  // Whether any call session exists, and hang them all up.
  virtual bool hasSessions() = 0;
  virtual void hangupAll() = 0;
};
