// The meeting form (topic, password, description...) sits at the bottom of
// its pane, right where the keyboard comes up. While one of its fields is
// edited it is lifted to end above the keyboard, never above `minTop` of
// its superview; laid out again once the keyboard is gone, it is back in
// its place.
#pragma once

#include "platform/NotificationCenter.h"
#include "platform/ui/View.h"

#include <functional>

namespace meetings {

void liftFormAboveKeyboard(platform::ui::View& form, double minTop);

// Calls `relayout` after the keyboard has come up or gone, for `owner`.
void observeKeyboardForForm(void* owner, std::function<void()> relayout);

}  // namespace meetings
