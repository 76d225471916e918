// A raw SIP peer for tests that send a stack bytes no agent of ours would
// write: one UDP socket, or one TCP connection, on loopback. It sends texts
// as they are and reads the stack's answers as text.
//
// Threads: one test thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/LoopbackSocket.h"

namespace stacktest {

// One answer of the stack: its status line and the values of its Call-ID
// and CSeq (empty when it has none).
struct SocketAnswer {
  std::string statusLine;
  std::string callId;
  std::string cseq;
};

class SipSocketPeer {
 public:
  SipSocketPeer(bool stream, uint16_t stackPort) : stream_(stream), stackPort_(stackPort) {
    fd_ = testsupport::bindLoopback(stream ? SOCK_STREAM : SOCK_DGRAM, &port_);
    if (stream_ && fd_ >= 0) {
      sockaddr_in to = stackAddress();
      if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) closeSocket();
    }
  }
  ~SipSocketPeer() { closeSocket(); }
  SipSocketPeer(const SipSocketPeer&) = delete;
  SipSocketPeer& operator=(const SipSocketPeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool stream() const { return stream_; }
  uint16_t port() const { return port_; }  // ours

  // Sends `text` as it is: one datagram, or bytes on the connection.
  bool send(const std::string& text) {
    if (stream_) return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    sockaddr_in to = stackAddress();
    return sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(text.size());
  }

  // The next answer within `limit`. False on time-out, or when the stream
  // was closed (`closed` then set).
  bool receive(SocketAnswer* answer, bool* closed, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (takeMessage(answer)) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[65536];
      ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        if (stream_) *closed = true;
        return false;
      }
      pending_.append(buffer, static_cast<size_t>(got));
      if (!stream_) pending_ += "\x01";  // datagram boundary
    }
  }

 private:
  sockaddr_in stackAddress() const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(stackPort_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
  }
  void closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The value of the first header line named `name` (as the stack writes
  // it: full or compact form) in `head`.
  static std::string value(const std::string& head, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      size_t at = head.find(name);
      if (at == std::string::npos) continue;
      size_t from = head.find_first_not_of(' ', at + std::strlen(name));
      return head.substr(from, head.find("\r\n", from) - from);
    }
    return {};
  }
  // The stack's answers carry "Content-Length: 0" or a short body; over a
  // stream a message ends at its empty line plus that length.
  bool takeMessage(SocketAnswer* answer) {
    size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = pending_.substr(0, end + 2);
    size_t length = 0;
    for (const char* name : {"\r\nContent-Length:", "\r\nl:"}) {
      size_t at = head.find(name);
      if (at != std::string::npos) length = std::stoul(head.substr(at + std::strlen(name)));
    }
    size_t total = end + 4 + length;
    if (!stream_) total = pending_.find('\x01') + 1;
    if (pending_.size() < total) return false;
    pending_.erase(0, total);
    answer->statusLine = head.substr(0, head.find("\r\n"));
    answer->callId = value(head, {"\r\nCall-ID:", "\r\ni:"});
    answer->cseq = value(head, {"\r\nCSeq:"});
    return true;
  }

  bool stream_;
  uint16_t stackPort_;
  uint16_t port_ = 0;
  int fd_ = -1;
  std::string pending_;
};

}  // namespace stacktest
