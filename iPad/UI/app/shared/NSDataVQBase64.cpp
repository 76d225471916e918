#include "iPad/UI/app/shared/NSDataVQBase64.h"

#include <algorithm>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbolValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of a group of `pending` (2 or 3) symbols held in the top of `bits`.
void flushPartial(platform::Data& out, unsigned bits, int pending) {
  if (pending >= 2) out.push_back(static_cast<uint8_t>(bits >> 16));
  if (pending == 3) out.push_back(static_cast<uint8_t>(bits >> 8));
}

}  // namespace

platform::Data NSDataVQBase64::dataWithBase64EncodedString(const std::string& text) {
  return initWithBase64EncodedString(text);
}

platform::Data NSDataVQBase64::initWithString(const std::optional<std::string>& text) {
  return initWithBase64EncodedString(text);
}

platform::Data NSDataVQBase64::initWithBase64EncodedString(const std::optional<std::string>& text) {
  platform::Data out;
  if (!text) return out;
  for (unsigned char c : *text)
    if (c > 0x7f) return out;
  out.reserve(text->size() / 4 * 3 + 2);
  unsigned bits = 0;
  int pending = 0;
  for (unsigned char c : *text) {
    if (c == '=') break;
    int v = symbolValue(c);
    if (v < 0) continue;
    bits |= unsigned(v) << (18 - 6 * pending);
    if (++pending == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      pending = 0;
    }
  }
  flushPartial(out, bits, pending);
  return out;
}

std::string NSDataVQBase64::base64EncodingWithLineLength(const platform::Data& bytes, unsigned lineLength) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4 + (lineLength ? bytes.size() / lineLength + 1 : 0));
  unsigned onLine = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned group = unsigned(bytes[i]) << 16;
    if (n > 1) group |= unsigned(bytes[i + 1]) << 8;
    if (n > 2) group |= unsigned(bytes[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[group & 63] : '=');
    onLine += 4;
    if (lineLength && onLine >= lineLength) {
      out.push_back('\n');
      onLine = 0;
    }
  }
  return out;
}
