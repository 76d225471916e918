// The desktop's push service: a desktop has no system push service, so a
// signed-in client keeps one request open to the operator's push listener
// (an address of its web service), whose answer is a stream of payloads,
// one JSON object a line (blank lines keep the connection alive), each the
// dictionary the tablet's push service would have delivered. A closed or
// failed stream is opened again after 2, 5, 10 and then every 30 s.
//
// Threads: the stream is read on a thread of its own ("push-channel", asleep
// between lines and until its silence deadline); `payload` runs on the
// main run loop. Ownership: the front end makes one per signed-in account
// and destroys it (promptly: the read is woken) when the account signs out
// or the run ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Value.h"

namespace platform::desktop {

class PushChannel {
 public:
  struct Endpoint {
    std::string url;   // http(s) address of the listener
    std::string form;  // form-encoded body of the request (who listens)
  };

  // Starts listening at once.
  PushChannel(Endpoint endpoint, std::function<void(const platform::Dictionary&)> payload);
  ~PushChannel();
  PushChannel(const PushChannel&) = delete;
  PushChannel& operator=(const PushChannel&) = delete;

  // Lines longer than this are dropped (and logged) whole.
  static constexpr size_t kMaxLine = 64 * 1024;
  // One line of the stream as a payload: a JSON object no deeper than 32
  // levels; nullopt (with `why`) for anything else.
  static std::optional<platform::Dictionary> parsePayload(const std::string& line, std::string* why);

 private:
  struct Reader;
  std::shared_ptr<Reader> reader_;
};

}  // namespace platform::desktop
