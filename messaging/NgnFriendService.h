// The user's contacts of the service: the personal contact list sorted into
// named personal groups, and the company directory (a tree of closed user
// groups with their members). Both live in memory for quick lookups and in a
// per-account SQLite cache ("contact3_<profile>.db", or "contact.db" without
// a profile) so the lists show at once after start-up; after each
// registration the service refreshes both from the web service on its loader
// queue and announces the changes with "NgnContactEventArgs_Name" (type 0 for
// the personal list, type 3 when the directory refresh ends, type 4 when a
// refresh from the server ends, however it went).
//
// A refresh the web service did not answer, or whose lists the disk had no
// room for, is tried again after 5, 10 and 20 s, then every 30 s, until it
// is done; the person can ask for one at once (refreshFromServer). A cache
// the disk cannot take is never thrown away: what it holds is read and
// shown, and written again once there is room.
//
// One connection to the cache stays open while the service runs (stop, a new
// profile or folder, or a file replaced under it closes it). Every value
// reaches SQLite as a bound parameter. A refresh builds the new
// lists completely and writes the cache in one transaction before it swaps
// them into memory: a failed request or a failed cache keeps the old lists
// and reports the failure.
//
// Threads: every operation may be called from any thread. One re-entrant
// lock guards the maps and the connection; refreshes hold it while they
// rewrite the cache (never during web requests) and run one at a time on the
// loader queue "com.vantrelmore.ios.services.friends". Lookups never touch
// SQLite. The map accessors return copies. Events reach observers on the
// main thread. The retry waits on the main run loop and then queues the
// refresh; stop() cancels it and waits for the loader queue's running job,
// so nothing of this service runs on after its stop (the engine stops the
// presence service, which a refresh calls, after this one).
// Ownership: made by the engine on first use (through the maker messaging
// installs) and kept for the engine's life.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/services/impl/INgnFriendService.h"
#include "platform/RunLoop.h"

class NgnContact;
class NgnDatabase;
class NgnGroupTree;
class NgnGroupUser;
namespace platform {
class Value;
}
namespace platform::dispatch {
class SerialQueue;
}

class NgnFriendService : public INgnFriendService {
 public:
  using Text = std::optional<std::string>;
  using ContactList = std::vector<std::shared_ptr<NgnContact>>;
  using GroupMap = std::map<std::string, ContactList>;
  using IdMap = std::map<std::string, std::shared_ptr<NgnContact>>;
  using Predicate = std::function<bool(const NgnContact&)>;
  using GroupTreeList = std::vector<std::shared_ptr<NgnGroupTree>>;
  using GroupUserList = std::vector<std::shared_ptr<NgnGroupUser>>;

  static constexpr int kDatabaseVersion = 2;

  NgnFriendService();
  ~NgnFriendService() override;

  // --- Lifecycle ------------------------------------------------------------
  bool start() override;
  bool stop() override;
  bool isStarted() const { return mStarted.load(); }
  // Reads the personal list from the cache into memory (syncLoad); `async`
  // queues it on the loader queue instead of waiting.
  void load(bool async);
  void syncLoad();
  void unload();
  bool isLoading() const { return mLoading.load(); }
  // A different id restarts the service (stop, start) so the maps follow the
  // account. Ids are kept as given (the engine normalises them).
  void setZEVRIID(const Text& id) override;
  Text getZEVRIID() const override;
  // Where the cache lies: the documents folder (default: the platform's)
  // and the account profile naming the file. Set by the engine.
  void setDocumentsFolder(const std::filesystem::path& folder) override;
  void setProfile(const Text& profile) override;
  std::filesystem::path databasePath() const;

