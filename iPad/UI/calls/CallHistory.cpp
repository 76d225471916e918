#include "iPad/UI/calls/CallHistory.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "platform/Log.h"

bool CallHistory::isListedCall(const NgnHistoryEvent& event, int statusFilter) {
  return (event.mediaType() & MediaType_AudioVideo) != 0 && (event.status() & statusFilter) != 0 &&
         !event.remoteParty().empty() && event.remoteParty().find("group") == std::string::npos;
}

CallHistory::Events CallHistory::listedCalls(const NgnHistoryService& history, int statusFilter) {
  Events all;
  for (const auto& [id, event] : history.events())
    if (event) all.push_back(event);
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return NgnHistoryEvent::compareHistoryEventByDateASC(*a, *b) < 0;
  });
  Events calls;
  for (const auto& event : all)
    if (isListedCall(*event, statusFilter)) calls.push_back(event);
  return calls;
}

std::vector<std::shared_ptr<CallHistory>> CallHistory::group(const Events& calls) {
  std::vector<std::shared_ptr<CallHistory>> rows;
  // Each party and status has one row: found by its key, so thousands of
  // calls group in one pass instead of a search through the rows per call.
  std::unordered_map<std::string, CallHistory*> byPartyAndStatus;
  for (const auto& event : calls) {
    std::string key = std::to_string(event->status()) + '\n' + event->remoteParty();
    auto found = byPartyAndStatus.find(key);
    if (found != byPartyAndStatus.end()) {
      CallHistory& row = *found->second;
      row.set_historyNumber(row._historyNumber() + 1);
      row._historyDetails().push_back(event);
      continue;
    }
    auto fresh = std::make_shared<CallHistory>();
    fresh->set_historyNumber(1);
    fresh->set_remoteName(event->remoteParty());
    fresh->set_remoteNumber(event->remoteParty());
    fresh->set_status(event->status());
    fresh->set_historyDetails({event});
    byPartyAndStatus.emplace(std::move(key), fresh.get());
    rows.push_back(fresh);
  }
  // One line for the whole list: a line per row was most of the time
  // thousands of calls took to open.
  platform::log::linef("call history: %zu rows from %zu calls", rows.size(), calls.size());
  return rows;
}
