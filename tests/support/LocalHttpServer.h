// Local peers for fetch tests: an HTTP server (cpp-httplib) on a loopback
// port the kernel picks, for replies the operator stand-in does not give
// (endless streams, redirects to other schemes), and a TCP trap that only
// tells whether anybody connected to it.
//
// Threads: add routes before start(); the counters may be read from any
// thread.
#pragma once

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/LoopbackSocket.h"
#include "tests/support/WaitFor.h"

namespace testsupport {

class LocalHttpServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  ~LocalHttpServer() { stop(); }

  httplib::Server& server() { return server_; }

  bool start() {
    // A client on a loaded machine may not read for seconds: cut off by
    // the library's 5 s write time-out it would see a lost connection
    // instead of what the test looks for.
    server_.set_write_timeout(std::chrono::seconds(60));
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return waitFor([this] { return server_.is_running(); }, std::chrono::milliseconds(5000));
  }

  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // GET `path` answers with `total` bytes of 'x', produced 64 KiB at a time
  // (never held whole), with `headers`; with a Content-Length when
  // `announceLength`, else chunked. `sent()` counts the bytes the socket took.
  void addStream(const std::string& path, int64_t total, Headers headers, bool announceLength) {
    server_.Get(path, [this, total, headers, announceLength](const httplib::Request&, httplib::Response& res) {
      for (const auto& [name, value] : headers) res.set_header(name, value);
      auto piece = [this, total](size_t offset, httplib::DataSink& sink) {
        static const std::string kPiece(65536, 'x');
        size_t n = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(kPiece.size()), total - static_cast<int64_t>(offset)));
        if (n == 0) {
          sink.done();
          return true;
        }
        if (!sink.write(kPiece.data(), n)) return false;
        sent_ += static_cast<int64_t>(n);
        return true;
      };
      if (announceLength) {
        res.set_content_provider(
            static_cast<size_t>(total), "application/octet-stream",
            [piece](size_t offset, size_t, httplib::DataSink& sink) { return piece(offset, sink); });
      } else {
        res.set_chunked_content_provider("application/octet-stream", piece);
      }
    });
  }

  // GET `path` answers 302 to `location`.
  void addRedirect(const std::string& path, const std::string& location) {
    server_.Get(path, [location](const httplib::Request&, httplib::Response& res) { res.set_redirect(location); });
  }

  int64_t sent() const { return sent_.load(); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::atomic<int64_t> sent_{0};
};

// A listening TCP socket nobody should reach.
class TcpTrap {
 public:
  TcpTrap() {
    fd_ = bindLoopback(SOCK_STREAM, &port_);
    if (fd_ >= 0) ::listen(fd_, 16);
  }
  ~TcpTrap() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // True when a connection is waiting to be accepted (checked at once: a
  // client that connected has already completed its handshake).
  bool reached() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testsupport
