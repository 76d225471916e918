/*
 * Keeps the personal contact list in memory, as one map by group and one by id, and in a SQLite
 * cache file chosen by profile. Loading turns personalContact rows into contacts in both maps; the
 * changing methods alter maps and table under one lock and post a contact event after releasing
 * it. openCache must succeed before mDatabase is used, since it checks, rebuilds or reopens the
 * file. A change of account, folder or profile raises mAccountGeneration and closes the
 * connection. Methods holding mutex_ call others that lock it again, so it has to be recursive.
 */
#include "messaging/NgnFriendService.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnSqlite.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "messaging/NgnFriendServiceCache.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace fs = std::filesystem;
using friendcache::textOf;

namespace friendcache {

// Strings come back as they are and numbers as their text; null and values of other kinds give an
// empty string.
std::string textOf(const platform::Value& v) {
  if (v.isNull()) return {};
  if (const std::string* s = v.string()) return *s;
  if (v.isNumber()) return v.asString();
  return {};
}

// Tells a refusal by the disk or by another lock holder from bad contents; databaseCheckAndCopy
// keeps the file in the first case and replaces it in the second. The mask reduces extended codes
// to their primary one: SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR.
bool isDiskError(int code) {
  switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return true;
    default:
      return false;
  }
}

// IMMEDIATE takes the write lock at once, so a busy database shows up here and not halfway through
// the statements. Callers have to look at began(), as a failed BEGIN does not throw.
Transaction::Transaction(NgnDatabase& db) : db_(db) {
  std::string error;
  began_ = db_.exec("BEGIN IMMEDIATE", &error);
  if (!began_) {
    diskFailed_ = isDiskError(sqlite3_errcode(db_.handle()));
    LOG_ERROR("%serror: %s", friendcache::kTag, error.c_str());
  }
}

// Leaving the scope without a successful commit undoes the work, which lets callers simply skip
// commit() when a statement failed.
Transaction::~Transaction() {
  if (began_ && !done_) db_.exec("ROLLBACK");
}

bool Transaction::commit() {
  // A disk that failed under one of its statements may have made SQLite
  // roll the whole transaction back already.
  if (sqlite3_get_autocommit(db_.handle())) {
    // Marked done so that the destructor does not send a ROLLBACK when no transaction is open any
    // more.
    done_ = true;
    diskFailed_ = true;
    LOG_ERROR("%serror: the transaction was rolled back by a failed write", friendcache::kTag);
    return false;
  }
  std::string error;
  // A failed COMMIT leaves done_ false, and the destructor then rolls back.
  done_ = db_.exec("COMMIT", &error);
  if (!done_) {
    diskFailed_ = isDiskError(sqlite3_errcode(db_.handle()));
    LOG_ERROR("%serror: %s", friendcache::kTag, error.c_str());
  }
  return done_;
}

}  // namespace friendcache

namespace {

// The cache's template when the application's resources carry no
// "contact.db". `personalContact` has `age` at position 5 and `accountName`
// at 6; a pair of id and group is stored once (an empty id keeps a group
// without members); a directory member has one row however many groups hold
// it.
const char kSchema[] =
    "CREATE TABLE personalContact (user_id TEXT NOT NULL DEFAULT '', name TEXT, email TEXT, avatar TEXT,"
    " group_name TEXT NOT NULL DEFAULT '', age TEXT, accountName TEXT, gender TEXT, country TEXT, state TEXT,"
    " city TEXT, UNIQUE(user_id, group_name));"
    "CREATE TABLE groupTree (group_id TEXT, group_name TEXT, parent_id TEXT);"
    "CREATE TABLE groupUser (user_id TEXT PRIMARY KEY, user_name TEXT, user_email TEXT, accountName TEXT,"
    " age TEXT, avatar TEXT, city TEXT, country TEXT, dob TEXT, email TEXT, gender TEXT, name TEXT,"
    " role_id TEXT, state TEXT);"
    "CREATE TABLE groupRelationship (group_id TEXT, user_id TEXT, UNIQUE(group_id, user_id));"
    "CREATE TABLE dbSettings (version INTEGER, versionString TEXT, description TEXT);";

// Has to begin with the word INSERT: insertPersonalRow skips these six characters to build the
// INSERT OR IGNORE form from the same text.
const char kInsertPersonal[] =
    "INSERT INTO personalContact(user_id, name, email, avatar, group_name, accountName) VALUES (?, ?, ?, ?, ?, ?)";

std::string str(const std::optional<std::string>& t) { return t.value_or(""); }

// Device and inode of the file at `path`; empty when there is none.
std::optional<std::pair<unsigned long long, unsigned long long>> fileIdentity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

// Removes the database file together with the side files SQLite may have left next to it. A file
// that is not there is no failure, and errors are ignored.
void removeFileAndJournal(const fs::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::path p = path;
    p += suffix;
    fs::remove(p, ec);
  }
}

}  // namespace

NgnFriendService::NgnFriendService()
    : mLoaderQueue(std::make_unique<platform::dispatch::SerialQueue>("com.vantrelmore.ios.services.friends")),
      retryLink_(std::make_shared<RetryLink>()) {
  retryLink_->service = this;
}

