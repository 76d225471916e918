// The final response to one client request of a SipAgent, for tests: the
// handler goes to sendRequest, the test waits for the status (bounded) and
// then reads the response it kept.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "stack/sip/SipAgent.h"
#include "stack/sip/Message.h"

namespace stacktest {

class ResponseOutcome {
 public:
  // Provisional responses are passed over; the final one is kept.
  stack::ResponseHandler handler() {
    return [this](int code, const stack::Message* response) {
      if (code < 200) return;
      std::lock_guard<std::mutex> lock(mutex_);
      status_ = code;
      if (response) response_ = response->clone();
      changed_.notify_all();
    };
  }
  // The final status, or 0 when none came within `ms`.
  int wait(int ms = 8000) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return status_ != 0; });
    return status_;
  }
  // The kept response's body; empty without one.
  std::string body() {
    std::lock_guard<std::mutex> lock(mutex_);
    return response_ ? response_->body() : std::string();
  }
  std::optional<std::string> header(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return response_ ? response_->headerValue(name) : std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = 0;
  std::unique_ptr<stack::Message> response_;
};

}  // namespace stacktest
