// What the engine needs of the friend service (the directory and the cache
// of the user's contacts). The service itself lives in messaging/, which
// builds on the engine; it is handed to the engine through
// NgnEngine::Options, so the engine reaches it through this interface only.
//
// Threads: as the implementation states (every operation from any thread).
// Ownership: the engine owns the service from its first use to its end.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/impl/NgnBaseService.h"

class NgnContact;
class NgnGroupTree;
class NgnGroupUser;

class INgnFriendService : public NgnBaseService {
 public:
  using Text = std::optional<std::string>;
  using ContactList = std::vector<std::shared_ptr<NgnContact>>;
  using GroupTreeList = std::vector<std::shared_ptr<NgnGroupTree>>;
  using GroupUserList = std::vector<std::shared_ptr<NgnGroupUser>>;

  virtual void setZEVRIID(const Text& id) = 0;
  virtual Text getZEVRIID() const = 0;
  virtual void setDocumentsFolder(const std::filesystem::path& folder) = 0;
  virtual void setProfile(const Text& profile) = 0;
  virtual ContactList contacts() const = 0;
  virtual std::shared_ptr<NgnContact> getContactByUri(const std::string& uri) = 0;
  virtual std::shared_ptr<NgnContact> getContactByPhoneNumber(const Text& id) const = 0;
  virtual void serverRegistered() = 0;
  virtual GroupTreeList loadAllGroupTreeFromDatabase() = 0;
  virtual GroupTreeList loadGroupTreesFromDatabaseByParentGroupTreeId(const std::string& parentId) = 0;
  virtual GroupUserList loadGroupUsersFromDatabaseByGroupId(const std::string& groupId) = 0;
  virtual GroupUserList loadGroupUsersByName(const std::string& text) = 0;
  virtual int getGroupUsersCountFromDatabaseByGroupId(const std::string& groupId) = 0;
};
