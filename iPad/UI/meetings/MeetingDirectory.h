// What the participant picker reads of the contacts, the company directory
// and presence. The default reads the engine's friend and presence
// services and its directory cache; tests install their own.
//
// Threads: main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnContact.h"

class MeetingDirectory {
 public:
  virtual ~MeetingDirectory() = default;
  using ContactList = std::vector<std::shared_ptr<NgnContact>>;

  // Personal contacts by contact-group name, each group sorted by name;
  // empty groups left out.
  virtual std::map<std::string, ContactList> sortedContactsByGroup();
  // The presence status of a number (0 when none is known).
  virtual int presenceStatus(const std::string& number);
  virtual std::vector<std::shared_ptr<NgnGroupTree>> groupTrees(const std::string& parentId);
  virtual std::vector<std::shared_ptr<NgnGroupUser>> groupUsers(const std::string& groupId);
  virtual std::vector<std::shared_ptr<NgnGroupUser>> groupUsersByName(const std::string& text);
  // A company group's count as every list shows it: the people of the group
  // and of its sub-groups, each once, never the user.
  int groupPeopleCount(const std::string& groupId);
  // The identifier the user signed in with ("IDENTITY_IMPI").
  virtual std::string ownId();
  // Starts fetching the personal contacts from the server.
  virtual void refreshFromServer();

  // The directory the pickers use; `d` replaces it (none: the default).
  static MeetingDirectory& current();
  static void install(std::shared_ptr<MeetingDirectory> d);
};
