/*
 * Draws a row of turning wheels, one per component, and turns touches, scroll notches and keys
 * into row selections. Counts come from the data source, and titles, widths and row heights from
 * the delegate. A drag, a notch or a key that chooses a row ends in pick(), which redraws and
 * tells the delegate, while selectRow() changes a wheel without telling it. reloadAllComponents()
 * sizes wheels_, so it must run before there is anything to select or draw. columnFrame() is
 * computed afresh for both drawing and hit testing, so the two agree.
 */
#include "platform/ui/Picker.h"

#include <algorithm>
#include <cmath>

#include "platform/RunLoop.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/MainThread.h"

namespace platform::ui {

namespace {

std::string shownQuoted(const std::string& s) { return "\"" + s + "\""; }

// Rows a Page Up or Page Down turns a wheel.
constexpr int kPageRows = 5;

}  // namespace

// A zero height asks for the default of 216; any other height is kept.
PickerView::PickerView(Rect frame) : View(frame.height() ? frame : Rect(frame.origin, Size{frame.width(), 216})) {
  setBackgroundColor(Color::whiteColor());
  setClipsToBounds(true);
}

std::string PickerView::describe() const {
  std::string s = "selected=[", shows;
  for (int c = 0; c < numberOfComponents(); ++c) {
    int r = wheels_[size_t(c)].selected();
    s += (c ? "," : "") + std::to_string(r);
    std::string title = delegate_ && r >= 0 ? delegate_->titleForRow(*const_cast<PickerView*>(this), r, c) : "";
    shows += (c ? "|" : "") + title;
  }
  return s + "] shows=" + shownQuoted(shows);
}

int PickerView::numberOfRows(int c) const { return c >= 0 && c < numberOfComponents() ? wheels_[size_t(c)].rows() : 0; }

void PickerView::reloadAllComponents() {
  int n = dataSource_ ? std::max(0, dataSource_->numberOfComponents(*this)) : 0;
  size_t had = wheels_.size();
  wheels_.resize(size_t(n));
  // Wheels that were there are not reset here; only added ones start at row 0.
  for (size_t c = had; c < wheels_.size(); ++c) wheels_[c].select(0);
  for (int c = 0; c < n; ++c) reloadComponent(c);
  // The upper bound is held at 0 because clamp needs its low end no greater than its high end, and
  // n - 1 is -1 without components.
  focusComponent_ = std::clamp(focusComponent_, 0, std::max(0, n - 1));
  setNeedsDisplay();
}

void PickerView::reloadComponent(int c) {
  if (c < 0 || c >= numberOfComponents() || !dataSource_) return;
  PickerWheel& w = wheels_[size_t(c)];
  w.setRows(std::max(0, dataSource_->numberOfRows(*this, c)));
  if (w.rows() > 0 && w.selected() < 0) w.select(0);
  setNeedsDisplay();
}

void PickerView::selectRow(int row, int c, bool) {
  if (c < 0 || c >= numberOfComponents() || row < 0 || row >= numberOfRows(c)) return;
  wheels_[size_t(c)].select(row);
  setNeedsDisplay();
}

int PickerView::selectedRow(int c) const { return c >= 0 && c < numberOfComponents() ? wheels_[size_t(c)].selected() : -1; }

std::string PickerView::titleForRow(int row, int c) {
  return delegate_ ? delegate_->titleForRow(*this, row, c) : std::string();
}

double PickerView::rowHeight(int c) const {
  double h = delegate_ ? delegate_->rowHeight(*const_cast<PickerView*>(this), c) : 44;
  return h > 0 ? h : 44;
}

Rect PickerView::columnFrame(int c) const {
  int n = numberOfComponents();
  if (c < 0 || c >= n) return Rect();
  Rect b = bounds();
  // Widths the delegate gives; the others share what is left.
  std::vector<double> widths(size_t(n), -1);
  double fixed = 0;
  int shared = 0;
  for (int k = 0; k < n; ++k) {
    double w = delegate_ ? delegate_->widthForComponent(*const_cast<PickerView*>(this), k) : -1;
    if (w > 0) {
      widths[size_t(k)] = w;
      fixed += w;
    } else {
      ++shared;
    }
  }
  // In a width of 320, one column given 100 and two without a width get 100, 110 and 110. With two
  // columns of 100 and none shared, the total is 200 and the row starts at 60. Fixed widths beyond
  // the bounds leave shared columns 0 and start at the left edge.
  double each = shared ? std::max(0.0, b.width() - fixed) / shared : 0;
  double total = fixed + each * shared;
  double x = b.x() + std::max(0.0, (b.width() - total) / 2);
  for (int k = 0; k < n; ++k) {
    double w = widths[size_t(k)] > 0 ? widths[size_t(k)] : each;
    if (k == c) return Rect(x, b.y(), w, b.height());
    x += w;
  }
  return Rect();
}

int PickerView::componentAt(Point p) const {
  for (int c = 0; c < numberOfComponents(); ++c)
    if (columnFrame(c).contains(p)) return c;
  return -1;
}

void PickerView::pick(int row, int c) {
  UI_MAIN_THREAD();
  // c is not checked here; callers pass a component they have tested.
  PickerWheel& w = wheels_[size_t(c)];
  // Comes before the early return, because a drag that ends on the same row may still have moved
  // what is drawn.
  setNeedsDisplay();
  if (row < 0 || row == w.selected()) return;
  w.select(row);
  // The delegate may drop the last reference to this picker, so it is kept alive until the call
  // returns. The row is selected first, so selectedRow() already gives the new one inside
  // didSelectRow().
  auto keep = shared_from_this();
  if (delegate_) delegate_->didSelectRow(*this, row, c);
}

void PickerView::touchesBegan(const Touch& t) {
  Point p = t.locationInView(this);
  touchComponent_ = componentAt(p);
  if (touchComponent_ < 0 || numberOfRows(touchComponent_) == 0) {
    touchComponent_ = -1;
    return;
  }
  focusComponent_ = touchComponent_;
  wheels_[size_t(touchComponent_)].dragBegan(p.y, RunLoop::main().clock().now());
  setNeedsDisplay();
}

void PickerView::touchesMoved(const Touch& t) {
  // The component is tested again because a reload during the drag may have taken it away.
  if (touchComponent_ < 0 || touchComponent_ >= numberOfComponents()) return;
  int c = touchComponent_;
  wheels_[size_t(c)].dragMoved(t.locationInView(this).y, RunLoop::main().clock().now(), rowHeight(c));
  setNeedsDisplay();
}

void PickerView::touchesEnded(const Touch& t) {
  int c = touchComponent_;
  // Cleared before pick() can call the delegate, so that code reached from there finds no drag
  // under way.
  touchComponent_ = -1;
  if (c < 0 || c >= numberOfComponents()) return;
  int row = wheels_[size_t(c)].dragEnded(t.locationInView(this).y, RunLoop::main().clock().now(), bounds().midY(),
                                         rowHeight(c));
  pick(row, c);
}

void PickerView::touchesCancelled(const Touch&) {
  if (touchComponent_ >= 0 && touchComponent_ < numberOfComponents())
    wheels_[size_t(touchComponent_)].dragCancelled();
  touchComponent_ = -1;
  setNeedsDisplay();
}

bool PickerView::wheel(Point p, double, double notchesDown) {
  int c = componentAt(p);
  if (c < 0 || numberOfRows(c) == 0) return false;
  if (notchesDown == 0) return false;
  PickerWheel& w = wheels_[size_t(c)];
  int steps = w.notches(notchesDown);
  if (steps == 0) return true;  // a part of a notch: the rest comes
  int row = w.stepped(steps);
  // At its end the wheel leaves the notch to what holds the picker.
  if (row == w.selected()) return false;
  focusComponent_ = c;
  pick(row, c);
  return true;
}

bool PickerView::keyDown(const KeyPress& k) {
  int n = numberOfComponents();
  if (n == 0) return false;
  int c = std::clamp(focusComponent_, 0, n - 1);
  PickerWheel& w = wheels_[size_t(c)];
  switch (k.key) {
    case Key::Left:
    case Key::Right: {
      int next = std::clamp(c + (k.key == Key::Left ? -1 : 1), 0, n - 1);
      if (next == c) return false;
      focusComponent_ = next;
      setNeedsDisplay();
      return true;
    }
    case Key::Up:
    case Key::Down:
    case Key::PageUp:
    case Key::PageDown: {
      if (w.rows() == 0) return false;
      int step = k.key == Key::Up ? -1 : k.key == Key::Down ? 1 : k.key == Key::PageUp ? -kPageRows : kPageRows;
      // At the end of the wheel the row stays the same and pick() does not call the delegate, but
      // the key still counts as handled, unlike a scroll notch in wheel().
      pick(w.stepped(step), c);
      return true;
    }
    case Key::Home:
    case Key::End:
      if (w.rows() == 0) return false;
      pick(k.key == Key::Home ? 0 : w.rows() - 1, c);
      return true;
    default:
      return false;
  }
}

void PickerView::draw(GraphicsContext& g, const Rect& b) const {
  int n = numberOfComponents();
  if (n == 0) return;
  auto* self = const_cast<PickerView*>(this);
  // One band crosses all columns, so the first column's height sets it: 44 in a picker 216 high
  // covers 86 to 130. It is filled before the wheels so that their titles land on top.
  double bandH = rowHeight(0);
  g.fillRect(Rect(b.x(), b.midY() - bandH / 2, b.width(), bandH), Color::white(0.92));
  if (showsSelectionIndicator) {
    g.line({b.x(), b.midY() - bandH / 2}, {b.maxX(), b.midY() - bandH / 2}, Color::white(0.75), 1);
    g.line({b.x(), b.midY() + bandH / 2}, {b.maxX(), b.midY() + bandH / 2}, Color::white(0.75), 1);
  }
  for (int c = 0; c < n; ++c) {
    wheels_[size_t(c)].draw(g, columnFrame(c), rowHeight(c), hasKeyFocus() && c == focusComponent_, [&](int r) {
      return delegate_ ? delegate_->titleForRow(*self, r, c) : std::string();
    });
  }
}

}  // namespace platform::ui
