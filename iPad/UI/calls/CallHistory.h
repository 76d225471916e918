// One row of the call log: the calls of one remote party that share one
// status, newest first. Also the filtering and grouping both call-log
// screens (recents and the dial pad) apply to the history's entries.
//
// Threads: main thread only (the screens that list the history).
// Ownership: made and kept by the screen listing it; holds its calls shared
// with the history service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Object.h"

class NgnHistoryEvent;
class NgnHistoryService;

class CallHistory : public platform::Object {
 public:
  using Events = std::vector<std::shared_ptr<NgnHistoryEvent>>;

  // Status filters (tested with AND against an entry's status).
  static constexpr int kFilterAll = 255;
  static constexpr int kFilterMissed = 12;  // missed (4) and failed (8)

  int32_t _historyNumber() const { return historyNumber_; }
  void set_historyNumber(int32_t n) { historyNumber_ = n; }
  const std::string& _remoteName() const { return remoteName_; }
  void set_remoteName(std::string name) { remoteName_ = std::move(name); }
  const Events& _historyDetails() const { return historyDetails_; }
  Events& _historyDetails() { return historyDetails_; }
  void set_historyDetails(Events events) { historyDetails_ = std::move(events); }
  const std::string& _remoteNumber() const { return remoteNumber_; }
  void set_remoteNumber(std::string number) { remoteNumber_ = std::move(number); }
  int32_t _status() const { return status_; }
  void set_status(int32_t status) { status_ = status; }

  // Whether an entry is a call (audio or video media bit) whose status
  // passes the filter and whose party is listed: group rooms (a party
  // containing "group") are not calls of the log.
  static bool isListedCall(const NgnHistoryEvent& event, int statusFilter);
  // The listed calls of the history, newest first.
  static Events listedCalls(const NgnHistoryService& history, int statusFilter);
  // The rows of a list of calls (newest first): one per party and status,
  // ordered by their newest call.
  static std::vector<std::shared_ptr<CallHistory>> group(const Events& calls);

 private:
  int32_t historyNumber_ = 0;
  std::string remoteName_;
  Events historyDetails_;
  std::string remoteNumber_;
  int32_t status_ = 0;
};
