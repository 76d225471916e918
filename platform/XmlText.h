// Text written into XML documents and stanzas.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::xml {

// Length of the UTF-8 sequence of two to four bytes at `i` when it is valid
// and a character XML may carry (no overlong form, surrogate, U+FFFE, U+FFFF
// or anything beyond U+10FFFF); 0 otherwise. A byte that is not UTF-8 on the
// wire makes the reader refuse the whole document or stream.
size_t utf8SequenceLength(std::string_view s, size_t i);

}  // namespace platform::xml
