// One-time set-up of libosip2 for the whole process: its parser tables,
// and its own trace output switched off (the stack reports errors itself,
// through StackLog). Any thread; cheap after the first call.
#pragma once

namespace stack {

// The set-up itself; call initOsip() instead.
bool setUpOsip();

// Every received message comes through here: after the first call it is one
// test of this static's guard.
inline void initOsip() {
  static const bool ready = setUpOsip();
  (void)ready;
}

}  // namespace stack
