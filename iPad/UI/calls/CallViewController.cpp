#include "iPad/UI/calls/CallViewController.h"

#include "engine/sip/NgnAVSession.h"
#include "platform/Log.h"

namespace {
std::vector<std::shared_ptr<NgnAVSession>>& received() {
  static std::vector<std::shared_ptr<NgnAVSession>> calls;
  return calls;
}
}  // namespace

void CallViewController::receiveIncomingCall(std::shared_ptr<NgnAVSession> session) {
  if (!session) return;
  platform::log::linef("CallViewController: incoming call %ld", static_cast<long>(session->getId()));
  received().push_back(std::move(session));
}

const std::vector<std::shared_ptr<NgnAVSession>>& CallViewController::receivedIncomingCalls() { return received(); }

void CallViewController::clearReceivedIncomingCalls() { received().clear(); }
