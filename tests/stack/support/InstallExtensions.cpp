// Compiled into test programs that run binding stacks: before main, the
// program's extensions are installed as the engine installs them.
#include "stack-extensions/Install.h"

namespace {

const bool kExtensionsInstalled = [] {
  tsip_extensions_install_into_stacks();
  return true;
}();

}  // namespace
