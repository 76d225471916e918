// Colours as red, green, blue and alpha in 0..1. Value type; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform::ui {

// Default construction gives alpha 0, so such a colour answers isClear() and can stand for no
// colour.
struct Color {
  double r = 0, g = 0, b = 0, a = 0;
  // Compares doubles exactly: 0.937 and 239 / 255.0 both print as EF in argbHex() yet are unequal.
  bool operator==(const Color&) const = default;

  // Keeps values outside 0..1 as given; argbHex() clamps them when it formats.
  static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
  // Components 0..255.
  static Color rgb255(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
  static Color white(double w, double a = 1) { return {w, w, w, a}; }
  // 0xRRGGBB.
  static Color hex(uint32_t rgb, double a = 1) {
    // The masks drop bits above the low 24, so an alpha byte in the number is ignored. 0x007AFF
    // gives 0, 122, 255, the same as systemBlue().
    return rgb255(int((rgb >> 16) & 0xff), int((rgb >> 8) & 0xff), int(rgb & 0xff), a);
  }

  static Color clear() { return {0, 0, 0, 0}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color whiteColor() { return {1, 1, 1, 1}; }
  static Color gray() { return {0.5, 0.5, 0.5, 1}; }
  static Color lightGray() { return {2 / 3.0, 2 / 3.0, 2 / 3.0, 1}; }
  static Color darkGray() { return {1 / 3.0, 1 / 3.0, 1 / 3.0, 1}; }
  static Color red() { return {1, 0, 0, 1}; }
  static Color green() { return {0, 1, 0, 1}; }
  static Color blue() { return {0, 0, 1, 1}; }
  static Color yellow() { return {1, 1, 0, 1}; }
  static Color orange() { return {1, 0.5, 0, 1}; }
  // The platform's default tint (buttons, switches, selection).
  static Color systemBlue() { return {0, 122 / 255.0, 1, 1}; }
  static Color groupTableBackground() { return {0.937, 0.937, 0.957, 1}; }

  Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
  // Looks at alpha alone: white with alpha 0 is clear too.
  bool isClear() const { return a <= 0; }
  // "#AARRGGBB" with upper-case hex digits.
  std::string argbHex() const;
};

}  // namespace platform::ui
