// Cuts the byte stream of a TCP or TLS connection into SIP messages: a
// message is its header block (up to the empty line) plus Content-Length
// bytes of body. CR and LF bytes between messages are keep-alives (RFC
// 5626): a double CRLF is a ping, a single CRLF a pong; they are skipped and
// noted for the connection to act on. A run of them may arrive over several
// reads, and "\r\n" + "\r\n" is either a ping cut in two or two pongs:
// while the connection waits for the pong to its own ping, a CRLF is that
// pong (a double CRLF read at once is the peer's ping crossing ours, and is
// both); otherwise the unfinished tail of the run is kept, so that a peer's
// ping cut anywhere is still a ping (its first CRLF, alone, is noted as a
// pong too: nothing tells them apart until the rest arrives).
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
  // Whether the connection waits for the pong to a ping of its own; set
  // before each next().
  void setPongAwaited(bool awaited) { pongAwaited_ = awaited; }
  std::string_view buffer() const { return buffer_; }
  void clear() {
    buffer_.clear();
    runTail_.clear();
  }

 private:
  size_t maxBuffer_;
  std::string buffer_;
  // The last bytes (at most 3) of a run of CR/LF that reached the end of
  // what had arrived and is neither part of a ping nor an awaited pong:
  // maybe the start of a ping whose rest is still on its way.
  std::string runTail_;
  bool ping_ = false;
  bool pong_ = false;
  bool pongAwaited_ = false;
};

}  // namespace stack
