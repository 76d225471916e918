// Linked into test programs that build engines: before main, every engine
// they build is set to get the messaging services, as in the program.
#include "messaging/MessagingServices.h"

namespace {

const bool kInstalled = [] {
  messaging::installEngineServices();
  return true;
}();

}  // namespace
