/*
 * Reads a long-lived HTTP answer line by line on one thread and posts each good line, as a
 * dictionary, to the main run loop. Reader::run owns the curl multi handle and repeats listenOnce
 * until it is stopped, pausing between streams. During a transfer curl calls received, which
 * gathers bytes in partial and calls line at each newline; line hands the text to parsePayload.
 * The parsing state stays on that thread, while the destructor reaches in through stopping and,
 * under the mutex, multi.
 */
#include "platform/desktop/PushChannel.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/Log.h"
#include "platform/LogExcerpt.h"
#include "platform/RunLoop.h"

namespace platform::desktop {

namespace {

// Bounds the recursion of toValue. The outer object is depth 0, so a value at depth 32 is kept and
// one at 33 fails the whole payload.
constexpr int kMaxDepth = 32;
// Indexed by the count of failures and held at the last entry: 2, 5, 10, 30, 30 and so on.
constexpr int kRetrySeconds[] = {2, 5, 10, 30};
// The listener sends a blank line every 20 s: a stream silent for longer
// than this is dead.
constexpr auto kSilence = std::chrono::seconds(60);

// Milliseconds from now to `until` (rounded up, at least 0), for a poll.
int millisecondsUntil(std::chrono::steady_clock::time_point until) {
  // Rounded up because 0 means the deadline has passed: with 0.4 ms left, rounding down would
  // report it early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

std::optional<platform::Value> toValue(const nlohmann::json& j, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return platform::Value();
    case nlohmann::json::value_t::boolean:
      return platform::Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return platform::Value(j.get<int64_t>());
    case nlohmann::json::value_t::number_float:
      return platform::Value(j.get<double>());
    case nlohmann::json::value_t::string:
      return platform::Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      platform::Array list;
      for (const auto& item : j) {
        auto v = toValue(item, depth + 1);
        // One bad element fails the whole tree, so a payload is never delivered with parts left
        // out.
        if (!v) return std::nullopt;
        list.push_back(std::move(*v));
      }
      return platform::Value(std::move(list));
    }
    case nlohmann::json::value_t::object: {
      platform::Dictionary d;
      for (const auto& [key, item] : j.items()) {
        auto v = toValue(item, depth + 1);
        if (!v) return std::nullopt;
        d[key] = std::move(*v);
      }
      return platform::Value(std::move(d));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<platform::Dictionary> PushChannel::parsePayload(const std::string& line, std::string* why) {
  if (line.size() > kMaxLine) {
    if (why) *why = "longer than " + std::to_string(kMaxLine) + " bytes";
    return std::nullopt;
  }
  // The false turns exceptions off: malformed text comes back as a discarded value, tested next.
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    if (why) *why = "not a JSON object";
    return std::nullopt;
  }
  std::optional<platform::Value> value = toValue(j, 0);
  if (!value || !value->dictionary()) {
    if (why) *why = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return std::nullopt;
  }
  return *value->dictionary();
}

struct PushChannel::Reader {
  Endpoint endpoint;
  std::function<void(const platform::Dictionary&)> payload;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  CURLM* multi = nullptr;  // guarded by mutex for the wake-up
  std::thread thread;
  // Bytes of the line not yet ended. It outlives a call of received because curl's chunks may
  // split a line anywhere.
  std::string partial;
  bool overlong = false;
  std::chrono::steady_clock::time_point lastReceived;

  // curl's write callback, run inside curl_multi_perform on the reader thread, so partial and
  // overlong need no lock. Returning a count other than the one given makes curl end the transfer,
  // which is how a stop gets through here.
  static size_t received(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<Reader*>(self);
    size_t n = size * count;
    // Any byte counts as life, so a blank keep-alive line also moves the silence deadline.
    r->lastReceived = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; ++i) {
      char c = data[i];
      if (c != '\n') {
        // Past the limit the bytes are skipped but the newline is still awaited, so the rest of a
        // long line is not taken for a new one. Memory stays bounded at kMaxLine.
        if (r->partial.size() < kMaxLine)
          r->partial += c;
        else
          r->overlong = true;
        continue;
      }
      r->line();
    }
    return r->stopping ? 0 : n;
  }

  void line() {
    // Both fields are reset before any return below, so the next line starts clean whatever
    // becomes of this one.
    std::string text;
    text.swap(partial);
    bool dropped = overlong;
    overlong = false;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() && !dropped) return;  // keep-alive
    // The reason for an overlong line; parsePayload writes its own over it when it refuses the
    // text.
    std::string why = "longer than " + std::to_string(kMaxLine) + " bytes";
    std::optional<platform::Dictionary> d = dropped ? std::nullopt : parsePayload(text, &why);
    if (!d) {
      platform::log::linef("push: payload dropped (%s): %s", why.c_str(), platform::log::excerpt(text).c_str());
      return;
    }
    // A copy, so the posted task needs nothing of the Reader, which may be gone when it runs.
    auto deliver = payload;
    platform::RunLoop::main().post([deliver, d = std::move(*d)] { deliver(d); });
  }

