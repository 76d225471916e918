// One-time set-up of libosip2 for the whole process: its parser tables,
// and its own trace output switched off (the stack reports errors itself,
// through StackLog). Any thread; cheap after the first call.
#pragma once

namespace stack {

void initOsip();

}  // namespace stack
