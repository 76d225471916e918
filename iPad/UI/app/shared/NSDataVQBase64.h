// Base64 (RFC 4648 alphabet, "=" padding) for byte buffers: decoding that
// skips line breaks, blanks and other foreign characters, and encoding with
// optional line breaks.
//
// Threads: any thread; no state.
#pragma once

#include <optional>
#include <string>

#include "platform/Value.h"

class NSDataVQBase64 {
 public:
  // The decoded bytes of a Base64 text. Symbols are read four at a time;
  // the first "=" ends the text. A final group left without padding is
  // decoded as if padded (two symbols give one byte, three give two); a
  // lone final symbol carries no whole byte and gives nothing. A text with
  // a byte outside ASCII decodes to nothing.
  static platform::Data dataWithBase64EncodedString(const std::string& text);
  // The same; none as text gives an empty buffer.
  static platform::Data initWithBase64EncodedString(const std::optional<std::string>& text);
  static platform::Data initWithString(const std::optional<std::string>& text);

  // The Base64 text of the bytes. With a line length other than 0 a "\n"
  // follows every group of four symbols after which at least that many
  // symbols stand on the line, so lines hold the length rounded up to a
  // multiple of 4.
  static std::string base64EncodingWithLineLength(const platform::Data& bytes, unsigned lineLength);
  static std::string base64Encoding(const platform::Data& bytes) { return base64EncodingWithLineLength(bytes, 0); }
};
