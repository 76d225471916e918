// The stand-in's push service for desktop clients: a signed-in client keeps
// "/push/listen.php" open and reads payloads from it, one JSON object a
// line, as the tablet's push service would have delivered them.
#include <httplib.h>

#include <chrono>
#include <deque>

#include "tools/operator-standin/OperatorStandin.h"

namespace standin {

namespace {
// A blank line this often keeps the stream (and the client's watch of it) alive.
constexpr auto kKeepAlive = std::chrono::seconds(20);
}  // namespace

struct OperatorStandin::PushListener {
  std::deque<std::string> lines;  // guarded by the stand-in's lock
};

int OperatorStandin::pushLocked(const std::string& userId, const Json& payload) {
  pushesSent_.emplace_back(userId, payload);
  int count = 0;
  std::string line = payload.dump();
  line.push_back('\n');
  auto [from, to] = pushListeners_.equal_range(userId);
  for (auto it = from; it != to; ++it) {
    it->second->lines.push_back(line);
    ++count;
  }
  pushed_.notify_all();
  return count;
}

int OperatorStandin::push(const std::string& userId, const Json& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushLocked(userId, payload);
}

std::vector<std::pair<std::string, Json>> OperatorStandin::pushesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushesSent_;
}

int OperatorStandin::pushListeners(const std::string& userId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(pushListeners_.count(userId));
}

void OperatorStandin::listenForPushes(const RecordedRequest& request, void* response) {
  auto& res = *static_cast<httplib::Response*>(response);
  std::string user = request.field("id");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    if (!secretMatches(user, request.field("secret"))) {
      res.status = 403;
      res.set_content(R"({"code":0,"error":"unknown user or wrong secret"})", "application/json");
      return;
    }
  }
  auto listener = std::make_shared<PushListener>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pushListeners_.emplace(user, listener);
  }
  res.set_chunked_content_provider(
      "application/x-ndjson",
      [this, listener](size_t, httplib::DataSink& sink) {
        std::string out;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          pushed_.wait_for(lock, kKeepAlive, [&] { return stopping_ || !listener->lines.empty(); });
          if (stopping_) return false;
          while (!listener->lines.empty()) {
            out += listener->lines.front();
            listener->lines.pop_front();
          }
        }
        if (out.empty()) out.push_back('\n');
        return sink.write(out.data(), out.size());
      },
      [this, user, listener](bool) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [from, to] = pushListeners_.equal_range(user);
        for (auto it = from; it != to; ++it)
          if (it->second == listener) {
            pushListeners_.erase(it);
            break;
          }
      });
}

}  // namespace standin
