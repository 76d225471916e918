// The local meeting database ("meetingMCU.db", table meetingList) and the
// invitation counters. Every value is bound into the statements, so quotes
// in a topic or an identifier are stored and compared as they are.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/shared/MeetingDatabase.h"
#include "iPad/UI/app/shared/MeetingTexts.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

namespace fs = std::filesystem;

namespace {

// Process-wide: whether the file was found (or copied) since the last close,
// and where it is. Read by the main thread and the meetings tab's reload.
std::atomic<bool> gReady{false};
// Guards gPath: the path is no atomic value, so a read during an assignment on another thread
// could see it half changed.
std::mutex gPathMutex;
fs::path gPath;

// Returns a copy made under the lock, so the caller can go on using it while databaseCheckAndCopy
// assigns gPath elsewhere.
fs::path databasePath() {
  std::lock_guard<std::mutex> lock(gPathMutex);
  return gPath;
}

// Gives none for a NULL and also for an index past the last column. SQLite converts numbers to
// text here, and the copy is needed because its buffer lasts only until the next step or finalize.
std::optional<std::string> columnText(sqlite3_stmt* st, int i) {
  if (i >= sqlite3_column_count(st) || sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? std::optional<std::string>(reinterpret_cast<const char*>(t)) : std::nullopt;
}

// Needs a row of SELECT *: the fields are taken by the table's own column order, which is not the
// order of the INSERT below. Column 13, which getDataforMeetingid reads as the time interval,
// becomes the start time here.
MeetingInfoPtr rowToInfo(sqlite3_stmt* st) {
  auto m = std::make_shared<MeetingInfo>();
  m->setMeeting_id(columnText(st, 0));
  m->setMeeting_status(columnText(st, 1));
  m->setTopic(columnText(st, 2));
  m->setDuration(columnText(st, 3));
  m->setStart_time(columnText(st, 13));
  return m;
}


}  // namespace

namespace {

// One prepared statement, finalized on every path.
struct Statement {
  // A failed prepare leaves st null, so callers test st before they bind or step. The reason can
  // still be read through error(), as it belongs to the connection.
  Statement(sqlite3* db, const char* sql) : db(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) st = nullptr;
  }
  // Has to run before databaseClose, because sqlite3_close refuses a connection that still has
  // statements. The inner braces around each Statement in the methods below are there for this.
  ~Statement() {
    if (st) sqlite3_finalize(st);
  }
  // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary
  // string can be bound.
  void bind(int i, const std::string& v) { sqlite3_bind_text(st, i, v.c_str(), int(v.size()), SQLITE_TRANSIENT); }
  const char* error() const { return sqlite3_errmsg(db); }
  sqlite3* db;
  sqlite3_stmt* st = nullptr;
};

}  // namespace

// Both names are fixed here from the profile of that moment; an object made before an account
// change goes on counting in the earlier account's files.
MeetingDatabase::MeetingDatabase() {
  NgnEngine* engine = NgnEngine::getInstance();
  std::string profile = engine->profile().value_or("");
  countFile_ = engine->documentsFolder() / (profile + "_countNode3Dmeeting.tmp");
  count2File_ = engine->documentsFolder() / (profile + "_count2Node3Dmeeting.tmp");
}

MeetingDatabase::~MeetingDatabase() { databaseClose(); }

