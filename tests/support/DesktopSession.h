// A desktop session of its own for a test: a private session bus
// (dbus-daemon) with a notification server on it (dunst, on the test's X
// server), a watch of the bus's Notify calls (dbus-monitor), and private
// XDG folders: a runtime folder, and applications whose desktop entries
// stand in for the browser and the mail program (each writes the address it
// was handed, one a line, to a file), set as the defaults of their schemes.
// The variables are set in the test process, so the programs it starts (the
// client among them) live in this session. Skips (null from start, with
// `why`) when a program is missing. Test thread only; everything started is
// stopped on destruction.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/stack/support/ProcessPeer.h"
#include "tests/support/Shell.h"
#include "tests/support/WaitFor.h"

namespace testsupport {

class DesktopSession {
 public:
  // `dir` is the test's own folder; DISPLAY must name its X server.
  static std::unique_ptr<DesktopSession> start(const std::string& dir, std::string* why) {
    for (const char* program : {"dbus-daemon", "dbus-monitor", "dbus-send", "dunst", "dunstctl", "xdg-open"}) {
      if (!run("command -v " + std::string(program))) {
        *why = std::string(program) + " is not installed (tools/setup installs it)";
        return nullptr;
      }
    }
    std::unique_ptr<DesktopSession> s(new DesktopSession(dir));
    if (!s->begin(why)) return nullptr;
    return s;
  }

  ~DesktopSession() {
    monitor_.reset();
    dunst_.reset();
    bus_.reset();
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  const std::string& runtimeDir() const { return runtime_; }

  // The Notify calls seen on the bus so far, each as the text dbus-monitor
  // printed for it.
  std::vector<std::string> notifyCalls() const {
    std::string text = readFile(dir_ + "/bus-monitor.log");
    std::vector<std::string> calls;
    size_t at = 0;
    while ((at = text.find("member=Notify", at)) != std::string::npos) {
      size_t end = text.find("\nmethod ", at);
      if (size_t signal = text.find("\nsignal ", at); signal < end) end = signal;
      calls.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at += 13;
    }
    return calls;
  }

  // Takes the default action of the notification at `position` of the
  // server's list, as a click on it would.
  bool takeAction(int position) { return std::system(("dunstctl action " + std::to_string(position)).c_str()) == 0; }
  int displayedCount() const {
    std::string out = commandOutput("dunstctl count displayed");
    return std::atoi(out.c_str());
  }

  // The addresses the stand-in browser and mail program were handed.
  std::vector<std::string> handedAddresses() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(dir_ + "/handed.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Takes the browser away (no program is set for web addresses).
  void forgetBrowser() {
    std::ofstream(config_ + "/mimeapps.list") << "[Default Applications]\nx-scheme-handler/mailto=test-mail.desktop\n";
    std::filesystem::remove(data_ + "/applications/test-browser.desktop");
  }
  // Takes the mail program away (no program is set for mailto addresses).
  void forgetMailProgram() {
    std::ofstream(config_ + "/mimeapps.list") << "[Default Applications]\n"
                                                 "x-scheme-handler/http=test-browser.desktop\n"
                                                 "x-scheme-handler/https=test-browser.desktop\n";
    std::filesystem::remove(data_ + "/applications/test-mail.desktop");
  }

 private:
  explicit DesktopSession(std::string dir) : dir_(std::move(dir)) {}

  void setVariable(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

  void writeEntry(const std::string& name, const std::string& mime) {
    std::string handler = dir_ + "/handler.sh";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << dir_ << "/handed.txt\n";
    chmod(handler.c_str(), 0755);
    std::ofstream(data_ + "/applications/" + name) << "[Desktop Entry]\nType=Application\nName=" << name
                                                   << "\nExec=" << handler << " %u\nMimeType=" << mime << ";\n";
  }

  bool begin(std::string* why) {
    using namespace std::chrono_literals;
    runtime_ = dir_ + "/runtime";
    config_ = dir_ + "/config";
    data_ = dir_ + "/data";
    std::filesystem::create_directories(runtime_);
    chmod(runtime_.c_str(), 0700);
    std::filesystem::create_directories(config_ + "/dunst");
    std::filesystem::create_directories(data_ + "/applications");
    writeEntry("test-browser.desktop", "x-scheme-handler/http;x-scheme-handler/https");
    writeEntry("test-mail.desktop", "x-scheme-handler/mailto");
    std::ofstream(config_ + "/mimeapps.list") << "[Default Applications]\n"
                                                 "x-scheme-handler/http=test-browser.desktop\n"
                                                 "x-scheme-handler/https=test-browser.desktop\n"
                                                 "x-scheme-handler/mailto=test-mail.desktop\n";
    // dunst as it comes, but slow to let go of what it shows.
    std::ofstream(config_ + "/dunst/dunstrc") << "[global]\n    sort = id\n[urgency_normal]\n    timeout = 0\n";
    setVariable("XDG_RUNTIME_DIR", runtime_);
    setVariable("XDG_CONFIG_HOME", config_);
    setVariable("XDG_DATA_HOME", data_);
    setVariable("XDG_DATA_DIRS", data_ + ":/usr/share");
    setVariable("XDG_CURRENT_DESKTOP", "");  // xdg-open's generic desktop: the defaults above
    setVariable("BROWSER", "");
    std::string address = "unix:path=" + runtime_ + "/bus";
    bus_ = stacktest::ProcessPeer::start(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, dir_ + "/bus.log");
    if (!bus_ || !waitFor([&] { return access((runtime_ + "/bus").c_str(), F_OK) == 0; }, 10s, 20ms)) {
      *why = "dbus-daemon did not start: " + readFile(dir_ + "/bus.log");
      return false;
    }
    setVariable("DBUS_SESSION_BUS_ADDRESS", address);
    monitor_ = stacktest::ProcessPeer::start(
        {"dbus-monitor", "--address", address, "type='method_call',interface='org.freedesktop.Notifications'"},
        dir_ + "/bus-monitor.log");
    dunst_ = stacktest::ProcessPeer::start({"dunst", "-config", config_ + "/dunst/dunstrc"}, dir_ + "/dunst.log");
    auto owned = [&] {
      return commandOutput(
                 "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                 "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null")
                 .find("boolean true") != std::string::npos;
    };
    if (!dunst_ || !monitor_ || !waitFor(owned, 20s, 50ms)) {
      *why = "dunst did not take the notification service: " + readFile(dir_ + "/dunst.log");
      return false;
    }
    return true;
  }

  std::string dir_, runtime_, config_, data_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::unique_ptr<stacktest::ProcessPeer> bus_, monitor_, dunst_;
};

}  // namespace testsupport
