#include "platform/ui/Picker.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/ui/Graphics.h"
#include "platform/ui/MainThread.h"

namespace platform::ui {

PickerView::PickerView(Rect frame) : View(frame.height() ? frame : Rect(frame.origin, Size{frame.width(), 216})) {
  setBackgroundColor(Color::whiteColor());
}

std::string PickerView::describe() const {
  std::string s = "selected=[";
  for (size_t i = 0; i < selected_.size(); ++i) s += (i ? "," : "") + std::to_string(selected_[i]);
  return s + "]";
}

int PickerView::numberOfRows(int c) const { return c >= 0 && c < numberOfComponents() ? counts_[size_t(c)] : 0; }

void PickerView::reloadAllComponents() {
  int n = dataSource_ ? std::max(0, dataSource_->numberOfComponents(*this)) : 0;
  selected_.resize(size_t(n), 0);
  counts_.assign(size_t(n), 0);
  for (int c = 0; c < n; ++c) reloadComponent(c);
  setNeedsDisplay();
}

void PickerView::reloadComponent(int c) {
  if (c < 0 || c >= numberOfComponents() || !dataSource_) return;
  int rows = std::max(0, dataSource_->numberOfRows(*this, c));
  counts_[size_t(c)] = rows;
  int& sel = selected_[size_t(c)];
  if (rows == 0)
    sel = -1;
  else if (sel < 0 || sel >= rows)
    sel = std::clamp(sel, 0, rows - 1);
  setNeedsDisplay();
}

void PickerView::selectRow(int row, int c, bool) {
  if (c < 0 || c >= numberOfComponents() || row < 0 || row >= numberOfRows(c)) return;
  selected_[size_t(c)] = row;
  setNeedsDisplay();
}

int PickerView::selectedRow(int c) const { return c >= 0 && c < numberOfComponents() ? selected_[size_t(c)] : -1; }

std::string PickerView::titleForRow(int row, int c) {
  return delegate_ ? delegate_->titleForRow(*this, row, c) : std::string();
}

bool PickerView::userSelectRow(int row, int c) {
  UI_MAIN_THREAD();
  if (c < 0 || c >= numberOfComponents() || row < 0 || row >= numberOfRows(c)) return false;
  selected_[size_t(c)] = row;
  setNeedsDisplay();
  if (delegate_) delegate_->didSelectRow(*this, row, c);
  return true;
}

void PickerView::draw(GraphicsContext& g, const Rect& b) const {
  int n = numberOfComponents();
  if (n == 0) return;
  double w = b.width() / n, rowH = 36;
  g.fillRect(Rect(b.x(), b.midY() - rowH / 2, b.width(), rowH), Color::white(0.92));
  for (int c = 0; c < n; ++c) {
    int sel = selected_[size_t(c)];
    for (int d = -2; d <= 2; ++d) {
      int r = sel + d;
      if (r < 0 || r >= counts_[size_t(c)]) continue;
      Rect cell(b.x() + c * w, b.midY() - rowH / 2 + d * rowH, w, rowH);
      std::string title = delegate_ ? delegate_->titleForRow(*const_cast<PickerView*>(this), r, c) : std::string();
      g.drawText(title, cell, Font::system(d == 0 ? 20 : 17),
                 d == 0 ? Color::black() : Color::gray(), TextAlignment::Center);
    }
  }
}

// ---- DatePicker ---------------------------------------------------------------------------

DatePicker::DatePicker(Rect frame) : Control(frame.height() ? frame : Rect(frame.origin, Size{frame.width(), 216})) {
  setBackgroundColor(Color::whiteColor());
}

std::string DatePicker::describe() const {
  char buf[64];
  std::time_t t = std::time_t(date_);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "date=%Y-%m-%d %H:%M UTC", &tm);
  return buf;
}

double DatePicker::clamp(double d) const {
  if (minuteInterval > 1) {
    double step = 60.0 * minuteInterval;
    d = std::round(d / step) * step;
  }
  if (minimumDate != 0) d = std::max(d, minimumDate);
  if (maximumDate != 0) d = std::min(d, maximumDate);
  return d;
}

void DatePicker::setDate(double d, bool) { date_ = d; }

void DatePicker::userSetDate(double d) {
  date_ = clamp(d);
  sendActions(ControlEvent::ValueChanged);
}

void DatePicker::draw(GraphicsContext& g, const Rect& b) const {
  std::string s = describe().substr(5);
  g.fillRect(Rect(b.x(), b.midY() - 18, b.width(), 36), Color::white(0.92));
  g.drawText(s, b, Font::system(20), Color::black(), TextAlignment::Center);
}

}  // namespace platform::ui
