// Where a banner goes when it is shown without a view: the default host, a
// screen the application names (the tablet's banner facility keeps one).
// Its view takes the banner while it is in a visible window; otherwise the
// key window does.
//
// Threads: main thread only. Ownership: the host is not kept alive by this
// (a weak reference); naming another replaces it.
#pragma once

#include <memory>

namespace platform::ui {

class View;
class ViewController;

class BannerHost {
 public:
  static void setDefault(const std::shared_ptr<ViewController>& host);
  // The named host while it lives, else null.
  static std::shared_ptr<ViewController> defaultController();
  // The view a banner shown without one goes into (null: no window shows).
  static View* hostView();
  static void reset();
};

}  // namespace platform::ui