  // --- Reading the lists (memory only) ---------------------------------------
  // Personal contacts and directory members.
  ContactList contacts() const override;
  std::vector<std::string> groups() const;
  ContactList contactsInGroup(const std::string& group) const;
  IdMap contactsPhones() const { return numbers2ContactsMapper(); }
  IdMap numbers2ContactsMapper() const;
  GroupMap contactsByGroup() const;
  // Each group sorted by name; empty groups only when `keepEmptyGroups`.
  GroupMap sortedContactsByGroup(bool keepEmptyGroups) const;
  // The personal groups holding the (normalised) id, once per membership.
  std::vector<std::string> groupsIncludeContact(const std::string& id) const;
  ContactList contactsWithPredicate(const Predicate& predicate) const;
  // The contact of a SIP URI's user part (or of a bare id); ids are
  // compared in their normalised form.
  std::shared_ptr<NgnContact> getContactByUri(const std::string& uri) override;
  std::shared_ptr<NgnContact> getContactByZevriId(const Text& id) const;
  std::shared_ptr<NgnContact> getContactByPhoneNumber(const Text& id) const override;
  bool isMyFriendByUri(const std::string& uri);
  bool isMyFriendByPhoneNumber(const Text& id) const;
  bool isMyFriendByZevriid(const Text& id) const;
  // Whether the id is a personal contact according to the cache; false for
  // an empty id and when the cache cannot be read (logged).
  bool isMyFriendPersonalByZevriid(const Text& id);
  bool isMyPrivateFriendByUri(const std::string& uri);
  // The cached personal list by group (rows with an empty id skipped); the
  // service's maps are not touched. Empty without an own id or a cache.
  GroupMap loadContactFromDatabase();

  // --- Changing the personal list (after the screen's web request) -----------
  // Each posts type 0. Ids are normalised unless said otherwise.
  void AddContact(const std::string& id, const Text& accountName, const Text& name, const Text& email,
                  const Text& avatar, const Text& group);
  void UpdateContact(const std::string& id, const Text& accountName, const Text& name, const Text& email,
                     const Text& avatar, const Text& age, const Text& gender, const Text& country, const Text& state,
                     const Text& city, const Text& group);
  void DeleteContact(const std::string& id);
  // Not normalised: the id as the group holds it.
  void DeleteContact(const std::string& id, const std::string& group);
  void DeleteContacts(const std::vector<std::string>& ids);
  void MoveContact(const std::string& id, const Text& fromGroup, const Text& toGroup);
  void ChangeGroupName(const std::string& oldName, const std::string& newName);
  // False (nothing changes) while the group has members.
  bool DeleteGroup(const std::string& name);

  // --- Refreshing from the server ---------------------------------------------
  // After a registration: posts type 3, then on the loader queue refreshes
  // the personal list and the company directory.
  void serverRegistered() override;
  void asyncGetAllZEVRIContactsFromServer();
  // True when the reply was taken in and the cache written.
  bool getAllZEVRIContactsFromServer();

  // --- Company directory -----------------------------------------------------
  // The tree, then each group's members; posts type 3 at the end.
  void getCUGUserGroupTree();
  void asyncGetCUGUserGroupTree();
  bool getGroupTreeFromServer();
  bool getGroupUsersFromServerByGroupId(const std::string& groupId);
  void asyncGetCUGGroupUsersByGroupId(const std::string& groupId);
  bool getGroupUsersFromServerByGroupTreeArray(const GroupTreeList& groups);
  GroupTreeList loadAllGroupTreeFromDatabase() override;
  GroupTreeList loadGroupTreesFromDatabaseByParentGroupTreeId(const std::string& parentId) override;
  GroupUserList loadAllGroupUsersFromDatabase();
  GroupUserList loadGroupUsersFromDatabaseByGroupId(const std::string& groupId) override;
  // Members whose name holds `text`, or whose id with a "0" in front does
  // (case ignored for ASCII).
  GroupUserList loadGroupUsersByName(const std::string& text) override;
  int getGroupUsersCountFromDatabaseByGroupId(const std::string& groupId) override;
  // The people a company group stands for, as every list shows its count:
  // each member of it and of its sub-groups (at any depth) once, never the
  // user.
  int countGroupPeople(const std::string& groupId);

  // --- Cache primitives --------------------------------------------------------
  // True when the cache file is usable (checked, or freshly made).
  bool databaseCheckAndCopy();
  bool databaseOpen();
  bool databaseClose();

