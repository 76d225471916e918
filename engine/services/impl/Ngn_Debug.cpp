/*
 * Writes the stack's log lines to the platform log, each behind a prefix for its severity. The
 * stack calls the function made by callback(), which picks a debug method by kind; that method
 * passes its line to write(), which strips trailing line ends.
 */
#include "engine/services/impl/Ngn_Debug.h"

#include <string>

#include "platform/Log.h"

namespace {

// The platform log ends every line itself.
void write(std::string_view prefix, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string text(prefix);
  text += line;
  platform::log::line(text);
}

}  // namespace

int Ngn_Debug::debug_info(std::string_view line) {
  write("INFO", line);
  return 0;
}

int Ngn_Debug::debug_warn(std::string_view line) {
  write("WARN", line);
  return 0;
}

int Ngn_Debug::debug_error(std::string_view line) {
  write("ERROR ", line);
  return 0;
}

int Ngn_Debug::debug_fatal(std::string_view line) {
  write("FATAL ", line);
  return 0;
}

stack::DebugCallback Ngn_Debug::callback() {
  // Captures only the raw pointer. The debug methods are virtual, so a subclass's overrides
  // receive these lines too.
  return [this](stack::LogKind kind, const std::string& text) {
    switch (kind) {
      case stack::LogKind::kInfo:
        debug_info(text);
        break;
      case stack::LogKind::kWarn:
        debug_warn(text);
        break;
      case stack::LogKind::kError:
        debug_error(text);
        break;
    }
  };
}
