// Pickers: wheels of rows in components (PickerView) and the date picker.
// Selecting from code calls nobody; a person's pick (a drag, a tap, the
// mouse wheel, the keys) tells the delegate or sends ValueChanged.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Input.h"
#include "platform/ui/PickerWheel.h"

namespace platform::ui {

class PickerView;

class PickerViewDataSource {
 public:
  virtual ~PickerViewDataSource() = default;
  virtual int numberOfComponents(PickerView&) { return 1; }
  virtual int numberOfRows(PickerView&, int component) = 0;
};

class PickerViewDelegate {
 public:
  virtual ~PickerViewDelegate() = default;
  virtual std::string titleForRow(PickerView&, int /*row*/, int /*component*/) { return {}; }
  virtual void didSelectRow(PickerView&, int /*row*/, int /*component*/) {}
  virtual double rowHeight(PickerView&, int /*component*/) { return 44; }
  virtual double widthForComponent(PickerView&, int /*component*/) { return -1; }
};

class PickerView : public View {
 public:
  explicit PickerView(Rect frame = {});
  const char* className() const override { return "PickerView"; }
  // The selected rows and their titles, as the wheels show them.
  std::string describe() const override;

  PickerViewDataSource* dataSource() const { return dataSource_; }
  void setDataSource(PickerViewDataSource* d) {
    dataSource_ = d;
    reloadAllComponents();
  }
  PickerViewDelegate* delegate() const { return delegate_; }
  // The rows' titles are the delegate's, asked for as they are drawn: a
  // delegate set after the data source titles them all the same.
  void setDelegate(PickerViewDelegate* d) {
    delegate_ = d;
    setNeedsDisplay();
  }
  bool showsSelectionIndicator = false;

  int numberOfComponents() const { return int(wheels_.size()); }
  int numberOfRows(int component) const;
  // Keeps selections that still exist; others go back to row 0.
  void reloadAllComponents();
  void reloadComponent(int component);
  // From code: tells nobody.
  void selectRow(int row, int component, bool animated = false);
  int selectedRow(int component) const;  // -1 when the component is empty
  std::string titleForRow(int row, int component);
  double rowHeight(int component) const;
  // A component's column in the picker's space (empty outside).
  Rect columnFrame(int component) const;
  int componentAt(Point p) const;

  // A person turns a wheel: a drag (settling on a row), a tap on a row above
  // or below the middle one, the mouse wheel over it (a row a notch), or,
  // once a press gave it the focus, Up and Down (Left and Right move to the
  // next wheel). The delegate hears of each row a wheel comes to rest on.
  void touchesBegan(const Touch& t) override;
  void touchesMoved(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  void touchesCancelled(const Touch& t) override;
  bool wheel(Point p, double notchesRight, double notchesDown) override;
  bool acceptsKeyFocus() const override { return numberOfComponents() > 0; }
  bool keyDown(const KeyPress& k) override;
  bool tracksDragsItself() const override { return true; }
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  // A row of `component` chosen by the person: selected, and told.
  void pick(int row, int component);
  PickerViewDataSource* dataSource_ = nullptr;
  PickerViewDelegate* delegate_ = nullptr;
  std::vector<PickerWheel> wheels_;
  int touchComponent_ = -1;
  int focusComponent_ = 0;
};

// The date and time picker: wheels of the person's local calendar and
// clock (the process's time zone), as the labels beside it show times.
// Date and time: the day ("Today", "Wed Dec 17"), the hour and the minute
// (in steps of minuteInterval); time: hour and minute; date: the day with
// its year; count-down: hours and minutes, the value a duration in seconds.
// The wheels turn as a PickerView's do; a value a person turns to outside
// the bounds comes back to the nearest bound, and every change a person
// makes sends ValueChanged.
class DatePicker : public Control {
 public:
  enum class Mode { Time, Date, DateAndTime, CountDownTimer };
  explicit DatePicker(Rect frame = {});
  const char* className() const override { return "DatePicker"; }
  // The value in local time ("date=\"2026-12-16 16:57\"") and what each wheel
  // shows.
  std::string describe() const override;

  Mode mode = Mode::DateAndTime;
  int minuteInterval = 1;
  // Seconds since 1970 (calendar time), or the duration of a count-down;
  // 0 min/max means no bound.
  double date() const { return date_; }
  void setDate(double secondsSince1970, bool animated = false);  // no event
  double minimumDate = 0, maximumDate = 0;
  double countDownDuration = 0;

  int numberOfWheels() const;
  // A wheel's column in the picker's space, and the text of its middle row.
  Rect wheelFrame(int wheel) const;
  std::string wheelText(int wheel) const;
  // The row each wheel rests on for `value`, and the row it rests on now.
  std::vector<int> rowsFor(double value) const;
  int wheelRow(int wheel) const;
  bool wheelLoops(int wheel) const;
  int wheelRows(int wheel) const;
  static constexpr double kRowHeight = 36;

  void touchesBegan(const Touch& t) override;
  void touchesMoved(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  void touchesCancelled(const Touch& t) override;
  bool wheel(Point p, double notchesRight, double notchesDown) override;
  bool acceptsKeyFocus() const override { return isEnabled(); }
  bool keyDown(const KeyPress& k) override;
  bool tracksDragsItself() const override { return true; }
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  enum class Part { Day, Hour, Minute, Hours, Minutes };
  std::vector<Part> parts() const;
  int wheelAt(Point p) const;
  // The wheels set from the value (rows of the day, hour and minute).
  std::vector<PickerWheel> wheelsFor(double value) const;
  // The wheels' rows and lengths made to match the value again (a turn
  // under way kept).
  void sync() const;
  // The value the wheels' rows name, kept to the bounds and the interval.
  double valueOf(const std::vector<PickerWheel>& wheels) const;
  double clamp(double d) const;
  std::string rowTitle(Part part, int row) const;
  long long firstDay() const;
  long long lastDay() const;
  // A wheel of the person's came to rest on `row`.
  void turned(int wheel, int row);
  double date_ = 0;
  mutable std::vector<PickerWheel> wheels_;
  int touchWheel_ = -1;
  int focusWheel_ = 0;
};

}  // namespace platform::ui
