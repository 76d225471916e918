/*
 * Keeps the history entries in a map by id and mirrors them in one SQLite table. New entries go
 * through writeLocked, which stores them together with older ones still waiting. When the table
 * cannot take a write for a reason that may pass, keepLocked holds the entry under a negative id
 * until a later write gives it a row. Deletions change the table first and memory second, so a
 * failed statement leaves both as they were. Where both locks are needed, the service lock is
 * taken before the database connection's; the other order could deadlock.
 */
#include "engine/services/impl/NgnHistoryService.h"

#include <sys/statvfs.h>

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <variant>

#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnSqlite.h"
#include "engine/services/impl/NgnStorageService.h"
#include "platform/Log.h"

namespace {

const char kTag[] = "NgnHistoryService///: ";

// The media types a mask can select, in the order the clause lists them.
const int kMaskedTypes[] = {1, 2, 3, 4, 8, 16, 24, 32, 64, 128};

// A WHERE clause under construction with its bound values.
struct Where {
  // Either empty or starting with " where ", so callers append it straight to a statement; empty
  // means no restriction.
  std::string sql;
  std::vector<std::variant<int64_t, std::string>> values;

  // Conditions are joined with "and", so one that contains "or" has to bring its own parentheses.
  void add(const std::string& condition) { sql += (sql.empty() ? " where " : " and ") + condition; }

  // Selects each listed type that shares a bit with the mask: a mask of 1 gives "(mediaType=? or
  // mediaType=?)" with the values 1 and 3. A mask of 0 adds no condition.
  void mediaTypes(int mask) {
    if (mask == 0) return;
    std::string any;
    for (int type : kMaskedTypes) {
      if (!(type & mask)) continue;
      any += any.empty() ? "(mediaType=?" : " or mediaType=?";
      // Values are pushed in the order of their question marks; bind relies on this.
      values.emplace_back(int64_t{type});
    }
    if (!any.empty()) add(any + ")");
  }
  // No party means no condition, while an empty string is compared like any other party.
  void remoteParty(const std::optional<std::string>& party) {
    if (!party) return;
    add("remoteParty=?");
    values.emplace_back(*party);
  }
  void condition(const std::string& c) { add(c); }
  void condition(const std::string& c, int64_t value) {
    add(c);
    values.emplace_back(value);
  }
  // Binds the clause's values from parameter `first` on.
  void bind(NgnSqlStatement& st, int first = 1) const {
    // setSeen starts at 2, because its SET clause already uses parameter 1.
    int index = first;
    for (const auto& v : values) {
      if (auto* i = std::get_if<int64_t>(&v)) {
        st.bindInt(index++, *i);
      } else {
        st.bindText(index++, std::get<std::string>(v));
      }
    }
  }
};

// The columns stand in the order in which bindEventFields numbers its parameters. The id is left
// out, so SQLite assigns it and writeLocked reads it back.
constexpr char kInsertSql[] =
    "INSERT INTO hist_event(seen,status,mediaType,remoteParty,start,end,content,msgId,"
    "schedule,sender,sender_display) VALUES(?,?,?,?,?,?,?,?,?,?,?)";

}  // namespace

// Entries are kept in memory meanwhile.
bool NgnHistoryService::isPassing(int code) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
  // 0xff is 10, SQLITE_IOERR. Every kind of I/O error therefore counts as passing.
  switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
      return true;
    default:
      return false;
  }
}

namespace {

// Fills parameters 1 to 11 for both the insert and the update. A new column needs a change here,
// in both statements and in load; the update's id would also move from 12.
void bindEventFields(NgnSqlStatement& st, const NgnHistoryEvent& event) {
  st.bindInt(1, event.seen() ? 1 : 0)
      .bindInt(2, event.status())
      .bindInt(3, event.mediaType())
      // A meeting's call is the meeting's in the log from its first row:
      // one cut short (the client killed) still names the meeting.
      .bindText(4, event.mcuRemoteParty().empty() ? event.remoteParty() : event.mcuRemoteParty())
      .bindReal(5, event.start())
      .bindReal(6, event.end());
  // Only message entries have a body. It is bound as a blob, which is also how load reads it;
  // other entries store NULL.
  if (auto* sms = dynamic_cast<const NgnHistorySMSEvent*>(&event)) {
    st.bindBlob(7, sms->content());
  } else {
    st.bindNull(7);
  }
  st.bindText(8, event.msgId())
      .bindReal(9, event.schedule())
      .bindText(10, event.sender())
      .bindText(11, event.senderDisplay());
}

}  // namespace

