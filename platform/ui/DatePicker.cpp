// The date picker's wheels in the person's local time: days, hours and
// minutes composed with the process's time zone (mktime), so what the
// wheels show is what the labels beside them show.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/RunLoop.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Picker.h"

namespace platform::ui {

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Without bounds the day wheel reaches this far (days) from 1970.
constexpr long long kDaysWithoutBound = 200LL * 366;
// Page Up and Page Down turn a wheel by this many rows.
constexpr int kWheelPageRows = 5;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the very end of a year.
  y -= m <= 2;
  // An era is 400 years, after which the calendar repeats. Subtracting 399 first makes the
  // division round down for negative years, which keeps yoe within 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // The day of the March-based year: 1 March gives 0 and 1 January gives 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves day 0 from 1 March of year 0 to 1970-01-01. For that
  // date y is 1969, era 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil: it finds the era, the year within it, then the March-based month
// mp (0 is March), and moves January and February back into the following year at the end.
void civilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // The divisions take out the leap days passed so far, so that dividing by 365 does not run over
  // into the next year near its end.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int(yoe + era * 400 + (m <= 2));
}

std::tm local(double t) {
  // Rounding down keeps times before 1970 in their own second: -0.5 becomes -1, where a plain cast
  // would give 0.
  std::time_t tt = std::time_t(std::floor(t));
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Counts local calendar dates rather than blocks of 86400 seconds, so days that summer time makes
// 23 or 25 hours long still count as one.
long long dayOf(double t) {
  std::tm tm = local(t);
  return daysFromCivil(tm.tm_year + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday));
}

// The instant of a local wall-clock time (mktime decides summer time).
double instant(long long day, int hour, int minute) {
  int y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(day, y, m, d);
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = int(m) - 1;
  tm.tm_mday = int(d);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // Left at 0 this would declare the time to be standard time, and summer times would come out
  // shifted.
  tm.tm_isdst = -1;
  return double(std::mktime(&tm));
}

// Asks the run loop's clock, so "Today" follows the same source of time as the loop.
double wallNow() {
  auto wall = RunLoop::main().clock().wallNow();
  return std::chrono::duration<double>(wall.time_since_epoch()).count();
}

std::string twoDigits(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", n);
  return b;
}

}  // namespace

// A frame without a height gets 216 points; its origin and width are kept.
DatePicker::DatePicker(Rect frame) : Control(frame.height() ? frame : Rect(frame.origin, Size{frame.width(), 216})) {
  setBackgroundColor(Color::whiteColor());
  setClipsToBounds(true);
}

// The order here is the wheel order everywhere: wheel i in wheels_, wheelFrame() and the touch and
// key handling shows parts()[i]. Hour and Minute are a time of day, Hours and Minutes a length of
// time.
std::vector<DatePicker::Part> DatePicker::parts() const {
  switch (mode) {
    case Mode::Time:
      return {Part::Hour, Part::Minute};
    case Mode::Date:
      return {Part::Day};
    case Mode::CountDownTimer:
      return {Part::Hours, Part::Minutes};
    case Mode::DateAndTime:
      break;
  }
  return {Part::Day, Part::Hour, Part::Minute};
}

int DatePicker::numberOfWheels() const { return int(parts().size()); }

// The lower limit prevents a division by zero, the upper one leaves at least two rows on a minute
// wheel. An interval of 7 gives 60 / 7 = 8 rows, from 0 to 49.
static int minuteStep(int minuteInterval) { return std::clamp(minuteInterval, 1, 30); }

// A bound of 0 means no bound, and row 0 of the day wheel is then 1970-01-01.
long long DatePicker::firstDay() const { return minimumDate != 0 ? dayOf(minimumDate) : 0; }

long long DatePicker::lastDay() const {
  // A maximum before the minimum still leaves one day on the wheel. Without a maximum the wheel
  // runs 73200 days on from firstDay(), wherever that lies.
  return maximumDate != 0 ? std::max(firstDay(), dayOf(maximumDate)) : firstDay() + kDaysWithoutBound;
}

