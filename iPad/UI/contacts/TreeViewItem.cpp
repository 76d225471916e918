/*
 * Resolves a tree node to the person or group name its row stands for.
 */
#include "iPad/UI/contacts/TreeViewItem.h"

#include "engine/services/impl/NgnContact.h"

std::shared_ptr<NgnContact> TreeViewItem::person() const {
  if (isContact) return contact;
  return user;
}

std::string TreeViewItem::displayGroupName() const { return group ? group->groupName : groupName; }
