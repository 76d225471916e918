// Received texts through the dispatcher into a real whiteboard screen (the
// dispatch fuzzer stops at a recording screen): new documents and pages,
// navigation, removed pages, marks, moves, pictures and shared files
// announced by a member, with every count and fetch held to its bound.
// Server switches and synchronisations reach the network through the
// session and are left out; the synchronisation data has its own target.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/whiteboard/fuzz/WhiteboardScreenWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wbfuzz::World* w = wbfuzz::world();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("sgroup_switch") != std::string::npos || text.find("sync_data") != std::string::npos) return 0;
  w->reset();
  w->screen->session().dispatcher().doFrameProcess(text);
  w->check();
  return 0;
}