// Without a storage service, addEvent returns false and keeps nothing, so setStorageService has to
// come first.
NgnHistoryService::NgnHistoryService() = default;

// The pointer is borrowed: the storage service must stay alive as long as it is set here.
NgnHistoryService::NgnHistoryService(NgnStorageService* storage) : storage_(storage) {}

void NgnHistoryService::setStorageService(NgnStorageService* storage) {
  std::lock_guard lock(mutex_);
  storage_ = storage;
}

// The lock here covers only the copy of the pointer. Callers such as load and addEvent already
// hold the recursive lock and keep it during the call to the storage service.
std::shared_ptr<NgnDatabase> NgnHistoryService::database() const {
  NgnStorageService* storage;
  {
    std::lock_guard lock(mutex_);
    storage = storage_;
  }
  auto db = storage ? storage->database() : nullptr;
  if (!db) platform::log::taggedf(kTag, "Invalid database\n");
  return db;
}

std::shared_ptr<NgnDatabase> NgnHistoryService::databaseToRead() const {
  NgnStorageService* storage;
  {
    std::lock_guard lock(mutex_);
    storage = storage_;
  }
  // Tested before database() is called, because asking for the connection would create the file.
  // Callers treat null as a table without rows.
  if (storage && storage->databaseDeferred()) return nullptr;
  return database();
}

// An id of 0 stands for a change to many entries at once, as in the resets.
void NgnHistoryService::post(int64_t id, int type, int mediaType) {
  NgnNotificationCenter::postNotificationOnMainThreadWithName(
      kNgnHistoryEventArgs_Name, std::make_shared<NgnHistoryEventArgs>(id, type, mediaType));
}

bool NgnHistoryService::start() {
  platform::log::taggedf(kTag, "Start()\n");
  if (!load()) {
    platform::log::taggedf(kTag, "Failed to load database events\n");
    return false;
  }
  return true;
}

bool NgnHistoryService::stop() {
  platform::log::taggedf(kTag, "Stop()\n");
  // A last chance for received messages and for entries kept in memory
  // while the disk was full.
  commitReceived();
  Confirmations refuse;
  {
    std::lock_guard lock(mutex_);
    if (!unsaved_.empty())
      platform::log::taggedf(kTag, "%zu entries could not be stored: %s\n", unsaved_.size(), writeError_.c_str());
    // Never written, never confirmed: their senders are told, or their
    // server keeps them.
    for (auto& [event, confirmations] : unconfirmed_) refuse.insert(refuse.end(), confirmations.begin(), confirmations.end());
    // Emptied under the lock, so that no later write or deletion can answer the same confirmations
    // a second time.
    unconfirmed_.clear();
  }
  settle({}, refuse);
  return true;
}

