#include "platform/ui/PickerWheel.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/ui/Graphics.h"

namespace platform::ui {

namespace {

// The finger's speed is measured over this last part of its path (seconds),
// and only over a span at least this long.
constexpr double kSpeedWindow = 0.1;
constexpr double kShortestSpan = 0.01;
// A flick carries the wheel at most this many rows on.
constexpr double kMostCarried = 12;

double secondsBetween(TimePoint a, TimePoint b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

void PickerWheel::setRows(int n) {
  rows_ = std::max(0, n);
  if (rows_ == 0)
    selected_ = -1;
  else
    selected_ = std::clamp(selected_, 0, rows_ - 1);
}

int PickerWheel::stepped(int steps) const {
  if (rows_ == 0) return -1;
  long long r = (long long)std::max(selected_, 0) + steps;
  if (loops) return int(((r % rows_) + rows_) % rows_);
  return int(std::clamp<long long>(r, 0, rows_ - 1));
}

void PickerWheel::select(int row) {
  if (rows_ == 0) {
    selected_ = -1;
    return;
  }
  selected_ = loops ? ((row % rows_) + rows_) % rows_ : std::clamp(row, 0, rows_ - 1);
}

int PickerWheel::rowShown(int distance) const {
  if (rows_ == 0 || selected_ < 0) return -1;
  long long r = (long long)selected_ + distance;
  if (loops) return int(((r % rows_) + rows_) % rows_);
  return r < 0 || r >= rows_ ? -1 : int(r);
}

void PickerWheel::dragBegan(double y, TimePoint t) {
  dragging_ = true;
  startY_ = y;
  turn_ = farthest_ = 0;
  samples_.clear();
  samples_.push_back({t, y});
}

void PickerWheel::dragMoved(double y, TimePoint t, double rowHeight) {
  if (!dragging_) return;
  // The finger's recent path, for the speed it lifts with.
  samples_.push_back({t, y});
  while (samples_.size() > 2 && secondsBetween(samples_.front().first, t) > kSpeedWindow)
    samples_.erase(samples_.begin());
  farthest_ = std::max(farthest_, std::fabs(y - startY_));
  turn_ = rowHeight > 0 ? (startY_ - y) / rowHeight : 0;
}

double PickerWheel::liftSpeed(TimePoint t) const {
  // Upwards positive, in points a second, over the last tenth of a second;
  // a finger that rested before lifting has none, and moves that came all
  // at once (a test's drag without time) tell no speed.
  if (samples_.size() < 2 || secondsBetween(samples_.back().first, t) > kSpeedWindow) return 0;
  auto& first = samples_.front();
  auto& last = samples_.back();
  double dt = secondsBetween(first.first, last.first);
  if (dt < kShortestSpan) return 0;
  return (first.second - last.second) / dt;
}

int PickerWheel::dragEnded(double y, TimePoint t, double middleY, double rowHeight) {
  if (!dragging_) return selected_;
  if (samples_.empty() || y != samples_.back().second) dragMoved(y, t, rowHeight);
  dragging_ = false;
  double turned = turn_;
  turn_ = 0;
  if (rows_ == 0 || rowHeight <= 0) return selected_;
  if (farthest_ < kTapSlop) {
    // A tap: the row drawn under the finger comes to the middle.
    int r = rowShown(int(std::lround((y - middleY) / rowHeight)));
    return r < 0 ? selected_ : r;
  }
  double speed = liftSpeed(t), carry = 0;
  if (std::fabs(speed) >= kFlickSpeed)
    carry = std::clamp(speed * kFlickCarry / rowHeight, -kMostCarried, kMostCarried);
  return stepped(int(std::lround(turned + carry)));
}

int PickerWheel::notches(double n) {
  notchRest_ += n;
  int whole = int(notchRest_);  // towards zero: a fraction waits for the next
  notchRest_ -= whole;
  return whole;
}

void PickerWheel::drawRows(GraphicsContext& g, const Rect& column, double rowHeight, bool focused,
                           const std::vector<std::pair<double, std::string>>& shown) const {
  g.save();
  g.clip(column, 0);
  Rect band(column.x(), column.midY() - rowHeight / 2, column.width(), rowHeight);
  for (auto& [middle, text] : shown) {
    double away = std::fabs(middle - column.midY()) / rowHeight;
    Rect cell(column.x() + 4, middle - rowHeight / 2, column.width() - 8, rowHeight);
    bool onLine = away < 0.5;
    g.drawText(text, cell, Font::system(onLine ? 20 : 17), onLine ? Color::black() : Color::gray(),
               TextAlignment::Center);
  }
  if (focused) g.strokeRoundedRect(band.insetBy(2, 1), 5, Color::systemBlue(), 2);
  g.restore();
}

}  // namespace platform::ui
