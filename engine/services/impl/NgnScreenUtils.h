// Screen geometry helpers shared by engine and screen code, and two logging
// helpers: the main screen's rectangles (read from the screen layer) as the
// user sees them in the current interface orientation.
//
// Threads: the four screen readers on the main thread (they read the
// screen layer); orientedRect and the log helpers on any thread.
// Ownership: NgnScreenUtils is not instantiated; NgnSize and NgnRect are value
// types.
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
  static NgnRect orientedRect(const NgnRect& rect, const std::string& systemVersion, int statusBarOrientation);
  // The main screen's bounds, application frame and status-bar frame, each
  // through orientedRect with the platform version and the status-bar
  // orientation.
  static NgnRect screenBounds();
  static NgnRect applicationFrame();
  static NgnRect statusBarFrame();
  // Pixel bounds from platform version 8 on; the ordinary bounds before.
  static NgnRect nativeScreenBounds();
  // Logs "<prefix>: [x, y, width, height]" with six decimals each.
  static void LogRect(const NgnRect& rect, const std::string& prefix);
  // Logs "<prefix>: [width, height]".
  static void LogSize(const NgnSize& size, const std::string& prefix);
};
