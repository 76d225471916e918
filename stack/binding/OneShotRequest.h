// Internal to the binding layer: the sessions of MESSAGE, OPTIONS and INFO
// outside any dialog (pager mode). Each request we send is a transaction of
// its own, reported as connecting, the answer, and terminated; an incoming
// one waits for the application to accept or reject it (SessionState::answer).
//
// Threads: signalling thread only (the binding session and the core call it
// through StackCore::exec). Ownership: a SessionState like any other: made
// by its binding session or by the core for an incoming request, shared with
// the core's table.
#pragma once

#include <string>

#include "stack/binding/SessionState.h"

namespace binding {

class OneShotRequest : public SessionState {
 public:
  // `kind`: Kind::kMessaging, Kind::kOptions or Kind::kInfo.
  explicit OneShotRequest(Kind kind) : SessionState(kind) {}

  // Sends `method` to the To URI (the realm without one) with `body`, typed
  // by the "Content-Type" of `extra` (a MESSAGE defaults to "text/plain").
  void send(const std::string& method, const std::string& body, const Pairs& extra);

 private:
  void onAnswer(int status, const stack::Message* response);
};

}  // namespace binding
