// The start-time sheet both meeting forms show in a pop-over: a bar with
// Today, At time of creation and Done over a date picker that starts now and
// allows nothing earlier.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Picker.h"
#include "platform/ui/ViewController.h"

namespace meetings {

struct StartSheetActions {
  std::function<void()> today, atCreation, done;
};

// The sheet's content, 320 x 320; `picker` is set to its date picker.
std::shared_ptr<platform::ui::ViewController> startTimeSheet(std::shared_ptr<platform::ui::DatePicker>& picker,
                                                             int minuteInterval, StartSheetActions actions);

}  // namespace meetings