NgnFriendService::~NgnFriendService() {
  {
    // Cleared under the link's own mutex: whoever holds the shared link and locks it either
    // finishes before the destruction goes on or finds a null service.
    std::lock_guard lock(retryLink_->mutex);
    retryLink_->service = nullptr;
  }
  cancelRetry();
  mStarted = false;
  // Reset while the other members still exist, because the queued blocks capture this.
  mLoaderQueue.reset();  // runs what is queued (which finds the service stopped)
}

// ---- Lifecycle ------------------------------------------------------------

bool NgnFriendService::start() {
  platform::log::taggedf(friendcache::kTag, "Start()\n");
  mStarted = true;
  // Loads on the calling thread, so the cached contacts are in the maps when start() returns. A
  // cache that cannot be read leaves them empty and start() still returns true.
  load(false);
  return true;
}

// mStarted is cleared before the drain, so that queued work can see the stop. The drain is skipped
// on the loader queue itself, where it would wait for its own block to end.
bool NgnFriendService::stop() {
  platform::log::taggedf(friendcache::kTag, "Stop()\n");
  mStarted = false;
  cancelRetry();
  // Nothing of this service runs on after its stop: the refresh at work
  // ends (the engine's stop has cancelled its requests) and what is queued
  // finds the service stopped. The presence service a refresh calls is
  // stopped and destroyed after this one.
  if (mLoaderQueue && !mLoaderQueue->isCurrent()) mLoaderQueue->drain();
  // Comes after the drain: a load that was still queued may have filled the maps, and this empties
  // them again.
  stopLists();
  return true;
}

void NgnFriendService::stopLists() {
  std::lock_guard lock(mutex_);
  mContactsByGroup.clear();
  mNumbers2ContacstMapper.clear();
  // Raised under the lock, so that a result asked for under the earlier number no longer passes
  // sameAccountSince.
  mAccountGeneration++;
  databaseClose();  // the next account has its own file
  mUnanswered = false;
  mStorageFull = false;
}

void NgnFriendService::load(bool async) {
  // Everything syncLoad touches is under the service lock, so it runs on the
  // caller's thread rather than hopping to the main thread.
  if (async) {
    if (mLoaderQueue) mLoaderQueue->async([this] { syncLoad(); });
  } else {
    syncLoad();
  }
}

// Adds the cached rows to the maps, with mLoading true for as long as the read takes.
void NgnFriendService::syncLoad() {
  mLoading = true;
  loadDataFromDatabase();
  mLoading = false;
}

// Empties the maps only; the connection, the account generation and the file stay as they are.
void NgnFriendService::unload() {
  std::lock_guard lock(mutex_);
  mContactsByGroup.clear();
  mNumbers2ContacstMapper.clear();
}

void NgnFriendService::setZEVRIID(const Text& id) {
  {
    std::lock_guard lock(mutex_);
    // Setting the id already in use neither stops nor reloads anything.
    if (id == mZEVRIID) return;
    // Stored before start() below, because loadDataFromDatabase reads it and loads nothing for a
    // null or empty id.
    mZEVRIID = id;
  }
  // A restart for the new account; a refresh of the old one still at work
  // finds its account gone and stores nothing, so this need not wait for it.
  platform::log::taggedf(friendcache::kTag, "Stop()\n");
  mStarted = false;
  cancelRetry();
  stopLists();
  start();
}

NgnFriendService::Text NgnFriendService::getZEVRIID() const {
  std::lock_guard lock(mutex_);
  return mZEVRIID;
}

void NgnFriendService::setDocumentsFolder(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  // Closing alone is enough here: the next openCache finds no connection and opens the file in the
  // new folder. The contacts in memory stay until they are unloaded or the service is stopped.
  if (folder != documents_) {
    mAccountGeneration++;
    databaseClose();
  }
  documents_ = folder;
}

void NgnFriendService::setProfile(const Text& profile) {
  std::lock_guard lock(mutex_);
  if (profile != profile_) {
    mAccountGeneration++;
    databaseClose();
  }
  profile_ = profile;
}

// Without a profile the file is contact.db; the profile anna gives contact3_anna.db. The path is
// worked out afresh on each call, which is how openCache notices a switch.
fs::path NgnFriendService::databasePath() const {
  std::lock_guard lock(mutex_);
  fs::path folder = documents_.empty() ? fs::path(NgnFileUtils::getDocumentDirectory()) : documents_;
  if (NgnStringUtils::isNullOrEmpty(profile_)) return folder / "contact.db";
  // The profile comes from the user: keep it one file name in the folder.
  return NgnFileUtils::safePathInFolder(folder, "contact3_" + *profile_ + ".db");
}

// The generation is the number the caller read before it began its work. If that was 4 and a stop
// has since made it 5, the result belongs to the earlier account and must not be stored.
bool NgnFriendService::sameAccountSince(unsigned generation, const char* what) const {
  if (mAccountGeneration.load() == generation) return true;
  LOG_ERROR("%s%s not stored: the account changed while it was asked for", friendcache::kTag, what);
  return false;
}

void NgnFriendService::postEvent(int type) const {
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnContactEventArgs_Name,
                                                              std::make_shared<NgnContactEventArgs>(type));
}

// Waits until the loader queue has run what was put on it. It must not be called from that queue.
void NgnFriendService::drainLoaderQueue() {
  if (mLoaderQueue) mLoaderQueue->drain();
}

