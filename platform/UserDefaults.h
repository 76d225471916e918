// Persistent key-value settings in named domains, like the platform's
// user-defaults: a registered-defaults layer (never persisted) under the
// stored values, one XML property-list file per domain in
// Library/Preferences/<domain>.plist (characters other than letters, digits
// and "@._-+" written as %XX), written atomically. Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace platform {

class UserDefaults {
 public:
  // The standard domain ("standard") and named suites; one object per name
  // per process. Tests call resetAll() after changing paths::setHome.
  static UserDefaults& standard();
  static std::shared_ptr<UserDefaults> suite(const std::string& name);
  static void resetAll();

  explicit UserDefaults(std::string domain, std::filesystem::path file);

  const std::string& domain() const { return domain_; }

  // Stored value, else registered default, else null.
  Value objectForKey(const std::string& key) const;
  bool hasStoredValue(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  int64_t integerForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  std::optional<Data> dataForKey(const std::string& key) const;
  std::optional<Array> arrayForKey(const std::string& key) const;
  std::optional<Dictionary> dictionaryForKey(const std::string& key) const;

  // Stores a value (null removes it) and writes the domain's file. Storing
  // the value already stored writes nothing and reports no change (while
  // writes are failing it tries the write again). A value with no
  // property-list form (a null inside an array, text XML cannot carry) is
  // refused whole and logged. False when the value was refused or the file
  // could not be written (a full disk): the value is then kept in memory,
  // the file keeps its previous contents whole, and the next write that
  // succeeds (any set, synchronize) saves it too. Inside a WriteBatch the
  // file is written at the batch's end, and set answers true.
  bool set(const std::string& key, Value value);
  bool removeObjectForKey(const std::string& key);
  // Merges into the registered-defaults layer.
  void registerDefaults(const Dictionary& defaults);
  // Stored values merged over the registered defaults.
  Dictionary dictionaryRepresentation() const;
  // Forgets every stored value and removes the file.
  void removePersistentDomain();
  // Writes pending changes; false (with the error logged) when the disk
  // refused. Values are written on every set as well.
  bool synchronize();
  // Why the domain's file could not be written, while its writes fail;
  // empty once a write succeeds.
  std::string lastWriteError() const;
  // Called (on the writer's thread, outside the lock) after a stored value
  // changes; used by stores that announce changes.
  void setChangeHandler(std::function<void(const std::string& key)> handler);

  // Holds the file writes of `set` while it lives: the run of changes is
  // written once at its end, and not at all when the values end where they
  // began (start-up resets and re-applies settings; each write syncs the
  // disk). Nests; any thread.
  class WriteBatch {
   public:
    explicit WriteBatch(UserDefaults& defaults);
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

   private:
    UserDefaults& defaults_;
  };

 private:
  void load();
  bool persistLocked();
  bool retryLocked();

  std::string domain_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Dictionary stored_;
  Dictionary registered_;
  std::function<void(const std::string&)> changeHandler_;
  bool writeFailing_ = false;
  std::string writeError_;   // while writeFailing_
  bool unreadable_ = false;  // the file would not be read: never overwritten
  int batches_ = 0;         // live WriteBatch objects
  Dictionary beforeBatch_;  // the stored values when the outermost began
};

}  // namespace platform
