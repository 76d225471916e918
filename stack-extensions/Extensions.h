// Installs the program's header types in the stack's header registry.
// Call once before the first message is parsed (the binding layer does so
// when it creates a stack); later calls do nothing.
#pragma once

void tsip_extensions_install();