bool NgnHistoryService::load() {
  bool ok = false;
  Events previous;  // released after the lock, outside the reload
  {
    std::lock_guard lock(mutex_);
    NgnStorageService* storage = storage_;
    // Entries not yet written are in no table: they stay, to be written
    // with the next entry that can be.
    auto keepUnsaved = [&] {
      // Works only after the swap, since it looks the waiting entries up in the old map. Their
      // negative ids stay valid, and unsaved_ itself is not touched.
      for (int64_t id : unsaved_) {
        auto it = previous.find(id);
        if (it != previous.end()) mEvents[id] = it->second;
      }
    };
    if (storage && storage->databaseDeferred()) {
      // The profile's file is not made yet: nothing is stored (reading
      // would make it, for an account that may store nothing).
      previous.swap(mEvents);
      keepUnsaved();
      // A profile whose file is still to be made counts as loaded, so start() succeeds.
      ok = true;
    } else if (auto db = database()) {
      // Having a database is what counts as success: a statement error below is logged, and the
      // rows read until then stay in the map.
      ok = true;
      previous.swap(mEvents);
      keepUnsaved();
      const NgnHistoryEvent::FromRow key;
      NgnSqlStatement st(*db,
                         "SELECT id,seen,status,mediaType,remoteParty,start,end,content,msgId,schedule,sender,"
                         "sender_display FROM hist_event ORDER BY start DESC");
      if (!st.ok()) platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
      int rc;
      while ((rc = st.step()) == SQLITE_ROW) {
        int stored = static_cast<int>(st.int64(3));
        std::shared_ptr<NgnHistoryEvent> event;
        switch (stored) {
          case MediaType_Audio:
            event = std::make_shared<NgnHistoryAVCallEvent>(key, MediaType_Audio);
            break;
          case MediaType_Video:
          case MediaType_AudioVideo:
            // Both stored video types become AudioVideo in memory, and a later updateEvent writes
            // that type to the row.
            event = std::make_shared<NgnHistoryAVCallEvent>(key, MediaType_AudioVideo);
            break;
          case MediaType_SMS:
          case MediaType_Presentation:
          case MediaType_MeetingWhiteBoard:
          case MediaType_WhiteBoard:
            // The stored media type was refined from this same body when the
            // entry was made (or set by its owner since): the body itself is
            // parsed only when someone reads it.
            event = std::make_shared<NgnHistorySMSEvent>(key, stored, st.blob(7));
            break;
          default:
            // A row of another type stays in the table but gets no entry in memory, so eventWithId
            // and deleteEventWithId do not find it.
            continue;
        }
        NgnHistoryEvent& e = *event;
        e.id_ = st.int64(0);
        e.status_ = static_cast<int>(st.int64(2));
        // The stored flag counts only for received messages and missed calls. An outgoing row with
        // seen = 0 still loads as seen.
        e.seen_ = (e.status_ == HistoryEventStatus_Incoming || e.status_ == HistoryEventStatus_Missed)
                      ? st.int64(1) != 0
                      : true;
        e.remoteParty_ = st.text(4);
        e.start_ = st.real(5);
        e.end_ = st.real(6);
        e.msgId_ = st.text(8);
        // A row without a message id gets one derived from its start time, so start_ has to be set
        // before this.
        if (e.msgId_.empty()) e.msgId_ = NgnHistoryEvent::msgIdForStart(e.start_);
        e.schedule_ = st.real(9);
        e.sender_ = st.text(10);
        e.senderDisplay_ = st.text(11);
        // Rows come newest first, so ids mostly arrive in falling order.
        mEvents.emplace_hint(mEvents.begin(), e.id_, std::move(event));
      }
      // A statement that could not be prepared was logged above; this reports a read that stopped
      // before the last row.
      if (st.ok() && rc != SQLITE_DONE) platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
    }
  }
  post(0, HISTORY_EVENT_RESET, 0);
  return ok;
}

