#include "iPad/UI/calls/CallHistory.h"

#include <algorithm>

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
  for (const auto& event : calls) {
    auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
      return r->_remoteNumber() == event->remoteParty() && r->_status() == event->status();
    });
    if (row != rows.end()) {
      (*row)->set_historyNumber((*row)->_historyNumber() + 1);
      (*row)->_historyDetails().push_back(event);
      continue;
    }
    auto fresh = std::make_shared<CallHistory>();
    fresh->set_historyNumber(1);
    fresh->set_remoteName(event->remoteParty());
    fresh->set_remoteNumber(event->remoteParty());
    fresh->set_status(event->status());
    fresh->set_historyDetails({event});
    rows.push_back(fresh);
    platform::log::linef("markedItem._historyDetails count %i", 1);
  }
  return rows;
}