// ---- Cache primitives -----------------------------------------------------

namespace {
// How the cache file at hand reads: good, made for another schema (or
// damaged), or not readable now for a reason that is the disk's.
enum class Check { Good, Bad, DiskFailed };

// Good needs two things: groupUser with at least 14 columns, the number kSchema gives it, and a
// dbSettings row with the current version. An empty groupUser passes, as the column count does not
// depend on rows. The block ends the first statement before the second is prepared.
Check checkCache(NgnDatabase& db) {
  int code = SQLITE_OK;
  bool good = false;
  {
    NgnSqlStatement users(db, "select * from groupUser");
    if (!users.ok()) {
      code = sqlite3_errcode(db.handle());
      LOG_ERROR("%serror: %s", friendcache::kTag, users.error().c_str());
    } else {
      int rc = users.step();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) code = sqlite3_errcode(db.handle());
      good = (rc == SQLITE_ROW || rc == SQLITE_DONE) && users.columnCount() >= 14;
    }
  }
  if (good) {
    NgnSqlStatement version(db, "SELECT * FROM dbSettings WHERE version = ?");
    if (!version.ok()) {
      code = sqlite3_errcode(db.handle());
      LOG_ERROR("%serror: %s", friendcache::kTag, version.error().c_str());
      good = false;
    } else {
      version.bindInt(1, NgnFriendService::kDatabaseVersion);
      int rc = version.step();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) code = sqlite3_errcode(db.handle());
      // Only a row will do here: SQLITE_DONE means the file carries no entry for this version,
      // which makes it Bad and has it replaced.
      good = rc == SQLITE_ROW;
    }
  }
  if (good) return Check::Good;
  return friendcache::isDiskError(code) ? Check::DiskFailed : Check::Bad;
}

// EDQUOT is compared by its number because std::errc has no name for an exceeded quota.
bool diskRefused(const std::error_code& ec) {
  return ec == std::errc::no_space_on_device || ec == std::errc::io_error || ec.value() == EDQUOT ||
         ec == std::errc::read_only_file_system;
}
}  // namespace

std::shared_ptr<NgnDatabase> NgnFriendService::openWithoutSharedMemory(const fs::path& path) {
  // A connection in exclusive locking mode keeps the write-ahead log's
  // index in its own memory: reading needs no new page of the disk.
  std::string error;
  auto db = NgnDatabase::open(path, false, &error);
  if (!db || !db->exec("PRAGMA locking_mode=EXCLUSIVE", &error)) {
    LOG_ERROR("%sFailed to open database from: %s (%s)", friendcache::kTag, path.c_str(), error.c_str());
    return nullptr;
  }
  if (checkCache(*db) != Check::Good) return nullptr;
  return db;
}

// Leaves a usable cache file under the path or returns false. A good file is kept, one the disk
// refuses is kept and read in exclusive mode, and a missing or outdated one is built anew. In the
// exclusive case mDatabase is already set on return, and databaseOpen then accepts it as it is.
bool NgnFriendService::databaseCheckAndCopy() {
  std::lock_guard lock(mutex_);
  fs::path path = databasePath();
  std::error_code ec;
  bool replace = false;
  if (fs::exists(path, ec)) {
    std::string error;
    auto db = NgnDatabase::open(path, false, &error);
    // A file that does not even open counts as a disk failure, not as damage, so it is not
    // replaced.
    Check check = db ? checkCache(*db) : Check::DiskFailed;
    // Closed before the file may be replaced or opened again in exclusive mode; a second
    // connection would stand in the way of the exclusive lock.
    db.reset();
    if (check == Check::Good) return true;
    if (check == Check::DiskFailed) {
      // Not ours to throw away: the disk (full, failing) or another holder
      // refused it, not its contents. What it holds is read without the
      // pages a normal connection would add, and stays where it is.
      LOG_ERROR("%scache cannot be used normally now, left in place: %s", friendcache::kTag, path.c_str());
      mStorageFull = true;
      if (auto kept = openWithoutSharedMemory(path)) {
        mDatabase = std::move(kept);
        mDatabaseFile = fileIdentity(path);
        return true;
      }
      return false;
    }
    LOG_ERROR("%sreplacing outdated or damaged cache: %s", friendcache::kTag, path.c_str());
    replace = true;
  }

  // The new cache is made aside and only then takes the place of the old
  // one: a disk without room for it keeps what was there.
  fs::create_directories(path.parent_path(), ec);
  // Kept in the same folder, so that the rename at the end stays within one file system and swaps
  // the file in a single step.
  fs::path temporary = path;
  temporary += ".new";
  // An earlier attempt that was cut short may have left files here; an old journal beside a new
  // database would be applied to the wrong contents.
  removeFileAndJournal(temporary);
  bool made = false;
  bool diskFailed = false;
  std::string error;
  // The bundled contact.db is preferred, and kSchema serves when there is none. Both ways lead to
  // the version insert below.
  if (auto resource = platform::Bundle::main().pathForResource("contact", "db")) {
    made = fs::copy_file(*resource, temporary, fs::copy_options::overwrite_existing, ec);
    diskFailed = !made && diskRefused(ec);
  } else {
    auto db = NgnDatabase::open(temporary, true, &error);
    made = db && db->exec(kSchema, &error);
    if (!made) {
      diskFailed = !db || friendcache::isDiskError(sqlite3_errcode(db->handle()));
      LOG_ERROR("%serror: %s", friendcache::kTag, error.c_str());
    }
  }
  if (made) {
    auto db = NgnDatabase::open(temporary, false, &error);
    bool versioned = false;
    if (db) {
      // Without this row checkCache would call the new file Bad at the next opening and replace it
      // again, losing the contacts stored in it.
      NgnSqlStatement insert(*db, "INSERT INTO dbSettings(version, versionString, description) VALUES(?,?,?)");
      insert.bindInt(1, kDatabaseVersion).bindText(2, std::to_string(kDatabaseVersion)).bindText(3, " ");
      versioned = insert.run();
      if (!versioned) diskFailed = friendcache::isDiskError(sqlite3_errcode(db->handle()));
    } else {
      diskFailed = true;
    }
    if (versioned)
      platform::log::linef("===== OK to update version to %d ======", kDatabaseVersion);
    else
      LOG_ERROR("===== Failed to update version to %d =====", kDatabaseVersion);
    // Closed before the rename, so that no connection still works under the temporary name and its
    // log has been written back.
    db.reset();
    made = versioned;
  }
  if (made) {
    if (replace) {
      // The old file's journals belong to it, not to the new one.
      for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        fs::path p = path;
        p += suffix;
        fs::remove(p, ec);
      }
    }
    // The rename replaces an existing file at the path; if it fails, the old database is still
    // there.
    fs::rename(temporary, path, ec);
    made = !ec;
    diskFailed = diskFailed || (!made && diskRefused(ec));
  }
  if (!made) {
    removeFileAndJournal(temporary);
    LOG_ERROR("%sFailed to copy database to the file system: %s", friendcache::kTag, path.c_str());
    // Set for disk reasons only. A template that fails for another reason returns false without
    // marking the storage as full.
    if (diskFailed) mStorageFull = true;
  }
  return made;
}

