// Whether typing takes the screen's own keyboard (the tablet's, the
// default) or a hardware one that takes no room on the screen (a desktop's
// window). With a hardware keyboard, keyboardFrame() (TextInput.h) and the
// keyboard's notifications carry a frame of no height at the screen's foot.
//
// Threads: main thread, before screens lay themselves out around the keyboard.
#pragma once

namespace platform::ui {

void setKeyboardOnScreen(bool onScreen);

}  // namespace platform::ui
