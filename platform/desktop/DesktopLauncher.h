// Hands addresses and mail to the desktop's own programs, as desktop
// programs on Debian do: xdg-open gives an address to the desktop's default
// handler of its scheme (the browser for a web page), xdg-email gives a
// message to the default mail program. Each runs as a child process; its
// outcome is reported on the main run loop when it ends (which, for a
// handler that keeps running, may be much later or never).
//
// Threads: any thread may start one; each child is awaited on a detached
// thread of its own, and `done` runs on the main run loop.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::desktop {

class DesktopLauncher {
 public:
  enum class Outcome {
    Handed,     // the handler took it
    NoHandler,  // no program is set for it (or xdg-utils is missing)
    Failed,     // the handler was found but failed
  };
  using Done = std::function<void(Outcome)>;

  struct Mail {
    std::vector<std::string> to;
    std::string subject;
    std::string body;
    std::vector<std::filesystem::path> attachments;
  };

  // Whether `program` is on PATH.
  static bool installed(const std::string& program);
  // xdg-open `url`. False (and no `done`) when the child cannot be started.
  static bool openURL(const std::string& url, Done done);
  // xdg-email with the message's fields.
  static bool composeMail(const Mail& mail, Done done);
  // Runs `argv` (its first word looked up on PATH) with no input and its
  // output dropped; exit status 0 is Handed, 3 (xdg-utils' "no method
  // available") or a missing program NoHandler, anything else Failed.
  static bool run(const std::vector<std::string>& argv, Done done);
};

}  // namespace platform::desktop
