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
  // When the table refuses the row (a full disk) the entry is still taken,
  // in memory only, with a negative id, and announced as added, so a
  // received message still reaches its conversation; an outgoing entry that
  // has not left yet (no message status, or an attachment waiting for its
  // upload) is marked failed, one that left keeps its status, like a
  // received one. Such entries are written
  // once a later write succeeds (each then posts "removed" for its
  // negative id and "added" for its row id). Returns false in that case,
  // with lastWriteError() set, and when there is no database.
  bool addEvent(const std::shared_ptr<NgnHistoryEvent>& event);
  // Why the last write of a new entry failed, while entries wait in memory
  // to be written; empty otherwise.
  std::string lastWriteError() const;
  // True when the failure is a lack of space (a full disk or quota).
  bool isOutOfSpace() const;
  // How many entries wait in memory to be written.
  size_t unsavedCount() const;
  // Whether the entry of id `a` came before that of id `b`: rows in id
  // order, then the entries kept in memory (-1, -2, ...), which came after
  // every row there was; once written they become rows in that order.
  static bool arrivedBefore(int64_t a, int64_t b) {
    if ((a < 0) != (b < 0)) return b < 0;
    return a < 0 ? a > b : a < b;
  }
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
  // Inserts an entry's row; its row id, or 0 (with `error`, `code` set).
  static int64_t insertRow(NgnDatabase& db, const NgnHistoryEvent& event, std::string* error, int* code);
  // Writes the entries waiting in memory, oldest first, until one fails;
  // the (old id, new id, media type) of each written one.
  struct Moved {
    int64_t from, to;
    int mediaType;
  };
  std::vector<Moved> writeUnsavedLocked(NgnDatabase& db);
  void forgetUnsavedLocked(int64_t id);

  mutable std::recursive_mutex mutex_;
  NgnStorageService* storage_ = nullptr;
  Events mEvents;
  // Entries taken while the table refused writes: negative ids, oldest first.
  std::vector<int64_t> unsaved_;
  int64_t nextUnsavedId_ = -1;
  std::string writeError_;
  int writeErrorCode_ = 0;
};
