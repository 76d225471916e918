// Listens to the pickers opened from a meeting call's video page: the
// contact picker (Done hands the ticked people to the page's invitations,
// Back closes it, a row tap does nothing) and the address book's people
// picker (a picked person goes to the page's number choice, Cancel closes
// it).
//
// Threads: main thread only.
// Ownership: the page creates it on first use and owns it; `mOwner` points
// back at the page without owning it. The pickers borrow it as their
// delegate while the page shows them.
#pragma once

#include <memory>
#include <vector>

#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/app/shared/PeoplePicker.h"
#include "iPad/UI/navigation/ContactPicker.h"

class InviteListen : public navigation::ContactPickerClient, public PeoplePickerDelegate {
 public:
  static std::shared_ptr<InviteListen> initWithParent(CallPage* owner);
  explicit InviteListen(CallPage* owner);

  // The picker's done button: the owner invites the items, then closes the
  // picker.
  void shouldContinueWithMultiContact(const std::vector<CallPage::InviteItem>& items) override;
  void dismissContactView() override;

  // The address book's picker.
  void peoplePickerDidSelect(const std::shared_ptr<platform::addressbook::Person>& person) override;
  void peoplePickerNavigationControllerDidCancel() override;

  CallPage* mOwner;
};
