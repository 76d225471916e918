// A desktop of the test's own beneath a client: a session bus private to
// the test (dbus-daemon) with two services of the test's own on it, served
// by one libdbus connection on a thread of this object:
//  - a notification service ("org.freedesktop.Notifications"), which keeps
//    every notification raised and takes one's default action as a click on
//    it would (the ActionInvoked signal);
//  - optionally a location service answering as GeoClue 2 does
//    ("org.freedesktop.GeoClue2"), with a fixed position;
// and private XDG folders whose default browser writes down each address it
// is handed. environment() gives a client all of it (the journeys' Person, or a test's
// own process through setenv).
// Test thread only (the service thread is the object's own).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class DesktopBus {
 public:
  struct Notice {
    uint32_t id = 0;
    std::string app, summary, body;
    bool hasAction = false;  // offers a default action to click
  };
  struct Position {
    double latitude = 0, longitude = 0;
  };

  // Everything in `folder`; null with `why` when the bus does not start.
  static std::unique_ptr<DesktopBus> start(const std::string& folder, std::optional<Position> position,
                                           std::string* why);
  ~DesktopBus();

  // "NAME=VALUE" entries for a client on this desktop.
  std::vector<std::string> environment() const;

  std::vector<Notice> notices() const;
  // The person clicks the notification (its default action).
  void click(uint32_t id);
  // How often a client started the location service.
  int locationStarts() const;
  // The addresses the default browser was handed, in order.
  std::vector<std::string> handedAddresses() const;

 private:
  struct Service;
  DesktopBus() = default;
  std::string folder_, address_;
  std::unique_ptr<Service> service_;
};

}  // namespace testsupport
