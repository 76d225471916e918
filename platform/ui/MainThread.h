// UI objects belong to the main thread. In debug builds every entry point
// that changes the view tree checks that it runs on the main run loop's
// thread and aborts with the caller's name otherwise.
#pragma once

namespace platform::ui {

// Aborts (debug builds) when not on the main run loop's thread.
void checkMainThread(const char* where);

}  // namespace platform::ui

#ifdef NDEBUG
#define UI_MAIN_THREAD() ((void)0)
#else
#define UI_MAIN_THREAD() ::platform::ui::checkMainThread(__func__)
#endif
