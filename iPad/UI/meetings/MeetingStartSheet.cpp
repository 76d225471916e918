/*
 * Lays out the sheet in a fixed 320 x 320 box and ties its three buttons to the caller's actions.
 * Nothing here reads the chosen time or closes the sheet: the caller does both, through the picker
 * it gets back and the `done` action.
 */
#include "iPad/UI/meetings/MeetingStartSheet.h"

#include "iPad/UI/app/shared/MeetingTexts.h"
#include "platform/ui/Bars.h"

namespace meetings {

using namespace platform::ui;

std::shared_ptr<ViewController> startTimeSheet(std::shared_ptr<DatePicker>& picker, int minuteInterval,
                                               StartSheetActions actions) {
  auto content = std::make_shared<ViewController>();
  content->preferredContentSize = {320, 320};
  View* root = content->view();
  root->setFrame({0, 0, 320, 320});
  root->setBackgroundColor(Color::whiteColor());
  auto bar = std::make_shared<Toolbar>(Rect{0, 0, 320, 44});
  bar->setBarStyle(BarStyle::Black);
  // Each button keeps its own copy of its action, so it still works after `actions` is gone. The
  // actions are called untested, and an empty std::function throws, so all three must be set.
  bar->setItems({BarButtonItem::withTitle(L("Today"), BarButtonItem::Style::Bordered,
                                          [today = actions.today](BarButtonItem&) { today(); }),
                 BarButtonItem::flexibleSpace(),
                 BarButtonItem::withTitle(L("At time of creation"), BarButtonItem::Style::Bordered,
                                          [current = actions.atCreation](BarButtonItem&) { current(); }),
                 BarButtonItem::flexibleSpace(),
                 BarButtonItem::system(BarButtonItem::SystemItem::Done,
                                       [done = actions.done](BarButtonItem&) { done(); })});
  root->addSubview(bar);
  picker = std::make_shared<DatePicker>(Rect{0, 44, 320, 276});
  picker->mode = DatePicker::Mode::DateAndTime;
  picker->minuteInterval = minuteInterval;
  // One reading of the clock serves as both limit and first value, so the two agree exactly.
  double now = double(nowSeconds());
  picker->minimumDate = now;
  picker->setDate(now);
  root->addSubview(picker);
  return content;
}

}  // namespace meetings