bool NgnFriendService::databaseOpen() {
  std::lock_guard lock(mutex_);
  // Also covers the exclusive connection databaseCheckAndCopy may have installed; opening a second
  // one here would run into its lock.
  if (mDatabase) return true;
  fs::path path = databasePath();
  std::string error;
  mDatabase = NgnDatabase::open(path, false, &error);
  if (!mDatabase) {
    LOG_ERROR("%sFailed to open database from: %s", friendcache::kTag, path.c_str());
    return false;
  }
  // Remembered for openCache, which compares it with the file then found under the path.
  mDatabaseFile = fileIdentity(path);
  // As the account database: a commit survives an application crash
  // without a sync of its own, so a contact added by hand costs no disk
  // flush (the cache is refreshed from the server anyway).
  if (!mDatabase->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", &error))
    LOG_ERROR("%serror: %s", friendcache::kTag, error.c_str());
  return true;
}

bool NgnFriendService::databaseClose() {
  std::lock_guard lock(mutex_);
  mDatabase.reset();
  mDatabaseFile.reset();
  return true;
}

// Callers hold mutex_ and use mDatabase only after this returned true. They keep the lock until
// their statements are finished, since a later call may close the connection.
bool NgnFriendService::openCache() {
  std::lock_guard lock(mutex_);
  if (mDatabase) {
    // One connection serves every operation while the file under the path
    // is the one it opened: a switch of account or folder, or a file
    // removed or replaced behind us, is checked and opened afresh.
    fs::path path = databasePath();
    auto now = fileIdentity(path);
    // The same path is not enough: a file deleted and created again under that name has another
    // inode, and the open connection would go on writing to the deleted one. When the file is
    // missing, now is empty and the cache is rebuilt.
    if (mDatabase->path() == path && now && now == mDatabaseFile) return true;
    databaseClose();
  }
  // The order matters: the check makes the file that databaseOpen, which does not create one, then
  // opens.
  return databaseCheckAndCopy() && databaseOpen();
}

// ---- Reading the lists ----------------------------------------------------

NgnFriendService::ContactList NgnFriendService::contacts() const {
  std::lock_guard lock(mutex_);
  ContactList out;
  // A contact who is in two groups comes once, because this map has one entry per id.
  for (const auto& [id, c] : mNumbers2ContacstMapper) out.push_back(c);
  return out;
}

std::vector<std::string> NgnFriendService::groups() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, list] : mContactsByGroup) out.push_back(name);
  return out;
}

NgnFriendService::ContactList NgnFriendService::contactsInGroup(const std::string& group) const {
  std::lock_guard lock(mutex_);
  auto it = mContactsByGroup.find(group);
  return it == mContactsByGroup.end() ? ContactList() : it->second;
}

NgnFriendService::IdMap NgnFriendService::numbers2ContactsMapper() const {
  std::lock_guard lock(mutex_);
  return mNumbers2ContacstMapper;
}

// The maps are copied but the contacts in them are shared, so a change to a contact shows in the
// copy too.
NgnFriendService::GroupMap NgnFriendService::contactsByGroup() const {
  std::lock_guard lock(mutex_);
  return mContactsByGroup;
}

