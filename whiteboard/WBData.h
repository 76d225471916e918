// The whiteboard's current drawing settings (line colour, line width, tool)
// and the signed-out mark that makes the whiteboard screen start afresh the
// next time it is shown.
//
// Threads: main thread; the signed-out mark is atomic because the
// application delegate may set it from the registration's event path.
// Ownership: one instance at a time; resetInstance drops it and the next
// getInstance makes a new one (holders of the old one keep a detached copy).
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "whiteboard/FileUtils.h"

class WBData {
 public:
  static std::shared_ptr<WBData> getInstance();
  static void resetInstance();

  // None until a colour is chosen (the canvas then draws in red).
  std::optional<WBColor> lineColor() const { return lineColor_; }
  void setLineColor(std::optional<WBColor> color) { lineColor_ = std::move(color); }
  // 0 until a width is chosen (the canvas then draws at 3.0).
  float lineWith() const { return lineWith_; }
  void setLineWith(float width) { lineWith_ = width; }
  int paintMode() const { return paintMode_; }
  void setPaintMode(int mode) { paintMode_ = mode; }
  // True makes the board reset its drawing the next time it appears.
  bool isLogOut() const { return logOut_.load(); }
  void setIsLogOut(bool out) { logOut_.store(out); }

 private:
  std::optional<WBColor> lineColor_;
  float lineWith_ = 0;
  int paintMode_ = 0;
  std::atomic<bool> logOut_{false};
};