// The caller holds the service lock. Memory is changed only after COMMIT, so a failure needs no
// undoing there. Fresh entries get neither id nor place in mEvents here: the caller does that from
// `rows`.
bool NgnHistoryService::writeLocked(NgnDatabase& db, const std::vector<EventPtr>& fresh, std::vector<Moved>* moved,
                                    std::vector<int64_t>* rows, Confirmations* confirm, std::string* error, int* code) {
  std::vector<EventPtr> kept;
  for (int64_t id : unsaved_) {
    auto it = mEvents.find(id);
    if (it != mEvents.end()) kept.push_back(it->second);
  }
  // Nothing to write counts as success, and the output arguments are left untouched.
  if (kept.empty() && fresh.empty()) return true;
  sqlite3* handle = db.handle();
  // The connection is the engine's: held for the whole transaction, so no
  // other thread's statement lands in it (or in its rollback).
  sqlite3_mutex_enter(sqlite3_db_mutex(handle));
  // Lets the connection go on every return path, and only after failed() has rolled back.
  struct Leave {
    sqlite3* handle;
    ~Leave() { sqlite3_mutex_leave(sqlite3_db_mutex(handle)); }
  } leave{handle};
  // The error code is read before the rollback, because a further statement on the connection
  // would replace it.
  auto failed = [&](const std::string& why) {
    *error = why;
    *code = sqlite3_extended_errcode(handle);
    // Autocommit is on when no transaction is open: BEGIN itself failed, or SQLite has already
    // rolled back, as it may on a full disk. A ROLLBACK would then only be another error.
    if (!sqlite3_get_autocommit(handle)) db.exec("ROLLBACK");
    return false;
  };
  std::string why;
  // IMMEDIATE takes the write lock at once, so a busy database shows here and not halfway through
  // the inserts.
  if (!db.exec("BEGIN IMMEDIATE", &why)) return failed(why);
  // Row ids are set aside until COMMIT succeeds; after a rollback they would name rows that do not
  // exist.
  std::vector<int64_t> keptRows, freshRows;
  {
    // One prepared statement serves all rows and goes out of scope before COMMIT.
    NgnSqlStatement st(db, kInsertSql);
    if (!st.ok()) return failed(st.error());
    // as_const gives both pointers the same type, which the braced list needs.
    for (const std::vector<EventPtr>* list : {&std::as_const(kept), &fresh}) {
      for (const auto& event : *list) {
        st.reset();
        bindEventFields(st, *event);
        if (!st.run()) return failed(st.error());
        (list == &kept ? keptRows : freshRows).push_back(st.lastInsertRowId());
      }
    }
  }
  if (!db.exec("COMMIT", &why)) return failed(why);
  // Moves each kept entry to its row id: if -1 was stored as row 42, `moved` gets {-1, 42, type}
  // and the map key changes from -1 to 42.
  for (size_t i = 0; i < kept.size(); ++i) {
    const EventPtr& event = kept[i];
    moved->push_back({event->id(), keptRows[i], event->mediaType()});
    // Must come before setId, while event->id() is still the old key.
    mEvents.erase(event->id());
    event->setId(keptRows[i]);
    mEvents[keptRows[i]] = event;
    // Confirmations are keyed by the entry's pointer, so the new id does not affect this lookup.
    if (auto it = unconfirmed_.find(event); it != unconfirmed_.end()) {
      confirm->insert(confirm->end(), it->second.begin(), it->second.end());
      unconfirmed_.erase(it);
    }
  }
  // Each id in the list was either written just now or no longer had an entry, so none has to wait
  // further.
  unsaved_.clear();
  if (!writeError_.empty()) {
    platform::log::taggedf(kTag, "entries kept in memory are written\n");
    writeError_.clear();
    writeErrorCode_ = 0;
  }
  *rows = std::move(freshRows);
  return true;
}

// The caller holds the service lock. An empty failure text or a code of 0 means this entry was not
// tried itself, so the reason of the earlier failure is carried on.
int64_t NgnHistoryService::keepLocked(const EventPtr& event, const std::string& failure, int code) {
  std::string error = failure.empty() ? writeError_ : failure;  // earlier entries still wait
  if (code == 0) code = writeErrorCode_;
  // The entry is kept (in memory) rather than dropped: a received message
  // still shows, and so does one that already left; one that has not left
  // is not sent now but waits as failed for the user's retry.
  if (writeError_.empty() || writeError_ != error)
    platform::log::taggedf(kTag, "cannot store the entry (%s); kept in memory until it can be\n", error.c_str());
  // Never left empty: isOutOfSpace and writeLocked read an empty text as "no failure".
  writeError_ = error.empty() ? "the history cannot be written" : error;
  writeErrorCode_ = code;
  if (auto* sms = dynamic_cast<NgnHistorySMSEvent*>(event.get());
      sms && event->status() == HistoryEventStatus_Outgoing &&
      (sms->messageStatus() == MessageStatus_None || sms->messageStatus() == MessageStatus_UploadWaiting)) {
    // Set on the entry itself, so the later insert, which reads the fields when it runs, stores
    // the failed status too.
    event->setStatus(HistoryEventStatus_Failed);
    // Nor is its attachment sent: it waits for the user's retry.
    if (sms->messageStatus() == MessageStatus_UploadWaiting) sms->setMessageStatus(MessageStatus_UploadFailed);
  }
  // Ids count down (-1, -2, ...) and are appended, which keeps unsaved_ oldest first.
  int64_t id = nextUnsavedId_--;
  unsaved_.push_back(id);
  event->setId(id);
  mEvents[id] = event;
  scheduleCommit(true);
  return id;
}

