/*
 * Shows the edit menu as a row of buttons in a window of its own, and holds the pasteboard's text
 * or image. Showing builds the window from the current items and target, so both must be set
 * first; a button's tap goes through chooseItem, as a direct call does.
 */
#include "platform/ui/EditMenu.h"

#include <algorithm>

#include "platform/ui/Controls.h"
#include "platform/ui/Font.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
constexpr double kBarHeight = 40, kPadding = 14, kArrowGap = 8, kScreenMargin = 8;
}

MenuController& MenuController::shared() {
  static MenuController m;
  return m;
}

std::vector<std::string> MenuController::itemTitles() const {
  std::vector<std::string> t;
  for (auto& i : items_) t.push_back(i.title);
  return t;
}

// Without a view, r is taken as being in screen space already.
void MenuController::setTargetRect(Rect r, View* view) { target_ = view ? view->convertRect(r, nullptr) : r; }

bool MenuController::isMenuVisible() const { return window_ && window_->isVisible(); }

Rect MenuController::menuFrame() const { return isMenuVisible() ? window_->frame() : Rect(); }

void MenuController::setMenuVisible(bool visible, bool) {
  UI_MAIN_THREAD();
  // The old window goes first, so showing again rebuilds the bar with the current items instead of
  // stacking a second one.
  if (window_) {
    window_->hide();
    window_.reset();
  }
  if (!visible || items_.empty()) return;
  Font font = Font::system(14);
  double width = 0;
  std::vector<double> widths;
  for (auto& i : items_) {
    widths.push_back(measureText(i.title, font).width + 2 * kPadding);
    width += widths.back();
  }
  // Above the target when the arrow points down (or by default), else below.
  Rect sb = Screen::bounds();
  // Centred on the target, then kept on screen: midX 30 with width 120 gives -30, moved to 8. The
  // inner max keeps the upper bound from falling below the lower one, which std::clamp requires,
  // when the bar is wider than the screen.
  double x = std::clamp(target_.midX() - width / 2, kScreenMargin, std::max(kScreenMargin, sb.width() - width - kScreenMargin));
  double y = arrow_ == Arrow::Up ? target_.maxY() + kArrowGap : target_.y() - kArrowGap - kBarHeight;
  y = std::clamp(y, 0.0, std::max(0.0, sb.height() - kBarHeight));
  window_ = make<Window>(Rect(x, y, width, kBarHeight));
  window_->setWindowLevel(WindowLevel::Alert - 1);
  window_->setBackgroundColor(Color::white(0.1, 0.92));
  window_->layer().cornerRadius = 6;
  double bx = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    auto b = make<Button>(Rect(bx, 0, widths[i], kBarHeight));
    b->setTitle(items_[i].title);
    b->setTitleColor(Color::whiteColor());
    b->titleLabel()->setFont(font);
    std::string title = items_[i].title;
    b->addTarget(ControlEvent::TouchUpInside, [this, title](Control&) { chooseItem(title); });
    window_->addSubview(b);
    if (i + 1 < items_.size()) {
      auto sep = make<View>(Rect(bx + widths[i], 6, 1, kBarHeight - 12));
      sep->setBackgroundColor(Color::white(0.5));
      window_->addSubview(sep);
    }
    bx += widths[i];
  }
  window_->show();
}

bool MenuController::chooseItem(const std::string& title) {
  if (!isMenuVisible()) return false;
  for (auto& i : items_) {
    if (i.title != title) continue;
    // Copied because the action may call setMenuItems and replace the item it came from. Hiding
    // first lets the action show a new menu that stays up.
    auto action = i.action;
    setMenuVisible(false);
    if (action) action();
    return true;
  }
  return false;
}

Pasteboard& Pasteboard::general() {
  static Pasteboard p;
  return p;
}

void Pasteboard::setString(std::string s) {
  image_.reset();
  // A clipboard that refuses says why itself; the text stays here.
  if (system_.write) system_.write(s);
  string_ = std::move(s);
}

std::optional<std::string> Pasteboard::string() const {
  // A held image hides any text, the system clipboard's included, until setString or clear drops
  // it.
  if (image_) return std::nullopt;
  if (system_.read) return system_.read();
  return string_;
}

}  // namespace platform::ui
