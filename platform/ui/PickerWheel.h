// One wheel of a picker (a PickerView's component, a date picker's day,
// hour or minute): its rows, the row it rests on, and a finger's turn under
// way. The row at rest is drawn on the picker's middle line, the others
// `rowHeight` apart above and below; a drag turns the wheel with the finger
// and, lifted, it settles on the nearest row (a quick flick carries it on);
// a touch that hardly moves is a tap on the row under it. Hours and minutes
// turn round (a looping wheel).
// Main thread only; part of the pickers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class GraphicsContext;

class PickerWheel {
 public:
  int rows() const { return rows_; }
  // Keeps the resting row in range (-1 when there are none).
  void setRows(int n);
  int selected() const { return selected_; }
  // Rests on `row` (wrapped round on a looping wheel, else kept in range).
  void select(int row);
  bool loops = false;

  // The row `steps` from the resting one, as select() would take it.
  int stepped(int steps) const;
  // The row drawn at `distance` rows from the resting place; -1 for none.
  int rowShown(int distance) const;

  // A finger on the wheel at height `y` (the picker's space), at `t`.
  void dragBegan(double y, TimePoint t);
  void dragMoved(double y, TimePoint t, double rowHeight);
  // Lifted at `y`: the row the wheel comes to rest on (also for a tap:
  // the row tapped, `middleY` being the middle line). Not selected yet.
  int dragEnded(double y, TimePoint t, double middleY, double rowHeight);
  void dragCancelled() {
    dragging_ = false;
    turn_ = 0;
  }
  bool dragging() const { return dragging_; }
  // Rows the finger has turned the wheel beyond its resting row (upwards
  // drags positive: later rows come to the middle).
  double turn() const { return turn_; }

  // The wheel's notches, fractions kept for the next: whole rows to turn.
  int notches(double n);

  // Draws the rows in `column` (the picker's space) around its middle line:
  // the row on the line larger and black, the others grey; `title` names a
  // row. `focused` rings the middle row for the keyboard.
  template <typename Title>
  void draw(GraphicsContext& g, const Rect& column, double rowHeight, bool focused, Title title) const;

  // A finger lifted faster than this (points a second) flicks the wheel on,
  // by kFlickCarry seconds of its speed.
  static constexpr double kFlickSpeed = 400;
  static constexpr double kFlickCarry = 0.2;
  // A touch that moves less than this (points) is a tap.
  static constexpr double kTapSlop = 6;

 private:
  void drawRows(GraphicsContext& g, const Rect& column, double rowHeight, bool focused,
                const std::vector<std::pair<double, std::string>>& shown) const;
  double liftSpeed(TimePoint t) const;
  int rows_ = 0;
  int selected_ = -1;
  bool dragging_ = false;
  double startY_ = 0, turn_ = 0, farthest_ = 0, notchRest_ = 0;
  std::vector<std::pair<TimePoint, double>> samples_;  // the finger's recent heights
};

template <typename Title>
void PickerWheel::draw(GraphicsContext& g, const Rect& column, double rowHeight, bool focused, Title title) const {
  std::vector<std::pair<double, std::string>> shown;
  if (rows_ > 0 && rowHeight > 0) {
    int reach = int(column.height() / rowHeight / 2) + 2;
    int whole = int(turn_ >= 0 ? turn_ + 0.5 : turn_ - 0.5);
    for (int k = whole - reach; k <= whole + reach; ++k) {
      int r = rowShown(k);
      if (r < 0) continue;
      shown.emplace_back(column.midY() + (k - turn_) * rowHeight, title(r));
    }
  }
  drawRows(g, column, rowHeight, focused, shown);
}

}  // namespace platform::ui
