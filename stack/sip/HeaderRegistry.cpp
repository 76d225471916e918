#include "stack/sip/HeaderRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "stack/sip/Text.h"

namespace stack {
namespace {

struct Entry {
  std::string canonical;
  HeaderParser parser;
};

std::shared_mutex gMutex;

// A sketch of the registered names (their lengths and first letters), read
// without the lock: most headers of a message are not registered types, and
// this turns them away before a lookup that locks and copies their name.
std::atomic<uint64_t> gLengths{0};
std::atomic<uint32_t> gFirsts{0};

uint64_t lengthBit(std::string_view name) { return uint64_t{1} << std::min<size_t>(name.size(), 63); }

uint32_t firstBit(std::string_view name) {
  char c = name.empty() ? '\0' : name[0];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return uint32_t{1} << (c >= 'a' && c <= 'z' ? c - 'a' : 26);
}

bool mayBeRegistered(std::string_view name) {
  return (gLengths.load(std::memory_order_acquire) & lengthBit(name)) != 0 &&
         (gFirsts.load(std::memory_order_acquire) & firstBit(name)) != 0;
}
std::map<std::string, Entry>& entries() {
  static std::map<std::string, Entry> table;
  return table;
}

}  // namespace

HeaderRegistry& HeaderRegistry::instance() {
  static HeaderRegistry registry;
  return registry;
}

void HeaderRegistry::add(const std::string& name, HeaderParser parser) {
  std::unique_lock lock(gMutex);
  entries()[asciiLower(name)] = Entry{name, std::move(parser)};
  gLengths.fetch_or(lengthBit(name), std::memory_order_release);
  gFirsts.fetch_or(firstBit(name), std::memory_order_release);
}

bool HeaderRegistry::find(std::string_view name, std::string* canonical) const {
  if (!mayBeRegistered(name)) return false;
  std::shared_lock lock(gMutex);
  auto it = entries().find(asciiLower(name));
  if (it == entries().end()) return false;
  if (canonical) *canonical = it->second.canonical;
  return true;
}

std::unique_ptr<ExtensionHeader> HeaderRegistry::parse(std::string_view name, std::string_view line) const {
  HeaderParser parser;
  {
    std::shared_lock lock(gMutex);
    auto it = entries().find(asciiLower(name));
    if (it == entries().end()) return nullptr;
    parser = it->second.parser;
  }
  return parser ? parser(line) : nullptr;
}

}  // namespace stack
