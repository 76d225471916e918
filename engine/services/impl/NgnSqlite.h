// A thin RAII layer over SQLite: a shared connection and prepared statements
// whose values are always bound, never spliced into the SQL text.
//
// Threads: a connection is opened in SQLite's serialised mode and may be used
// from any thread. A statement holds the connection's mutex from preparation
// to destruction, so one statement's steps, its error text and the row id it
// inserted are never mixed with another thread's. Keep statements short-lived
// and never wait for another lock while one is alive.
// Ownership: NgnDatabase is shared; held by the service that opened it
// (storage, friend cache) and by each live statement; it closes with the last
// holder. NgnSqlStatement is a scoped local that must not outlive its call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

class NgnDatabase {
 public:
  // Opens an existing file (or creates one when `create` is set). The file
  // and its journals are made readable by the owner only (0600). Returns
  // null and fills `error` on failure.
  static std::shared_ptr<NgnDatabase> open(const std::filesystem::path& path, bool create,
                                           std::string* error = nullptr);
  ~NgnDatabase();
  NgnDatabase(const NgnDatabase&) = delete;
  NgnDatabase& operator=(const NgnDatabase&) = delete;

  sqlite3* handle() const { return db_; }
  const std::filesystem::path& path() const { return path_; }
  // Runs SQL without parameters (schema changes, transactions). Returns
  // false and fills `error` on failure.
  bool exec(const char* sql, std::string* error = nullptr);
  // PRAGMA user_version, or -1 when it cannot be read.
  int userVersion();

 private:
  NgnDatabase(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::filesystem::path path_;
};

class NgnSqlStatement {
 public:
  NgnSqlStatement(sqlite3* db, std::string_view sql);
  explicit NgnSqlStatement(const NgnDatabase& db, std::string_view sql) : NgnSqlStatement(db.handle(), sql) {}
  ~NgnSqlStatement();
  NgnSqlStatement(const NgnSqlStatement&) = delete;
  NgnSqlStatement& operator=(const NgnSqlStatement&) = delete;

  // False when the statement could not be prepared (see error()).
  bool ok() const { return stmt_ != nullptr; }
  // SQLite's message for the last failure of this statement.
  const std::string& error() const { return error_; }

  // Parameters are numbered from 1. Binding on a failed statement is a no-op.
  NgnSqlStatement& bindInt(int index, int64_t value);
  NgnSqlStatement& bindReal(int index, double value);
  NgnSqlStatement& bindText(int index, std::string_view value);
  NgnSqlStatement& bindBlob(int index, std::string_view bytes);
  NgnSqlStatement& bindNull(int index);

  // One step: SQLITE_ROW, SQLITE_DONE or an error code (error() set).
  int step();
  // Steps to the end; true when the statement completed.
  bool run();
  // Makes the statement ready to run again with new values.
  void reset();
  sqlite3_stmt* handle() const { return stmt_; }

  int columnCount() const;
  std::string columnName(int column) const;
  bool isNull(int column) const;
  int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::string blob(int column) const;
  // Row id of the last insert on this connection; valid while this statement
  // lives (it holds the connection's mutex).
  int64_t lastInsertRowId() const;
  int changes() const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string error_;
};
