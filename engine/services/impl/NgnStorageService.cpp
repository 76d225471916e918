#include "engine/services/impl/NgnStorageService.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

#include "engine/services/impl/NgnFavoriteEventArgs.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

const char kTag[] = "NgnStorageService///: ";

// The template of a fresh account database, used when the application's
// resources carry no "NgnDataBase.db". Row ids are never reused
// (AUTOINCREMENT): attachments are keyed by them on disk.
const char kSchema[] =
    "CREATE TABLE hist_event (id INTEGER PRIMARY KEY AUTOINCREMENT, seen INTEGER, status INTEGER,"
    " mediaType INTEGER, remoteParty TEXT, start DOUBLE, end DOUBLE, content BLOB,"
    " msgId VARCHAR(128), schedule DOUBLE, sender TEXT, sender_display TEXT);"
    "CREATE INDEX hist_event_start ON hist_event(start);"
    "CREATE INDEX hist_event_msgId ON hist_event(msgId);"
    "CREATE TABLE favorites (id INTEGER PRIMARY KEY AUTOINCREMENT, number TEXT, mediaType INTEGER);"
    "CREATE TABLE hist_room_seen (since DOUBLE);"
    "PRAGMA user_version = 0;";

// Room messages' seen flags have been stored since this table was added;
// before, only the screen's copy changed, so every room message of an older
// file reads unseen. The upgrade that adds the table marks them seen once:
// a room's unseen count starts with the messages that come after it (the
// room had none before), not with the whole of its past. Older builds ignore
// the table, so the file stays theirs to open.
const char kRoomSeenTable[] = "hist_room_seen";
const char* const kRoomSeenUpgrade[] = {
    "CREATE TABLE hist_room_seen (since DOUBLE)",
    "UPDATE hist_event SET seen = 1 WHERE seen = 0 AND remoteParty LIKE '%@conference.sip'",
};

const char* const kBaseColumns[] = {"id", "seen", "status", "mediaType", "remoteParty", "start", "end", "content"};

// The columns added after the first release, with the statements adding
// them, in the order they were added.
const struct {
  const char* column;
  const char* statement;
} kAddedColumns[] = {
    {"msgId", "alter table hist_event add msgId varchar(128)"},
    {"schedule", "alter table hist_event add schedule double"},
    {"sender", "alter table hist_event add sender text"},
    {"sender_display", "alter table hist_event add sender_display text"},
};

// A profile names a file: keep it one plain file name inside the folder.
std::string safeFileComponent(const std::string& profile) {
  std::string out;
  for (char c : profile) out += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  return out;
}

// SQLite's code for the statement of an upgrade that failed (its rollback
// clears the connection's own), on the thread that ran it.
thread_local int tUpgradeFailure = 0;

void postFavoriteEvent(int64_t id, int type, int mediaType) {
  NgnNotificationCenter::postNotificationOnMainThreadWithName(
      kNgnFavoriteEventArgs_Name, NgnFavoriteEventArgs::initWithFavoriteId(id, type, mediaType));
}

}  // namespace

NgnStorageService::NgnStorageService() = default;

NgnStorageService::~NgnStorageService() { databaseClose(); }

void NgnStorageService::setDocumentsFolder(fs::path folder) {
  std::lock_guard lock(mutex_);
  documents_ = std::move(folder);
}

bool NgnStorageService::start() {
  platform::log::taggedf(kTag, "Start()\n");
  std::lock_guard lock(mutex_);
  started_ = true;
  lockedElsewhere_ = false;
  std::error_code ec;
  if (!verified_ && !fs::exists(databasePathLocked(), ec) && !ec) {
    // Made at its first use (database(), a favourite): nothing is stored yet.
    deferred_ = true;
    favorites_.clear();
    return true;
  }
  bool checked = databaseCheckAndCopy();
  lastOpenTry_ = std::chrono::steady_clock::now();
  if (!checked) return true;
  if (!databaseOpen()) return false;
  return load();
}

bool NgnStorageService::makeDeferredLocked() {
  if (!started_ || database_) return database_ != nullptr;
  if (!deferred_) {
    // Opening failed at start (a full disk, a lock held elsewhere): tried
    // again now and then, so the history works once the cause is gone.
    // Spaced from the end of the last try. A file another process holds
    // locked waits for the next start, as each try would wait out the lock
    // on the caller's thread.
    if (lockedElsewhere_) return false;
    if (lastOpenTry_ && std::chrono::steady_clock::now() - *lastOpenTry_ < std::chrono::seconds(2)) return false;
    bool opened = databaseCheckAndCopy() && databaseOpen();
    lastOpenTry_ = std::chrono::steady_clock::now();
    if (!opened) return false;
    load();
    return true;
  }
  deferred_ = false;
  if (!databaseCheckAndCopy()) return false;
  if (!databaseOpen()) return false;
  return load();
}