namespace {

// The file in place is one account's: its name stands in "meetingMCU.owner"
// beside it. When another account signs in on the same home, the file is put
// aside as "<owner>_meetingMCU.db" and the new account's own one (if it has
// one) comes back, so nobody sees another's meetings and their invitees, and
// nobody loses his own. A file from before the owner was written is taken as
// the first account's that opens it.
std::mutex gOwnerMutex;

// The name an account's file is put aside under: a name in the folder,
// whatever the account's text holds.
fs::path asideName(std::string account) {
  for (char& c : account)
    if (c == '/' || c == '\\') c = '_';
  return fs::path(account + "_meetingMCU.db");
}

// With owner "100" and account "200", meetingMCU.db becomes 100_meetingMCU.db, then
// 200_meetingMCU.db, if there is one, becomes meetingMCU.db, and the owner file says "200". On
// false the caller must leave the database alone.
bool putInPlaceFor(const fs::path& folder, const std::string& account) {
  std::lock_guard<std::mutex> lock(gOwnerMutex);
  const fs::path path = folder / "meetingMCU.db";
  const fs::path ownerFile = folder / "meetingMCU.owner";
  std::error_code ec;
  std::optional<std::string> owner;
  if (fs::exists(ownerFile, ec)) {
    std::ifstream in(ownerFile);
    std::string line;
    std::getline(in, line);
    owner = line;
  }
  // Without an owner file owner is none, which equals no account text, so the code goes on and
  // writes the name.
  if (owner == account) return true;
  auto putAside = [&ec](const fs::path& from, const fs::path& to) {
    // The journal moves with its database: SQLite finds it by file name and needs it to roll back
    // a transaction that was cut short.
    for (const char* suffix : {"", "-journal"}) {
      fs::path f = from, t = to;
      f += suffix;
      t += suffix;
      if (!fs::exists(f, ec)) continue;
      fs::rename(f, t, ec);
      if (ec) {
        platform::log::linef("meetingMCU.db: cannot move %s: %s", f.filename().c_str(), ec.message().c_str());
        return false;
      }
    }
    return true;
  };
  if (owner && fs::exists(path, ec) && !putAside(path, folder / asideName(*owner))) return false;
  const fs::path own = folder / asideName(account);
  // Only a free place is filled, since a rename would replace the file there. A file without an
  // owner therefore stays, even when the account has one put aside.
  if (!fs::exists(path, ec) && fs::exists(own, ec) && !putAside(own, path)) return false;
  fs::create_directories(folder, ec);
  // Written after the moves, so that a failed move leaves the former owner's name and the next
  // call tries again.
  std::ofstream out(ownerFile, std::ios::trunc);
  out << account << "\n";
  // Closed before the test, because a write error may show only when the buffer is flushed.
  out.close();
  if (!out) {
    platform::log::linef("meetingMCU.owner: cannot write");
    return false;
  }
  std::string error;
  if (!platform::files::makeTreePrivate(ownerFile, &error)) platform::log::linef("meetingMCU.owner: %s", error.c_str());
  return true;
}

}  // namespace

// Each operation calls this before databaseOpen, which relies on the path stored in gPath. The
// shortcut through gReady lasts only until some object closes, as databaseClose clears the flag
// for the whole process.
bool MeetingDatabase::databaseCheckAndCopy() {
  if (gReady.load()) return true;
  NgnEngine* engine = NgnEngine::getInstance();
  fs::path path = engine->documentsFolder() / "meetingMCU.db";
  {
    std::lock_guard<std::mutex> lock(gPathMutex);
    gPath = path;
  }
  // Nothing is read or written on another account's file.
  if (!putInPlaceFor(path.parent_path(), engine->profile().value_or(""))) return false;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    auto resource = platform::Bundle::main().pathForResource("meetingMCU", "db");
    if (!resource) return false;
    fs::create_directories(path.parent_path(), ec);
    // Copied beside it and renamed: a copy a full disk cut short is never
    // taken for the database at the next start.
    fs::path temporary = path;
    temporary += ".new";
    if (!fs::copy_file(*resource, temporary, fs::copy_options::overwrite_existing, ec) || ec) {
      platform::log::linef("meetingMCU.db: cannot copy: %s", ec.message().c_str());
      fs::remove(temporary, ec);
      return false;
    }
    // The copy takes the resource's mode; the meetings and their people are
    // the user's only, as every file of the home.
    std::string error;
    if (!platform::files::makeTreePrivate(temporary, &error)) {
      platform::log::linef("meetingMCU.db: %s", error.c_str());
      fs::remove(temporary, ec);
      return false;
    }
    fs::rename(temporary, path, ec);
    if (ec) {
      fs::remove(temporary, ec);
      return false;
    }
  }
  gReady.store(true);
  return true;
}

