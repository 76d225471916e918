#include "platform/Log.h"

#include "platform/Redact.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::log {

namespace {

// Recursive so that a sink may itself log without dead-locking.
// Both outlive every static destructor: an object torn down at exit (the
// engine, say) still logs through them.
std::recursive_mutex& logMutex() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

Sink& currentSink() {
  static auto* sink = new Sink;
  return *sink;
}

// Writes each line of `text` through the sink while holding the log lock, so
// that a multi-line report is never interleaved with another thread's lines.
void emit(std::string_view raw) {
  // Passwords, digests and tokens never reach a log.
  std::string redacted = redactSecrets(raw);
  std::string_view text(redacted);
  std::lock_guard<std::recursive_mutex> lock(logMutex());
  const Sink& sink = currentSink();
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view one = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (sink) {
      sink(one);
    } else {
      std::fwrite(one.data(), 1, one.size(), stderr);
      std::fputc('\n', stderr);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (!sink) std::fflush(stderr);
}

std::string formatReport(const char* intro, std::string_view function, std::string_view file, int line,
                         std::string_view message) {
  std::string out(intro);
  out += function;
  out += "\nfile: ";
  out += file;
  out += "\nline: ";
  out += std::to_string(line);
  out += "\nMSG: ";
  out += message;
  return out;
}

}  // namespace

void line(std::string_view text) { emit(text); }

namespace {

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  // A trailing newline in the format is the caller's line end, not an extra
  // empty line.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

void linef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  emit(text);
}

void taggedf(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = std::string(tag ? tag : "") + vformat(format, args);
  va_end(args);
  emit(text);
}

void stackInfo(std::string_view message) {
  std::string out("*INFO: ");
  out += message;
  emit(out);
}

std::string formatStackWarn(std::string_view function, std::string_view file, int line, std::string_view message) {
  return formatReport("**WARN: function: ", function, file, line, message);
}

std::string formatStackError(std::string_view function, std::string_view file, int line, std::string_view message) {
  return formatReport("***ERROR: function: ", function, file, line, message);
}

void stackWarn(std::string_view function, std::string_view file, int line, std::string_view message) {
  emit(formatStackWarn(function, file, line, message));
}

void stackError(std::string_view function, std::string_view file, int line, std::string_view message) {
  emit(formatStackError(function, file, line, message));
}

void verrorf(const char* function, const char* file, int line, const char* format, va_list args) {
  emit(formatStackError(function ? function : "", file ? file : "", line, vformat(format, args)));
}

void errorf(const char* function, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  verrorf(function, file, line, format, args);
  va_end(args);
}

void setSink(Sink sink) {
  std::lock_guard<std::recursive_mutex> lock(logMutex());
  currentSink() = std::move(sink);
}

namespace {

// The log file's writer; called under the log lock, so one at a time.
class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  ~FileWriter() { ::close(fd_); }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void write(std::string_view line) {
    if (dropped_ > 0) {
      // A torn line is ended first, so the note starts a line of its own.
      std::string note = torn_ ? "\n" : "";
      note += "(" + std::to_string(dropped_) + " log line" + (dropped_ == 1 ? "" : "s") +
              " dropped: " + std::strerror(droppedErrno_) + ")\n";
      if (!writeAll(note)) {
        ++dropped_;
        return;
      }
      dropped_ = 0;
      torn_ = false;
    }
    std::string one(line);
    one += '\n';
    if (!writeAll(one)) {
      if (dropped_++ == 0) {
        droppedErrno_ = errno;
        // Said once a run of failures, on the terminal, never through the
        // log itself.
        std::fprintf(stderr, "log file: %s; lines are dropped until it can be written again\n",
                     std::strerror(droppedErrno_));
      }
    }
  }

 private:
  // False (errno set) when the disk refused; a short write that then fails
  // leaves a torn line.
  bool writeAll(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        if (done > 0) torn_ = true;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int fd_;
  size_t dropped_ = 0;
  int droppedErrno_ = 0;
  bool torn_ = false;
};

}  // namespace

bool appendToFile(const std::string& file, std::string* error) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = "cannot open " + file + ": " + std::strerror(errno);
    return false;
  }
  auto writer = std::make_shared<FileWriter>(fd);
  setSink([writer](std::string_view line) { writer->write(line); });
  return true;
}

}  // namespace platform::log