bool NgnStorageService::databaseDeferred() const {
  std::lock_guard lock(mutex_);
  return deferred_ && started_;
}

bool NgnStorageService::stop() {
  platform::log::taggedf(kTag, "Stop()\n");
  std::lock_guard lock(mutex_);
  started_ = false;
  deferred_ = false;
  return databaseClose();
}

std::optional<std::string> NgnStorageService::getProfile() const {
  std::lock_guard lock(mutex_);
  return profile_;
}

void NgnStorageService::setProfile(const std::optional<std::string>& profile) {
  std::lock_guard lock(mutex_);
  if (profile == profile_) return;
  profile_ = profile;
  if (!started_) return;
  stop();
  start();
}

int NgnStorageService::databaseVersion(NgnDatabase& database) {
  int version = database.userVersion();
  if (version < 0) {
    platform::log::taggedf(kTag, "Failed to get databaseVersion %s\n", sqlite3_errmsg(database.handle()));
    return -1;
  }
  platform::log::taggedf(kTag, "found databaseVersion=%d\n", version);
  platform::log::taggedf(kTag, "used databaseVersion=%d\n", version);
  return version;
}

std::shared_ptr<NgnDatabase> NgnStorageService::database() {
  std::lock_guard lock(mutex_);
  makeDeferredLocked();
  return database_;
}

fs::path NgnStorageService::databasePath() const {
  std::lock_guard lock(mutex_);
  return databasePathLocked();
}

fs::path NgnStorageService::databasePathLocked() const {
  fs::path folder = documents_ ? *documents_ : platform::paths::documents();
  if (!profile_ || profile_->empty()) return folder / "NgnDataBase.db";
  return folder / ("NgnDataBase_" + safeFileComponent(*profile_) + ".db");
}

bool NgnStorageService::execSQL(const std::string& sql) {
  std::lock_guard lock(mutex_);
  makeDeferredLocked();
  if (!database_) {
    platform::log::taggedf(kTag, "Invalid database\n");
    return false;
  }
  NgnSqlStatement st(*database_, sql);
  if (!st.ok()) {
    platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
    return false;
  }
  if (!st.run()) {
    platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
    return false;
  }
  return true;
}

// ---- Check, upgrade and template ----

bool NgnStorageService::databaseCheckAndCopy() {
  if (verified_) return true;
  fs::path path = databasePathLocked();
  platform::log::taggedf(kTag, "databasePath:%s\n", path.c_str());

  std::error_code ec;
  if (fs::exists(path, ec)) {
    if (checkExisting(path)) {
      verified_ = true;
      return true;
    }
    // checkExisting moved the file aside, or could not open or lock it.
    if (fs::exists(path, ec)) return false;
  }
  if (!createFromTemplate(path)) return false;
  verified_ = true;
  return true;
}

bool NgnStorageService::checkExisting(const fs::path& path) {
  std::string error;
  auto db = NgnDatabase::open(path, false, &error);
  if (!db) {
    platform::log::taggedf(kTag, "Failed to open database from: %s\n", path.c_str());
    return false;
  }
  tUpgradeFailure = 0;
  lockedElsewhere_ = false;
  int stored = databaseVersion(*db);
  bool ok = false;
  if (stored == databaseVersion()) {
    platform::log::taggedf(kTag, "No changes: database v-current=%i\n", stored);
    ok = upgrade_hist_event_table(*db);
  } else {
    platform::log::taggedf(kTag, "database v-stored=%i and database v-code=%i\n", stored, databaseVersion());
  }
  // Another process holding the file locked, or a disk that cannot take
  // the journal's or shared memory's first pages (full, failing), says
  // nothing about the file: leave it where it is and try again later. Only
  // a file whose contents are wrong (another version, missing columns,
  // damaged) is moved aside.
  int last = (tUpgradeFailure ? tUpgradeFailure : sqlite3_errcode(db->handle())) & 0xff;
  bool busy = !ok && (last == SQLITE_BUSY || last == SQLITE_LOCKED || last == SQLITE_FULL || last == SQLITE_IOERR ||
                      last == SQLITE_CANTOPEN || last == SQLITE_NOMEM || last == SQLITE_READONLY);
  // The connection that read the version is the one the service goes on
  // with: opening the file again would cost another open and close.
  if (ok) {
    database_ = std::move(db);
    useWriteAheadLog();
  }
  db.reset();
  if (busy) {
    lockedElsewhere_ = last == SQLITE_BUSY || last == SQLITE_LOCKED;
    if (lockedElsewhere_) {
      platform::log::taggedf(kTag, "database is locked by another user: %s\n", path.c_str());
    } else {
      platform::log::taggedf(kTag, "database cannot be used now (%s), left in place: %s\n", sqlite3_errstr(last),
                             path.c_str());
    }
    return false;
  }
  if (!ok) moveAside(path);
  return ok;
}

