// A bare SIP agent on loopback for dialog tests that need a peer
// misbehaving, a scripted proxy, or a check of exactly what arrives. It
// answers every request 200 unless `custom` answers it, and keeps every
// request, every response to what it sent with recorder(), and every stray
// message (ACKs of 2xx answers, retransmitted 2xx answers).
//
// Threads: the lists are guarded by `mutex` (the agent's thread fills them
// while the test reads): read them through the accessors below, or hold
// `mutex`, as wait() does for its condition; `custom` runs on the agent's
// signalling thread; the rest is used from the test's thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "stack/sip/SipAgent.h"
#include "stack/sip/Uri.h"

namespace stacktest {

struct RawPeer {
  stack::SipAgent agent{stack::AgentConfig{}};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<stack::Message>> responses;  // every one, in order
  std::vector<std::unique_ptr<stack::Message>> requests;   // every one, in order
  std::vector<std::unique_ptr<stack::Message>> strays;     // ACKs of 2xx, 2xx retransmissions
  // Method and source address of every request and stray request, in order.
  std::vector<std::pair<std::string, std::string>> arrivals;

  // Answers a request itself when it returns true (signalling thread).
  using Handler = std::function<bool(int id, const stack::Message& request)>;
  Handler custom;
  // Replaces `custom`, on the signalling thread once the agent runs.
  void setCustom(Handler handler) {
    if (!agent.running() || !agent.runSync([&] { custom = std::move(handler); })) custom = std::move(handler);
  }

  RawPeer() {
    agent.setRequestHandler([this](int id, const stack::Message& request, const stack::Source& source) {
      {
        // Kept before answering: the answer may end the transaction that
        // owns the request.
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(request.clone());
        arrivals.emplace_back(request.method(), source.ip);
      }
      if (!custom || !custom(id, request)) agent.reply(id, request, 200, "OK");
      changed.notify_all();
    });
    agent.transactions().setStrayHandler([this](std::unique_ptr<stack::Message> message, const stack::Source& source) {
      std::lock_guard<std::mutex> lock(mutex);
      if (message->isRequest()) arrivals.emplace_back(message->method(), source.ip);
      strays.push_back(std::move(message));
      changed.notify_all();
    });
  }
  ~RawPeer() { agent.stop(); }
  bool start() {
    if (!agent.start()) return false;
    agent.runSync([&] { port = agent.transport().localPort(); });
    return port != 0;
  }
  uint16_t port = 0;
  // "sip:127.0.0.1:port" with `params` (";lr") appended.
  std::string uri(const std::string& params = "") const { return "sip:127.0.0.1:" + std::to_string(port) + params; }
  // Every request and stray request of `method` so far, in order.
  std::vector<std::unique_ptr<stack::Message>> received(const std::string& method) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::unique_ptr<stack::Message>> out;
    for (const auto* list : {&requests, &strays}) {
      for (const auto& m : *list)
        if (m->isRequest() && m->method() == method) out.push_back(m->clone());
    }
    return out;
  }
  size_t requestCount() {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = requests.size();
    for (const auto& m : strays) n += m->isRequest() ? 1 : 0;
    return n;
  }
  stack::ResponseHandler recorder() {
    return [this](int, const stack::Message* response) {
      if (!response) return;
      std::lock_guard<std::mutex> lock(mutex);
      responses.push_back(response->clone());
      changed.notify_all();
    };
  }
  // Every response so far, of any status.
  size_t responseCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return responses.size();
  }
  size_t count(int status) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(
        std::count_if(responses.begin(), responses.end(), [&](const auto& r) { return r->status() == status; }));
  }
  template <typename F>
  bool wait(F condition, int timeoutMs = 8000) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
  }
  // A request in the dialog of `answer` (From, To and Call-ID of it).
  std::unique_ptr<stack::Message> inDialogRequest(const std::string& method, const stack::Message& answer, int cseq) {
    auto request = stack::Message::newRequest(method, stack::Uri(*answer.headerValue("Contact")).uri());
    request->addHeader("From", *answer.headerValue("From"));
    request->addHeader("To", *answer.headerValue("To"));
    request->addHeader("Call-ID", *answer.headerValue("Call-ID"));
    request->addHeader("CSeq", std::to_string(cseq) + " " + method);
    request->addHeader("Max-Forwards", "70");
    return request;
  }
  void invite(uint16_t port, const std::vector<std::pair<std::string, std::string>>& headers) {
    agent.runSync([&] {
      std::string target = "sip:bob@127.0.0.1:" + std::to_string(port);
      auto request = agent.newRequest("INVITE", target, "<sip:carol@127.0.0.1>", "<" + target + ">");
      request->addHeader("Contact", agent.contactUri("carol", stack::TransportKind::kUdp));
      for (const auto& [name, value] : headers) request->addHeader(name, value);
      request->setBody(
          "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
          "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n",
          "application/sdp");
      agent.sendRequest(std::move(request), {"127.0.0.1", port, stack::TransportKind::kUdp}, recorder());
    });
  }
  void send(std::unique_ptr<stack::Message> request, uint16_t port, bool transaction) {
    agent.runSync([&] {
      if (!transaction) {
        request->addHeader("Via", "SIP/2.0/UDP 127.0.0.1:" + std::to_string(agent.transport().localPort()) +
                                      ";branch=z9hG4bK" + stack::randomToken() + ";rport");
        agent.transport().send(*request, {"127.0.0.1", port, stack::TransportKind::kUdp});
        return;
      }
      agent.sendRequest(std::move(request), {"127.0.0.1", port, stack::TransportKind::kUdp}, recorder());
    });
  }
  std::unique_ptr<stack::Message> last(int status) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = responses.rbegin(); it != responses.rend(); ++it)
      if ((*it)->status() == status) return (*it)->clone();
    return nullptr;
  }
};

}  // namespace stacktest
