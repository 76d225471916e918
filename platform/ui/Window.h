// Windows and the screen. A window is the root of a view tree; the
// application keeps track of every window, the key one and their levels,
// and the window turns touches into responder and gesture events.
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

// Interface orientations in the platform's numbering.
enum class Orientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };
namespace OrientationMask {
enum : unsigned {
  Portrait = 1u << 1,
  PortraitUpsideDown = 1u << 2,
  LandscapeRight = 1u << 3,
  LandscapeLeft = 1u << 4,
  Landscape = LandscapeLeft | LandscapeRight,
  All = Portrait | PortraitUpsideDown | Landscape,
  AllButUpsideDown = Portrait | Landscape
};
}
inline bool isLandscape(Orientation o) { return o == Orientation::LandscapeLeft || o == Orientation::LandscapeRight; }
inline unsigned maskOf(Orientation o) { return 1u << unsigned(o); }

// The tablet's screen: 768 x 1024 points in portrait. From platform version
// 8 on the rectangles turn with the interface orientation; before 8 they
// stay in portrait coordinates whatever the orientation (as that platform
// reported them), with the status bar along the left edge in landscape.
class Screen {
 public:
  static Size portraitSize() { return {768, 1024}; }
  static Rect bounds();
  // Bounds without the 20-point status bar (when it is shown).
  static Rect applicationFrame();
  // The status bar's frame; the zero rectangle when it is hidden.
  static Rect statusBarFrame();
  // How far the status bar reaches into `v` from the top: 0 when it is
  // hidden or stands at a side, when `v` is on no window, or when `v`
  // starts below it (as in a pop-over).
  static double statusBarInset(View& v);
  // Pixel bounds, always in portrait.
  static Rect nativeBounds() {
    return Rect(Point{}, Size{portraitSize().width * scale(), portraitSize().height * scale()});
  }
  static double scale() { return 1; }
};

namespace WindowLevel {
constexpr double Normal = 0, StatusBar = 1000, Alert = 2000;
}

class Window : public View {
 public:
  explicit Window(Rect frame = Screen::bounds());
  ~Window() override;
  const char* className() const override { return "Window"; }
  Window* window() const override { return const_cast<Window*>(this); }

  double windowLevel() const { return level_; }
  void setWindowLevel(double l) { level_ = l; }

  ViewController* rootViewController() const { return root_.get(); }
  // Replaces the root: its view fills the window; the old root disappears
  // and the new one appears (when the window is visible).
  void setRootViewController(std::shared_ptr<ViewController> vc);

  // Shows the window and makes it the key window.
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  // Windows are created hidden; showing or hiding them through these keeps
  // the root's appearance in step. A window shown comes over the others of
  // its level.
  void show();
  void hide();
  bool isVisible() const { return !isHidden(); }

  // Touch delivery (the window's input path drives it, Input.h).
  void sendTouch(Touch t);
  void layoutSubviews() override;

 private:
  void beginTouch(Touch& t);
  void finishGestures();

  std::shared_ptr<ViewController> root_;
  double level_ = WindowLevel::Normal;
  Size laidOutSize_;  // the size the presented screens were last fitted to
  // The touch sequence under way.
  std::weak_ptr<View> touchView_;
  std::vector<std::shared_ptr<class GestureRecognizer>> touchGestures_;
  bool touchCancelled_ = false;
  bool touchActive_ = false;
};

// Every window alive, in the order they were made or last shown.
std::vector<Window*> allWindows();
// Visible windows, lowest level first, then in the order they were shown
// (the drawing order).
std::vector<Window*> visibleWindows();
Window* keyWindow();

}  // namespace platform::ui