  // One request; the reason it ended.
  std::string listenOnce() {
    CURL* easy = curl_easy_init();
    if (!easy) return "libcurl is not available";
    curl_easy_setopt(easy, CURLOPT_URL, endpoint.url.c_str());
    // Makes the request a POST. curl keeps the pointer without copying the body, so endpoint must
    // stay unchanged while the transfer runs.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, endpoint.form.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Reader::received);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Limits connecting alone: a limit on the whole transfer would cut off a healthy stream.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 10L);
    // An HTTP status of 400 or above ends the request as an error, so its error page is not read
    // as payload lines.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    {
      std::lock_guard<std::mutex> lock(mutex);
      curl_multi_add_handle(multi, easy);
    }
    std::string result = "closed by the server";
    int running = 1;
    // Starts the silence count afresh; the time left from the previous stream could end this one
    // at once.
    lastReceived = std::chrono::steady_clock::now();
    // The silence is timed here, not by libcurl's speed check: that one
    // wakes the thread every second of a quiet stream.
    while (running && !stopping) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (!running) break;
      // With the last byte 45 s ago the wait is 15000 ms. Data, a curl timer or the destructor's
      // wake-up ends the poll sooner, and the loop then works the wait out again.
      int wait = millisecondsUntil(lastReceived + kSilence);
      if (wait == 0) {
        result = "silent for " + std::to_string(kSilence.count()) + " s";
        break;
      }
      curl_multi_poll(multi, nullptr, 0, wait, nullptr);
    }
    int left = 0;
    // A transfer that ended without error leaves no better reason than the one set above. A stream
    // given up for silence has no finished message, so its reason stays too.
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
      if (m->msg == CURLMSG_DONE && m->data.result != CURLE_OK) result = curl_easy_strerror(m->data.result);
    {
      std::lock_guard<std::mutex> lock(mutex);
      curl_multi_remove_handle(multi, easy);
    }
    curl_easy_cleanup(easy);
    // Half a line from this stream must not be joined to the first line of the next.
    partial.clear();
    overlong = false;
    return result;
  }

  void run() {
    pthread_setname_np(pthread_self(), "push-channel");
    {
      std::lock_guard<std::mutex> lock(mutex);
      multi = curl_multi_init();
    }
    if (!multi) {
      platform::log::line("push: libcurl is not available: no pushes");
      return;
    }
    size_t failures = 0;
    while (!stopping) {
      auto started = std::chrono::steady_clock::now();
      std::string why = listenOnce();
      if (stopping) break;
      // A stream that stood for a while was good: start the pauses again.
      if (std::chrono::steady_clock::now() - started > std::chrono::seconds(60)) failures = 0;
      // With failures at 0 this is 2 s. After four short streams in a row it stays at 30 s, and a
      // stream that lasted over a minute brings it back to 2 s.
      int pause = kRetrySeconds[std::min(failures, std::size(kRetrySeconds) - 1)];
      ++failures;
      platform::log::linef("push: the listener's stream ended (%s); again in %d s", why.c_str(), pause);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(pause);
      // Asleep until then; the destructor's curl_multi_wakeup ends it early.
      for (int wait; !stopping && (wait = millisecondsUntil(until)) > 0;)
        curl_multi_poll(multi, nullptr, 0, wait, nullptr);
    }
    // Cleared under the mutex, so the destructor finds either a live handle to wake or null.
    std::lock_guard<std::mutex> lock(mutex);
    curl_multi_cleanup(multi);
    multi = nullptr;
  }
};

PushChannel::PushChannel(Endpoint endpoint, std::function<void(const platform::Dictionary&)> payload)
    : reader_(std::make_shared<Reader>()) {
  reader_->endpoint = std::move(endpoint);
  reader_->payload = std::move(payload);
  // Started last: the thread reads endpoint and payload without a lock.
  reader_->thread = std::thread([r = reader_.get()] { r->run(); });
}

PushChannel::~PushChannel() {
  // Set before the wake-up, so the woken thread sees it. curl remembers a wake-up that comes
  // between polls and ends the next one at once; if multi is not made yet, run meets the flag at
  // its loop.
  reader_->stopping = true;
  {
    std::lock_guard<std::mutex> lock(reader_->mutex);
    if (reader_->multi) curl_multi_wakeup(reader_->multi);
  }
  if (reader_->thread.joinable()) reader_->thread.join();
}

}  // namespace platform::desktop
