// Screen geometry helpers shared by engine and screen code, and two logging
// helpers. The screens supply the platform's rectangles; this class only
// turns them into what the user sees.
//
// Threads: any thread (pure functions and the thread-safe log).
#pragma once

#include <string>

struct NgnSize {
  double width = 0;
  double height = 0;
  bool operator==(const NgnSize&) const = default;
};

struct NgnRect {
  double x = 0;
  double y = 0;
  NgnSize size;
  bool operator==(const NgnRect&) const = default;
};

class NgnScreenUtils {
 public:
  // The rectangle as the user sees it: platform versions from 8 on report it
  // that way already; before 8, in a landscape status-bar orientation (3 or
  // 4), x/y and width/height are swapped. `systemVersion` is read as a
  // number ("7.1" -> 7.1).
  static NgnRect orientedRect(const NgnRect& rect, const std::string& systemVersion,
                              int statusBarOrientation);
  // Logs "<prefix>: [x, y, width, height]" with six decimals each.
  static void LogRect(const NgnRect& rect, const std::string& prefix);
  // Logs "<prefix>: [width, height]".
  static void LogSize(const NgnSize& size, const std::string& prefix);
};
