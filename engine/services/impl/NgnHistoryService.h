// The history of calls and chat messages: every entry in memory, mirrored in
// the table "hist_event" of the account database, with unseen counts for the
// badges. Every change is announced with "NgnHistoryEventArgs_Name".
//
// Threads: any thread may call any operation (calls are added from the
// stack's thread, messages from the chat queues and attachment threads). The
// service lock guards the entries in memory; statements run on the storage
// service's connection. Notifications reach observers on the main thread.
// Ownership: made by NgnEngine on first use and kept for the engine's life.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/impl/NgnBaseService.h"
#include "engine/services/impl/NgnHistoryAVCallEvent.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"

class NgnDatabase;
class NgnStorageService;

class NgnHistoryService : public NgnBaseService {
 public:
  using Events = std::map<int64_t, std::shared_ptr<NgnHistoryEvent>>;

  NgnHistoryService();
  // The storage service whose connection the history uses. The engine sets
  // its own; tests pass theirs.
  explicit NgnHistoryService(NgnStorageService* storage);
  void setStorageService(NgnStorageService* storage);

  bool start() override;
  bool stop() override;

  // Reloads every entry from the table; posts a reset (4) in any case.
  // False without a database.
  bool load();
  bool reload() { return load(); }
  bool isLoading() const { return false; }

  // Stores a new entry: its id becomes the row id; posts "added" (0).
  bool addEvent(const std::shared_ptr<NgnHistoryEvent>& event);
  // Writes an entry's fields back to its row; posts "updated" (2).
  bool updateEvent(const std::shared_ptr<NgnHistoryEvent>& event);
  bool deleteEvent(const std::shared_ptr<NgnHistoryEvent>& event);
  // False (and no statement) when the id is not in memory; posts "removed".
  bool deleteEventWithId(int64_t id);
  // The entry at that position of events() in id order.
  bool deleteEventAtIndex(size_t index);
  bool deleteEvents(int mediaMask);
  // Deletes the entries of the media types the mask selects (and of the
  // party, when given) from the table and from memory alike; posts one reset
  // with the mask. A mask of 0 selects every type, and is refused without a
  // party (it would empty the history).
  bool deleteEvents(int mediaMask, const std::optional<std::string>& party);
  // Deletes the listed entries in one statement; posts one reset with the OR
  // of their media types. An empty list deletes nothing and succeeds.
  bool deleteEventsArray(const std::vector<std::shared_ptr<NgnHistoryEvent>>& events);
  // Deletes every entry; posts a reset with 511.
  bool clear();

  // A snapshot of the entries (id to entry).
  Events events() const;
  // The entries of one party (media type not 0).
  Events partyEvents(const std::string& party) const;
  // Unseen entries of the mask's media types (and party): status 4 (missed)
  // when the mask has a call bit, else 2 (received). 0 on any failure.
  int getUnSeenCount(int mediaMask, const std::optional<std::string>& party = std::nullopt);
  // Marks the mask's (and party's) entries seen, in the table and in memory;
  // posts a reset. False, posting nothing, when the statement fails.
  bool setSeen(int mediaMask, const std::optional<std::string>& party);
  std::shared_ptr<NgnHistoryEvent> eventWithId(int64_t id) const;
  std::shared_ptr<NgnHistoryEvent> eventWithMsgId(const std::string& msgId) const;

  // True when an entry of that media type is in the selection of the mask
  // (the same selection the statements make).
  static bool maskSelects(int mediaMask, int mediaType);

 private:
  std::shared_ptr<NgnDatabase> database() const;
  // For a query: null, without making it, while the profile's file is
  // still to be made (nothing is stored in it).
  std::shared_ptr<NgnDatabase> databaseToRead() const;
  static void post(int64_t id, int type, int mediaType);

  mutable std::recursive_mutex mutex_;
  NgnStorageService* storage_ = nullptr;
  Events mEvents;
};