std::vector<PickerWheel> DatePicker::wheelsFor(double value) const {
  std::vector<PickerWheel> wheels;
  int interval = minuteStep(minuteInterval);
  std::tm tm = local(value);
  for (Part p : parts()) {
    PickerWheel w;
    switch (p) {
      case Part::Day:
        w.setRows(int(lastDay() - firstDay() + 1));
        // Rows are offsets from firstDay(), and valueOf() adds it back.
        w.select(int(dayOf(value) - firstDay()));
        break;
      case Part::Hour:
        w.loops = true;
        w.setRows(24);
        w.select(tm.tm_hour);
        break;
      case Part::Minute:
        w.loops = true;
        w.setRows(60 / interval);
        // Rounds down to a step: at 10:37 with an interval of 15 the row is 2, which reads 30. The
        // date itself keeps its 37 minutes until a wheel is turned.
        w.select(tm.tm_min / interval);
        break;
      case Part::Hours:
        w.setRows(24);
        // A count-down is held below 24 hours to stay on the wheel's rows. 5400 seconds with an
        // interval of 15 selects row 1 here and row 2 (30 minutes) on the minutes wheel.
        w.select(int(std::clamp(value, 0.0, 86399.0)) / 3600);
        break;
      case Part::Minutes:
        w.loops = true;
        w.setRows(60 / interval);
        w.select(int(std::clamp(value, 0.0, 86399.0)) % 3600 / 60 / interval);
        break;
    }
    wheels.push_back(w);
  }
  return wheels;
}

// Brings wheels_ in line with date_, the mode, the bounds and the interval. It updates the wheels
// in place instead of replacing them, because they also hold a drag under way and the part of a
// notch turned so far.
void DatePicker::sync() const {
  auto fresh = wheelsFor(date_);
  wheels_.resize(fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) {
    wheels_[i].loops = fresh[i].loops;
    wheels_[i].setRows(fresh[i].rows());
    wheels_[i].select(fresh[i].selected());
  }
}

// Turns the selected rows back into a date. What has no wheel in this mode is taken from the
// current date: Date keeps the hour and minute, Time keeps the day. Seconds are dropped, as
// instant() leaves them at 0.
double DatePicker::valueOf(const std::vector<PickerWheel>& wheels) const {
  int interval = minuteStep(minuteInterval);
  auto ps = parts();
  if (mode == Mode::CountDownTimer) {
    double v = wheels[0].selected() * 3600.0 + wheels[1].selected() * interval * 60.0;
    return v > 0 ? v : interval * 60.0;  // a count-down lasts a step at least
  }
  std::tm now = local(date_);
  long long day = dayOf(date_);
  int hour = now.tm_hour, minute = now.tm_min;
  for (size_t i = 0; i < ps.size(); ++i) {
    int row = wheels[i].selected();
    if (ps[i] == Part::Day) day = firstDay() + row;
    if (ps[i] == Part::Hour) hour = row;
    if (ps[i] == Part::Minute) minute = row * interval;
  }
  return clamp(instant(day, hour, minute));
}

double DatePicker::clamp(double d) const {
  // The bounds, met on the wheels' own steps: the first step at or after the
  // minimum, the last at or before the maximum.
  double stepSeconds = 60.0 * minuteStep(minuteInterval);
  // With steps of 900 seconds and a minimum of 1000, a value of 500 becomes 1800.
  if (minimumDate != 0 && d < minimumDate) d = std::ceil(minimumDate / stepSeconds) * stepSeconds;
  if (maximumDate != 0 && d > maximumDate) d = std::floor(maximumDate / stepSeconds) * stepSeconds;
  return d;
}

// The date is stored as given, neither clamped nor rounded to a step, and no event is sent. In
// count-down mode countDownDuration is kept equal to it.
void DatePicker::setDate(double d, bool) {
  date_ = d;
  if (mode == Mode::CountDownTimer) countDownDuration = d;
  setNeedsDisplay();
}

