// A stack-settings sink that writes every push as a line, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/services/impl/NgnStackSettingsSink.h"

// Setter calls become text lines appended under one mutex, so pushes from several threads are kept
// whole and in the order they took the lock.
class RecordingStackSink : public NgnStackSettingsSink {
 public:
  void defaultsSetPrefVideoSize(int code) override { add("prefVideoSize " + std::to_string(code)); }
  void defaultsSetAvpfMode(int mode) override { add("avpf " + std::to_string(mode)); }
  void defaultsSetSRtpMode(int mode) override { add("srtp " + std::to_string(mode)); }
  void defaultsSetIceEnabled(bool enabled) override { add(std::string("ice ") + (enabled ? "1" : "0")); }
  void setCodecPriority(int64_t codec, int priority) override {
    add("priority " + hex(codec) + " " + std::to_string(priority));
  }
  void setCodecs(int64_t mask) override { add("codecs " + hex(mask)); }
  bool hasSipStack() const override {
    std::lock_guard<std::mutex> guard(mutex_);
    return hasStack_;
  }
  void setSTUNServerIP(const std::optional<std::string>& server, uint16_t port) override {
    // A missing server is written as "(null)": no server with port 0 gives "stun (null) 0".
    add("stun " + server.value_or("(null)") + " " + std::to_string(port));
  }

  void setHasStack(bool has) {
    std::lock_guard<std::mutex> guard(mutex_);
    hasStack_ = has;
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Returns a copy, so a test can go through it while further pushes arrive.
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.clear();
  }
  // The last line starting with `prefix`, or "".
  std::string last(const std::string& prefix) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      // Searching backwards from position 0 can match just at the start of the line. A prefix such
      // as "priority 0x1" also matches "priority 0x10 5", so end it with a space to name one
      // codec.
      if (it->rfind(prefix, 0) == 0) return *it;
    }
    return {};
  }

  static std::string hex(int64_t v) {
    char buf[32];
    // The cast shows a negative value by its bits: -1 becomes 0xffffffffffffffff, 18 characters,
    // which fits the buffer.
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back(std::move(line));
  }
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool hasStack_ = false;
};
