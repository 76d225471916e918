// The standard one-button alert of the application: its display name as
// the title, the message, "OK". Every screen and the shell show plain
// notices with it.
//
// Threads: main thread only.
#pragma once

#include <string>

namespace ui_alert {

// The application's localised display name.
std::string appDisplayName();
// Shows the alert with `message` at once.
void showAppAlert(const std::string& message);

}  // namespace ui_alert