// Sorts a copy taken under the lock, so the stored order stays as it was and the lock is not held
// while sorting. Contacts with equal names keep their stored order.
NgnFriendService::GroupMap NgnFriendService::sortedContactsByGroup(bool keepEmptyGroups) const {
  GroupMap out;
  for (auto& [name, list] : contactsByGroup()) {
    if (list.empty()) {
      if (keepEmptyGroups) out[name] = list;
      continue;
    }
    ContactList sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(), NgnContact::lessByName);
    out[name] = std::move(sorted);
  }
  return out;
}

std::vector<std::string> NgnFriendService::groupsIncludeContact(const std::string& id) const {
  // Brought into the form the contacts carry; comparing the raw id could miss them.
  std::string key = NgnContact::covertToZEVRIId(id);
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, list] : mContactsByGroup) {
    for (const auto& c : list) {
      if (c->zevriId() == key) out.push_back(name);
    }
  }
  return out;
}

NgnFriendService::ContactList NgnFriendService::contactsWithPredicate(const Predicate& predicate) const {
  ContactList out;
  // Runs over a copy without holding the lock, so a slow predicate does not block other threads.
  // An empty predicate matches nobody.
  for (auto& c : contacts()) {
    if (predicate && predicate(*c)) out.push_back(c);
  }
  return out;
}

// A bare id such as 1234, without ':' or '@', is returned unchanged; other text is made a SIP URI
// first and its user name taken.
std::string NgnFriendService::userPart(const std::string& uri) const {
  if (uri.find(':') == std::string::npos && uri.find('@') == std::string::npos) return uri;
  return NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(uri));
}

std::shared_ptr<NgnContact> NgnFriendService::getContactByUri(const std::string& uri) {
  if (uri.empty()) return nullptr;
  return getContactByZevriId(userPart(uri));
}

std::shared_ptr<NgnContact> NgnFriendService::getContactByZevriId(const Text& id) const {
  if (NgnStringUtils::isNullOrEmpty(id)) return nullptr;
  // The map's keys are converted ids, so the lookup has to convert too. A null or empty id gives
  // null before that.
  std::string key = NgnContact::covertToZEVRIId(*id);
  std::lock_guard lock(mutex_);
  auto it = mNumbers2ContacstMapper.find(key);
  return it == mNumbers2ContacstMapper.end() ? nullptr : it->second;
}

std::shared_ptr<NgnContact> NgnFriendService::getContactByPhoneNumber(const Text& id) const {
  return getContactByZevriId(id);
}

bool NgnFriendService::isMyFriendByUri(const std::string& uri) { return getContactByUri(uri) != nullptr; }
bool NgnFriendService::isMyFriendByPhoneNumber(const Text& id) const { return getContactByPhoneNumber(id) != nullptr; }
bool NgnFriendService::isMyFriendByZevriid(const Text& id) const { return getContactByZevriId(id) != nullptr; }

// Asks the table and not the id map, because that map may also hold company members who are in no
// personal group. False can therefore also mean that the cache could not be read, which is logged.
bool NgnFriendService::isMyFriendPersonalByZevriid(const Text& id) {
  if (NgnStringUtils::isNullOrEmpty(id)) return false;
  std::lock_guard lock(mutex_);
  if (!openCache()) {
    LOG_ERROR("%scannot tell whether %s is a personal contact: the cache is not readable", friendcache::kTag,
              id->c_str());
    return false;
  }
  bool found = false;
  {
    NgnSqlStatement st(*mDatabase, "SELECT * FROM personalContact WHERE user_id = ?");
    st.bindText(1, NgnContact::covertToZEVRIId(*id));
    int rc = st.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) LOG_ERROR("%serror: %s", friendcache::kTag, st.error().c_str());
    found = rc == SQLITE_ROW;
  }
  return found;
}

bool NgnFriendService::isMyPrivateFriendByUri(const std::string& uri) {
  if (uri.empty()) return false;
  return isMyFriendPersonalByZevriid(userPart(uri));
}

namespace {
struct PersonalRow {
  std::string id, name, email, avatar, group, accountName;
};

// Every row of personalContact; false when the statement fails.
bool readPersonalRows(NgnDatabase& db, std::vector<PersonalRow>& rows) {
  // Rows are appended as they are read, so after a failure in the middle the caller still has
  // those that came before it.
  NgnSqlStatement st(db, "SELECT user_id, name, email, avatar, group_name, accountName FROM personalContact");
  if (!st.ok()) {
    LOG_ERROR("%serror: %s", friendcache::kTag, st.error().c_str());
    return false;
  }
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    rows.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)});
  }
  if (rc != SQLITE_DONE) LOG_ERROR("%serror: %s", friendcache::kTag, st.error().c_str());
  return rc == SQLITE_DONE;
}
}  // namespace

// Builds a separate map and leaves the service's own maps alone.
NgnFriendService::GroupMap NgnFriendService::loadContactFromDatabase() {
  GroupMap out;
  std::lock_guard lock(mutex_);
  if (NgnStringUtils::isNullOrEmpty(mZEVRIID) || !openCache()) return out;
  std::vector<PersonalRow> rows;
  readPersonalRows(*mDatabase, rows);
  for (const auto& r : rows) {
    // Rows with an empty id stand for a group, not a person. They are skipped before the group is
    // touched, so a group without members does not appear in this result.
    if (r.id.empty()) continue;
    auto c = NgnContact::initWithZEVRIUser(r.id, r.accountName, r.name.empty() ? r.id : r.name, r.email, r.avatar);
    c->setIsZEVRIContact(true);
    c->setGroupName(r.group);
    out[r.group].push_back(c);
  }
  return out;
}

