#include "whiteboard/WhiteboardLimits.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>

#include "platform/Log.h"

namespace wb {

std::optional<int64_t> integerIn(std::string_view field, int64_t lo, int64_t hi) {
  size_t at = 0;
  while (at < field.size() && (field[at] == ' ' || field[at] == '\t')) ++at;
  bool negative = false;
  if (at < field.size() && (field[at] == '+' || field[at] == '-')) negative = field[at++] == '-';
  int64_t value = 0;
  auto [end, error] = std::from_chars(field.data() + at, field.data() + field.size(), value);
  if (error != std::errc() || end == field.data() + at) return std::nullopt;  // no digits, or past 64 bits
  if (negative) value = -value;
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

std::optional<int> portOf(std::string_view field) {
  std::string text(field);
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(value)) return std::nullopt;
  value = std::trunc(value);
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<int> pageCountOf(std::string_view field, const std::string& documentId) {
  // Counts past what an int holds are as absurd as those past the bound.
  auto count = integerIn(field, 0, INT64_MAX);
  if (!count) {
    platform::log::linef("whiteboard: document %s with page count \"%.*s\"; refused", documentId.c_str(),
                         static_cast<int>(std::min<size_t>(field.size(), 40)), field.data());
    return std::nullopt;
  }
  if (*count > kMaxPages) {
    platform::log::linef("whiteboard: document %s announces %lld pages, %d kept", documentId.c_str(),
                         static_cast<long long>(*count), kMaxPages);
    return kMaxPages;
  }
  return static_cast<int>(*count);
}

bool pictureFrameFits(int64_t x, int64_t y, int64_t width, int64_t height) {
  auto within = [](int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
  return within(width, 1, kMaxPictureSide) && within(height, 1, kMaxPictureSide) &&
         within(x, -kMaxPictureSide, kMaxPictureSide) && within(y, -kMaxPictureSide, kMaxPictureSide);
}

}  // namespace wb
