// The "X-Web" header: the registrar's answer to REGISTER names the base
// address of the operator's web service in it. A header type of its own so
// the message parser recognises it and the binding layer finds it by name.
//
// Grammar of a header line: the name "X-Web" (letters in any case), spaces
// or tabs, ":", spaces or tabs (skipped), the value (every byte up to the
// first CR, trailing white space included), CR LF, and nothing after.
// An empty value gives a header without value.
//
// Plain functions and values; any thread.
// Ownership: a parsed header is owned (unique_ptr) by whoever asked the header
// registry to parse it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "stack/sip/HeaderRegistry.h"

// Position of the type in the stack's header-type table, right after
// "P-Visited-Network-ID" (92).
constexpr int tsip_htype_X_Web = 93;

struct tsip_header_X_Web : public stack::ExtensionHeader {
  // A header with a copy of `text` as value; null gives no value.
  explicit tsip_header_X_Web(const char* text);

  const char* name() const override { return "X-Web"; }
  int serializeValue(std::string& out) const override;
  int type() const { return tsip_htype_X_Web; }

  std::optional<std::string> value;  // the text after the colon, if any
};

// Parses one whole header line (name to CRLF included) of `size` bytes.
// Returns null after logging "Failed to parse 'X-Web' header." when the
// line does not follow the grammar.
std::unique_ptr<tsip_header_X_Web> tsip_header_X_Web_parse(const char* data, size_t size);

// Appends the value (nothing when there is none) to `out`; 0, or -1 for a
// null header.
int tsip_header_X_Web_tostring(const tsip_header_X_Web* header, std::string& out);
