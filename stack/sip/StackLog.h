// Logging of the SIP stack. Every line goes through one process-wide debug
// callback that the binding layer installs; without one, lines go to the
// process's log (platform/Log.h: stderr unless the program sends it to a file).
//
// Formats: information is one line "*INFO: <message>"; warnings and errors
// are four lines (function, file, line, message) introduced by
// "**WARN: function: " and "***ERROR: function: ".
//
// Levels: information is written at level 4 or above, warnings at 3 or
// above, errors at 2 or above. The default level is 3.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

namespace stack {

enum class LogKind { kInfo, kWarn, kError };

// Receives one complete, formatted log text (it ends with a newline).
using DebugCallback = std::function<void(LogKind kind, const std::string& text)>;

// Installs the callback; an empty callback restores the stderr default.
void setDebugCallback(DebugCallback callback);
void setDebugLevel(int level);
int debugLevel();

// Writers behind the macros below; `function`, `file` and `line` identify
// the caller.
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarn(const char* function, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void logError(const char* function, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace stack

#define STACK_INFO(...) ::stack::logInfo(__VA_ARGS__)
#define STACK_WARN(...) ::stack::logWarn(__func__, __FILE__, __LINE__, __VA_ARGS__)
#define STACK_ERROR(...) ::stack::logError(__func__, __FILE__, __LINE__, __VA_ARGS__)
