// Desktop notifications through the freedesktop notification service
// ("org.freedesktop.Notifications" on the session bus, libdbus): each one
// shows a summary, a body and the application's icon, with a default action
// ("Open") the person clicks to come back to what it announced.
//
// Threads: a worker thread of its own owns the bus connection (made on
// first use: the first notification, or serviceAvailable()). show() may be
// called from any thread; the opened handler runs on the main run loop.
// Ownership: the program's desktop host makes one and keeps it; the
// destructor stops the worker (closing what it raised is left to the
// service, as when any program ends).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::desktop {

struct DesktopNotice {
  std::string summary;
  std::string body;
  std::string iconPath;      // a PNG file; empty: none
  std::string desktopEntry;  // the program's desktop entry, without ".desktop"
  uint64_t tag = 0;          // the caller's: handed back when opened
};

class DesktopNotifications {
 public:
  // `appName` names the sender in the service's list. `opened` receives the
  // tag of a notification whose action the person took (main run loop).
  DesktopNotifications(std::string appName, std::function<void(uint64_t tag)> opened);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Raises `notice` (asynchronously). A bus or service that cannot be
  // reached is logged once; the notice is then lost, as on a desktop
  // without a notification service.
  void show(const DesktopNotice& notice);

  // Whether the session bus names a notification service now (blocks for
  // the bus's round trips, connecting first on first use: at most 4.5 s;
  // any thread but the worker).
  bool serviceAvailable();

 private:
  struct Worker;
  std::shared_ptr<Worker> worker_;
};

}  // namespace platform::desktop
