// The board's synchronisation data and a page-data reply into a real
// whiteboard screen: the input up to its first NUL byte is the JSON the
// synchronisation fetch reads, the rest the page data. Every stored page is
// then shown, so each replays what the data stored for it, and the board
// must stay within its bounds throughout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/whiteboard/fuzz/WhiteboardScreenWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wbfuzz::World* w = wbfuzz::world();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view json = input.substr(0, nul);
  std::string pageData(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
  w->reset();
  w->screen->handleChatMessageReceivedDocInfo(NgnWebServiceUtils::parseReply(json));
  w->check();
  w->screen->applySynPageData(pageData);
  w->check();
  // Each page of the board replays its stored frames once; none stay. (A
  // stored command that switches servers or synchronises reaches the
  // network through the session: such data is not replayed here.)
  for (const auto& frame : w->screen->synPageData())
    if (frame.find("sgroup_switch") != std::string::npos || frame.find("sync_data") != std::string::npos) return 0;
  for (int page = 1; page <= wb::kMaxPages; ++page) w->screen->doSynPageAtDoc("base", page);
  w->check();
  if (!w->screen->synPageData().empty()) std::abort();
  return 0;
}
