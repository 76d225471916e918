/*
 * Answers the participant picker's questions by passing them to the engine's services and its
 * directory cache. Callers go through current(), which yields the installed directory or a
 * built-in fallback. Missing friend, presence or configuration services give empty or zero
 * answers, while the engine itself is used unchecked. The people count is built on the overridable
 * lookups, so an installed directory is counted from its own data.
 */
#include "iPad/UI/meetings/MeetingDirectory.h"

#include <set>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnPresenceService.h"

namespace {
std::shared_ptr<MeetingDirectory>& installedDirectory() {
  static std::shared_ptr<MeetingDirectory> d;
  return d;
}
}  // namespace

MeetingDirectory& MeetingDirectory::current() {
  static MeetingDirectory fallback;
  // The reference is borrowed: a later install can destroy the directory it refers to, so fetch it
  // anew instead of storing it.
  return installedDirectory() ? *installedDirectory() : fallback;
}

void MeetingDirectory::install(std::shared_ptr<MeetingDirectory> d) { installedDirectory() = std::move(d); }

std::map<std::string, MeetingDirectory::ContactList> MeetingDirectory::sortedContactsByGroup() {
  std::map<std::string, ContactList> out;
  NgnFriendService* friends = NgnEngine::getInstance()->getFriendService();
  if (!friends) return out;
  for (auto& [group, list] : friends->sortedContactsByGroup(false)) out[group] = ContactList(list.begin(), list.end());
  return out;
}

int MeetingDirectory::presenceStatus(const std::string& number) {
  NgnPresenceService* presence = NgnEngine::getInstance()->getPresenceService();
  // A missing service and an unknown number both give 0, so callers cannot tell them apart.
  if (!presence) return 0;
  auto p = presence->getPresence(number);
  return p ? int(p->presenceStatus()) : 0;
}

std::vector<std::shared_ptr<NgnGroupTree>> MeetingDirectory::groupTrees(const std::string& parentId) {
  return NgnEngine::getInstance()->getGroupTreesFromDatabaseByParentGroupTreeId(parentId);
}

std::vector<std::shared_ptr<NgnGroupUser>> MeetingDirectory::groupUsers(const std::string& groupId) {
  return NgnEngine::getInstance()->getGroupUsersByGroupId(groupId);
}

std::vector<std::shared_ptr<NgnGroupUser>> MeetingDirectory::groupUsersByName(const std::string& text) {
  return NgnEngine::getInstance()->getGroupUsersByName(text);
}

int MeetingDirectory::groupPeopleCount(const std::string& groupId) {
  // Both the user's and the members' identifiers go through the same conversion, so they compare
  // in one form.
  const std::string own = NgnContact::covertToZEVRIId(ownId());
  std::set<std::string> people, seen;
  // Walks the group tree with an explicit stack instead of recursion; the order does not matter
  // because only the set's size is returned.
  std::vector<std::string> todo{groupId};
  while (!todo.empty()) {
    std::string id = todo.back();
    todo.pop_back();
    if (!seen.insert(id).second) continue;  // a directory whose groups loop
    for (const auto& user : groupUsers(id)) {
      std::string person = user ? NgnContact::covertToZEVRIId(user->userId()) : std::string();
      if (!person.empty() && person != own) people.insert(person);
    }
    for (const auto& child : groupTrees(id))
      if (child) todo.push_back(child->groupId);
  }
  // If a group holds a and b, its sub-group holds b and c, and the user is c, the set ends as a
  // and b: 2.
  return int(people.size());
}

std::string MeetingDirectory::ownId() {
  auto* config = NgnEngine::getInstance()->getConfigurationService();
  return config ? config->getStringWithKey(IDENTITY_IMPI) : std::string();
}

void MeetingDirectory::refreshFromServer() {
  if (NgnFriendService* friends = NgnEngine::getInstance()->getFriendService())
    friends->asyncGetAllZEVRIContactsFromServer();
}