// Row ids are ignored, so callers may pass any id. Call it before erasing the entry from mEvents:
// the confirmations are found through the entry there. The erasing is left to the caller.
void NgnHistoryService::forgetUnsavedLocked(int64_t id, Confirmations* confirm) {
  if (id >= 0) return;
  std::erase(unsaved_, id);
  auto it = mEvents.find(id);
  if (it == mEvents.end()) return;
  if (auto c = unconfirmed_.find(it->second); c != unconfirmed_.end()) {
    confirm->insert(confirm->end(), c->second.begin(), c->second.end());
    unconfirmed_.erase(c);
  }
}

bool NgnHistoryService::addEvent(const std::shared_ptr<NgnHistoryEvent>& event) {
  if (!event) {
    platform::log::taggedf(kTag, "Null event object\n");
    return false;
  }
  int64_t id = 0;
  // Set under the lock and acted on after it, when the notifications and confirmations go out.
  bool stored = false, refused = false, writableAgain = false;
  std::vector<Moved> moved;
  Confirmations confirm;
  {
    std::lock_guard lock(mutex_);
    auto db = database();
    // Without a storage service there is nowhere to keep anything.
    if (!db && !storage_) return false;
    std::string error;
    int code = 0;
    std::vector<int64_t> rows;
    // Older entries first, so rows keep the order the entries came in.
    if (db && writeLocked(*db, {event}, &moved, &rows, &confirm, &error, &code)) {
      // One fresh entry was passed, so there is exactly one row id.
      id = rows.front();
      event->setId(id);
      mEvents[id] = event;
      stored = true;
      // Clears the flag and remembers it, so that the return to a writable store is announced
      // once.
      writableAgain = std::exchange(receivedRefused_, false);
    } else {
      if (!db) {
        error = "the history database cannot be opened";
        // This code counts as passing, so an entry is kept when the database cannot be opened.
        code = SQLITE_CANTOPEN;
      }
      // Refusal needs an empty waiting list. Once older entries wait, a new one joins them
      // whatever the error, and their order is kept.
      if (unsaved_.empty() && !isPassing(code)) {
        // A broken table is not waited out: the entry is refused.
        platform::log::taggedf(kTag, "error: %s\n", error.c_str());
        refused = true;
      } else {
        id = keepLocked(event, error, code);
      }
    }
  }
  // The moved entries are announced before the new one, matching the order of their rows.
  for (const Moved& m : moved) {
    post(m.from, HISTORY_EVENT_ITEM_REMOVED, m.mediaType);
    post(m.to, HISTORY_EVENT_ITEM_ADDED, m.mediaType);
  }
  if (!refused) post(id, HISTORY_EVENT_ITEM_ADDED, event->mediaType());
  settle(confirm, {});
  if (writableAgain) postStorage(true, 0, 0);
  return stored;
}

std::string NgnHistoryService::lastWriteError() const {
  std::lock_guard lock(mutex_);
  return writeError_;
}

bool NgnHistoryService::isOutOfSpace() const {
  std::lock_guard lock(mutex_);
  if (writeError_.empty()) return false;
  int primary = writeErrorCode_ & 0xff;
  // SQLite says SQLITE_FULL for ENOSPC, and an I/O error for a quota or a
  // failed sync.
  if (primary == SQLITE_FULL || writeErrorCode_ == SQLITE_IOERR_WRITE || writeErrorCode_ == SQLITE_IOERR_FSYNC ||
      writeErrorCode_ == SQLITE_IOERR_SHMSIZE || writeErrorCode_ == SQLITE_IOERR_TRUNCATE)
    return true;
  // A file that could not even be opened: the disk says whether it is full.
  if (!storage_) return false;
  struct statvfs disk {};
  // Reached for other failures too, such as a busy database. It asks about the folder, since the
  // file itself may not exist, and a failed statvfs counts as not full. f_bavail counts the blocks
  // open to ordinary users.
  return statvfs(storage_->databasePath().parent_path().c_str(), &disk) == 0 && disk.f_bavail == 0;
}