bool NgnStorageService::upgrade_hist_event_table(NgnDatabase& database) {
  std::set<std::string> columns;
  {
    NgnSqlStatement st(database, "select * from hist_event");
    if (!st.ok()) {
      platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
      return false;
    }
    int rc = st.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
      return false;
    }
    for (int i = 0; i < st.columnCount(); ++i) columns.insert(st.columnName(i));
  }
  for (const char* base : kBaseColumns) {
    if (!columns.count(base)) {
      platform::log::taggedf(kTag, "error: hist_event has no column %s\n", base);
      return false;
    }
  }
  auto hasTable = [&database](const char* name) {
    NgnSqlStatement st(database, std::string("SELECT 1 FROM sqlite_master WHERE type='table' AND name='") + name + "'");
    return st.ok() && st.step() == SQLITE_ROW;
  };
  const bool hasFavorites = hasTable("favorites");
  const bool hasRoomSeen = hasTable(kRoomSeenTable);
  std::vector<const char*> statements;
  for (const auto& added : kAddedColumns) {
    if (!columns.count(added.column)) statements.push_back(added.statement);
  }
  if (!hasFavorites) {
    statements.push_back(
        "CREATE TABLE favorites (id INTEGER PRIMARY KEY AUTOINCREMENT, number TEXT, mediaType INTEGER)");
  }
  if (!hasRoomSeen) statements.insert(statements.end(), std::begin(kRoomSeenUpgrade), std::end(kRoomSeenUpgrade));
  if (statements.empty()) return true;

  std::string error;
  if (!database.exec("BEGIN IMMEDIATE", &error)) {
    platform::log::taggedf(kTag, "error: %s\n", error.c_str());
    return false;
  }
  for (const char* sql : statements) {
    if (!database.exec(sql, &error)) {
      platform::log::taggedf(kTag, "error: %s\n", error.c_str());
      tUpgradeFailure = sqlite3_errcode(database.handle());
      database.exec("ROLLBACK");
      return false;
    }
  }
  if (!database.exec("COMMIT", &error)) {
    platform::log::taggedf(kTag, "error: %s\n", error.c_str());
    tUpgradeFailure = sqlite3_errcode(database.handle());
    database.exec("ROLLBACK");
    return false;
  }
  return true;
}

void NgnStorageService::moveAside(const fs::path& path) {
  auto stamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::error_code ec;
  fs::path aside;
  for (int n = 0;; ++n) {
    aside = path;
    aside += ".bad-" + std::to_string(stamp) + (n ? "-" + std::to_string(n) : "");
    if (!fs::exists(aside, ec)) break;
  }
  fs::rename(path, aside, ec);
  if (ec) {
    platform::log::taggedf(kTag, "Failed to move database aside: %s (%s)\n", path.c_str(), ec.message().c_str());
    return;
  }
  // A journal left beside the file belongs to it, not to its replacement.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path from = path;
    from += suffix;
    fs::path to = aside;
    to += suffix;
    if (fs::exists(from, ec)) fs::rename(from, to, ec);
  }
  platform::log::taggedf(kTag, "database moved aside to: %s\n", aside.c_str());
}

