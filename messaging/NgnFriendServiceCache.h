// Internal helpers shared by the friend service's personal-list and
// directory files: log lines, reply values as text, transactions.
// Ownership: Transaction is a scoped local (RAII): it rolls back when it leaves
// scope uncommitted.
#pragma once

#include <string>

#include "engine/services/impl/NgnSqlite.h"
#include "platform/Value.h"

namespace friendcache {

inline constexpr char kTag[] = "NgnFriendService///: ";

// "" for null and absent values, decimal text for numbers, the text itself.
std::string textOf(const platform::Value& v);

// Whether a SQLite result code says the disk failed (full, a quota, an I/O
// error, no room for the journal or shared memory) rather than the file's
// contents.
bool isDiskError(int code);

// BEGIN IMMEDIATE .. COMMIT; rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(NgnDatabase& db);
  ~Transaction();
  bool began() const { return began_; }
  bool commit();
  // The transaction could not begin or commit because of the disk (SQLite
  // also rolls a transaction back by itself when the disk fails under it).
  bool diskFailed() const { return diskFailed_; }

 private:
  NgnDatabase& db_;
  bool began_ = false;
  bool done_ = false;
  bool diskFailed_ = false;
};

}  // namespace friendcache
