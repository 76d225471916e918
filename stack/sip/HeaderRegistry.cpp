/*
 * Maps header names to their parsers in one process-wide table, keyed by lower-case name and
 * guarded by a reader-writer lock. Two atomic bit sets summarise the first characters and lengths
 * added so far; add() sets bits and clears none, and find() takes a missing bit as proof of
 * absence, while a set one still needs the lookup.
 */
#include "stack/sip/HeaderRegistry.h"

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
  // Adding a name again, in whatever letter case, replaces both spelling and parser.
  entries()[asciiLower(name)] = Entry{name, std::move(parser)};
  lengths_.fetch_or(lengthBit(name.size()), std::memory_order_release);
  firsts_.fetch_or(firstBit(name.empty() ? '\0' : name[0]), std::memory_order_release);
}

bool HeaderRegistry::find(std::string_view name, std::string* canonical) const {
  // Most headers of a message are not registered types: the sketch turns
  // them away before a lookup that locks and copies their name.
  if ((firsts_.load(std::memory_order_acquire) & firstBit(name.empty() ? '\0' : name[0])) == 0 ||
      (lengths_.load(std::memory_order_acquire) & lengthBit(name.size())) == 0) {
    return false;
  }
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
    // Copied so the parser runs after the lock is released and may itself use the registry.
    parser = it->second.parser;
  }
  return parser ? parser(line) : nullptr;
}

}  // namespace stack