namespace {

// Flushes a closed file to the disk.
bool syncFile(const fs::path& file, std::string* error) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (!ok) *error = std::string("cannot sync ") + file.string() + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

bool NgnStorageService::createFromTemplate(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path temporary = path;
  temporary += ".new";
  fs::remove(temporary, ec);

  auto resource = platform::Bundle::main().pathForResource("NgnDataBase", "db");
  bool made = false;
  if (resource) {
    platform::log::taggedf(kTag, "creating (copy) new database from:%s\n", resource->c_str());
    made = fs::copy_file(*resource, temporary, fs::copy_options::overwrite_existing, ec);
  } else {
    platform::log::taggedf(kTag, "creating new database from the built-in template\n");
    std::string error;
    {
      auto db = NgnDatabase::open(temporary, true, &error);
      // Made in the journal mode the service opens it with, in one
      // transaction and without syncs: the file is synced once below, before
      // the rename makes it the database.
      made = db &&
             db->exec(
                 (std::string("PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL; BEGIN;") + kSchema + "COMMIT;").c_str(),
                 &error);
    }
    if (made) made = syncFile(temporary, &error);
    if (!made) platform::log::taggedf(kTag, "error: %s\n", error.c_str());
  }
  if (made) {
    fs::rename(temporary, path, ec);
    made = !ec;
  }
  if (!made) {
    fs::remove(temporary, ec);
    platform::log::taggedf(kTag, "Failed to copy database to the file system: %s\n", path.c_str());
  }
  return made;
}

bool NgnStorageService::databaseOpen() {
  if (database_) return true;
  fs::path path = databasePathLocked();
  std::string error;
  database_ = NgnDatabase::open(path, false, &error);
  if (!database_) {
    platform::log::taggedf(kTag, "Failed to open database from: %s\n", path.c_str());
    return false;
  }
  useWriteAheadLog();
  return true;
}

void NgnStorageService::useWriteAheadLog() {
  // Write-ahead logging: readers on other threads do not wait for a writer,
  // and a commit survives an application crash without a sync per insert.
  std::string error;
  if (!database_->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", &error)) {
    platform::log::taggedf(kTag, "error: %s\n", error.c_str());
  }
}

bool NgnStorageService::databaseClose() {
  std::lock_guard lock(mutex_);
  // Holders of the connection (a history statement running on another
  // thread) keep it alive until they are done.
  database_.reset();
  verified_ = false;
  return true;
}

// ---- Favourites ----

bool NgnStorageService::load() {
  std::lock_guard lock(mutex_);
  favorites_.clear();
  if (!database_) {
    platform::log::taggedf(kTag, "Invalid database\n");
    return false;
  }
  NgnSqlStatement st(*database_, "select id,number,mediaType from favorites");
  if (!st.ok()) {
    platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
    return false;
  }
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    int64_t id = st.int64(0);
    favorites_[id] = NgnFavorite::initWithId(id, st.text(1), static_cast<int>(st.int64(2)));
  }
  if (rc != SQLITE_DONE) {
    platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
    return false;
  }
  return true;
}

void NgnStorageService::reload() {
  for (auto& [id, favorite] : favorites()) favorite->reload();
}

std::map<int64_t, std::shared_ptr<NgnFavorite>> NgnStorageService::favorites() const {
  std::lock_guard lock(mutex_);
  return favorites_;
}

std::shared_ptr<NgnFavorite> NgnStorageService::favoriteWithNumber(const std::string& number, int mediaType) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, favorite] : favorites_) {
    if (favorite->number() == number && favorite->mediaType() == mediaType) return favorite;
  }
  return nullptr;
}

std::shared_ptr<NgnFavorite> NgnStorageService::favoriteWithNumber(const std::string& number) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, favorite] : favorites_) {
    if (favorite->number() == number) return favorite;
  }
  return nullptr;
}

bool NgnStorageService::addFavorite(const std::shared_ptr<NgnFavorite>& favorite) {
  if (!favorite) return false;
  int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (favoriteWithNumber(favorite->number(), favorite->mediaType())) return false;
    makeDeferredLocked();
    if (!database_) {
      platform::log::taggedf(kTag, "Invalid database\n");
      return false;
    }
    NgnSqlStatement st(*database_, "insert into favorites (number,mediaType) values(?,?)");
    st.bindText(1, favorite->number()).bindInt(2, favorite->mediaType());
    if (!st.ok() || !st.run()) {
      platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
      return false;
    }
    id = st.lastInsertRowId();
    favorite->setId1(id);
    favorites_[id] = favorite;
  }
  postFavoriteEvent(id, FAVORITE_ITEM_ADDED, favorite->mediaType());
  return true;
}

bool NgnStorageService::deleteFavorite(const std::shared_ptr<NgnFavorite>& favorite) {
  if (!favorite) return false;
  int64_t id = favorite->id1();
  {
    std::lock_guard lock(mutex_);
    if (!database_) {
      platform::log::taggedf(kTag, "Invalid database\n");
      return false;
    }
    NgnSqlStatement st(*database_, "delete from favorites where id=?");
    st.bindInt(1, id);
    if (!st.ok() || !st.run()) {
      platform::log::taggedf(kTag, "error: %s\n", st.error().c_str());
      return false;
    }
    favorites_.erase(id);
  }
  postFavoriteEvent(id, FAVORITE_ITEM_REMOVED, favorite->mediaType());
  return true;
}

bool NgnStorageService::deleteFavoriteWithId(int64_t id) {
  std::shared_ptr<NgnFavorite> favorite;
  {
    std::lock_guard lock(mutex_);
    auto it = favorites_.find(id);
    if (it == favorites_.end()) return false;
    favorite = it->second;
  }
  return deleteFavorite(favorite);
}

bool NgnStorageService::clearFavorites() {
  {
    std::lock_guard lock(mutex_);
    if (!execSQL("delete from favorites")) return false;
    favorites_.clear();
  }
  postFavoriteEvent(0, FAVORITE_RESET, 511);
  return true;
}
