// Installs every addition of the program into the binding stacks: the
// X-Web header type, BBQComp (transport hook and the "SIGBBQ"
// compartment), the INVITE dialog policy, and the media switches and
// initialisation. The engine calls it when it creates its stack; tests that
// run binding stacks call it the same way (tests/stack/support).
//
// Threads: any thread, before the first stack is created; later calls do
// nothing.
#pragma once

void tsip_extensions_install_into_stacks();
