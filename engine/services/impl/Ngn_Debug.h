// Receiver of the SIP/media stack's log lines: writes each line to the
// platform log ("INFO"/"WARN" in front of information and warning lines,
// "ERROR "/"FATAL " in front of the others). The SIP stack wrapper gives one
// to each stack it creates and installs its callback().
//
// Threads: called from any stack thread; the platform log is thread-safe.
// Ownership: owned (unique_ptr) by the NgnSipStack that installs it, from the
// stack's creation to its end; the stack uninstalls it first.
#pragma once

#include <string_view>

#include "stack/sip/StackLog.h"

class Ngn_Debug {
 public:
  virtual ~Ngn_Debug() = default;
  // Each takes one formatted line (UTF-8) and returns 0.
  virtual int debug_info(std::string_view line);
  virtual int debug_warn(std::string_view line);
  virtual int debug_error(std::string_view line);
  virtual int debug_fatal(std::string_view line);

  // This receiver in the form the stack installs (stack::setDebugCallback).
  // The receiver must outlive every use of the callback.
  stack::DebugCallback callback();
};
