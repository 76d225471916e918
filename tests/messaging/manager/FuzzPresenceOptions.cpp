// Fuzz target: the body of an incoming SIP OPTIONS marked "X-Status: 1" takes
// the presence service's whole path — parse, the table update, the events on
// the main loop, the log line — and the same bytes as a PIDF document
// (NOTIFY bodies). The first byte picks an incoming request or an answer to
// our own query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/services/impl/NgnEngine.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    platform::log::setSink([](std::string_view) {});
    platform::RunLoop::main().bindToCurrentThread();
    // Entity names go through the engine; it must end before the statics it uses.
    NgnEngine::getInstance();
    std::atexit([] { NgnEngine::destroyInstance(); });
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  bool input = (data[0] & 1) != 0;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

  NgnPresenceService service;
  service.onOptionEvent(std::string("1"), body, input);
  for (const char* who : {"0922", "sip:0922@realm", "a"}) {
    if (auto p = service.getPresence(who)) (void)p->getXML();
  }
  auto pidf = NgnFriendPresence::initWithXMLData(body);
  (void)pidf->getXML();
  platform::RunLoop::main().runUntilIdle();  // deliver the events posted meanwhile
  return 0;
}
