// Facts about the device: machine identifier, system name and version,
// orientation, and the screen. Read from uname by default; tests override.
#pragma once

#include <mutex>
#include <string>

namespace platform {

class Device {
 public:
  static Device& current();

  std::string machine() const;     // e.g. "x86_64", or an identifier set by tests ("iPad3,4")
  std::string systemName() const;  // e.g. "Linux"
  std::string systemVersion()
      const;  // the platform version that version branches read; default "17.0" (the modern path)
  std::string kernelVersion() const;  // from uname
  std::string name() const;           // host name
  // Device orientation in the platform's numbering: 0 unknown, 1 portrait,
  // 2 upside down, 3 landscape left, 4 landscape right, 5 face up, 6 face down.
  int orientation() const;
  // The user's first preferred language as a language tag ("en", "es-ES");
  // "en" unless set.
  std::string preferredLanguage() const;

  void setMachine(std::string m);
  void setSystemVersion(std::string v);
  void setOrientation(int o);
  void setPreferredLanguage(std::string language);
  void reset();  // back to the machine's own facts

 private:
  Device();
  mutable std::mutex mutex_;
  std::string machine_, systemName_, systemVersion_, name_, language_;
  int orientation_ = 1;
};

}  // namespace platform
