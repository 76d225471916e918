// The desktop around the client: in a window run, the application's host
// (notifications, the badge in the title, links and mail to the desktop's
// programs), the addresses a later start hands over (`itulvex <address>`
// while this one runs), and, while signed in, the operator's pushes over
// the web service's push listener, delivered to the application as the
// tablet's push service delivers them. In any run, the address given on
// the command line: an address that signs in (it names a user and a
// server) at once after the launch, unless the command line names an
// account, any other once signed in, as the application's URL handling
// needs a registration for it.
//
// Threads: main thread only. Ownership: main() makes one after the window
// is opened and before the shell launches, and destroys it before the
// window and the shell.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {
class SdlDisplay;
}
namespace platform::desktop {
class DesktopHost;
class HomeClaim;
class InstanceSocket;
class PushChannel;
}  // namespace platform::desktop

class DesktopFront {
 public:
  // `display` null: a headless run (only the start address and what a
  // later start on the same `home` hands over are handled). `accountGiven`:
  // the run signs in as the command line's account, and a start address
  // that signs in waits for that sign-in like any other (it then asks
  // before switching accounts).
  DesktopFront(platform::ui::SdlDisplay* display, std::optional<std::string> startAddress,
               const std::filesystem::path& home, bool accountGiven = false);
  ~DesktopFront();
  DesktopFront(const DesktopFront&) = delete;
  DesktopFront& operator=(const DesktopFront&) = delete;

  // The shell has launched: addresses can be delivered from now on.
  void launched();

  // Whether an address asks to sign in (names a user and a host).
  static bool signsIn(const std::string& address);

 private:
  void receive(const std::string& address);
  void receiveFromHome(const std::string& request);
  // `fromStart`: the address of this run's own command line.
  void deliver(const std::string& address, bool fromStart = false);
  void onRegistration();
  void startPushes();

  platform::ui::SdlDisplay* display_;
  std::unique_ptr<platform::desktop::DesktopHost> host_;
  std::unique_ptr<platform::desktop::InstanceSocket> instance_;
  std::unique_ptr<platform::desktop::InstanceSocket> homeInstance_;
  std::unique_ptr<platform::desktop::PushChannel> pushes_;
  std::optional<std::string> held_;
  // Whether `held_` is this run's own command line's address, not one a
  // later start (any page, through the desktop) handed over.
  bool heldFromStart_ = false;
  bool launched_ = false;
  bool signedIn_ = false;
  bool accountGiven_ = false;
};

// Before anything else starts, once the home folder is known: claims it
// for this run (one client per home folder). When another client runs on
// it, hands that one `address` (without one, asks it to come forward),
// says so, and returns this start's exit status: 0 when the address was
// handed over, 1 otherwise. Nullopt when this run has the folder (the claim
// is in `claim`, to be kept for the run).
std::optional<int> claimHome(const std::filesystem::path& home, const std::optional<std::string>& address,
                             std::unique_ptr<platform::desktop::HomeClaim>* claim);

// Before anything else starts: hands `address` to the client already
// running on `home`, else to the one running in a window on this desktop.
// True when it took it (this start then ends, status 0); false
// with `status` 0 when none runs (start normally) or 1 when one runs but
// refused it (the reason printed).
bool handAddressToRunningClient(const std::string& address, const std::filesystem::path& home, int* status);
