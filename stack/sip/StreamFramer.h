// Cuts the byte stream of a TCP or TLS connection into SIP messages: a
// message is its header block (up to the empty line) plus Content-Length
// bytes of body. CR and LF bytes between messages are keep-alives (RFC
// 5626): a double CRLF is a ping, a single CRLF a pong; they are skipped and
// noted for the connection to act on.
// The buffer is bounded: a connection that sends more than `maxBuffer`
// bytes without completing a message is in error and should be closed.
//
// One framer per connection; used on the connection's thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace stack {

class StreamFramer {
 public:
  enum class Result { kMessage, kNeedMore, kError };

  explicit StreamFramer(size_t maxBuffer = 65536) : maxBuffer_(maxBuffer) {}

  // Appends received bytes; false (and nothing appended) when the buffer
  // would grow past its bound.
  bool append(const char* data, size_t size);
  // Takes the next complete message into `out`. kNeedMore when the header
  // block or body is incomplete; kError for a Content-Length that is not a
  // number or cannot fit in the buffer.
  Result next(std::string& out);
  // True when the buffer holds a complete header block (for logging).
  bool hasHeaderBlock() const;
  // True once after next() skipped a ping (double CRLF) or a pong (a lone
  // CRLF).
  bool takePing() { return std::exchange(ping_, false); }
  bool takePong() { return std::exchange(pong_, false); }
  std::string_view buffer() const { return buffer_; }
  void clear() { buffer_.clear(); }

 private:
  size_t maxBuffer_;
  std::string buffer_;
  bool ping_ = false;
  bool pong_ = false;
};

}  // namespace stack
