// Header types added to the stack by extensions. The message parser keeps
// headers it does not know as generic name/value pairs; a header type
// registered here is handed its whole line ("Name: value\r\n") when a
// message is parsed, and the value it serialises replaces the generic one.
// A line its parser refuses is left out of the message.
//
// Thread safety: register types at start-up, before messages are parsed;
// lookups may then run on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace stack {

// One parsed header of an extension type.
class ExtensionHeader {
 public:
  virtual ~ExtensionHeader() = default;
  // The header's name as the type table spells it (e.g. "X-Web").
  virtual const char* name() const = 0;
  // Appends the value (the text after "Name: ") to `out`; 0 on success.
  virtual int serializeValue(std::string& out) const = 0;
};

// Parses one whole header line, CRLF included; null when it is refused.
using HeaderParser = std::function<std::unique_ptr<ExtensionHeader>(std::string_view line)>;

class HeaderRegistry {
 public:
  static HeaderRegistry& instance();

  // Registers (or replaces) the parser for `name`; names ignore case.
  void add(const std::string& name, HeaderParser parser);
  // False while no type is registered.
  static bool anyRegistered() { return firsts_.load(std::memory_order_relaxed) != 0; }
  // False when no registered type can be called `name` (a NUL-terminated
  // name): a look at a sketch of the registered names (their lengths and
  // first letters), without a lock. Most headers of a message are turned
  // away here.
  static bool mayHold(const char* name) {
    const uint32_t firsts = firsts_.load(std::memory_order_acquire);
    if (firsts == 0 || (firsts & firstBit(name[0])) == 0) return false;
    size_t length = 0;
    while (name[length] != '\0' && length < 63) ++length;
    return (lengths_.load(std::memory_order_acquire) & lengthBit(length)) != 0;
  }
  // True when `name` is a registered type; fills the canonical spelling.
  bool find(std::string_view name, std::string* canonical = nullptr) const;
  // Parses `line` with the type registered for `name`; null when the name
  // is unknown or the parser refuses the line.
  std::unique_ptr<ExtensionHeader> parse(std::string_view name, std::string_view line) const;

 private:
  HeaderRegistry() = default;

  static uint64_t lengthBit(size_t length) { return uint64_t{1} << (length < 63 ? length : 63); }
  static uint32_t firstBit(char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return uint32_t{1} << (c >= 'a' && c <= 'z' ? c - 'a' : 26);
  }

  // The sketch of the registered names: bits of their lengths and first letters.
  static inline std::atomic<uint64_t> lengths_{0};
  static inline std::atomic<uint32_t> firsts_{0};
};

}  // namespace stack