std::string DatePicker::rowTitle(Part part, int row) const {
  switch (part) {
    case Part::Day: {
      long long day = firstDay() + row;
      int y = 0;
      unsigned m = 0, d = 0;
      civilFromDays(day, y, m, d);
      // Date mode writes out the date even for today, since its rows carry the year.
      if (mode != Mode::Date && day == dayOf(wallNow())) return "Today";
      // Adding 7 keeps days before 1970 from giving a negative index: day -1 gives 10 % 7 = 3, a
      // Wednesday.
      long long weekday = ((day % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
      std::string s = std::string(kWeekdays[weekday]) + " " + kMonths[m - 1] + " " + std::to_string(d);
      if (mode == Mode::Date) s += " " + std::to_string(y);
      return s;
    }
    case Part::Hour:
      return twoDigits(row);
    case Part::Minute:
      return twoDigits(row * minuteStep(minuteInterval));
    case Part::Hours:
      return std::to_string(row) + (row == 1 ? " hour" : " hours");
    case Part::Minutes:
      return std::to_string(row * minuteStep(minuteInterval)) + " min";
  }
  return {};
}

std::string DatePicker::wheelText(int wheel) const {
  sync();
  auto ps = parts();
  if (wheel < 0 || wheel >= int(ps.size())) return {};
  return rowTitle(ps[size_t(wheel)], wheels_[size_t(wheel)].selected());
}

// Works on temporary wheels, so asking about another value leaves the displayed ones alone.
std::vector<int> DatePicker::rowsFor(double value) const {
  std::vector<int> rows;
  for (auto& w : wheelsFor(value)) rows.push_back(w.selected());
  return rows;
}

int DatePicker::wheelRow(int wheel) const {
  sync();
  return wheel >= 0 && wheel < int(wheels_.size()) ? wheels_[size_t(wheel)].selected() : -1;
}

bool DatePicker::wheelLoops(int wheel) const {
  sync();
  return wheel >= 0 && wheel < int(wheels_.size()) && wheels_[size_t(wheel)].loops;
}

int DatePicker::wheelRows(int wheel) const {
  sync();
  return wheel >= 0 && wheel < int(wheels_.size()) ? wheels_[size_t(wheel)].rows() : 0;
}

std::string DatePicker::describe() const {
  std::string s;
  if (mode == Mode::CountDownTimer) {
    int v = int(date_);
    // 5400 seconds read as 1:30.
    s = "duration=\"" + std::to_string(v / 3600) + ":" + twoDigits(v % 3600 / 60) + "\"";
  } else {
    char buf[64];
    std::tm tm = local(date_);
    std::strftime(buf, sizeof buf, "date=\"%Y-%m-%d %H:%M\"", &tm);
    s = buf;
  }
  std::string wheels;
  for (int i = 0; i < numberOfWheels(); ++i) wheels += (i ? "|" : "") + wheelText(i);
  s += " wheels=\"" + wheels + "\"";
  if (!isEnabled()) s += " disabled";
  return s;
}

Rect DatePicker::wheelFrame(int wheel) const {
  auto ps = parts();
  if (wheel < 0 || wheel >= int(ps.size())) return Rect();
  Rect b = bounds();
  // The day takes half the width beside the hour and minute.
  double x = b.x();
  for (int i = 0; i < int(ps.size()); ++i) {
    // A width of 320 is split into 160, 80 and 80 for day, hour and minute. A lone wheel is
    // handled first, as it would otherwise divide by zero.
    double share = ps.size() == 1 ? 1 : ps[size_t(i)] == Part::Day ? 0.5 : 0.5 / double(ps.size() - 1);
    if (ps[0] != Part::Day) share = 1.0 / double(ps.size());
    double w = b.width() * share;
    if (i == wheel) return Rect(x, b.y(), w, b.height());
    x += w;
  }
  return Rect();
}

int DatePicker::wheelAt(Point p) const {
  for (int i = 0; i < numberOfWheels(); ++i)
    if (wheelFrame(i).contains(p)) return i;
  return -1;
}

// Touches, the mouse wheel and the keys all end here. The row is selected on a copy of the freshly
// synced wheels, so when a bound refuses the change, wheels_ still shows the current date.
void DatePicker::turned(int wheel, int row) {
  UI_MAIN_THREAD();
  sync();
  setNeedsDisplay();
  if (wheel < 0 || wheel >= int(wheels_.size()) || row < 0) return;
  auto wheels = wheels_;
  wheels[size_t(wheel)].select(row);
  double value = valueOf(wheels);
  if (value == date_) return;
  // Stored before the event goes out, so that a handler reading the picker sees the new value.
  date_ = value;
  if (mode == Mode::CountDownTimer) countDownDuration = value;
  sendActions(ControlEvent::ValueChanged);
}

void DatePicker::touchesBegan(const Touch& t) {
  if (!isEnabled()) return;
  Point p = t.locationInView(this);
  touchWheel_ = wheelAt(p);
  if (touchWheel_ < 0) return;
  // The keys then act on the wheel last touched.
  focusWheel_ = touchWheel_;
  sync();
  wheels_[size_t(touchWheel_)].dragBegan(p.y, RunLoop::main().clock().now());
  setNeedsDisplay();
}

void DatePicker::touchesMoved(const Touch& t) {
  // The index is checked again because sync() may have resized wheels_ since the touch began,
  // after a change of mode.
  if (touchWheel_ < 0 || touchWheel_ >= int(wheels_.size())) return;
  wheels_[size_t(touchWheel_)].dragMoved(t.locationInView(this).y, RunLoop::main().clock().now(), kRowHeight);
  setNeedsDisplay();
}

void DatePicker::touchesEnded(const Touch& t) {
  int w = touchWheel_;
  // Cleared before turned() runs the event handlers, so the touch is already over for them.
  touchWheel_ = -1;
  if (w < 0 || w >= int(wheels_.size())) return;
  sync();
  int row = wheels_[size_t(w)].dragEnded(t.locationInView(this).y, RunLoop::main().clock().now(), bounds().midY(), kRowHeight);
  turned(w, row);
}

void DatePicker::touchesCancelled(const Touch&) {
  // The drag is dropped without going through turned(), so the date stays and no event is sent.
  if (touchWheel_ >= 0 && touchWheel_ < int(wheels_.size())) wheels_[size_t(touchWheel_)].dragCancelled();
  touchWheel_ = -1;
  setNeedsDisplay();
}

bool DatePicker::wheel(Point p, double, double notchesDown) {
  int w = wheelAt(p);
  if (!isEnabled() || w < 0 || notchesDown == 0) return false;
  sync();
  PickerWheel& turning = wheels_[size_t(w)];
  int steps = turning.notches(notchesDown);
  if (steps == 0) return true;  // a part of a notch: the rest comes
  double before = date_;
  focusWheel_ = w;
  turned(w, turning.stepped(steps));
  // False when the turn left the date as it was, for instance at a bound.
  return date_ != before;
}

bool DatePicker::keyDown(const KeyPress& k) {
  int n = numberOfWheels();
  if (!isEnabled() || n == 0) return false;
  sync();
  // The focused wheel may be left over from a mode with more wheels.
  int w = std::clamp(focusWheel_, 0, n - 1);
  switch (k.key) {
    case Key::Left:
    case Key::Right: {
      int next = std::clamp(w + (k.key == Key::Left ? -1 : 1), 0, n - 1);
      // At the outermost wheel the key is reported as unhandled.
      if (next == w) return false;
      focusWheel_ = next;
      setNeedsDisplay();
      return true;
    }
    case Key::Up:
    case Key::Down:
    case Key::PageUp:
    case Key::PageDown: {
      int by = k.key == Key::Up ? -1 : k.key == Key::Down ? 1 : k.key == Key::PageUp ? -kWheelPageRows : kWheelPageRows;
      turned(w, wheels_[size_t(w)].stepped(by));
      // The key counts as handled even when a bound kept the date unchanged.
      return true;
    }
    case Key::Home:
    case Key::End: {
      // The wheel's first or last row (a bound keeps the date within it).
      const int rows = wheels_[size_t(w)].rows();
      if (rows == 0) return false;
      turned(w, k.key == Key::Home ? 0 : rows - 1);
      return true;
    }
    default:
      return false;
  }
}

void DatePicker::draw(GraphicsContext& g, const Rect& b) const {
  sync();
  // The band marking the selected row is painted first so that the row titles lie on top of it.
  g.fillRect(Rect(b.x(), b.midY() - kRowHeight / 2, b.width(), kRowHeight), Color::white(0.92));
  auto ps = parts();
  for (int i = 0; i < int(ps.size()); ++i) {
    Part part = ps[size_t(i)];
    wheels_[size_t(i)].draw(g, wheelFrame(i), kRowHeight, hasKeyFocus() && i == focusWheel_,
                            [&](int row) { return rowTitle(part, row); });
  }
  // A half-transparent white over everything fades the finished picture of a disabled picker.
  if (!isEnabled()) g.fillRect(b, Color::white(1, 0.5));
}

}  // namespace platform::ui
