#include "stack/sip/StreamFramer.h"

#include <algorithm>
#include <cctype>

#include "stack/sip/Text.h"

namespace stack {
namespace {

bool nameIs(std::string_view name, std::string_view wanted) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (name.size() != wanted.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != wanted[i]) return false;
  }
  return true;
}

// Reads Content-Length from a header block; -1 when present but invalid,
// or repeated with another value (the framing would be a guess). The value
// may continue on folded lines and have leading zeros, as RFC 3261 allows.
long long contentLength(std::string_view headers) {
  long long found = -2;
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find("\r\n", pos);
    // Lines starting with white space continue this one.
    while (end != std::string_view::npos && end + 2 < headers.size() &&
           (headers[end + 2] == ' ' || headers[end + 2] == '\t')) {
      end = headers.find("\r\n", end + 2);
    }
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    if (!nameIs(name, "content-length") && !nameIs(name, "l")) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && isLws(value.front())) value.remove_prefix(1);
    while (!value.empty() && isLws(value.back())) value.remove_suffix(1);
    while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
    if (value.empty() || value.size() > 9) return -1;
    long long length = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return -1;
      length = length * 10 + (c - '0');
    }
    if (found != -2 && found != length) return -1;
    found = length;
  }
  return found == -2 ? 0 : found;
}

}  // namespace

bool StreamFramer::append(const char* data, size_t size) {
  if (size > maxBuffer_ || buffer_.size() > maxBuffer_ - size) return false;
  buffer_.append(data, size);
  return true;
}

bool StreamFramer::hasHeaderBlock() const { return buffer_.find("\r\n\r\n") != std::string::npos; }

StreamFramer::Result StreamFramer::next(std::string& out) {
  size_t skip = 0;
  while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n')) ++skip;
  if (skip == 0 && !buffer_.empty()) runTail_.clear();  // a message starts: the run is over
  if (skip) {
    // The run goes on from the tail kept at the previous read, whose CRLFs
    // were noted then.
    std::string run = runTail_ + buffer_.substr(0, skip);
    size_t fresh = runTail_.size();
    size_t firstNew = fresh ? fresh - 1 : 0;  // where a CRLF not noted yet may start
    buffer_.erase(0, skip);
    size_t from = 0;  // the run before this is classified for good
    if (pongAwaited_) {
      size_t pong = run.find("\r\n", firstNew);
      if (run.find("\r\n\r\n", firstNew) != std::string::npos) {
        // A double CRLF that came in whole while our ping is out is the
        // peer's own ping crossing ours: answer it now, not when a later
        // CRLF happens to pair with its tail. The peer is plainly there, so
        // it does for our pong as well (the real one, if it follows, is a
        // lone CRLF again).
        pong_ = true;
      } else if (pong != std::string::npos) {
        // Our ping's answer comes first: the first new CRLF is the pong.
        pong_ = true;
        from = pong + 2;
      }
    }
    for (size_t at; (at = run.find("\r\n\r\n", from)) != std::string::npos; from = at + 4) ping_ = true;
    if (!pongAwaited_ && run.find("\r\n", std::max(from, firstNew)) != std::string::npos) pong_ = true;
    runTail_.clear();
    if (buffer_.empty()) {
      size_t keep = std::min<size_t>(3, run.size() - from);
      runTail_ = run.substr(run.size() - keep);
    }
  }
  size_t end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) return Result::kNeedMore;
  size_t headerSize = end + 4;
  long long length = contentLength(std::string_view(buffer_).substr(0, end + 2));
  if (length < 0 || static_cast<unsigned long long>(length) > maxBuffer_ - headerSize) {
    return Result::kError;
  }
  size_t total = headerSize + static_cast<size_t>(length);
  if (buffer_.size() < total) return Result::kNeedMore;
  out.assign(buffer_, 0, total);
  buffer_.erase(0, total);
  return Result::kMessage;
}

}  // namespace stack
