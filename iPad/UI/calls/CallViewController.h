// Where every call is placed and every incoming call is shown. For now it
// keeps the incoming calls handed to it, newest last, for the call screens
// to come.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <vector>

class NgnAVSession;

class CallViewController {
 public:
  // Shows the incoming call `session`.
  static void receiveIncomingCall(std::shared_ptr<NgnAVSession> session);
  // The calls shown so far (tests).
  static const std::vector<std::shared_ptr<NgnAVSession>>& receivedIncomingCalls();
  static void clearReceivedIncomingCalls();
};
