// The friend service's refreshes from the web service: the personal list
// (operation 3040) and the company directory tree and members (3100, 3105),
// and the directory's reads from the cache.

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "messaging/NgnPresenceService.h"
#include "engine/services/impl/NgnSqlite.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnFriendServiceCache.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

using friendcache::textOf;

namespace {

// One membership: a contact as one group holds it. Reply items and cache rows are both brought
// into this shape, so refreshPersonalList can compare them field by field.
struct ServerContact {
  std::string id, accountName, name, email, avatar, group;
};

// The id is not compared, because both sides were already found under the same id and group key. A
// field left out here would never be updated in the cache when it alone changed on the server.
bool sameRow(const ServerContact& a, const ServerContact& b) {
  return a.name == b.name && a.email == b.email && a.accountName == b.accountName && a.avatar == b.avatar &&
         a.group == b.group;
}

// The order is a contract. fieldsOfRow reads these columns by position, and the INSERT in
// refreshGroupUsers binds user_id at 1 and the rest through bindFields in the same order, against
// fourteen placeholders. Adding or moving a column means changing all of them together, and the
// UPDATE's SET list too.
const char* const kUserColumns =
    "user_id, user_name, user_email, accountName, age, avatar, city, country, dob, email, gender, name, role_id, state";

NgnGroupUser::Fields fieldsOfRow(const NgnSqlStatement& st) {
  NgnGroupUser::Fields f;
  f.userId = st.text(0);
  f.userName = st.text(1);
  f.userEmail = st.text(2);
  f.accountName = st.text(3);
  f.age = st.text(4);
  f.avatar = st.text(5);
  f.city = st.text(6);
  f.country = st.text(7);
  f.dob = st.text(8);
  f.email = st.text(9);
  // Gender comes back from the cache as text. Empty or non-numeric text gives 0, the same default
  // groupUserFromReply uses, so a missing gender does not look like a change at every refresh.
  f.gender = static_cast<int>(std::strtol(st.text(10).c_str(), nullptr, 10));
  f.name = st.text(11);
  f.roleId = st.text(12);
  f.state = st.text(13);
  return f;
}

// userId is left out since the caller has already looked the cached row up by it. Equal fields
// spare the UPDATE.
bool sameFields(const NgnGroupUser::Fields& a, const NgnGroupUser::Fields& b) {
  return a.userName == b.userName && a.userEmail == b.userEmail && a.accountName == b.accountName && a.age == b.age &&
         a.avatar == b.avatar && a.city == b.city && a.country == b.country && a.dob == b.dob && a.email == b.email &&
         a.gender == b.gender && a.name == b.name && a.roleId == b.roleId && a.state == b.state;
}

// Binds thirteen values from position `first` on, in the order of kUserColumns without user_id.
// The INSERT passes 2 and fills 2 to 14 after the id; the UPDATE passes 1, fills 1 to 13 and then
// binds the id at 14 for its WHERE clause.
void bindFields(NgnSqlStatement& st, int first, const NgnGroupUser::Fields& f) {
  const std::string gender = std::to_string(f.gender);
  const std::string* values[] = {&f.userName, &f.userEmail, &f.accountName, &f.age,  &f.avatar, &f.city, &f.country,
                                 &f.dob,      &f.email,     &gender,        &f.name, &f.roleId, &f.state};
  for (const std::string* v : values) st.bindText(first++, *v);
}

}  // namespace

// ---- Personal list ----------------------------------------------------------

namespace {
// Every id the service knows (personal contacts and directory members) on
// the presence list: their statuses are asked for and pushed.
void watchPresenceOf(const NgnFriendService::IdMap& ids) {
  auto* engine = NgnEngine::getInstance();
  auto* presence = engine ? engine->getPresenceService() : nullptr;
  if (!presence) return;
  std::vector<std::string> list;
  list.reserve(ids.size());
  for (const auto& [id, contact] : ids) list.push_back(id);
  presence->addContacts(list);
}
}  // namespace

// Works from what is already in memory first: presence is asked about the known ids and the
// screens are told to redraw before any web request starts. The failure count goes back to 0
// because failures from before this registration say nothing about the new connection; if this
// refresh fails too, the next try comes after 5 s again.
void NgnFriendService::serverRegistered() {
  watchPresenceOf(numbers2ContactsMapper());
  postEvent(3);
  {
    // The block releases the mutex before refreshFromServer, which locks it again in cancelRetry
    // and queueRefresh. It is not re-entrant, so holding it across that call would deadlock.
    std::lock_guard lock(retryMutex_);
    failures_ = 0;
  }
  refreshFromServer();
}

