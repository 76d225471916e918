// Text written into XML documents and stanzas.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::xml {

// Length of the UTF-8 sequence of two to four bytes at `i` when it is valid
// and a character XML may carry (no overlong form, surrogate, U+FFFE, U+FFFF
// or anything beyond U+10FFFF); 0 otherwise. A byte that is not UTF-8 on the
// wire makes the reader refuse the whole document or stream.
size_t utf8SequenceLength(std::string_view s, size_t i);

// Where escaped text goes: an element's text, or an attribute value written
// between double quotes, optionally with the apostrophe spelled out too.
enum class Escape { Text, Attribute, AttributeAndApostrophe };

// Appends `text` to `out` as XML: "&", "<" and ">" become references, and in
// an attribute '"' (and "'" when asked), tab and line feed too, which a
// reader would otherwise turn into spaces; CR is a reference everywhere (a
// reader turns a raw one into a line feed). A byte that is not UTF-8 becomes
// U+FFFD; the control characters XML 1.0 cannot carry are left out.
void appendEscaped(std::string& out, std::string_view text, Escape where);

}  // namespace platform::xml
