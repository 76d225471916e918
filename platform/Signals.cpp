#include "platform/Signals.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

#include "platform/Log.h"

namespace platform {

bool ignoreSigpipe() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) != 0) {
    log::linef("Cannot read the SIGPIPE disposition: %s", std::strerror(errno));
    return false;
  }
  // Read every time rather than once per process: a forked child may have
  // restored the default, and the check costs one system call.
  if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) return true;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    log::linef("Cannot ignore SIGPIPE: %s", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace platform