// The waiting retry is cancelled first, otherwise it would come due later and run a second refresh
// nobody needs.
bool NgnFriendService::refreshFromServer() {
  cancelRetry();
  return queueRefresh();
}

// Shared by the person's request and the retry timer. True means a refresh is waiting on the
// loader queue, whether this call put it there or an earlier one did. The flag covers only the
// time in the queue: refreshJob clears it when it starts, so a request made while a refresh is
// running queues one more.
bool NgnFriendService::queueRefresh() {
  if (!mLoaderQueue || !mStarted || NgnStringUtils::isNullOrEmpty(getZEVRIID())) return false;
  {
    std::lock_guard lock(retryMutex_);
    if (refreshQueued_) return true;
    refreshQueued_ = true;
  }
  // Taken when the job is queued, not when it runs, so a change of account in between makes
  // refreshJob end before it asks the web service for anything.
  const unsigned generation = mAccountGeneration.load();
  mLoaderQueue->async([this, generation] { refreshJob(generation); });
  return true;
}

// Failures count from 1, and anything lower is treated as 1. The count is capped at the table's
// length before it becomes an index: 1 gives 5 s, 3 gives 20 s, and 7 is capped to 4, which picks
// the last entry, 30 s.
int NgnFriendService::retryDelaySeconds(int failures) {
  static const int kDelays[] = {5, 10, 20, 30};
  if (failures < 1) failures = 1;
  return kDelays[std::min<size_t>(size_t(failures), std::size(kDelays)) - 1];
}

// Cancels any older timer before setting the new one, so at most one retry waits. The failure is
// counted before the delay is looked up: the first failure makes the count 1 and waits 5 s, the
// second waits 10 s.
void NgnFriendService::scheduleRetry() {
  std::lock_guard lock(retryMutex_);
  if (!mStarted) return;
  retry_.cancel();
  ++failures_;
  int delay = retryDelaySeconds(failures_);
  platform::log::taggedf(friendcache::kTag, "directory not loaded; trying again in %d s", delay);
  // The timer captures the shared link rather than `this`, so it can fire after the service is
  // gone and find a null pointer. The link's mutex stays locked during queueRefresh, which keeps
  // the pointer from being cleared halfway through. That call locks retryMutex_ in turn, so the
  // order is link first, retryMutex_ second; code already holding retryMutex_ must not take the
  // link's mutex.
  retry_ = platform::RunLoop::main().postAfter(platform::seconds(delay), [link = retryLink_] {
    std::lock_guard lock(link->mutex);
    if (link->service) link->service->queueRefresh();
  });
}

// The failure count is left alone: a refresh the person asks for after three failures, if it fails
// as well, is followed by a wait of 30 s and not 5 s.
void NgnFriendService::cancelRetry() {
  std::lock_guard lock(retryMutex_);
  retry_.cancel();
}

// Both flags are stored before the event goes out, so an observer that reads directoryUnavailable
// or storageFull on receiving it sees this refresh's result.
void NgnFriendService::setAvailability(bool unanswered, bool storageFull) {
  mUnanswered = unanswered;
  mStorageFull = storageFull;
  // Whatever it found, the refresh has ended: a person waiting on a pull
  // learns it, and the screens what to say.
  postEvent(4);
}

// A write that failed for a reason other than the disk leaves the flag as it was, since it tells
// nothing about free space.
void NgnFriendService::noteWrite(bool written, bool diskFailed) {
  if (written)
    mStorageFull = false;
  else if (diskFailed)
    mStorageFull = true;
}

// Runs the personal list, the tree and then each group's members, one request after another on the
// loader queue. The steps share one `unanswered` flag, which they only ever set to true, so a
// single unanswered request is enough to bring a retry. Each step writes its own transaction, so
// what succeeded stays stored when a later step fails.
void NgnFriendService::refreshJob(unsigned generation) {
  {
    std::lock_guard lock(retryMutex_);
    // Cleared before any of the early returns below. Left set, it would make queueRefresh report a
    // waiting job that no longer exists, and no further refresh would be queued.
    refreshQueued_ = false;
  }
  if (!mStarted || mAccountGeneration.load() != generation) return;
  if (NgnStringUtils::isNullOrEmpty(getZEVRIID())) {
    postEvent(4);
    return;
  }
  bool unanswered = false;
  // The result is not needed here: the directory is refreshed even when the personal list failed,
  // and what matters for the retry arrives through `unanswered` and mStorageFull.
  refreshPersonalList(&unanswered);
  if (refreshGroupTree(&unanswered)) {
    for (const auto& g : loadAllGroupTreeFromDatabase()) {
      // Checked before each group because each one costs a web request. After a stop, the loop
      // ends with the group in hand and does not walk the rest of a large directory.
      if (!mStarted) return;
      if (g) refreshGroupUsers(g->groupId, &unanswered);
    }
    platform::log::line("======= GET GROUP USERS FROM SERVER DONE =======");
    postEvent(3);
  }
  // The requests above may have taken long. After a stop or a change of account, this result must
  // not be shown as the new state, nor start a retry.
  if (!mStarted || mAccountGeneration.load() != generation) return;
  // Now with every member of the directory.
  watchPresenceOf(numbers2ContactsMapper());
  const bool storageFull = mStorageFull.load();
  setAvailability(unanswered, storageFull);
  // Two different failures lead to a retry: a request without a usable answer, and a good answer
  // the disk could not take. When neither happened the count returns to 0, so the next trouble
  // starts again with a 5 s wait.
  if (unanswered || storageFull) {
    scheduleRetry();
  } else {
    std::lock_guard lock(retryMutex_);
    failures_ = 0;
  }
}

