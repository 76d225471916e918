// Console logging: plain lines from services and screens, and the stack's own
// forms (a one-line "*INFO: " and the four-line "***ERROR: function: " and
// "**WARN: function: " reports with function, file, line and message).
// Every line is written with its secrets masked (platform/Redact.h).
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace platform::log {

using Sink = std::function<void(std::string_view line)>;

// Writes one free-form line (to stderr by default). Thread-safe.
void line(std::string_view text);
// printf-style convenience.
void linef(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line that starts with a class tag ("NgnHistoryService///: ").
void taggedf(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The stack's forms; each call writes its lines through the sink.
void stackInfo(std::string_view message);
void stackWarn(std::string_view function, std::string_view file, int line, std::string_view message);
void stackError(std::string_view function, std::string_view file, int line, std::string_view message);
// Formats without writing (for the stack's debug callback).
std::string formatStackWarn(std::string_view function, std::string_view file, int line, std::string_view message);
std::string formatStackError(std::string_view function, std::string_view file, int line, std::string_view message);

// Replaces the sink (tests capture lines); an empty sink restores stderr.
void setSink(Sink sink);

// Sends the lines to the end of `file` (made readable by its owner only).
// A line the disk refuses (full, quota, I/O error) is dropped, never waited
// for or retried; the first refusal of a run is said once on standard error,
// and the next line that gets through is preceded by one naming how many
// were dropped and why. False, with `error` set, when the file cannot be
// opened (the sink is then left as it was).
bool appendToFile(const std::string& file, std::string* error = nullptr);

// The one way above the stack to log a failure: the "***ERROR: function: "
// report with the caller's function, file and line. Use it through LOG_ERROR
// (the engine's NGN_ERROR is the same writer). Thread-safe.
void errorf(const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void verrorf(const char* function, const char* file, int line, const char* format, va_list args);

}  // namespace platform::log

#define LOG_ERROR(...) ::platform::log::errorf(__func__, __FILE__, __LINE__, __VA_ARGS__)
