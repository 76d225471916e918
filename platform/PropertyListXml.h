// Checks of a property list's XML form before libplist (which reads it
// leniently: an <integer> holding "abc" reads as 0, a key without a value is
// dropped) takes it. The full check has libxml2 read the document; the quick
// one reads the plain form this application writes without loading libxml2
// (with ICU and the compression libraries behind it), which would cost a start
// that reads its settings more than everything else before the REGISTER.
//
// Threads: any thread; no shared state. Internal to PropertyList.cpp.
#pragma once

#include <string>
#include <string_view>

namespace platform::plist::detail {

// The full check: well-formed XML, a <plist> root holding one value, and every
// element a value of its kind. False with `error` set otherwise.
bool checkXmlStrictly(const std::string& bytes, std::string* error);

// True only when `bytes` is in the plain form (UTF-8 without a byte-order
// mark; at most an XML declaration, a doctype without an internal subset and
// comments around the root; elements without namespaces; text with the five
// named entities and character references) and passes every check the full
// check makes. False means "not known to be valid", never "invalid": the full
// check then decides, and words the error.
bool plainXmlIsValid(std::string_view bytes);

// The text checks of both: what an element of each kind may hold (surrounding
// white space allowed), and whether text is UTF-8 of characters XML allows
// (the problem, or null).
bool validInteger(std::string_view text);
bool validReal(std::string_view text);
bool validDate(std::string_view text);
bool validBase64(std::string_view text);
const char* xmlTextProblem(std::string_view s);

}  // namespace platform::plist::detail