size_t NgnHistoryService::unsavedCount() const {
  std::lock_guard lock(mutex_);
  return unsaved_.size();
}

bool NgnHistoryService::updateEvent(const std::shared_ptr<NgnHistoryEvent>& event) {
  if (!event) return false;
  if (event->id() < 0) {
    // Not in the table yet: written with these fields when space comes back.
    post(event->id(), HISTORY_EVENT_ITEM_UPDATED, event->mediaType());
    return true;
  }
  auto db = database();
  if (!db) return false;
  {
    NgnSqlStatement st(*db,
                       "UPDATE hist_event SET seen = ?, status = ?, mediaType = ?, remoteParty = ?, start = ?,"
                       " end = ?, content = ?, msgId = ?, schedule = ?, sender = ?, sender_display = ? WHERE id = ?");
    bindEventFields(st, *event);
    // The id follows the eleven shared fields as parameter 12.
    st.bindInt(12, event->id());
    // An UPDATE that matches no row is no error in SQL, so this tells only whether the statement
    // ran.
    if (!st.ok() || !st.run()) {
      platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
      return false;
    }
  }
  post(event->id(), HISTORY_EVENT_ITEM_UPDATED, event->mediaType());
  return true;
}

bool NgnHistoryService::deleteEvent(const std::shared_ptr<NgnHistoryEvent>& event) {
  return event && deleteEventWithId(event->id());
}

bool NgnHistoryService::deleteEventWithId(int64_t id) {
  int mediaType = 0;
  Confirmations confirm;
  {
    std::lock_guard lock(mutex_);
    auto it = mEvents.find(id);
    if (it == mEvents.end()) return false;
    // Read now, because the notification needs it after the entry has left the map.
    mediaType = it->second->mediaType();
    if (id > 0) {  // negative: in memory only, no row to delete
      auto db = database();
      if (!db) return false;
      NgnSqlStatement st(*db, "delete from hist_event where id=?");
      st.bindInt(1, id);
      if (!st.ok() || !st.run()) {
        platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
        return false;
      }
    }
    forgetUnsavedLocked(id, &confirm);
    mEvents.erase(id);
  }
  settle(confirm, {});
  post(id, HISTORY_EVENT_ITEM_REMOVED, mediaType);
  return true;
}

bool NgnHistoryService::deleteEventAtIndex(size_t index) {
  std::shared_ptr<NgnHistoryEvent> event;
  {
    std::lock_guard lock(mutex_);
    if (index >= mEvents.size()) return false;
    // The map is in id order, so entries kept in memory come first: with the ids -2, -1, 5 and 9,
    // index 0 is -2 and index 2 is 5.
    event = std::next(mEvents.begin(), static_cast<std::ptrdiff_t>(index))->second;
    return deleteEvent(event);
  }
}

bool NgnHistoryService::deleteEvents(int mediaMask) { return deleteEvents(mediaMask, std::nullopt); }

// With a mask other than 0, a type outside kMaskedTypes is never selected. A mask of 1 selects the
// types 1 and 3, which share its bit.
bool NgnHistoryService::maskSelects(int mediaMask, int mediaType) {
  if (mediaMask == 0) return true;
  for (int type : kMaskedTypes) {
    if (type == mediaType) return (type & mediaMask) != 0;
  }
  return false;
}

