// Header types added to the stack by extensions. The message parser keeps
// headers it does not know as generic name/value pairs; a header type
// registered here is handed its whole line ("Name: value\r\n") when a
// message is parsed, and the value it serialises replaces the generic one.
// A line its parser refuses is left out of the message.
//
// Thread safety: register types at start-up, before messages are parsed;
// lookups may then run on any thread.
#pragma once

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
  // True when `name` is a registered type; fills the canonical spelling.
  bool find(std::string_view name, std::string* canonical = nullptr) const;
  // Parses `line` with the type registered for `name`; null when the name
  // is unknown or the parser refuses the line.
  std::unique_ptr<ExtensionHeader> parse(std::string_view name, std::string_view line) const;

 private:
  HeaderRegistry() = default;
};

}  // namespace stack
