/*
 * Forwards what the two pickers report to the call page that opened them. Each callback checks the
 * page pointer first and does nothing without it.
 */
#include "iPad/UI/calls/InviteListen.h"

#include "engine/services/impl/NgnContact.h"

std::shared_ptr<InviteListen> InviteListen::initWithParent(CallPage* owner) {
  return std::make_shared<InviteListen>(owner);
}

// A row tap only ticks the person (the client's default does nothing).
InviteListen::InviteListen(CallPage* owner) : mOwner(owner) {}

void InviteListen::shouldContinueWithMultiContact(const std::vector<CallPage::InviteItem>& items) {
  if (!mOwner) return;
  // The page takes the items while the picker is still up; only then is the picker closed.
  mOwner->inviteContacts(items);
  dismissContactView();
}

void InviteListen::dismissContactView() {
  // With nothing presented this does nothing, so a repeated close is harmless.
  if (mOwner && mOwner->presentedViewController()) mOwner->dismissViewController(true);
}

void InviteListen::peoplePickerDidSelect(const std::shared_ptr<platform::addressbook::Person>& person) {
  // The page expects the engine's contact type, so the address book record is wrapped first; a
  // null person is dropped.
  if (mOwner && person) mOwner->peoplePickerNavigationController(NgnContact::initWithABRecordRef(person));
}

void InviteListen::peoplePickerNavigationControllerDidCancel() {
  if (mOwner) mOwner->peoplePickerNavigationControllerDidCancel();
}
