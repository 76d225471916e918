// alice, our stack, at a test's kamailio: started and her REGISTER sent.
// Each test waits for the registration as it watches its events.
#pragma once

#include <memory>

#include "stack/binding/SipSession.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"

namespace stacktest {

inline bool startAliceAtProxy(EventRecorder& recorder, unsigned short port, const char* transport,
                              std::unique_ptr<SipStack>& alice, std::unique_ptr<RegistrationSession>& registration) {
  alice = std::make_unique<SipStack>(&recorder, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  alice->setPassword("secret");
  alice->setProxyCSCF("127.0.0.1", port, transport, "ipv4");
  alice->setLocalIP("127.0.0.1");
  if (!alice->start()) return false;
  registration = std::make_unique<RegistrationSession>(alice.get());
  return registration->register_();
}

}  // namespace stacktest