// A connection already open is kept and counts as success. The lock covers opening and closing
// only; the queries use db_ after it is released, so threads should each have their own object.
bool MeetingDatabase::databaseOpen() {
  std::lock_guard<std::mutex> lock(dbMutex_);
  if (db_) return true;
  sqlite3* db = nullptr;
  // A file an earlier version copied with the resource's mode is made
  // private too (SQLite gives its journal the database file's mode).
  std::string error;
  if (!platform::files::makeTreePrivate(databasePath(), &error)) platform::log::linef("meetingMCU.db: %s", error.c_str());
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database that lacks the
  // meetingList table.
  if (sqlite3_open_v2(databasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed all the
    // same.
    if (db) sqlite3_close(db);
    return false;
  }
  // Another object's connection may hold the file's lock; statements wait up to 2000 ms for it
  // before they fail as busy.
  sqlite3_busy_timeout(db, 2000);
  db_ = db;
  return true;
}

// May be called with nothing open, as the destructor does after a finished operation.
void MeetingDatabase::databaseClose() {
  std::lock_guard<std::mutex> lock(dbMutex_);
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  // The next operation looks for the file (and copies it) again.
  gReady.store(false);
}

void MeetingDatabase::insertToDatabase() { insertToDatabase(*MCUdata::getInstance()); }

void MeetingDatabase::insertToDatabase(const MCUdata& record) {
  if (!databaseCheckAndCopy() || !databaseOpen()) return;
  const MCUdata* data = &record;
  std::string meetingId = data->meeting_id().value_or("");
  {
    Statement s(db_,
                "INSERT INTO meetingList(meeting_id, topic, duration, description, password, start_time, "
                "chairman_zevriid, timezone, start_now, send_sms, zevriid_list, meeting_status, timeInterval) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bool done = false;
    if (s.st) {
      // The order must match the column list above: values[0] goes to parameter 1 and values[12]
      // to parameter 13. The password is stored as its MD5 only. The date comes first in
      // start_time because loadHistoryData compares its first ten characters, and "2" is the
      // status that query selects.
      const std::string values[] = {meetingId,
                                    data->strTopic().value_or(""),
                                    data->secondDuration().value_or(""),
                                    data->strDescription().value_or(""),
                                    NgnStringUtils::md5(data->strPassword().value_or("")),
                                    data->strStartDate().value_or("") + " " + data->strStartTime().value_or(""),
                                    meetings::ownId(),
                                    std::to_string(meetings::gmtOffsetAt(meetings::nowSeconds())),
                                    data->isStartNow().value_or(""),
                                    data->isSendSMS().value_or(""),
                                    data->str_zevriid_list().value_or(""),
                                    "2",
                                    data->timeInterval().value_or("")};
      for (int i = 0; i < 13; ++i) s.bind(i + 1, values[i]);
      done = sqlite3_step(s.st) == SQLITE_DONE;
    }
    // Reached by a failed prepare and a failed step alike. The message is read before
    // databaseClose, while the connection still exists; the caller is not told of the failure.
    if (!done) {
      platform::log::linef("HMM, COULDNT RUN QUERY: %s\n", s.error());
      platform::log::linef("Failed to insert meeting_id = %s!", meetingId.c_str());
    }
  }
  databaseClose();
}

// The status is not looked at, so a row marked by deleteHitory still counts. False can also mean
// that the database was unavailable.
bool MeetingDatabase::checkMeetingExists(const std::string& meetingId) {
  if (!databaseCheckAndCopy() || !databaseOpen()) return false;
  bool found = false;
  {
    Statement s(db_, "SELECT * FROM meetingList WHERE meeting_id = ?");
    if (s.st) {
      s.bind(1, meetingId);
      found = sqlite3_step(s.st) == SQLITE_ROW;
    }
  }
  databaseClose();
  return found;
}

// SQL cannot bind a column name, so it is joined into the statement and must remain a fixed name
// from the code. A missing row, a NULL and an unavailable database all give none; of several rows
// the first is read.
std::optional<std::string> MeetingDatabase::columnOf(const std::string& meetingId, const char* column) {
  if (!databaseCheckAndCopy() || !databaseOpen()) return std::nullopt;
  std::optional<std::string> value;
  {
    Statement s(db_, (std::string("SELECT ") + column + " FROM meetingList WHERE meeting_id = ?").c_str());
    if (s.st) {
      s.bind(1, meetingId);
      if (sqlite3_step(s.st) == SQLITE_ROW) value = columnText(s.st, 0);
    }
  }
  databaseClose();
  return value;
}

std::optional<std::string> MeetingDatabase::topicOf(const std::string& meetingId) {
  return columnOf(meetingId, "topic");
}

std::optional<std::string> MeetingDatabase::descriptionOf(const std::string& meetingId) {
  return columnOf(meetingId, "description");
}

namespace {

// An identifier that matches no row still ends in SQLITE_DONE, so nothing is logged for it.
void updateStatus(sqlite3* db, const char* sql, const std::string& meetingId) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    platform::log::linef("HMM, COULDNT RUN QUERY: %s\n", sqlite3_errmsg(db));
    platform::log::linef("Failed to update meeting_id = %s!", meetingId.c_str());
    return;
  }
  sqlite3_bind_text(st, 1, meetingId.c_str(), int(meetingId.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(st) != SQLITE_DONE) platform::log::linef("Failed to update meeting_id = %s!", meetingId.c_str());
  sqlite3_finalize(st);
}

}  // namespace

void MeetingDatabase::updateStatusforMeetingid(const std::string& meetingId) {
  if (!databaseCheckAndCopy() || !databaseOpen()) return;
  updateStatus(db_, "Update meetingList SET meeting_status = 2 WHERE meeting_id = ?", meetingId);
  databaseClose();
}

// The row stays in the table with status 3, which loadHistoryData leaves out; topicOf and
// descriptionOf still find it.
void MeetingDatabase::deleteHitory(const std::string& meetingId) {
  if (!databaseCheckAndCopy() || !databaseOpen()) return;
  updateStatus(db_, "Update meetingList SET meeting_status = 3 WHERE meeting_id = ?", meetingId);
  databaseClose();
}

// When the database's date is the 10th, rows starting from the 7th to the 10th are taken, both
// ends included. The dates are compared as text, which works only for year-month-day. A statement
// that fails to prepare gives an empty list, not none.
std::optional<std::vector<MeetingInfoPtr>> MeetingDatabase::loadHistoryData(const std::vector<MeetingInfoPtr>& ongoing,
                                                                          const std::vector<MeetingInfoPtr>& upcoming) {
  if (!databaseCheckAndCopy() || !databaseOpen()) return std::nullopt;
  std::vector<MeetingInfoPtr> rows;
  {
    // 'now' is the database's (UTC) date; the stored start date is local.
    // The current date comes from the run loop's clock, so tests can move it.
    Statement s(db_,
                "SELECT * FROM meetingList WHERE meeting_status = 2 and (substr(start_time, 1, 10) BETWEEN "
                "date(?, 'unixepoch', '-3 day') AND date(?, 'unixepoch')) ORDER BY timeInterval DESC");
    if (s.st) {
      sqlite3_bind_int64(s.st, 1, meetings::nowSeconds());
      sqlite3_bind_int64(s.st, 2, meetings::nowSeconds());
      while (sqlite3_step(s.st) == SQLITE_ROW) {
        MeetingInfoPtr m = rowToInfo(s.st);
        // Keeps a meeting that the caller already shows as ongoing or upcoming from appearing
        // again in the history. Identifiers are compared as optionals, so two missing ones count
        // as equal.
        auto listed = [&](const std::vector<MeetingInfoPtr>& list) {
          for (const auto& o : list)
            if (o->meeting_id() == m->meeting_id()) return true;
          return false;
        };
        if (listed(ongoing) || listed(upcoming)) continue;
        rows.push_back(m);
      }
    }
  }
  databaseClose();
  return rows;
}

// Unlike loadHistoryData, this sets no date range and does not compare the rows with other lists.
std::optional<std::vector<MeetingInfoPtr>> MeetingDatabase::loadHistoryDataBuddy() {
  if (!databaseCheckAndCopy() || !databaseOpen()) return std::nullopt;
  std::vector<MeetingInfoPtr> rows;
  {
    Statement s(db_,
                "SELECT * FROM meetingList WHERE meeting_status = 3 or meeting_status = 2  and chairman_zevriid = ? "
                "ORDER BY timeInterval DESC");
    if (s.st) {
      s.bind(1, meetings::ownId());
      while (sqlite3_step(s.st) == SQLITE_ROW) rows.push_back(rowToInfo(s.st));
    }
  }
  databaseClose();
  return rows;
}

std::vector<std::string> MeetingDatabase::recentParticipantTexts(size_t limit) {
  std::vector<std::string> texts;
  if (limit == 0 || !databaseCheckAndCopy() || !databaseOpen()) return texts;
  {
    Statement s(db_,
                "SELECT zevriid_list FROM meetingList WHERE zevriid_list IS NOT NULL AND zevriid_list != '' "
                "ORDER BY timeInterval DESC, rowid DESC");
    // The limit is applied here and not in the SQL because repeats are dropped after reading: with
    // limit 2 and the texts A, A, B the result is A, B, where a LIMIT 2 would have left only A.
    while (s.st && texts.size() < limit && sqlite3_step(s.st) == SQLITE_ROW) {
      auto text = columnText(s.st, 0);
      if (text && std::find(texts.begin(), texts.end(), *text) == texts.end()) texts.push_back(*text);
    }
  }
  databaseClose();
  return texts;
}

// Fills the shared MCUdata record. Without a matching row the record stays as it was; with
// several, each overwrites the one before.
void MeetingDatabase::getDataforMeetingid(const std::string& meetingId) {
  if (!databaseCheckAndCopy() || !databaseOpen()) return;
  {
    Statement s(db_, "SELECT * FROM meetingList WHERE meeting_id = ?");
    if (s.st) {
      s.bind(1, meetingId);
      auto data = MCUdata::getInstance();
      while (sqlite3_step(s.st) == SQLITE_ROW) {
        data->setStrTopic(columnText(s.st, 2));
        data->setStrDescription(columnText(s.st, 4));
        data->setSecondDuration(columnText(s.st, 3));
        data->setIsStartNow(columnText(s.st, 10));
        data->setIsSendSMS(columnText(s.st, 11));
        data->setTimeInterval(columnText(s.st, 13));
        if (auto list = columnText(s.st, 12)) data->setStr_zevriid_list(list);
        auto participants = std::make_shared<MeetingParticipantList>();
        std::string text = data->str_zevriid_list().value_or("");
        size_t start = 0;
        // The text alternates identifier and role, and only even positions are kept: "12,1,34,0"
        // gives participants 12 and 34. The identifier serves as the name too, as the text holds
        // no other.
        for (int index = 0; start <= text.size() && !text.empty(); ++index) {
          size_t comma = text.find(',', start);
          std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
          if (index % 2 == 0) participants->push_back({{"id", part}, {"name", part}});
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
        // Set even when the list is empty, so an earlier selection does not remain.
        data->setSelectedListID(participants);
      }
    }
  }
  databaseClose();
}

// ---------------------------------------------------------------------------
// Invitation counters

namespace {

// A missing or unreadable file, or one that holds no dictionary, counts as empty, so counting
// starts anew.
platform::Dictionary readCounts(const fs::path& path) {
  auto value = platform::plist::readFile(path);
  if (value && value->dictionary()) return *value->dictionary();
  return {};
}

// Counts are kept as text: a new key gets "1", and "4" becomes "5". Text that is no number reads
// as 0 and so becomes "1".
void bump(platform::Dictionary& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) {
    map[key] = platform::Value("1");
    return;
  }
  long n = std::strtol(it->second.asString().c_str(), nullptr, 10);
  it->second = platform::Value(std::to_string(n + 1));
}

std::string idOf(const MeetingParticipant& record) {
  auto it = record.find("id");
  return it == record.end() ? std::string() : meetingValueText(it->second).value_or("");
}

}  // namespace

// Each person is paired with those before him in the list: A, B, C adds to the pairs BA, CA and CB
// and to the singles A, B and C. The key follows the list's order, so B before A counts under AB.
void MeetingDatabase::countInvitations(const MeetingParticipantList& list) {
  platform::Dictionary pairs = readCounts(count2File_);
  platform::Dictionary singles = readCounts(countFile_);
  for (size_t i = 0; i < list.size(); ++i) {
    for (size_t j = 0; j < i; ++j) bump(pairs, idOf(list[i]) + idOf(list[j]));
    bump(singles, idOf(list[i]));
  }
  saveFilePath(count2File_, pairs);
  saveFilePath(countFile_, singles);
}

// Writes the whole map, so it must hold the earlier counts too; countInvitations reads them first
// for that reason. A failure is only logged.
void MeetingDatabase::saveFilePath(const fs::path& path, const platform::Dictionary& map) {
  std::string error;
  if (!platform::plist::writeFile(path, platform::Value(map), &error)) platform::log::linef("could not write to file");
}
