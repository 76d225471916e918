// The whiteboard's shared drawing settings.
//
// Threads: main thread only.
// Ownership: one process-wide instance, created on first use.
#pragma once

#include <memory>

class WBData {
 public:
  static std::shared_ptr<WBData> getInstance();
  // True makes the board reset its drawing the next time it appears.
  bool isLogOut() const { return logOut_; }
  void setIsLogOut(bool out) { logOut_ = out; }

 private:
  bool logOut_ = false;
};
