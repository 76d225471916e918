// The history of calls and chat messages: every entry in memory, mirrored in
// the table "hist_event" of the account database, with unseen counts for the
// badges. Every change is announced with "NgnHistoryEventArgs_Name".
//
// A received message is confirmed to its sender only once its row is
// committed (addReceivedEvent): what arrives together is written in one
// transaction on the main loop's next turn, then confirmed.
//
// Threads: any thread may call any operation (calls are added from the
// stack's thread, messages from the chat queues and attachment threads). The
// service lock guards the entries in memory; statements run on the storage
// service's connection. Notifications reach observers on the main thread;
// received messages are written and confirmed there (confirmations never
// run under the service lock).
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
#include "engine/services/impl/NgnDeliveryConfirmation.h"
#include "engine/services/impl/NgnHistoryAVCallEvent.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "platform/Clock.h"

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
  // Stores a received message and confirms it to its sender once its row is
  // committed. Messages that arrive together are written in one transaction
  // on the main loop's next turn; "added" follows the commit, then the
  // confirmations. When the table refuses the write (a full disk), a message
  // whose sender waits for the answer is refused at once (the sender is
  // told) and not kept; any other is taken in memory as addEvent takes
  // entries (shown, negative id), written as soon as it can be (tried again
  // every few seconds) and only then confirmed. Either way
  // "NgnHistoryStorageEventArgs_Name" says so.
  void addReceivedEvent(const std::shared_ptr<NgnHistoryEvent>& event,
                        const std::shared_ptr<NgnDeliveryConfirmation>& confirmation);
  // Another copy of a received message already taken (delivered again):
  // `confirmation` is given with the message's own, at once when its row is
  // committed, else when it is. Any thread.
  void confirmWith(const std::shared_ptr<NgnHistoryEvent>& event,
                   const std::shared_ptr<NgnDeliveryConfirmation>& confirmation);
  // Writes the received messages waiting for their transaction now, and
  // tries the entries kept in memory again. Main thread (or tests).
  void commitReceived();
  // How long received messages wait before their transaction (0: the main
  // loop's next turn). Tests hold the store back with it to make sure
  // nothing is confirmed before it is stored; the environment's
  // ITULVEX_TEST_STORE_DELAY_MS sets it at start.
  void setReceivedCommitDelay(platform::Duration delay);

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
  // The received message (status 2, or 64 once its download failed) of
  // `party` and `sender` with the sender's id `msgId`, stored or waiting to
  // be: what a copy of it delivered again is. Null for an empty id.
  std::shared_ptr<NgnHistoryEvent> receivedEventWithMsgId(const std::string& party, const std::string& sender,
                                                          const std::string& msgId) const;

  // True when an entry of that media type is in the selection of the mask
  // (the same selection the statements make).
  static bool maskSelects(int mediaMask, int mediaType);

 private:
  std::shared_ptr<NgnDatabase> database() const;
  // For a query: null, without making it, while the profile's file is
  // still to be made (nothing is stored in it).
  std::shared_ptr<NgnDatabase> databaseToRead() const;
  static void post(int64_t id, int type, int mediaType);
  using Confirmations = std::vector<std::shared_ptr<NgnDeliveryConfirmation>>;
  using EventPtr = std::shared_ptr<NgnHistoryEvent>;
  // A kept entry given its row: (old id, new id, media type).
  struct Moved {
    int64_t from, to;
    int mediaType;
  };
  // Writes the entries kept in memory (oldest first), then `fresh`, in one
  // transaction: all or none. On success the kept ones have their rows
  // (`moved`, their confirmations added to `confirm`) and `rows` holds
  // fresh's row ids; on failure nothing changed and `error`, `code` say why.
  bool writeLocked(NgnDatabase& db, const std::vector<EventPtr>& fresh, std::vector<Moved>* moved,
                   std::vector<int64_t>* rows, Confirmations* confirm, std::string* error, int* code);
  // Takes an entry the table refused into memory (a negative id).
  int64_t keepLocked(const EventPtr& event, const std::string& error, int code);
  // An entry kept in memory is gone (deleted): its confirmations are given,
  // as the user chose to let it go.
  void forgetUnsavedLocked(int64_t id, Confirmations* confirm);
  // Failures that pass once the disk has room again (or a lock is let go).
  static bool isPassing(int code);
  void scheduleCommit(bool retry);
  static void settle(const Confirmations& confirm, const Confirmations& refuse);
  static void postStorage(bool writable, size_t waiting, size_t refused);

  mutable std::recursive_mutex mutex_;
  NgnStorageService* storage_ = nullptr;
  Events mEvents;
  // Entries taken while the table refused writes: negative ids, oldest first.
  std::vector<int64_t> unsaved_;
  int64_t nextUnsavedId_ = -1;
  std::string writeError_;
  int writeErrorCode_ = 0;
  // Received messages: those waiting for their transaction (oldest first),
  // and the confirmations of every received entry not yet committed.
  std::vector<EventPtr> received_;
  std::map<EventPtr, Confirmations> unconfirmed_;
  bool commitScheduled_ = false, retryScheduled_ = false;
  bool receivedRefused_ = false;  // the last write of received messages failed
  platform::Duration commitDelay_{};
  bool commitDelayRead_ = false;  // set, or read from the environment
  // Jobs on the main loop hold it weakly: none runs after the service.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
