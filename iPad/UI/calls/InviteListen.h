// Listens to the contact picker opened from a meeting call's video page and
// hands the picked people to the page's invitations.
//
// Threads: main thread only.
// Ownership: the page creates it on first use and owns it; `mOwner` points
// back at the page without owning it.
#pragma once

#include <memory>
#include <vector>

#include "iPad/UI/calls/CallPage.h"

class InviteListen {
 public:
  static std::shared_ptr<InviteListen> initWithParent(CallPage* owner);
  explicit InviteListen(CallPage* owner) : mOwner(owner) {}

  // The picker's done button: the owner invites the items, then closes the
  // picker.
  void shouldContinueWithMultiContact(const std::vector<CallPage::InviteItem>& items);
  void dismissContactView();
  void shouldContinueAfterClickContact(const std::shared_ptr<NgnContact>&) {}

  CallPage* mOwner;
};
