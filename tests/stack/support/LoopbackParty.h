// One SIP user on its own stack, listening on 127.0.0.1, with an event
// recorder: the two ends of dialog tests that need no registrar.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "stack/sip/SipAgent.h"
#include "tests/stack/binding/EventRecorder.h"

namespace stacktest {

struct LoopbackParty {
  // Declared before the stack, which is given its address: members go in reverse order, so the
  // recorder is still there while the stack shuts down.
  EventRecorder recorder;
  std::unique_ptr<SipStack> stack;
  uint16_t port = 0;

  explicit LoopbackParty(const char* user) {
    std::string impu = std::string("sip:") + user + "@127.0.0.1";
    stack = std::make_unique<SipStack>(&recorder, "sip:127.0.0.1", user, impu.c_str());
    stack->setLocalIP("127.0.0.1");
  }
  bool start() {
    if (!stack->start()) return false;
    // The port is read inside exec, and the check below needs the lambda to have run by then; port
    // 0 counts as a failed start.
    stack->core()->exec([&] { port = stack->core()->agent()->transport().localPort(); });
    return port != 0;
  }
  std::string uri(const char* user) const { return std::string("sip:") + user + "@127.0.0.1:" + std::to_string(port); }
  std::optional<RecordedEvent> invite(int type, int code = -1) {
    // A negative code matches any: invite(type) ignores the event's code, while invite(type, 486)
    // waits for that one only.
    return recorder.waitFor(
        [=](const RecordedEvent& e) { return e.kind == "invite" && e.type == type && (code < 0 || e.code == code); });
  }
  std::optional<RecordedEvent> dialog(int code) {
    return recorder.waitFor([=](const RecordedEvent& e) { return e.kind == "dialog" && e.code == code; });
  }
  ~LoopbackParty() {
    recorder.clearTaken();
    stack.reset();
  }
};

}  // namespace stacktest
