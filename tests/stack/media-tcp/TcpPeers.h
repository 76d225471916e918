// Loopback stand-ins for calls with media over TCP: a UDP echo for RTP and
// a scripted SIP user agent whose answers the test writes.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stack/sip/Message.h"
#include "tests/support/LoopbackSocket.h"

namespace tcptest {

// A UDP socket on loopback whose datagrams a thread hands to `handle`
// together with the sender, until the owner goes away.
class LoopbackUdpServer {
 public:
  using Handler =
      std::function<void(int fd, const char* data, size_t size, const sockaddr_storage& from, socklen_t fromLen)>;
  LoopbackUdpServer() { fd_ = testsupport::bindLoopback(SOCK_DGRAM, &port_); }
  ~LoopbackUdpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 protected:
  // Starts the receiving thread; the derived class calls it last in its
  // constructor, once everything `handle` uses is in place.
  void serve(Handler handle) {
    thread_ = std::thread([this, handle = std::move(handle)] {
      std::vector<char> buf(65536);
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        sockaddr_storage from;
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        handle(fd_, buf.data(), static_cast<size_t>(n), from, len);
      }
    });
  }
  // The derived class stops the thread before its own members go away.
  void stopServing() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends every datagram back where it came from, counting them.
class UdpEcho : public LoopbackUdpServer {
 public:
  UdpEcho() {
    serve([this](int fd, const char* data, size_t size, const sockaddr_storage& from, socklen_t len) {
      if (size < 12) return;  // the pinhole byte
      ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&from), len);
      echoed_++;
    });
  }
  ~UdpEcho() { stopServing(); }
  uint64_t echoed() const { return echoed_; }

 private:
  std::atomic<uint64_t> echoed_{0};
};

// A user agent that answers every INVITE with 200 and the SDP `answer`
// gives for the offer, and every other request with 200 (a REGISTER too, so
// it also serves as the registrar and outbound proxy of a client).
class ScriptedPeer : public LoopbackUdpServer {
 public:
  using Answer = std::function<std::string(const std::string& offer)>;
  explicit ScriptedPeer(Answer answer) : answer_(std::move(answer)) {
    serve([this](int fd, const char* data, size_t size, const sockaddr_storage& from, socklen_t len) {
      reply(fd, data, size, from, len);
    });
  }
  ~ScriptedPeer() { stopServing(); }
  std::string uri() const { return "sip:peer@127.0.0.1:" + std::to_string(port()); }
  std::vector<std::string> offers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offers_;
  }

 private:
  void reply(int fd, const char* data, size_t size, const sockaddr_storage& from, socklen_t len) {
    auto request = stack::Message::parse(data, size);
    if (!request || !request->isRequest() || request->method() == "ACK") return;
    auto response = stack::Message::newResponse(*request, 200, "OK");
    if (request->method() == "REGISTER") {
      response->addHeader("Contact", request->headerValue("Contact").value_or("") + ";expires=600");
    }
    std::string to = request->headerValue("To").value_or("");
    if (to.find(";tag=") == std::string::npos) {
      response->removeHeaders("To");
      response->addHeader("To", to + ";tag=scripted");
    }
    if (request->method() == "INVITE") {
      std::string cseq = request->headerValue("CSeq").value_or("");
      std::string body;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto known = answered_.find(cseq);
        if (known == answered_.end()) {
          offers_.push_back(request->body());
          known = answered_.emplace(cseq, answer_(request->body())).first;
        }
        body = known->second;  // a retransmission gets the same answer
      }
      response->addHeader("Contact", "<" + uri() + ">");
      response->setBody(body, "application/sdp");
    }
    std::string text = response->toString();
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&from), len);
  }
  Answer answer_;
  std::mutex mutex_;
  std::vector<std::string> offers_;
  std::map<std::string, std::string> answered_;
};

inline std::string answerSdp(const char* protocol, uint16_t port, bool kdcand) {
  std::string sdp =
      "v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio " +
      std::to_string(port) + " " + protocol +
      " 0 101\r\n"
      "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";
  if (kdcand) sdp += "a=kdcand:H 1 UDP 8888706430 127.0.0.1\r\n";
  return sdp;
}

}  // namespace tcptest
