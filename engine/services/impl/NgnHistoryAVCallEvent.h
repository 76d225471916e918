// A call entry of the history: media type 3 (audio and video) or 1 (audio).
// Ownership: as NgnHistoryEvent: shared by the history's table and the call
// session that made it.
#pragma once

#include "engine/services/impl/NgnHistoryEvent.h"

class NgnHistoryAVCallEvent : public NgnHistoryEvent {
 public:
  NgnHistoryAVCallEvent(bool video, std::string party)
      : NgnHistoryEvent(video ? MediaType_AudioVideo : MediaType_Audio, std::move(party)) {}
  // An entry loaded from the table (see NgnHistoryService).
  NgnHistoryAVCallEvent(FromRow key, int mediaType) : NgnHistoryEvent(key, mediaType) {}
};
