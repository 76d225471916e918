// Text written into URLs.
#pragma once

#include <string>
#include <string_view>

namespace platform::url {

// `text` as one query value or path segment: every byte outside the
// unreserved set (letters, digits, "-", "_", ".", "~") as %XX.
std::string percentEncoded(std::string_view text);

}  // namespace platform::url
