#include "iPad/UI/app/shared/NSDataVQBase64.h"

#include <string_view>

#include "engine/services/impl/NgnStringUtils.h"

platform::Data NSDataVQBase64::dataWithBase64EncodedString(const std::string& text) {
  return initWithBase64EncodedString(text);
}

platform::Data NSDataVQBase64::initWithString(const std::optional<std::string>& text) {
  return initWithBase64EncodedString(text);
}

platform::Data NSDataVQBase64::initWithBase64EncodedString(const std::optional<std::string>& text) {
  if (!text) return {};
  for (unsigned char c : *text)
    if (c > 0x7f) return {};
  // The engine's decoder drops a final group that no "=" closes; closing an
  // unended text here decodes that group as if padded.
  bool ended = text->find('=') != std::string::npos;
  return NgnStringUtils::base64Decoding(ended ? *text : *text + "=").value_or(platform::Data{});
}

std::string NSDataVQBase64::base64EncodingWithLineLength(const platform::Data& bytes, unsigned lineLength) {
  return NgnStringUtils::base64EncodingWithLineLength(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), lineLength);
}