void NgnFriendService::asyncGetAllZEVRIContactsFromServer() {
  // Each job finds out whether the service still runs: one left queued at a
  // stop must not reach the web or the presence service after it.
  if (mLoaderQueue)
    mLoaderQueue->async([this] {
      if (mStarted) getAllZEVRIContactsFromServer();
    });
}

// With no flag passed, an unanswered request shows only in the return value: directoryUnavailable
// stays as it was and no retry is planned. Those belong to refreshJob. The storage flag is still
// updated, as noteWrite runs either way.
bool NgnFriendService::getAllZEVRIContactsFromServer() { return refreshPersonalList(nullptr); }

// Asks the web service without the lock, builds the new maps in local variables, then takes the
// lock to bring the cache in line by differences and swap the maps in. `unanswered` is set only
// when the request failed; a changed account or a cache that cannot be written returns false
// without it.
bool NgnFriendService::refreshPersonalList(bool* unanswered) {
  // Read before the request, so a change of account while the reply is on its way is noticed once
  // the lock is held.
  const unsigned generation = mAccountGeneration.load();
  if (NgnStringUtils::isNullOrEmpty(getZEVRIID())) return false;
  NgnWebReply reply = NgnWebServiceUtils::getAllZEVRIContacts();
  if (NgnWebServiceUtils::checkResult(reply) != 0) {
    LOG_ERROR("%scontact list request failed (%d)", friendcache::kTag, NgnWebServiceUtils::checkResult(reply));
    if (unanswered) *unanswered = true;
    return false;
  }
  platform::log::linef("contact list : %zu items", reply.size());

  // The reply, whole, before anything changes.
  std::vector<std::pair<std::string, const platform::Value*>> entries;
  if (const platform::Array* groups = reply["group_contacts"].array()) {
    for (const auto& g : *groups) {
      if (!g.isDictionary() || !g.contains("group")) continue;
      // An entry whose group_id reads as -1 is left out. One with no group_id, or with a value
      // that is neither number nor text, is kept.
      if (g["group_id"].isNumber() || g["group_id"].isString()) {
        if (g["group_id"].asInteger(0) == -1) continue;
      }
      // The contact list is kept as a pointer into `reply`, so the reply has to stay alive and
      // unchanged until the entries have been walked.
      entries.emplace_back(textOf(g["group"]), &g["contacts"]);
    }
  }
  // Contacts outside any named group are filed under the empty group name. This entry is added
  // even when the reply has no such list, so the new map always holds that group.
  entries.emplace_back(std::string(), &reply["contacts"]);

  GroupMap groups;
  IdMap ids;
  std::vector<ServerContact> server;
  for (const auto& [group, list] : entries) {
    // Creates the group even if no contact follows, so an empty group still appears in the list
    // and gets its own cache row below.
    groups[group];
    const platform::Array* items = list->array();
    if (!items) continue;
    for (const auto& item : *items) {
      if (!item.isDictionary()) continue;
      ServerContact s{NgnContact::covertToZEVRIId(textOf(item["user_id"])),
                      textOf(item["accountName"]),
                      textOf(item["name"]),
                      textOf(item["email"]),
                      textOf(item["avatar"]),
                      group};
      // In personalContact an empty user_id marks the row of a group itself, so a contact without
      // an id could not be told from one.
      if (s.id.empty()) continue;
      // Fills the local maps, not the service's, so lookups keep answering from the old lists
      // until the swap.
      addContactInner(s.id, s.accountName, s.name, s.email, s.avatar, group, groups, ids);
      server.push_back(std::move(s));
    }
  }

  // Held from the account check to the swap. Released in between, it would let another thread
  // change the account or the lists after the check had passed.
  std::lock_guard lock(mutex_);
  if (!sameAccountSince(generation, "contact list")) return false;
  if (!openCache()) {
    LOG_ERROR("%scontact list not stored: the cache is not usable; keeping the current list", friendcache::kTag);
    return false;
  }
  bool written = false;
  {
    std::vector<ServerContact> cached;
    {
      NgnSqlStatement st(*mDatabase,
                         "SELECT user_id, name, email, avatar, group_name, accountName FROM personalContact");
      while (st.step() == SQLITE_ROW) {
        // The SELECT's order is not the struct's: accountName is the second member but the last
        // column, hence index 5 in second place.
        cached.push_back({st.text(0), st.text(5), st.text(1), st.text(2), st.text(3), st.text(4)});
      }
    }
    // A contact may belong to several groups with one row in each, so the id alone is not a key.
    // If the cache holds 100 in Work and in Family and the reply has it only in Work, the Family
    // row is deleted and the Work row compared.
    auto key = [](const ServerContact& c) { return c.id + '\n' + c.group; };
    // Both maps point into `cached` and `server`, so neither vector may grow from here on. When
    // the reply lists the same id twice in one group the later item replaces the earlier, and one
    // row is written.
    std::map<std::string, const ServerContact*> cachedByKey, serverByKey;
    for (const auto& c : cached) {
      // Rows with an empty id stand for groups. Were they kept, the delete loop would take them
      // for contacts missing from the reply.
      if (!c.id.empty()) cachedByKey[key(c)] = &c;
    }
    for (const auto& s : server) serverByKey[key(s)] = &s;

    friendcache::Transaction tx(*mDatabase);
    if (tx.began()) {
      // Writes the row with an empty id for each group, which lets a group without contacts
      // survive a restart.
      for (const auto& [group, list] : groups) insertPersonalRow("", std::nullopt, "", "", "", group);
      for (const auto& [k, c] : cachedByKey) {
        if (serverByKey.count(k)) continue;
        NgnSqlStatement st(*mDatabase, "DELETE FROM personalContact WHERE user_id = ? AND group_name = ?");
        st.bindText(1, c->id).bindText(2, c->group);
        if (!st.run()) LOG_ERROR("%serror: %s", friendcache::kTag, st.error().c_str());
      }
      for (const auto& [k, s] : serverByKey) {
        auto it = cachedByKey.find(k);
        if (it == cachedByKey.end()) {
          insertPersonalRow(s->id, s->accountName, s->name, s->email, s->avatar, s->group);
        } else if (!sameRow(*it->second, *s)) {
          NgnSqlStatement st(*mDatabase,
                             "UPDATE personalContact SET name = ?, email = ?, avatar = ?, accountName = ?"
                             " WHERE user_id = ? AND group_name = ?");
          st.bindText(1, s->name).bindText(2, s->email).bindText(3, s->avatar).bindText(4, s->accountName);
          st.bindText(5, s->id).bindText(6, s->group);
          if (st.run()) {
            platform::log::taggedf(friendcache::kTag, "OK to update user_id=%s and group_name=%s!", s->id.c_str(),
                                   s->group.c_str());
          } else {
            LOG_ERROR("%sFailed to update user_id=%s and group_name=%s, return value=%d!", friendcache::kTag,
                      s->id.c_str(), s->group.c_str(), sqlite3_errcode(mDatabase->handle()));
          }
        }
      }
      written = tx.commit();
    }
    noteWrite(written, tx.diskFailed());
  }
  if (!written) {
    LOG_ERROR("%scontact list not stored; keeping the current list", friendcache::kTag);
    return false;
  }
  // A service stopped meanwhile keeps its empty maps.
  if (!mStarted) return true;
  // Company members keep their directory entries in the id map.
  for (const auto& [id, c] : mNumbers2ContacstMapper) {
    // Directory members are not part of this reply, so without this step they would drop out of id
    // lookups until their groups were refreshed. Where a person is both, the directory entry
    // replaces the personal one in the id map, while mContactsByGroup still holds the personal
    // contact.
    if (dynamic_cast<NgnGroupUser*>(c.get())) ids[id] = c;
  }
  // Both maps are replaced under one hold of the lock and before the event, so an observer never
  // finds new groups beside old ids.
  mContactsByGroup = std::move(groups);
  mNumbers2ContacstMapper = std::move(ids);
  postEvent(0);
  platform::log::line("==== GET CONTACT DONE ====");
  return true;
}

