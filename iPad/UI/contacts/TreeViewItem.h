// A node of the contact and group selection tree: a group (personal or
// company) with its children, or a leaf holding a person: a personal or
// address-book contact (`isContact`) or a directory member (`user`).
//
// Threads: not thread-safe; built under the owning list's lock and read on
// the main thread afterwards.
// Ownership: shared by the rows of the lists that show it.
#pragma once

#include <memory>
#include <string>
#include <vector>

class NgnContact;
class NgnGroupTree;
class NgnGroupUser;

class TreeViewItem {
 public:
  bool isGroup = false;
  bool isContact = false;
  std::shared_ptr<NgnGroupUser> user;
  std::string groupName;
  std::shared_ptr<NgnGroupTree> group;
  std::vector<std::shared_ptr<TreeViewItem>> subTreeViewItemArray;
  int32_t itemsCount = 0;
  std::shared_ptr<NgnContact> contact;

  // The person of a leaf: `contact` when isContact, else `user`.
  std::shared_ptr<NgnContact> person() const;
  // The name a group row shows: the tree node's name when there is a node.
  std::string displayGroupName() const;
};

using TreeViewItemPtr = std::shared_ptr<TreeViewItem>;
