// The edit menu (the black bar of Copy/Forward/Delete-like items shown over
// a view after a long press) and the general pasteboard.
//
// The menu is one process-wide controller: the caller sets its items and
// target rectangle, then shows it; each item is a button of a small window
// above the screens (so taps, the harness's tapButton and pictures see it).
// Choosing an item hides the menu and then runs the item's action.
//
// Threads: main thread only.
// Ownership: the controller owns its window and items; an action must not
// outlive what it captures (callers hide the menu when they go away).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

namespace platform::ui {

class View;
class Window;

struct MenuItem {
  std::string title;
  std::function<void()> action;
};

class MenuController {
 public:
  enum class Arrow { Default, Up, Down, Left, Right };

  static MenuController& shared();

  void setMenuItems(std::vector<MenuItem> items) { items_ = std::move(items); }
  const std::vector<MenuItem>& menuItems() const { return items_; }
  std::vector<std::string> itemTitles() const;
  // The rectangle (in `view`'s space) the menu points at.
  void setTargetRect(Rect r, View* view);
  // The target in screen space.
  Rect targetRect() const { return target_; }
  void setArrowDirection(Arrow a) { arrow_ = a; }
  Arrow arrowDirection() const { return arrow_; }
  // Shows (with the current items; none: nothing shows) or hides.
  void setMenuVisible(bool visible, bool animated = false);
  bool isMenuVisible() const;
  // A tap on the item titled `title`; false when the menu shows none.
  bool chooseItem(const std::string& title);
  // Frame of the menu bar in screen space (empty while hidden).
  Rect menuFrame() const;

 private:
  MenuController() = default;
  std::vector<MenuItem> items_;
  Rect target_;
  Arrow arrow_ = Arrow::Default;
  std::shared_ptr<Window> window_;
};

// The general pasteboard. With a system clipboard installed (the desktop's,
// by the window) its text is that clipboard's: a string set here reaches
// other programs, and what they copied is read here.
class Pasteboard {
 public:
  struct SystemClipboard {
    // Puts the text on the clipboard; false when it could not.
    std::function<bool(const std::string&)> write;
    // The clipboard's text; nothing when it holds none.
    std::function<std::optional<std::string>()> read;
  };

  static Pasteboard& general();
  // Empty functions: none (the pasteboard keeps its text to itself).
  void setSystemClipboard(SystemClipboard clipboard) { system_ = std::move(clipboard); }
  void setString(std::string s);
  std::optional<std::string> string() const;
  void setImage(ImagePtr image) {
    image_ = std::move(image);
    string_.reset();
  }
  ImagePtr image() const { return image_; }
  void clear() {
    string_.reset();
    image_.reset();
  }

 private:
  std::optional<std::string> string_;
  ImagePtr image_;
  SystemClipboard system_;
};

}  // namespace platform::ui
