// Event of "NgnHistoryEventArgs_Name": an entry was added (0), removed (1) or
// updated (2), or the list must be reloaded (4). The media type is the
// entry's, the mask of a bulk change, or 0.
//
// Threads: built by the poster; observers read it on the main thread.
// Ownership: made by the poster (shared), carried by the notification and kept
// by observers as long as they like; immutable once posted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/services/impl/NgnEventArgs.h"

inline constexpr char kNgnHistoryEventArgs_Name[] = "NgnHistoryEventArgs_Name";

enum NgnHistoryEventTypes : int {
  HISTORY_EVENT_ITEM_ADDED = 0,
  HISTORY_EVENT_ITEM_REMOVED = 1,
  HISTORY_EVENT_ITEM_UPDATED = 2,
  HISTORY_EVENT_RESET = 4,
};

class NgnHistoryEventArgs : public NgnEventArgs {
 public:
  NgnHistoryEventArgs(int64_t eventId, int eventType, int mediaType = 0)
      : eventId_(eventId), eventType_(eventType), mediaType_(mediaType) {}

  static std::shared_ptr<NgnHistoryEventArgs> initWithEventId(int64_t id, int eventType) {
    return std::make_shared<NgnHistoryEventArgs>(id, eventType, 0);
  }
  static std::shared_ptr<NgnHistoryEventArgs> initWithEventType(int eventType) {
    return std::make_shared<NgnHistoryEventArgs>(0, eventType, 0);
  }

  int64_t eventId() const { return eventId_; }
  int eventType() const { return eventType_; }
  int mediaType() const { return mediaType_.load(); }
  void setMediaType(int mediaType) { mediaType_.store(mediaType); }

 private:
  int64_t eventId_;
  int eventType_;
  std::atomic<int> mediaType_;
};

inline constexpr char kNgnHistoryStorageEventArgs_Name[] = "NgnHistoryStorageEventArgs_Name";

// Event of "NgnHistoryStorageEventArgs_Name": received messages could not be
// written (`writable` false: `waiting` are kept in memory unconfirmed until
// they can be, `refused` were refused to their senders), or are written
// again (`writable` true).
class NgnHistoryStorageEventArgs : public NgnEventArgs {
 public:
  NgnHistoryStorageEventArgs(bool writable, size_t waiting, size_t refused)
      : writable_(writable), waiting_(waiting), refused_(refused) {}
  bool writable() const { return writable_; }
  size_t waiting() const { return waiting_; }
  size_t refused() const { return refused_; }

 private:
  bool writable_;
  size_t waiting_, refused_;
};
