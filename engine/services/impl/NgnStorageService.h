// The SQLite database of the signed-in account ("NgnDataBase.db" before any
// sign-in, "NgnDataBase_<profile>.db" after) and the user's favourites.
//
// At every start the file is checked: its user_version must be 0 and its
// table "hist_event" readable; missing columns are added in one transaction.
// A file that fails the check is moved aside (never deleted) and a fresh one
// is made from the template.
//
// Threads: every operation may be called from any thread; the service lock
// guards the connection, the profile and the favourites cache. The history
// service prepares its own statements on `database()`, which stays valid for
// as long as the caller holds it, even across an account switch. Favourite
// events reach observers on the main thread.
// Ownership: made by NgnEngine on first use and kept for the engine's life.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/services/impl/NgnBaseService.h"
#include "engine/services/impl/NgnFavorite.h"
#include "engine/services/impl/NgnSqlite.h"

class NgnStorageService : public NgnBaseService {
 public:
  NgnStorageService();
  ~NgnStorageService() override;

  // Roots the database files in another folder (tests; by default the
  // platform's documents folder). Takes effect at the next start.
  void setDocumentsFolder(std::filesystem::path folder);

  bool start() override;
  bool stop() override;

  std::optional<std::string> getProfile() const;
  // Switches accounts: when the profile differs, closes the current file and
  // opens the new profile's one (stop, then start). A service not started
  // only takes the name for its next start.
  void setProfile(const std::optional<std::string>& profile);

  // The schema version this build expects.
  int databaseVersion() const { return 0; }
  // PRAGMA user_version of a connection, -1 when it cannot be read.
  static int databaseVersion(NgnDatabase& database);
  // The open connection, or null. A profile's file that does not exist yet
  // is made here, at its first use, rather than at start: a start or an
  // account switch that stores nothing (the account being signed in is not
  // the one the screens showed first) makes no file.
  std::shared_ptr<NgnDatabase> database();
  // True while the started service's file is still to be made: a reader
  // finds nothing stored (empty history, no favourites).
  bool databaseDeferred() const;
  // Full path of the current profile's database file.
  std::filesystem::path databasePath() const;

  // Runs one fixed statement (no values: use NgnSqlStatement with bound
  // parameters for anything built from data). True when it completed.
  bool execSQL(const std::string& sql);

  // Reloads the favourites cache from the table.
  bool load();
  // Asks every cached favourite to look its contact up again.
  void reload();

  // A snapshot of the cache (row id to favourite).
  std::map<int64_t, std::shared_ptr<NgnFavorite>> favorites() const;
  std::shared_ptr<NgnFavorite> favoriteWithNumber(const std::string& number, int mediaType) const;
  std::shared_ptr<NgnFavorite> favoriteWithNumber(const std::string& number) const;
  // Stores a favourite (false for null, for a number and media type already
  // stored, or when the insert fails); sets its id and posts "added".
  bool addFavorite(const std::shared_ptr<NgnFavorite>& favorite);
  bool deleteFavorite(const std::shared_ptr<NgnFavorite>& favorite);
  bool deleteFavoriteWithId(int64_t id);
  bool clearFavorites();

  // Adds the columns of "hist_event" (and the table "favorites") that an
  // older file lacks, in one transaction. False when the table lacks a base
  // column or a statement fails (nothing is then changed).
  static bool upgrade_hist_event_table(NgnDatabase& database);

 private:
  bool databaseCheckAndCopy();
  bool checkExisting(const std::filesystem::path& path);
  bool createFromTemplate(const std::filesystem::path& path);
  void moveAside(const std::filesystem::path& path);
  bool databaseOpen();
  void useWriteAheadLog();  // on database_
  bool databaseClose();
  // Makes and opens the file whose making start() deferred.
  bool makeDeferredLocked();
  std::filesystem::path databasePathLocked() const;

  mutable std::recursive_mutex mutex_;
  std::shared_ptr<NgnDatabase> database_;
  std::map<int64_t, std::shared_ptr<NgnFavorite>> favorites_;
  std::optional<std::string> profile_;
  std::optional<std::filesystem::path> documents_;
  bool verified_ = false;
  bool started_ = false;
  bool deferred_ = false;
  // When opening the file was last tried (retries are spaced out).
  std::optional<std::chrono::steady_clock::time_point> lastOpenTry_;
  bool lockedElsewhere_ = false;  // the last check met another process's lock
};