// Adds to the maps without clearing them, so they need to be empty beforehand; otherwise the
// contacts would be in their groups twice.
void NgnFriendService::loadDataFromDatabase() {
  std::lock_guard lock(mutex_);
  if (NgnStringUtils::isNullOrEmpty(mZEVRIID) || !openCache()) return;
  std::vector<PersonalRow> rows;
  readPersonalRows(*mDatabase, rows);
  for (const auto& r : rows) {
    // Looked up before the empty id is skipped, which creates the entry for a group that has no
    // members.
    auto& group = mContactsByGroup[r.group];
    if (r.id.empty()) continue;
    auto c = NgnContact::initWithZEVRIUser(r.id, r.accountName, r.name.empty() ? r.id : r.name, r.email, r.avatar);
    c->setIsZEVRIContact(true);
    // For a contact in two groups the later row replaces the earlier here, while each group keeps
    // its own object.
    mNumbers2ContacstMapper[*c->zevriId()] = c;
    group.push_back(c);
  }
}

// ---- Changing the personal list -------------------------------------------

bool NgnFriendService::insertPersonalRow(const std::string& id, const Text& accountName, const Text& name,
                                         const Text& email, const Text& avatar, const Text& group) {
  // A group's empty row may already be there: that is no failure.
  NgnSqlStatement st(
      *mDatabase, id.empty() ? std::string("INSERT OR IGNORE") + (kInsertPersonal + 6) : std::string(kInsertPersonal));
  // The caller has opened the cache and holds the lock. Null texts are bound as empty strings
  // through str().
  st.bindText(1, id).bindText(2, str(name)).bindText(3, str(email)).bindText(4, str(avatar));
  st.bindText(5, str(group)).bindText(6, str(accountName));
  bool ok = st.run();
  // The OR IGNORE form succeeds even when the group's row was there and nothing was written. A
  // contact's row uses the plain INSERT, so a second row for the same id and group fails on the
  // UNIQUE rule and returns false.
  if (id.empty() && ok) return true;
  if (ok) {
    platform::log::taggedf(friendcache::kTag, "OK to insert user_id=%s and group=%s!", id.c_str(), str(group).c_str());
  } else {
    LOG_ERROR("%sFailed to insert user_id=%s and group=%s, return value=%d!", friendcache::kTag, id.c_str(),
              str(group).c_str(), sqlite3_errcode(mDatabase->handle()));
  }
  return ok;
}

// Fills the maps it is given and does not touch the database. When they are the service's own
// maps, the caller has to hold the lock.
std::shared_ptr<NgnContact> NgnFriendService::addContactInner(const std::string& rawId, const Text& accountName,
                                                              const Text& name, const Text& email, const Text& avatar,
                                                              const Text& group, GroupMap& groups, IdMap& ids) {
  std::string id = NgnContact::covertToZEVRIId(rawId);
  // Done before the id is tested, so an empty id still creates the group and then returns null.
  auto& list = groups[str(group)];
  if (id.empty()) return nullptr;
  auto c = NgnContact::initWithZEVRIUser(id, accountName, name, email, avatar);
  c->setIsZEVRIContact(true);
  c->setGroupName(str(group));
  // A company member's directory entry keeps answering lookups by id.
  auto known = ids.find(id);
  if (known == ids.end() || !dynamic_cast<NgnGroupUser*>(known->second.get())) ids[id] = c;
  list.push_back(c);
  return c;
}

// Decides by the groups in memory. A contact found in one goes to MoveContact, another is written
// to the table and then added to the maps.
void NgnFriendService::AddContact(const std::string& rawId, const Text& accountName, const Text& name,
                                  const Text& email, const Text& avatar, const Text& group) {
  std::string id = NgnContact::covertToZEVRIId(rawId);
  std::optional<std::string> holder;
  {
    std::lock_guard lock(mutex_);
    // Known as a personal contact: a move. A company member who is in no
    // personal group yet is added like anyone else.
    for (const auto& [name, list] : mContactsByGroup) {
      for (const auto& c : list) {
        if (c->zevriId() == id) {
          holder = name;
          break;
        }
      }
      if (holder) break;
    }
    if (!holder) {
      if (openCache()) {
        {
          // The group's row and the contact's in one commit; each insert
          // stands or fails alone, as it would without the transaction.
          friendcache::Transaction tx(*mDatabase);
          insertPersonalRow("", std::nullopt, "", "", "", group);
          insertPersonalRow(id, accountName, name, email, avatar, group);
          // When BEGIN failed, the two inserts have each committed on their own, and commit()
          // would take the missing transaction for one that was rolled back.
          if (tx.began()) tx.commit();
        }
        addContactInner(id, accountName, name, email, avatar, group, mContactsByGroup, mNumbers2ContacstMapper);
      }
    }
  }
  // The lock taken above is released here: MoveContact takes it itself and posts its own event,
  // and the presence service is called without it.
  if (holder) {
    MoveContact(id, holder, group);
    return;
  }
  // A new contact's status is asked for and followed.
  if (auto* engine = NgnEngine::getInstance())
    if (auto* presence = engine->getPresenceService()) presence->addContact(id);
  postEvent(0);
}

