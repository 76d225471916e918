/*
 * Shifts a form up when the keyboard covers it, and reruns its owner's layout when the keyboard
 * shows or hides. Nothing here moves a form back, so the relayout has to set the resting frame
 * before lifting.
 */
#include "iPad/UI/meetings/FormLift.h"

#include <algorithm>

#include "platform/ui/TextInput.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace meetings {

void liftFormAboveKeyboard(View& form, double minTop) {
  if (!isKeyboardVisible()) return;
  View* parent = form.superview();
  if (!parent || !form.window()) return;
  bool editing = false;
  // Looks at direct subviews only; a field nested deeper does not count as editing.
  for (auto& v : form.subviews()) editing |= v->isFirstResponder();
  if (!editing) return;
  const double keyboardTop = parent->convertRectFrom(keyboardFrame(), nullptr).minY();
  Rect f = form.frame();
  const double bottom = keyboardTop - 10;
  if (f.maxY() <= bottom) return;
  // With bottom 390 and height 200 the top becomes 190; a minTop of 220 wins, leaving the lowest
  // 30 points below that limit.
  f.origin.y = std::max(minTop, bottom - f.height());
  form.setFrame(f);
}

void observeKeyboardForForm(void* owner, std::function<void()> relayout) {
  auto& center = platform::NotificationCenter::defaultCenter();
  for (const char* name : {kKeyboardDidShowNotification, kKeyboardDidHideNotification}) {
    // Removing first keeps a repeated call from running relayout twice per notification.
    center.removeObserver(owner, name);
    center.addObserver(owner, name, [relayout](const platform::Notification&) { relayout(); });
  }
}

}  // namespace meetings