// ---- Company directory ------------------------------------------------------

void NgnFriendService::asyncGetCUGUserGroupTree() {
  if (mLoaderQueue)
    mLoaderQueue->async([this] {
      if (mStarted) getCUGUserGroupTree();
    });
}

// The group id is captured by value because the job runs after this call has returned and the
// caller's string may be gone.
void NgnFriendService::asyncGetCUGGroupUsersByGroupId(const std::string& groupId) {
  if (mLoaderQueue)
    mLoaderQueue->async([this, groupId] {
      if (mStarted) getGroupUsersFromServerByGroupId(groupId);
    });
}

// The plain form of the directory refresh, without the retry handling of refreshJob. If the tree
// cannot be fetched or stored it ends there, and type 3 is not posted.
void NgnFriendService::getCUGUserGroupTree() {
  if (NgnStringUtils::isNullOrEmpty(getZEVRIID())) return;
  if (!getGroupTreeFromServer()) return;
  getGroupUsersFromServerByGroupTreeArray(loadAllGroupTreeFromDatabase());
}

bool NgnFriendService::getGroupTreeFromServer() { return refreshGroupTree(nullptr); }

// Unlike the personal list and the members, the tree is not compared with the cache: the whole
// table is emptied and filled again in one transaction, so groups gone from the server need no
// search of their own.
bool NgnFriendService::refreshGroupTree(bool* unanswered) {
  const unsigned generation = mAccountGeneration.load();
  if (NgnStringUtils::isNullOrEmpty(getZEVRIID())) return false;
  NgnWebReply reply = NgnWebServiceUtils::getCUGUserGoupTree();
  if (NgnWebServiceUtils::checkResult(reply) != 0) {
    LOG_ERROR("%sgroup tree request failed (%d)", friendcache::kTag, NgnWebServiceUtils::checkResult(reply));
    if (unanswered) *unanswered = true;
    return false;
  }

  struct Row {
    std::string id, name, parent;
  };
  std::vector<Row> rows;
  // Flattens the nested reply into rows, each parent before its children. It is a std::function
  // because a lambda cannot call itself by name. A top group 1 with a sub-group 2 gives the rows
  // (1, parent Root) and (2, parent 1); passing "Root" to
  // loadGroupTreesFromDatabaseByParentGroupTreeId therefore returns the top level.
  std::function<void(const platform::Value&, const std::string&)> visit = [&](const platform::Value& list,
                                                                              const std::string& parent) {
    const platform::Array* items = list.array();
    if (!items) return;
    for (const auto& g : *items) {
      if (!g.isDictionary()) continue;
      // The id is copied: the list grows while the children are walked, so a
      // reference into it would not outlive the first child's row.
      std::string id = textOf(g["group_id"]);
      rows.push_back({id, textOf(g["group_name"]), parent});
      visit(g["sub_group"], id);
    }
  };
  visit(reply["group"], "Root");

  std::lock_guard lock(mutex_);
  if (!sameAccountSince(generation, "group tree")) return false;
  if (!openCache()) {
    // The reply was good: the member refresh and its closing event still
    // follow (over what the cache can give, which is nothing).
    LOG_ERROR("%sgroup tree not stored: the cache is not usable", friendcache::kTag);
    return true;
  }
  bool written = false;
  {
    friendcache::Transaction tx(*mDatabase);
    NgnSqlStatement clear(*mDatabase, "delete from groupTree");
    // The order of the test matters: the delete runs only once the transaction has begun, so a
    // rollback brings the old tree back. Outside a transaction it would be final at once.
    if (tx.began() && clear.run()) {
      NgnSqlStatement st(*mDatabase, "INSERT INTO groupTree (group_id, group_name, parent_id) VALUES (?, ?, ?)");
      for (const auto& r : rows) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // comes before the values of each row.
        st.reset();
        st.bindText(1, r.id).bindText(2, r.name).bindText(3, r.parent);
        if (st.run()) {
          platform::log::taggedf(friendcache::kTag, "OK to insert group_id=%s group_name=%s!", r.id.c_str(),
                                 r.name.c_str());
        } else {
          LOG_ERROR("%sFailed to insert group_id=%s and group_name=%s, return value=%d!", friendcache::kTag,
                    r.id.c_str(), r.name.c_str(), sqlite3_errcode(mDatabase->handle()));
        }
      }
      written = tx.commit();
    }
    noteWrite(written, tx.diskFailed());
  }
  // False makes refreshJob skip the members, since the groups to ask for are read back from this
  // table.
  return written;
}