bool NgnHistoryService::deleteEvents(int mediaMask, const std::optional<std::string>& party) {
  if (mediaMask == 0 && !party) {
    platform::log::taggedf(kTag, "deleteEvents: refusing an empty mask without a party\n");
    return false;
  }
  // Tells whether memory changed. If no entry matched, the call still succeeds but no reset is
  // posted.
  bool removed = false;
  Confirmations confirm;
  {
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return false;
    Where where;
    where.mediaTypes(mediaMask);
    where.remoteParty(party);
    NgnSqlStatement st(*db, "delete from hist_event" + where.sql);
    where.bind(st);
    if (!st.ok() || !st.run()) {
      platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
      return false;
    }
    for (auto it = mEvents.begin(); it != mEvents.end();) {
      const auto& e = *it->second;
      if (maskSelects(mediaMask, e.mediaType()) && (!party || e.remoteParty() == *party)) {
        forgetUnsavedLocked(it->first, &confirm);
        it = mEvents.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
  }
  settle(confirm, {});
  if (removed) post(0, HISTORY_EVENT_RESET, mediaMask);
  return true;
}

bool NgnHistoryService::deleteEventsArray(const std::vector<std::shared_ptr<NgnHistoryEvent>>& events) {
  std::string ids = "[";
  int mask = 0;
  size_t count = 0;
  // Null entries are skipped. The ids 7 and -2 give "[7,-2]"; the negative one matches no row and
  // is removed from memory only.
  for (const auto& e : events) {
    if (!e) continue;
    ids += (count++ ? "," : "") + std::to_string(e->id());
    mask |= e->mediaType();
  }
  ids += "]";
  if (count == 0) return true;
  Confirmations confirm;
  {
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return false;
    // One statement, one parameter: the ids as a JSON array.
    NgnSqlStatement st(*db, "delete from hist_event where id in (select value from json_each(?))");
    st.bindText(1, ids);
    if (!st.ok() || !st.run()) {
      platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
      return false;
    }
    for (const auto& e : events) {
      if (!e) continue;
      forgetUnsavedLocked(e->id(), &confirm);
      mEvents.erase(e->id());
    }
  }
  settle(confirm, {});
  post(0, HISTORY_EVENT_RESET, mask);
  return true;
}

bool NgnHistoryService::clear() {
  Confirmations confirm;
  {
    std::lock_guard lock(mutex_);
    auto db = database();
    if (!db) return false;
    NgnSqlStatement st(*db, "delete from hist_event");
    if (!st.ok() || !st.run()) {
      platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
      return false;
    }
    // Loops over a copy, because forgetUnsavedLocked erases from unsaved_. It has to run before
    // mEvents.clear(), or the confirmations could not be found.
    for (int64_t id : std::vector<int64_t>(unsaved_)) forgetUnsavedLocked(id, &confirm);
    mEvents.clear();
    // No entry waits any longer, so the failure that held them back no longer applies.
    writeError_.clear();
    writeErrorCode_ = 0;
  }
  settle(confirm, {});
  post(0, HISTORY_EVENT_RESET, MediaType_All);
  return true;
}

// The map is copied but the entries are shared: later additions do not show in the copy, while
// changes to an entry do.
NgnHistoryService::Events NgnHistoryService::events() const {
  std::lock_guard lock(mutex_);
  return mEvents;
}

NgnHistoryService::Events NgnHistoryService::partyEvents(const std::string& party) const {
  std::lock_guard lock(mutex_);
  Events out;
  for (const auto& [id, e] : mEvents) {
    if (e->mediaType() != MediaType_None && e->remoteParty() == party) out.emplace(id, e);
  }
  return out;
}

int NgnHistoryService::getUnSeenCount(int mediaMask, const std::optional<std::string>& party) {
  auto db = databaseToRead();
  if (!db) return 0;
  // Any call bit decides for missed calls: a mask of 3 or 7 counts missed entries only, while 4 or
  // 0 counts received ones.
  int status = (mediaMask & 3) ? HistoryEventStatus_Missed : HistoryEventStatus_Incoming;
  Where where;
  where.mediaTypes(mediaMask);
  where.remoteParty(party);
  where.condition("seen=0");
  where.condition("status=?", status);
  int count = 0;
  {
    NgnSqlStatement st(*db, "select count() from hist_event" + where.sql);
    where.bind(st);
    if (!st.ok() || st.step() != SQLITE_ROW) {
      if (!st.error().empty()) platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
      return 0;
    }
    count = static_cast<int>(st.int64(0));
  }
  // Taken after the statement has let the connection go: writers take the
  // service lock first.
  std::lock_guard lock(mutex_);
  // Entries kept in memory have no row, so they are counted here under the same conditions as in
  // the query.
  for (int64_t id : unsaved_) {
    auto it = mEvents.find(id);
    if (it == mEvents.end()) continue;
    const NgnHistoryEvent& e = *it->second;
    if (!e.seen() && e.status() == status && maskSelects(mediaMask, e.mediaType()) &&
        (!party || e.remoteParty() == *party))
      ++count;
  }
  return count;
}

bool NgnHistoryService::setSeen(int mediaMask, const std::optional<std::string>& party) {
  auto db = database();
  if (!db) return false;
  Where where;
  where.mediaTypes(mediaMask);
  where.remoteParty(party);
  where.condition("seen=0");
  {
    // Held over the statement and the loop, so addEvent cannot put an entry in between that would
    // be marked in only one of the two places.
    std::lock_guard lock(mutex_);
    NgnSqlStatement st(*db, "UPDATE hist_event SET seen = ?" + where.sql);
    st.bindInt(1, 1);
    where.bind(st, 2);
    if (!st.ok() || !st.run()) {
      platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
      return false;
    }
    // Keep memory in step with the table: an entry written back later by
    // updateEvent must not turn its row unseen again.
    for (auto& [id, e] : mEvents) {
      // Runs over the entries kept in memory as well, so they are stored as seen once they get a
      // row.
      if (maskSelects(mediaMask, e->mediaType()) && (!party || e->remoteParty() == *party)) e->setSeen(true);
    }
  }
  post(0, HISTORY_EVENT_RESET, 0);
  return true;
}

std::shared_ptr<NgnHistoryEvent> NgnHistoryService::eventWithId(int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = mEvents.find(id);
  return it == mEvents.end() ? nullptr : it->second;
}

// Looks where no row exists yet first, then in the table. The table gives only an id: the result
// is the shared entry in memory, or null if memory has none for that row.
std::shared_ptr<NgnHistoryEvent> NgnHistoryService::eventWithMsgId(const std::string& msgId) const {
  if (msgId.empty()) return nullptr;
  {
    std::lock_guard lock(mutex_);
    // Received and waiting for their transaction.
    for (const auto& e : received_)
      if (e->msgId() == msgId) return e;
    for (int64_t id : unsaved_) {
      auto it = mEvents.find(id);
      if (it != mEvents.end() && it->second->msgId() == msgId) return it->second;
    }
  }
  auto db = databaseToRead();
  if (!db) return nullptr;
  int64_t id = 0;
  {
    NgnSqlStatement st(*db, "SELECT id FROM hist_event where msgId = ?");
    st.bindText(1, msgId);
    if (!st.ok() || st.step() != SQLITE_ROW) return nullptr;
    id = st.int64(0);
  }
  return eventWithId(id);
}

std::shared_ptr<NgnHistoryEvent> NgnHistoryService::receivedEventWithMsgId(const std::string& party,
                                                                          const std::string& sender,
                                                                          const std::string& msgId) const {
  if (msgId.empty()) return nullptr;
  // Sender, party and status are compared along with the id, so an outgoing entry with the same id
  // does not match. The query below has to test the same fields.
  auto same = [&](const NgnHistoryEvent& e) {
    return e.msgId() == msgId && e.remoteParty() == party && e.sender() == sender &&
           (e.status() == HistoryEventStatus_Incoming || e.status() == HistoryEventStatus_DownloadFailed);
  };
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : received_)
      if (same(*e)) return e;
    for (int64_t id : unsaved_) {
      auto it = mEvents.find(id);
      if (it != mEvents.end() && same(*it->second)) return it->second;
    }
  }
  auto db = databaseToRead();
  if (!db) return nullptr;
  // The rows are read and the statement ended before the service's lock is
  // taken: a statement holds the database's lock, which writers take inside
  // the service's lock.
  std::vector<int64_t> ids;
  {
    NgnSqlStatement st(
        *db, "SELECT id FROM hist_event WHERE msgId = ? AND remoteParty = ? AND sender = ? AND status IN (?, ?)");
    st.bindText(1, msgId);
    st.bindText(2, party);
    st.bindText(3, sender);
    st.bindInt(4, HistoryEventStatus_Incoming);
    st.bindInt(5, HistoryEventStatus_DownloadFailed);
    while (st.ok() && st.step() == SQLITE_ROW) ids.push_back(st.int64(0));
  }
  // A row may have no entry in memory, for instance when it was deleted since the query, so the
  // next id is tried.
  for (int64_t id : ids) {
    if (auto e = eventWithId(id)) return e;
  }
  return nullptr;
}
