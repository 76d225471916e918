// Text helpers private to the web-service client until the shared string
// helpers are in place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ngnweb {

// Lower-case hexadecimal MD5 of the bytes.
std::string md5Hex(std::string_view bytes);
// Percent-encoding keeping only letters, digits and "-_.~".
std::string urlEncode(std::string_view s);
std::string base64Encode(std::string_view bytes);
// Skips characters outside the alphabet; "=" ends the input.
std::string base64Decode(std::string_view text);
// Characters at positions 0, 2, 4, ...
std::string oddString(std::string_view s);
// n characters from [a-zA-Z0-9].
std::string randomAlnum(int n);
bool isValidUtf8(std::string_view s);

}  // namespace ngnweb
