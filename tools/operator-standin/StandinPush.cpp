// The stand-in's push service for desktop clients: a signed-in client keeps
// "/push/listen.php" open and reads payloads from it, one JSON object a
// line, as the tablet's push service would have delivered them. A push
// that finds no listener (the client is reconnecting, or the stand-in was
// started again and the client has not found it yet) waits for the user's
// next listener a while, as a push service holds a notification for a
// device that is away.
#include <httplib.h>

#include <chrono>
#include <deque>

#include "tools/operator-standin/OperatorStandin.h"

namespace standin {

namespace {
// A blank line this often keeps the stream (and the client's watch of it) alive.
constexpr auto kKeepAlive = std::chrono::seconds(20);
// How long and how many pushes wait for a user with no listener: longer
// than a client's reconnecting takes, short enough that a client signing
// in much later is not told of what is long past.
constexpr auto kWaitAtMost = std::chrono::minutes(10);
constexpr size_t kWaitingAtMost = 32;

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
  if (count == 0) keepForLater(userId, std::move(line));
  pushed_.notify_all();
  return count;
}

void OperatorStandin::keepForLater(const std::string& userId, std::string line) {
  auto& waiting = waitingPushes_[userId];
  const auto now = std::chrono::steady_clock::now();
  // The same push twice is told once, at its later time.
  for (auto it = waiting.begin(); it != waiting.end();)
    it = it->line == line || now - it->sent > kWaitAtMost ? waiting.erase(it) : it + 1;
  waiting.push_back(WaitingPush{std::move(line), now});
  while (waiting.size() > kWaitingAtMost) waiting.pop_front();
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
    if (auto w = waitingPushes_.find(user); w != waitingPushes_.end()) {
      const auto now = std::chrono::steady_clock::now();
      for (auto& push : w->second)
        if (now - push.sent <= kWaitAtMost) listener->lines.push_back(std::move(push.line));
      waitingPushes_.erase(w);
    }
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
        const bool keepAlive = out.empty();
        if (keepAlive) out.push_back('\n');
        if (sink.write(out.data(), out.size())) return true;
        // The client went away meanwhile: what it did not get waits.
        if (!keepAlive) {
          std::lock_guard<std::mutex> lock(mutex_);
          listener->lines.push_front(std::move(out));
        }
        return false;
      },
      [this, user, listener](bool) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [from, to] = pushListeners_.equal_range(user);
        for (auto it = from; it != to; ++it)
          if (it->second == listener) {
            pushListeners_.erase(it);
            break;
          }
        // Another listener of the user had its own copy of each.
        if (pushListeners_.count(user)) return;
        for (auto& lines : listener->lines) {
          size_t at = 0;
          for (size_t end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
            keepForLater(user, lines.substr(at, end + 1 - at));
        }
        listener->lines.clear();
      });
}

}  // namespace standin
