/*
 * Turns printf-style calls into finished log texts and hands each to the installed callback, or to
 * the process's log when there is none. A call first passes the level check, is then formatted
 * into a string, and ends in one shared delivery step that masks secrets. The level is an atomic
 * read without a lock; the callback is shared state behind a mutex.
 */
#include "stack/sip/StackLog.h"

#include "platform/Log.h"
#include "platform/Redact.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace stack {
namespace {

std::atomic<int> gLevel{3};
std::mutex gMutex;
std::shared_ptr<const DebugCallback> gCallback;

// Formats in two passes: the first only measures, the second writes. An empty result or a
// formatting error gives an empty string.
std::string vformat(const char* format, va_list args) {
  va_list copy;
  // vsnprintf uses up the list it is given, so the measuring pass needs its own copy.
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

void deliver(LogKind kind, const std::string& text) {
  std::shared_ptr<const DebugCallback> callback;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Only the pointer is copied under the lock. The callback then runs unlocked, so it may itself
    // log or install another callback without a deadlock, and the copy keeps it alive if it is
    // replaced meanwhile.
    callback = gCallback;
  }
  // The message log carries Authorization and X-Token headers: masked here
  // as well, whichever log the text goes to.
  std::string redacted = platform::log::redactSecrets(text);
  if (callback && *callback) {
    (*callback)(kind, redacted);
  } else {
    // No stack is listening (none made yet, or the last one gone): the
    // process's log, which a program sends to its log file, not the terminal.
    std::string_view text(redacted);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    platform::log::line(text);
  }
}

std::string fourLines(const char* intro, const char* function, const char* file, unsigned line,
                      const std::string& message) {
  std::string text = intro;
  text += function;
  text += "\nfile: ";
  text += file;
  text += "\nline: ";
  text += std::to_string(line);
  text += "\nMSG: ";
  text += message;
  // A message that already ends in a newline does not get a second one.
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

}  // namespace

void setDebugCallback(DebugCallback callback) {
  auto next = callback ? std::make_shared<const DebugCallback>(std::move(callback)) : nullptr;
  std::lock_guard<std::mutex> lock(gMutex);
  gCallback = std::move(next);
}

void setDebugLevel(int level) { gLevel.store(level); }
int debugLevel() { return gLevel.load(); }

void logInfo(const char* format, ...) {
  // Checked before any formatting, so a dropped line costs little. At the default level 3 this
  // returns (3 < 4), while a warning goes through (3 < 3 is false).
  if (gLevel.load() < 4) return;
  va_list args;
  va_start(args, format);
  std::string text = "*INFO: " + vformat(format, args);
  va_end(args);
  if (text.back() != '\n') text += '\n';
  deliver(LogKind::kInfo, text);
}

void logWarn(const char* function, const char* file, unsigned line, const char* format, ...) {
  if (gLevel.load() < 3) return;
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  deliver(LogKind::kWarn, fourLines("**WARN: function: ", function, file, line, message));
}

void logError(const char* function, const char* file, unsigned line, const char* format, ...) {
  if (gLevel.load() < 2) return;
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  deliver(LogKind::kError, fourLines("***ERROR: function: ", function, file, line, message));
}

}  // namespace stack
