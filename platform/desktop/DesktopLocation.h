// The machine's position on a desktop, from the desktop's location service:
// GeoClue 2 ("org.freedesktop.GeoClue2"), looked for on the session bus and
// then on the system bus, where desktops run it. A request makes a client
// of the service under the program's desktop entry, starts it, reads the
// first position it reports, and stops it. With no service, or no position
// within the bound, the answer says why, in words a person can read.
//
// Threads: locate() and the destructor on the main thread; each request
// works the bus on a thread of its own; `done` runs on the main run loop.
// Ownership: the desktop host makes one and keeps it; the destructor ends a
// running request (whose `done` is then never called).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::desktop {

class DesktopLocation {
 public:
  struct Fix {
    double latitude = 0, longitude = 0;
    double accuracy = 0;  // metres
  };
  // A position, or none and why.
  using Done = std::function<void(std::optional<Fix>, const std::string& why)>;

  // `desktopId` is the program's desktop entry without ".desktop": the
  // service asks it of every client.
  explicit DesktopLocation(std::string desktopId, std::chrono::milliseconds bound = std::chrono::seconds(20));
  ~DesktopLocation();
  DesktopLocation(const DesktopLocation&) = delete;
  DesktopLocation& operator=(const DesktopLocation&) = delete;

  // Asks for the position; false (and no `done`) while a request is still
  // running: its answer comes to its own `done`.
  bool locate(Done done);

 private:
  struct Request;
  std::string desktopId_;
  std::chrono::milliseconds bound_;
  std::shared_ptr<Request> running_;
};

}  // namespace platform::desktop
