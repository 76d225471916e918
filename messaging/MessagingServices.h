// Hands the messaging services (the friend and the presence service) to the
// engine: every engine built after this call makes them on first use unless
// its Options already name a maker. The process entry point calls it before
// the first engine; test fixtures that want the real services do the same.
//
// Threads: any thread, before the engines it should reach are built;
// calling it again changes nothing.
#pragma once

namespace messaging {

void installEngineServices();

}  // namespace messaging
