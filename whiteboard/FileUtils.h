// The colour encodings of whiteboard commands and a few file helpers under
// the application's documents folder.
//
// A colour travels as its "#AARRGGBB" text read as a 32-bit number and
// printed signed: the alpha byte is always FF on the way out and ignored on
// the way in, so every received colour is opaque.
//
// Threads: any thread (no state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/Color.h"

// A colour with its colour space: grey (white, alpha), RGB (red, green,
// blue, alpha) or another space (a pattern) without usable components.
struct WBColor {
  enum class Space { kGrey, kRGB, kPattern };
  Space space = Space::kRGB;
  std::vector<double> components;  // 0.0 to 1.0

  static WBColor rgb(double r, double g, double b, double a = 1) { return {Space::kRGB, {r, g, b, a}}; }
  static WBColor grey(double white, double a = 1) { return {Space::kGrey, {white, a}}; }
  static WBColor pattern() { return {Space::kPattern, {}}; }
  static WBColor from(const platform::ui::Color& c) { return rgb(c.r, c.g, c.b, c.a); }
  // The RGBA colour to paint with (a pattern paints white).
  platform::ui::Color toColor() const;
  bool operator==(const WBColor&) const = default;
};

class FileUtils {
 public:
  // "#AARRGGBB" with AA always FF; "#FFFFFF" for a colour of another space.
  static std::string hexStringFromUIColor(const WBColor& color);
  // The colour's command field: its hex text read as an unsigned 32-bit
  // number and printed signed ("%d"): opaque red is "-65536".
  static std::string wireFromColor(const WBColor& color);
  // The opaque colour packed in bits 0..23 (bits 24..31 are ignored).
  static WBColor getColorFromHex(int32_t value);
  // A command field read back into a colour; opaque black for a field that
  // is no number.
  static WBColor colorFromWire(const std::string& field);
  // red * 65536 + green * 256 + blue, components in 0..1.
  static float floatFromColor(const WBColor& color);

  static std::filesystem::path getDocumentDirectory();
  static std::filesystem::path generateFilePathFromFileOrDirectory(const std::string& relativePath);
  static bool isFileExist(const std::filesystem::path& path);
  // True when nothing is there afterwards (also when nothing was there).
  static bool deleteFileWithPath(const std::filesystem::path& path);
};
