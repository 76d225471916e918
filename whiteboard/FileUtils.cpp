/*
 * Converts whiteboard colours between their component form, hex text, the signed decimal field of
 * a command and the platform's paint colour, and resolves, tests and deletes files. Outgoing
 * colours pass through the hex text before becoming a number; incoming ones are parsed as a number
 * and unpacked byte by byte. Input that cannot be converted falls back to a fixed colour instead
 * of failing.
 */
#include "whiteboard/FileUtils.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include "platform/Log.h"
#include "platform/Paths.h"

platform::ui::Color WBColor::toColor() const {
  switch (space) {
    case Space::kGrey:
      if (components.size() >= 2) return platform::ui::Color::white(components[0], components[1]);
      break;
    case Space::kRGB:
      if (components.size() >= 4) return platform::ui::Color::rgb(components[0], components[1], components[2], components[3]);
      break;
    case Space::kPattern:
      break;
  }
  return platform::ui::Color::whiteColor();
}

namespace {

// Truncated toward zero, as the encoding has always done (0.999 gives FE).
int byteOf(double component) {
  int v = static_cast<int>(component * 255.0);
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace

std::string FileUtils::hexStringFromUIColor(const WBColor& color) {
  WBColor c = color;
  // Grey is spread over three equal channels: grey 0.5 gives "#FF7F7F7F".
  if (c.space == WBColor::Space::kGrey && c.components.size() >= 2)
    c = WBColor::rgb(c.components[0], c.components[0], c.components[0], c.components[1]);
  if (c.space != WBColor::Space::kRGB || c.components.size() < 3) return "#FFFFFF";
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", 255, byteOf(c.components[0]), byteOf(c.components[1]),
                byteOf(c.components[2]));
  return text;
}

std::string FileUtils::wireFromColor(const WBColor& color) {
  std::string hex = hexStringFromUIColor(color);
  uint32_t value = 0;
  // Parsing starts after the '#'. Opaque white becomes -1, while the six-digit fallback becomes
  // 16777215; both read back as white because the top byte is ignored.
  std::from_chars(hex.data() + 1, hex.data() + hex.size(), value, 16);
  return std::to_string(static_cast<int32_t>(value));
}

WBColor FileUtils::getColorFromHex(int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  return WBColor::rgb(((bits >> 16) & 0xff) / 255.0, ((bits >> 8) & 0xff) / 255.0, (bits & 0xff) / 255.0, 1.0);
}

WBColor FileUtils::colorFromWire(const std::string& field) {
  // Parsed in 64 bits, so the unsigned form 4294901760 gives the same red as -65536. Digits
  // followed by other text still count.
  long long value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  (void)end;
  if (ec != std::errc()) value = 0;
  return getColorFromHex(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

float FileUtils::floatFromColor(const WBColor& color) {
  platform::ui::Color c = color.toColor();
  return static_cast<float>(c.r * 65536 + c.g * 256 + c.b);
}

std::filesystem::path FileUtils::getDocumentDirectory() { return platform::paths::documents(); }

std::filesystem::path FileUtils::generateFilePathFromFileOrDirectory(const std::string& relativePath) {
  // The argument must be relative: joining an absolute path would replace the documents folder.
  return getDocumentDirectory() / relativePath;
}

bool FileUtils::isFileExist(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool FileUtils::deleteFileWithPath(const std::filesystem::path& path) {
  if (!isFileExist(path)) return true;
  platform::log::linef("deleteFileWithPath %s", path.string().c_str());
  std::error_code ec;
  bool removed = std::filesystem::remove(path, ec);
  platform::log::linef("deleteFileWithPath %i", removed ? 1 : 0);
  return removed;
}