void NgnFriendService::UpdateContact(const std::string& rawId, const Text&, const Text& name, const Text& email,
                                     const Text& avatar, const Text& age, const Text& gender, const Text& country,
                                     const Text& state, const Text& city, const Text& group) {
  std::string id = NgnContact::covertToZEVRIId(rawId);
  {
    std::lock_guard lock(mutex_);
    // An unknown id ends here without an event. A company member who has no personal row passes,
    // and the update then matches no row.
    if (!mNumbers2ContacstMapper.count(id)) return;
    if (openCache()) {
      {
        // Changes the table only; the contact objects in memory are not touched.
        NgnSqlStatement st(*mDatabase,
                           "update personalContact set name=?, email=?, avatar=?, age=?, gender=?, country=?,"
                           " state=?, city=?, group_name=? where user_id = ?");
        st.bindText(1, str(name)).bindText(2, str(email)).bindText(3, str(avatar)).bindText(4, str(age));
        st.bindText(5, str(gender)).bindText(6, str(country)).bindText(7, str(state)).bindText(8, str(city));
        st.bindText(9, str(group)).bindText(10, id);
        if (st.run()) {
          platform::log::taggedf(friendcache::kTag, "OK to update user_id=%s and group_name=%s!", id.c_str(),
                                 str(group).c_str());
        } else {
          LOG_ERROR("%sFailed to update user_id=%s and group_name=%s, return value=%d!", friendcache::kTag, id.c_str(),
                    str(group).c_str(), sqlite3_errcode(mDatabase->handle()));
        }
      }
    }
  }
  postEvent(0);
}

namespace {
// Removes the first contact of `list` with the id; the removed one or null.
std::shared_ptr<NgnContact> removeFirst(NgnFriendService::ContactList& list, const std::string& id) {
  // The contact is handed back still alive, so MoveContact can put the same object into another
  // group.
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c->zevriId() == id; });
  if (it == list.end()) return nullptr;
  auto c = *it;
  list.erase(it);
  return c;
}
}  // namespace

// Takes the contact out of all its groups. The groups stay, in memory and by their empty-id rows,
// even when this leaves them without members.
void NgnFriendService::DeleteContact(const std::string& rawId) {
  std::string id = NgnContact::covertToZEVRIId(rawId);
  {
    std::lock_guard lock(mutex_);
    auto it = mNumbers2ContacstMapper.find(id);
    // A company member stays known as such.
    if (it != mNumbers2ContacstMapper.end() && !dynamic_cast<NgnGroupUser*>(it->second.get())) {
      mNumbers2ContacstMapper.erase(it);
    }
    for (auto& [name, list] : mContactsByGroup) removeFirst(list, id);
    if (openCache()) {
      {
        NgnSqlStatement st(*mDatabase, "delete from personalContact where user_id = ?");
        st.bindText(1, id);
        if (!st.run()) LOG_ERROR("%serror: %s", friendcache::kTag, st.error().c_str());
      }
    }
  }
  postEvent(0);
}

// The id is used as it comes, without conversion, so it has to be in the form the maps and the
// table hold.
void NgnFriendService::DeleteContact(const std::string& id, const std::string& group) {
  {
    std::lock_guard lock(mutex_);
    auto it = mNumbers2ContacstMapper.find(id);
    if (it != mNumbers2ContacstMapper.end() && !dynamic_cast<NgnGroupUser*>(it->second.get())) {
      mNumbers2ContacstMapper.erase(it);
    }
    auto g = mContactsByGroup.find(group);
    // Looked up with find so that a name not in the map does not create a group.
    if (g != mContactsByGroup.end()) removeFirst(g->second, id);
    if (openCache()) {
      {
        NgnSqlStatement st(*mDatabase, "delete from personalContact where user_id = ? and group_name = ?");
        st.bindText(1, id).bindText(2, group);
        if (!st.run()) LOG_ERROR("%serror: %s", friendcache::kTag, st.error().c_str());
      }
    }
  }
  postEvent(0);
}

// The ids have to be in converted form here too. The maps change first; on disk the deletions are
// one transaction and happen together or not at all.
void NgnFriendService::DeleteContacts(const std::vector<std::string>& ids) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& id : ids) {
      auto it = mNumbers2ContacstMapper.find(id);
      if (it != mNumbers2ContacstMapper.end() && !dynamic_cast<NgnGroupUser*>(it->second.get())) {
        mNumbers2ContacstMapper.erase(it);
      }
      for (auto& [name, list] : mContactsByGroup) removeFirst(list, id);
    }
    if (!ids.empty() && openCache()) {
      {
        friendcache::Transaction tx(*mDatabase);
        // Declared after the transaction and so destroyed before it: the statement is finished by
        // the time the destructor may roll back.
        NgnSqlStatement st(*mDatabase, "delete from personalContact where user_id = ?");
        bool ok = tx.began() && st.ok();
        for (const auto& id : ids) {
          if (!ok) break;
          // SQLite refuses new bindings on a statement that has been stepped and not reset.
          st.reset();
          st.bindText(1, id);
          ok = st.run();
        }
        if (!ok) LOG_ERROR("%serror: %s", friendcache::kTag, st.error().c_str());
        // Without the commit the transaction's destructor restores the rows already deleted.
        if (ok) tx.commit();
      }
    }
  }
  postEvent(0);
}

