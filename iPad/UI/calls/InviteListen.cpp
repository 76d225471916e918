#include "iPad/UI/calls/InviteListen.h"

std::shared_ptr<InviteListen> InviteListen::initWithParent(CallPage* owner) {
  return std::make_shared<InviteListen>(owner);
}

void InviteListen::shouldContinueWithMultiContact(const std::vector<CallPage::InviteItem>& items) {
  if (!mOwner) return;
  mOwner->inviteContacts(items);
  dismissContactView();
}

void InviteListen::dismissContactView() {
  if (mOwner && mOwner->presentedViewController()) mOwner->dismissViewController(true);
}
