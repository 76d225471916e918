// Bodies that come from the network (chat stanzas, presence and web-service
// replies) go to the log as a bounded excerpt: the first bytes and the full
// length, never the whole text.
//
// Threads: any thread; a pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::log {

constexpr size_t kExcerptBytes = 256;

// `text` whole when it fits in `limit` bytes; else its first `limit` bytes
// (cut before a split UTF-8 sequence), "..." and "(<size> bytes)".
inline std::string excerpt(std::string_view text, size_t limit = kExcerptBytes) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = limit;
  // Back off over continuation bytes so the log stays valid UTF-8.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace platform::log
