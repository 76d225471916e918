/*
 * Lets the user choose one of a fixed list of durations or dial one, and reports the choice when
 * the bar's buttons are pressed. A tap on a row records its index and shows or hides the picker;
 * turning the picker records the seconds. Both values wait in members until done() hands them to
 * the delegate.
 */
#include "iPad/UI/meetings/PopoverDurationView.h"

#include "iPad/UI/app/shared/MeetingTexts.h"
#include "platform/Log.h"
#include "platform/ui/Bars.h"

using namespace platform::ui;
using meetings::L;

PopoverDurationView::PopoverDurationView() : ViewController("PopoverDurationView") {
  preferredContentSize = {320, 650};
}

void PopoverDurationView::viewDidLoad() {
  // The order matters: the delegate receives only the row's index, and didSelectRow takes the last
  // row to be the one that needs the picker. With eight rows that is index 7.
  items_ = {"15 " + L("minutes"), "30 " + L("minutes"), "1 " + L("hours"), "2 " + L("hours"),
            "1 " + L("days"),     "2 " + L("days"),     L("Unlimited"),    L("Other")};
  View* root = view();
  root->setFrame({0, 0, 320, 650});
  root->setBackgroundColor(Color::whiteColor());

  auto bar = std::make_shared<NavigationBar>(Rect{0, 0, 320, 44});
  NavigationItem& item = navigationItem();
  item.setTitle(L("Duration"));
  item.setLeftBarButtonItem(
      BarButtonItem::withTitle(L("Cancel"), BarButtonItem::Style::Bordered, [this](BarButtonItem&) { cancel(); }));
  item.setRightBarButtonItem(
      BarButtonItem::withTitle(L("Done"), BarButtonItem::Style::Done, [this](BarButtonItem&) { done(); }));
  bar->show(&item, std::nullopt, {});
  root->addSubview(bar);

  // The table ends where the picker begins: 44 + 393 = 437.
  table_ = std::make_shared<TableView>(Rect{0, 44, 320, 393});
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->setScrollEnabled(false);
  root->addSubview(table_);

  picker_ = std::make_shared<DatePicker>(Rect{0, 437, 320, 216});
  picker_->mode = DatePicker::Mode::CountDownTimer;
  picker_->minuteInterval = 5;
  picker_->setHidden(true);
  picker_->addTarget(
      ControlEvent::ValueChanged,
      [this](Control&) {
        // A count-down picker's value is the duration itself.
        seconds_ = static_cast<int>(picker_->date());
        picker_->countDownDuration = seconds_;
        platform::log::linef("selectedTime = %d", seconds_);
      },
      this);
  root->addSubview(picker_);
}

TableViewCellPtr PopoverDurationView::cellForRow(TableView& t, IndexPath p) {
  auto cell = t.dequeueReusableCell("DurationCell");
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "DurationCell");
  // A reused cell may still show another row's text and check mark, so both are set on every pass.
  cell->textLabel()->setText(items_[p.row]);
  // indexChecked_ starts at 0, which is also a valid row; picked_ keeps the first row unmarked
  // until something is tapped.
  cell->setAccessoryType(picked_ && unsigned(p.row) == indexChecked_ ? TableViewCell::Accessory::Checkmark
                                                                      : TableViewCell::Accessory::None);
  return cell;
}

void PopoverDurationView::didSelectRow(TableView& t, IndexPath p) {
  picked_ = true;
  indexChecked_ = unsigned(p.row);
  picker_->setHidden(p.row != int(items_.size()) - 1);
  // Reloading runs cellForRow again, which moves the check mark to the new row.
  t.reloadData();
}

// Only the mark on the cell goes; the recorded index stays until the next tap. The table may have
// no cell for the row, hence the test.
void PopoverDurationView::didDeselectRow(TableView& t, IndexPath p) {
  if (TableViewCell* cell = t.cellForRow(p)) cell->setAccessoryType(TableViewCell::Accessory::None);
}

// Seconds go along whatever the row. After dialling 5400 under the last row and then tapping row
// 1, the delegate gets (1, 5400), so the index must be looked at first.
void PopoverDurationView::done() {
  if (delegate_) delegate_->actionDone(int(indexChecked_), seconds_);
}

void PopoverDurationView::cancel() {
  if (delegate_) delegate_->actionCancel();
}