// A group whose members could not be fetched does not stop the others, and the closing event is
// posted either way. The return value is therefore always true.
bool NgnFriendService::getGroupUsersFromServerByGroupTreeArray(const GroupTreeList& groups) {
  for (const auto& g : groups) {
    if (g) getGroupUsersFromServerByGroupId(g->groupId);
  }
  platform::log::line("======= GET GROUP USERS FROM SERVER DONE =======");
  postEvent(3);
  return true;
}

// Absent fields become empty text, and a missing gender 0. The id is taken as the server sent it,
// and the caller drops a member whose id is empty.
std::shared_ptr<NgnGroupUser> NgnFriendService::groupUserFromReply(const platform::Value& e) const {
  NgnGroupUser::Fields f;
  f.userId = textOf(e["user_id"]);
  f.userName = textOf(e["user_name"]);
  f.userEmail = textOf(e["user_email"]);
  f.accountName = textOf(e["accountName"]);
  f.age = textOf(e["age"]);
  f.avatar = textOf(e["avatar"]);
  f.city = textOf(e["city"]);
  f.country = textOf(e["country"]);
  f.dob = textOf(e["dob"]);
  f.email = textOf(e["email"]);
  f.gender = static_cast<int>(e["gender"].asInteger(0));
  f.name = textOf(e["name"]);
  f.roleId = textOf(e["role_id"]);
  f.state = textOf(e["state"]);
  return NgnGroupUser::initWithUserId(f);
}

