/*
 * Wraps one SQLite connection shared between threads, and the prepared statements that run on it.
 * An NgnSqlStatement takes the connection's mutex in its constructor and gives it back in its
 * destructor, so other threads wait as long as it lives. The usual path is to bind, call step() or
 * run(), then read columns. A failed prepare leaves a null statement, which the bind calls ignore
 * and step() reports as SQLITE_MISUSE. The database must outlive its statements, because their
 * destructors still use the connection.
 */
#include "engine/services/impl/NgnSqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Log.h"

namespace {

// The file and its journals hold chats and contacts: the user's only.
// SQLite gives a new journal or WAL the mode of the database file, so a
// private file keeps them private too.
void makeFilesPrivate(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
    std::filesystem::path file = path;
    file += suffix;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    std::string error;
    // A failure here is only logged; the open goes on.
    if (!platform::files::makeTreePrivate(file, &error)) platform::log::linef("NgnDatabase: %s", error.c_str());
  }
}

}  // namespace

std::shared_ptr<NgnDatabase> NgnDatabase::open(const std::filesystem::path& path, bool create, std::string* error) {
  if (create) {
    // Made private before SQLite creates it with its default mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes the call fail for an existing file, which is then left as it is. SQLite accepts
    // the new empty file as an empty database.
    if (fd >= 0) ::close(fd);
  }
  makeFilesPrivate(path);
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and has to be closed;
    // it is null only when memory for it ran out.
    if (error) *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Several threads share the file through this one connection; another
  // process (a second instance, a tool) may hold a lock for a moment.
  sqlite3_busy_timeout(db, 2000);
  // Results can now be extended codes, such as 2067 instead of 19 for a unique constraint; the low
  // byte gives the general class.
  sqlite3_extended_result_codes(db, 1);
  return std::shared_ptr<NgnDatabase>(new NgnDatabase(db, path));
}

NgnDatabase::~NgnDatabase() { sqlite3_close_v2(db_); }

bool NgnDatabase::exec(const char* sql, std::string* error) {
  sqlite3_mutex_enter(sqlite3_db_mutex(db_));
  char* message = nullptr;
  // The text may hold several statements; execution stops at the first failure, and the ones
  // before it are not undone.
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK && error) *error = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  sqlite3_mutex_leave(sqlite3_db_mutex(db_));
  return rc == SQLITE_OK;
}

int NgnDatabase::userVersion() {
  NgnSqlStatement st(db_, "PRAGMA user_version;");
  // A database whose version was never set gives 0, so -1 marks a failed read.
  if (!st.ok() || st.step() != SQLITE_ROW) return -1;
  return static_cast<int>(st.int64(0));
}

NgnSqlStatement::NgnSqlStatement(sqlite3* db, std::string_view sql) : db_(db) {
  if (!db_) {
    error_ = "no database";
    return;
  }
  // Held until the destructor, so a statement must be destroyed on the thread that made it. The
  // mutex is recursive, so that thread may nest further statements or call exec().
  sqlite3_mutex_enter(sqlite3_db_mutex(db_));
  // Compiles only the first statement in the text; the null last argument drops the rest.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    error_ = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

NgnSqlStatement::~NgnSqlStatement() {
  if (!db_) return;
  sqlite3_finalize(stmt_);
  sqlite3_mutex_leave(sqlite3_db_mutex(db_));
}

NgnSqlStatement& NgnSqlStatement::bindInt(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

NgnSqlStatement& NgnSqlStatement::bindReal(int index, double value) {
  if (stmt_) sqlite3_bind_double(stmt_, index, value);
  return *this;
}

NgnSqlStatement& NgnSqlStatement::bindText(int index, std::string_view value) {
  // Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need
  // not outlive the call.
  if (stmt_) sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

NgnSqlStatement& NgnSqlStatement::bindBlob(int index, std::string_view bytes) {
  if (stmt_) sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

NgnSqlStatement& NgnSqlStatement::bindNull(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

int NgnSqlStatement::step() {
  if (!stmt_) return SQLITE_MISUSE;
  int rc = sqlite3_step(stmt_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) error_ = sqlite3_errmsg(db_);
  return rc;
}

bool NgnSqlStatement::run() {
  int rc;
  while ((rc = step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

void NgnSqlStatement::reset() {
  if (!stmt_) return;
  // sqlite3_reset keeps the bound values, so they are cleared separately; a parameter not bound
  // again is then NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int NgnSqlStatement::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string NgnSqlStatement::columnName(int column) const {
  const char* name = stmt_ ? sqlite3_column_name(stmt_, column) : nullptr;
  return name ? name : "";
}

// Columns count from 0. The value readers from here to blob() need a current row, so call them
// after step() has returned SQLITE_ROW.
bool NgnSqlStatement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t NgnSqlStatement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double NgnSqlStatement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string NgnSqlStatement::text(int column) const {
  // The size is asked for afterwards because this call may convert the value and change its
  // length. NULL and empty text both give an empty string; isNull() tells them apart.
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string NgnSqlStatement::blob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  if (!p) return {};
  return std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// The value belongs to the connection; the mutex held by this statement keeps another thread's
// insert from changing it before it is read.
int64_t NgnSqlStatement::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int NgnSqlStatement::changes() const { return sqlite3_changes(db_); }