  // --- Whether the lists are current -----------------------------------------
  // The last refresh got no usable answer from the web service: the lists
  // are what the cache held (or nothing), and the refresh is tried again.
  bool directoryUnavailable() const { return mUnanswered.load(); }
  // The disk has no room for the cache (full, or failing): what it held is
  // kept and shown, and written again once there is room.
  bool storageFull() const { return mStorageFull.load(); }
  // A refresh from the server now (the person asked for it), unless one is
  // queued already; a waiting retry is replaced by it. False when none will
  // run (the service is stopped, or no one is signed in); else its end is
  // announced with type 4.
  bool refreshFromServer();
  // Seconds before the next retry after `failures` refreshes failed in a row.
  static int retryDelaySeconds(int failures);

  // Tests: waits until the loader queue has run what was queued so far.
  void drainLoaderQueue();

 private:
  struct Entry;  // one contact of a server reply
  void loadDataFromDatabase();
  std::shared_ptr<NgnContact> addContactInner(const std::string& id, const Text& accountName, const Text& name,
                                              const Text& email, const Text& avatar, const Text& group,
                                              GroupMap& groups, IdMap& ids);
  bool insertPersonalRow(const std::string& id, const Text& accountName, const Text& name, const Text& email,
                         const Text& avatar, const Text& group);
  // The open connection while its file is still the cache's; else check
  // and open. Under the lock.
  bool openCache();
  // False (logged) when the account changed since `generation` was read.
  bool sameAccountSince(unsigned generation, const char* what) const;
  void postEvent(int type) const;
  // The refreshes; `unanswered` (when given) is set when the web service
  // gave no usable answer.
  bool refreshPersonalList(bool* unanswered);
  bool refreshGroupTree(bool* unanswered);
  bool refreshGroupUsers(const std::string& groupId, bool* unanswered);
  // The whole refresh (personal list, tree, members) on the loader queue.
  void refreshJob(unsigned generation);
  // Notes a write of the cache: one that worked means there is room; one
  // the disk refused means there is none.
  void noteWrite(bool written, bool diskFailed);
  // Under the lock: the lists out of memory and the connection closed.
  void stopLists();
  bool queueRefresh();
  void scheduleRetry();
  void cancelRetry();
  // Records whether the lists could be loaded and stored; posts type 4.
  void setAvailability(bool unanswered, bool storageFull);
  // Under the lock: the cache's connection when the disk had no room for a
  // normal one (its shared memory or journal), read in exclusive mode.
  std::shared_ptr<NgnDatabase> openWithoutSharedMemory(const std::filesystem::path& path);
  std::shared_ptr<NgnGroupUser> groupUserFromReply(const platform::Value& element) const;
  std::string userPart(const std::string& uri) const;

  std::unique_ptr<platform::dispatch::SerialQueue> mLoaderQueue;
  std::atomic<bool> mLoading{false};
  std::atomic<bool> mStarted{false};
  // Moves on at every change of account, profile or folder: a refresh whose
  // reply was asked for before the change drops it rather than store one
  // account's contacts in another's cache and lists.
  std::atomic<unsigned> mAccountGeneration{0};
  std::atomic<bool> mUnanswered{false};
  std::atomic<bool> mStorageFull{false};
  // Guards the retry's state below and the link the waiting retry holds.
  std::mutex retryMutex_;
  // What a waiting retry holds of the service: cleared when the service goes,
  // so a retry that comes due later does nothing.
  struct RetryLink {
    std::mutex mutex;
    NgnFriendService* service = nullptr;
  };
  std::shared_ptr<RetryLink> retryLink_;
  platform::DelayedHandle retry_;
  int failures_ = 0;
  bool refreshQueued_ = false;

  mutable std::recursive_mutex mutex_;  // the service lock
  GroupMap mContactsByGroup;
  IdMap mNumbers2ContacstMapper;
  Text mZEVRIID;
  // The cache's connection, kept open between operations, and the device
  // and inode of the file it opened.
  std::shared_ptr<NgnDatabase> mDatabase;
  std::optional<std::pair<unsigned long long, unsigned long long>> mDatabaseFile;
  std::filesystem::path documents_;
  Text profile_;
};