bool NgnFriendService::getGroupUsersFromServerByGroupId(const std::string& groupId) {
  return refreshGroupUsers(groupId, nullptr);
}

// People and memberships are separate tables: groupUser describes a person, groupRelationship says
// which groups the person is in. This compares the reply with the cached members of this one group
// and changes only what differs, then adds the members to the id map. With 7 and 8 cached and 8
// and 9 in the reply, 7 loses the membership, 8 is updated if a field changed, and 9 is inserted.
bool NgnFriendService::refreshGroupUsers(const std::string& groupId, bool* unanswered) {
  const unsigned generation = mAccountGeneration.load();
  if (NgnStringUtils::isNullOrEmpty(getZEVRIID())) return false;
  NgnWebReply reply = NgnWebServiceUtils::getCUGGoupUser(groupId);
  if (NgnWebServiceUtils::checkResult(reply) != 0) {
    if (unanswered) *unanswered = true;
    return false;
  }
  GroupUserList members;
  if (const platform::Array* items = reply["group_users"].array()) {
    for (const auto& e : *items) {
      if (!e.isDictionary()) continue;
      auto user = groupUserFromReply(e);
      if (!user->userId().empty()) members.push_back(std::move(user));
    }
  }

  std::lock_guard lock(mutex_);
  if (!sameAccountSince(generation, "group members")) return false;
  if (!openCache()) {
    LOG_ERROR("%smembers of group %s not stored: the cache is not usable", friendcache::kTag, groupId.c_str());
    return false;
  }
  bool written = false;
  {
    // Holds the members of this group only. Someone cached through another group is not in it and
    // so takes the insert path below.
    std::map<std::string, NgnGroupUser::Fields> cached;
    {
      NgnSqlStatement st(*mDatabase, std::string("SELECT ") + kUserColumns +
                                         " FROM groupUser WHERE user_id IN (SELECT user_id FROM groupRelationship"
                                         " WHERE group_id = ?)");
      st.bindText(1, groupId);
      while (st.step() == SQLITE_ROW) {
        auto f = fieldsOfRow(st);
        cached[f.userId] = f;
      }
    }
    std::set<std::string> serverIds;
    for (const auto& m : members) serverIds.insert(m->userId());

    friendcache::Transaction tx(*mDatabase);
    if (tx.began()) {
      // Each statement is prepared once for the whole group (a directory
      // may hold a thousand people) and run again with new values.
      NgnSqlStatement dropMembership(*mDatabase, "DELETE FROM groupRelationship WHERE group_id = ? AND user_id = ?");
      NgnSqlStatement insertUser(*mDatabase, std::string("INSERT INTO groupUser (") + kUserColumns +
                                                 ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      NgnSqlStatement insertMembership(*mDatabase, "INSERT INTO groupRelationship (group_id, user_id) VALUES (?, ?)");
      NgnSqlStatement updateUser(*mDatabase,
                                 "UPDATE groupUser SET user_name = ?, user_email = ?, accountName = ?, age = ?,"
                                 " avatar = ?, city = ?, country = ?, dob = ?, email = ?, gender = ?, name = ?,"
                                 " role_id = ?, state = ? WHERE user_id = ?");
      // Only the membership goes; the person's row in groupUser stays, because other groups may
      // still refer to it.
      for (const auto& [id, f] : cached) {
        if (serverIds.count(id)) continue;
        dropMembership.reset();
        dropMembership.bindText(1, groupId).bindText(2, id);
        if (!dropMembership.run()) LOG_ERROR("%serror: %s", friendcache::kTag, dropMembership.error().c_str());
      }
      for (const auto& m : members) {
        const auto& f = m->fields();
        auto it = cached.find(f.userId);
        if (it == cached.end()) {
          // A member of another group already has its row and keeps it
          // (the failed insert is only logged); it gains the membership.
          insertUser.reset();
          insertUser.bindText(1, f.userId);
          bindFields(insertUser, 2, f);
          // Under SQLite's default conflict handling a failed INSERT undoes only itself, so the
          // transaction goes on and the membership can still be added.
          if (insertUser.run()) {
            platform::log::taggedf(friendcache::kTag, "OK to insert group user %s into database", f.userId.c_str());
          } else {
            LOG_ERROR("%sFailed to insert group user %s into database, Ret %d", friendcache::kTag, f.userId.c_str(),
                      sqlite3_errcode(mDatabase->handle()));
          }
          insertMembership.reset();
          insertMembership.bindText(1, groupId).bindText(2, f.userId);
          if (insertMembership.run()) {
            platform::log::taggedf(friendcache::kTag, "OK to insert group relationship for userId %s into database",
                                   f.userId.c_str());
          } else {
            LOG_ERROR("%sFailed to insert group relationship for userId %s into database, Ret %d", friendcache::kTag,
                      f.userId.c_str(), sqlite3_errcode(mDatabase->handle()));
          }
        } else if (!sameFields(it->second, f)) {
          updateUser.reset();
          bindFields(updateUser, 1, f);
          updateUser.bindText(14, f.userId);
          if (updateUser.run()) {
            platform::log::taggedf(friendcache::kTag, "OK to update user_id=%s and group_id=%s!", f.userId.c_str(),
                                   groupId.c_str());
          } else {
            LOG_ERROR("%sFailed to update user_id=%s and group_id=%s, return value=%d!", friendcache::kTag,
                      f.userId.c_str(), groupId.c_str(), sqlite3_errcode(mDatabase->handle()));
          }
        }
      }
      written = tx.commit();
    }
    noteWrite(written, tx.diskFailed());
  }
  if (!written) return false;
  // The cache is up to date, hence true, but a stopped service must not get its id map filled
  // again.
  if (!mStarted) return true;
  for (const auto& m : members) {
    // Replaces a personal contact with the same id, in line with refreshPersonalList, which lets
    // directory entries win in the id map.
    if (auto id = m->zevriId()) mNumbers2ContacstMapper[*id] = m;
  }
  return true;
}

// ---- Directory reads ----------------------------------------------------------

namespace {
// Runs one query on the shared connection, so the caller must hold the service lock. A statement
// that does not prepare is logged and gives an empty list, and stepping stops at the first result
// that is not a row. Parameters are counted from 0 here and from 1 in SQLite, hence the i + 1.
template <class T, class Make>
std::vector<std::shared_ptr<T>> readRows(NgnDatabase& db, const std::string& sql,
                                         const std::vector<std::string>& params, Make make) {
  std::vector<std::shared_ptr<T>> out;
  NgnSqlStatement st(db, sql);
  if (!st.ok()) {
    LOG_ERROR("%serror: %s", friendcache::kTag, st.error().c_str());
    return out;
  }
  for (size_t i = 0; i < params.size(); ++i) st.bindText(static_cast<int>(i + 1), params[i]);
  while (st.step() == SQLITE_ROW) out.push_back(make(st));
  return out;
}

// Expects the columns group_id, group_name, parent_id in that order, as both tree queries select
// them.
std::shared_ptr<NgnGroupTree> treeOfRow(const NgnSqlStatement& st) {
  return NgnGroupTree::initWithGroupId(st.text(0), st.text(1), st.text(2));
}
// The query must select kUserColumns, since fieldsOfRow reads by position.
std::shared_ptr<NgnGroupUser> userOfRow(const NgnSqlStatement& st) {
  return NgnGroupUser::initWithUserId(fieldsOfRow(st));
}
}  // namespace

// Returns groups of every depth as one flat list sorted by name, so a child may come before its
// parent; callers needing the hierarchy follow parent_id.
NgnFriendService::GroupTreeList NgnFriendService::loadAllGroupTreeFromDatabase() {
  std::lock_guard lock(mutex_);
  // The account is checked first, so without one the cache is not opened. openCache also makes
  // sure mDatabase can be used below.
  if (NgnStringUtils::isNullOrEmpty(mZEVRIID) || !openCache()) return {};
  auto out = readRows<NgnGroupTree>(
      *mDatabase, "SELECT group_id, group_name, parent_id FROM groupTree ORDER BY group_name COLLATE NOCASE ASC", {},
      treeOfRow);
  return out;
}

NgnFriendService::GroupTreeList NgnFriendService::loadGroupTreesFromDatabaseByParentGroupTreeId(
    const std::string& parentId) {
  std::lock_guard lock(mutex_);
  if (NgnStringUtils::isNullOrEmpty(mZEVRIID) || !openCache()) return {};
  auto out = readRows<NgnGroupTree>(*mDatabase,
                                    "SELECT group_id, group_name, parent_id FROM groupTree WHERE parent_id = ?"
                                    " ORDER BY group_name COLLATE NOCASE ASC",
                                    {parentId}, treeOfRow);
  return out;
}

NgnFriendService::GroupUserList NgnFriendService::loadAllGroupUsersFromDatabase() {
  std::lock_guard lock(mutex_);
  if (NgnStringUtils::isNullOrEmpty(mZEVRIID) || !openCache()) return {};
  auto out = readRows<NgnGroupUser>(
      *mDatabase, std::string("SELECT ") + kUserColumns + " FROM groupUser ORDER BY user_name COLLATE NOCASE ASC", {},
      userOfRow);
  return out;
}

// Direct members only; sub-groups are not followed and the user is not filtered out. Because
// membership is tested with IN and not joined, a person is returned once even if the membership
// row existed twice.
NgnFriendService::GroupUserList NgnFriendService::loadGroupUsersFromDatabaseByGroupId(const std::string& groupId) {
  std::lock_guard lock(mutex_);
  if (NgnStringUtils::isNullOrEmpty(mZEVRIID) || !openCache()) return {};
  auto out = readRows<NgnGroupUser>(*mDatabase,
                                    std::string("SELECT ") + kUserColumns +
                                        " FROM groupUser WHERE user_id IN (SELECT user_id FROM groupRelationship"
                                        " WHERE group_id = ?) ORDER BY user_name COLLATE NOCASE ASC",
                                    {groupId}, userOfRow);
  return out;
}

NgnFriendService::GroupUserList NgnFriendService::loadGroupUsersByName(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (NgnStringUtils::isNullOrEmpty(mZEVRIID) || !openCache()) return {};
  // Names are matched as a person searching expects, case and accents
  // folded in every script ("jose" finds "José"), which SQLite's LIKE does
  // for ASCII letters only: the rows are read in order and matched here.
  auto all = readRows<NgnGroupUser>(*mDatabase,
                                    std::string("SELECT ") + kUserColumns +
                                        " FROM groupUser ORDER BY user_name COLLATE NOCASE ASC",
                                    {}, userOfRow);
  GroupUserList out;
  for (auto& user : all) {
    if (!user) continue;
    std::string id = user->fields().userId;
    // The zero in front lets an id stored as 123 be found by someone typing 0123.
    if (NgnContact::searchMatches(user->userName(), text) || NgnContact::searchMatches("0" + id, text))
      out.push_back(std::move(user));
  }
  return out;
}

// Starts from the group itself and adds sub-groups level by level, then counts distinct ids. If
// group 1 has A and B, its sub-group 2 has B and C, and the user is A, the ids are A, B and C and
// the result is 2. Both sides are normalised before comparing, so the user is recognised even when
// the directory writes the id differently.
int NgnFriendService::countGroupPeople(const std::string& groupId) {
  std::lock_guard lock(mutex_);
  if (NgnStringUtils::isNullOrEmpty(mZEVRIID) || !openCache()) return 0;
  const std::string own = NgnContact::covertToZEVRIId(*mZEVRIID);
  int count = 0;
  {
    // UNION keeps each group once, so a tree that loops ends too.
    NgnSqlStatement st(*mDatabase,
                       "WITH RECURSIVE tree(id) AS (SELECT ? UNION SELECT g.group_id FROM groupTree g JOIN tree t ON "
                       "g.parent_id = t.id) SELECT DISTINCT user_id FROM groupRelationship WHERE group_id IN tree");
    st.bindText(1, groupId);
    while (st.step() == SQLITE_ROW)
      if (NgnContact::covertToZEVRIId(st.text(0)) != own) ++count;
  }
  return count;
}

// Counts the membership rows of this group alone: sub-groups are left out and the user is
// included, so the number can differ from countGroupPeople.
int NgnFriendService::getGroupUsersCountFromDatabaseByGroupId(const std::string& groupId) {
  std::lock_guard lock(mutex_);
  if (NgnStringUtils::isNullOrEmpty(mZEVRIID) || !openCache()) return 0;
  int count = 0;
  {
    NgnSqlStatement st(*mDatabase, "SELECT COUNT(*) FROM groupRelationship WHERE group_id = ?");
    st.bindText(1, groupId);
    // COUNT yields one row even for an unknown group. If the query fails the count stays 0, which
    // a caller cannot tell from an empty group.
    if (st.step() == SQLITE_ROW) count = static_cast<int>(st.int64(0));
  }
  return count;
}
