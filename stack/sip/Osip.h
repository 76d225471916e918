// One-time set-up of libosip2 for the whole process: its parser tables,
// and its own trace output switched off (the stack reports errors itself,
// through StackLog). Any thread; cheap after the first call.
#pragma once

#include <atomic>

namespace stack {

// The set-up itself; call initOsip() instead.
bool setUpOsip();

namespace osip_setup {
// True once the set-up has run.
inline std::atomic<bool> done{false};
// The first calls' way in: runs the set-up once, thread-safely, then sets `done`.
void runOnce();
}  // namespace osip_setup

// Inline, as every received message comes through here: after the first
// call it is one load and test where the caller's code is, and the first
// call's path lies out of line rather than amid the caller's hot code.
inline void initOsip() {
  if (!osip_setup::done.load(std::memory_order_acquire)) [[unlikely]] {
    osip_setup::runOnce();
  }
}

}  // namespace stack
