/*
 * Formats a colour as eight hex digits, alpha first, clamping and rounding each component to a
 * byte.
 */
#include "platform/ui/Color.h"

#include <algorithm>
#include <cstdio>

namespace platform::ui {

std::string Color::argbHex() const {
  auto c = [](double v) { return unsigned(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", c(a), c(r), c(g), c(b));
  return buf;
}

}  // namespace platform::ui
