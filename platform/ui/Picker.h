// Pickers: wheels of rows in components (PickerView) and the date picker.
// Selecting from code calls nobody; a user's pick tells the delegate or
// sends ValueChanged. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ui/Controls.h"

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

  int numberOfComponents() const { return int(selected_.size()); }
  int numberOfRows(int component) const;
  // Keeps selections that still exist; others go back to row 0.
  void reloadAllComponents();
  void reloadComponent(int component);
  void selectRow(int row, int component, bool animated = false);
  int selectedRow(int component) const;  // -1 when the component is empty
  std::string titleForRow(int row, int component);

  // A user's pick: selects and tells the delegate.
  bool userSelectRow(int row, int component = 0);
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  PickerViewDataSource* dataSource_ = nullptr;
  PickerViewDelegate* delegate_ = nullptr;
  std::vector<int> selected_;
  std::vector<int> counts_;
};

class DatePicker : public Control {
 public:
  enum class Mode { Time, Date, DateAndTime, CountDownTimer };
  explicit DatePicker(Rect frame = {});
  const char* className() const override { return "DatePicker"; }
  std::string describe() const override;

  Mode mode = Mode::DateAndTime;
  int minuteInterval = 1;
  // Seconds since 1970 (calendar time); 0 min/max means no bound.
  double date() const { return date_; }
  void setDate(double secondsSince1970, bool animated = false);  // no event
  double minimumDate = 0, maximumDate = 0;
  double countDownDuration = 0;

  // A user's change: clamped to the bounds and the minute interval, then
  // ValueChanged.
  void userSetDate(double secondsSince1970);
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  double clamp(double d) const;
  double date_ = 0;
};

}  // namespace platform::ui