// Moves the object in memory and the row on disk separately. A contact not found in the source
// group leaves the maps unchanged, while the table is still worked on.
void NgnFriendService::MoveContact(const std::string& rawId, const Text& fromGroup, const Text& toGroup) {
  std::string id = NgnContact::covertToZEVRIId(rawId);
  std::string from = str(fromGroup), to = str(toGroup);
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<NgnContact> moved;
    auto source = mContactsByGroup.find(from);
    if (source != mContactsByGroup.end()) moved = removeFirst(source->second, id);
    if (moved) {
      auto& target = mContactsByGroup[to];
      bool present = std::any_of(target.begin(), target.end(), [&](const auto& c) { return c->zevriId() == id; });
      // When the target group already has the contact, the removed object is simply let go.
      if (!present) {
        moved->setGroupName(to);
        target.push_back(moved);
      }
    }
    if (openCache()) {
      {
        friendcache::Transaction tx(*mDatabase);
        // The target may hold the contact already: one row per pair.
        NgnSqlStatement drop(*mDatabase,
                             "delete from personalContact where user_id = ? and group_name = ? and exists"
                             " (select 1 from personalContact where user_id = ? and group_name = ?)");
        // With contact 7 in Work and in Home, moving it from Work to Home deletes the row (7,
        // Work) here, and the update below then matches nothing. Without this step the update
        // would make a second (7, Home) and fail on the UNIQUE rule.
        drop.bindText(1, id).bindText(2, from).bindText(3, id).bindText(4, to);
        // The chain stops at the first failure, and the commit is then skipped. The insert gives
        // the target group its own row, so the group is still there after a reload when its last
        // member has left.
        bool ok = tx.began() && drop.run() && insertPersonalRow("", std::nullopt, "", "", "", to);
        NgnSqlStatement st(*mDatabase,
                           "update personalContact set group_name = ? where user_id = ? and group_name = ?");
        st.bindText(1, to).bindText(2, id).bindText(3, from);
        ok = ok && st.run();
        if (ok)
          tx.commit();
        else
          LOG_ERROR("%serror: %s", friendcache::kTag, st.error().c_str());
      }
    }
  }
  postEvent(0);
}

void NgnFriendService::ChangeGroupName(const std::string& oldName, const std::string& newName) {
  // More than a shortcut: with equal names the drop below would match all rows of the group and
  // delete them.
  if (oldName == newName) return;
  {
    std::lock_guard lock(mutex_);
    auto old = mContactsByGroup.find(oldName);
    if (old != mContactsByGroup.end()) {
      // Taken out before the erase, which destroys the list. If the new name exists already, the
      // members are appended to that group.
      ContactList members = std::move(old->second);
      mContactsByGroup.erase(old);
      auto& target = mContactsByGroup[newName];
      for (auto& c : members) {
        c->setGroupName(newName);
        target.push_back(c);
      }
    }
    if (openCache()) {
      {
        friendcache::Transaction tx(*mDatabase);
        // Rows already in the new group (its empty row, a shared member)
        // would collide: they are dropped from the old group first.
        bool ok = tx.began() && insertPersonalRow("", std::nullopt, "", "", "", newName);
        // Needs the new group's empty row, inserted just above. With Old holding the ids '', 7 and
        // 8 and New holding '' and 7, this deletes '' and 7 from Old, and the update then renames
        // only the row of 8.
        NgnSqlStatement drop(*mDatabase,
                             "delete from personalContact where group_name = ? and user_id in"
                             " (select user_id from personalContact where group_name = ?)");
        drop.bindText(1, oldName).bindText(2, newName);
        ok = ok && drop.run();
        NgnSqlStatement st(*mDatabase, "update personalContact set group_name = ? where group_name = ?");
        st.bindText(1, newName).bindText(2, oldName);
        ok = ok && st.run();
        if (ok)
          tx.commit();
        else
          LOG_ERROR("%serror: %s", friendcache::kTag, st.error().c_str());
      }
    }
  }
  postEvent(0);
}

// Deletes empty groups only, judged by the list in memory. A name not in the map is no refusal:
// its row is deleted if there is one, and the result is true.
bool NgnFriendService::DeleteGroup(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    auto it = mContactsByGroup.find(name);
    // Returns before anything is changed, and no event is posted.
    if (it != mContactsByGroup.end() && !it->second.empty()) return false;
    if (it != mContactsByGroup.end()) mContactsByGroup.erase(it);
    if (openCache()) {
      {
        NgnSqlStatement st(*mDatabase, "delete from personalContact where user_id = ? and group_name = ?");
        // The empty id picks the row that stands for the group itself; rows of contacts are not
        // matched.
        st.bindText(1, "").bindText(2, name);
        if (!st.run()) LOG_ERROR("%serror: %s", friendcache::kTag, st.error().c_str());
      }
    }
  }
  postEvent(0);
  return true;
}
