#include "iPad/UI/contacts/ContactDetailsController.h"

#include "engine/services/impl/NgnContact.h"
#include "iPad/UI/app/ScreenPlaceholder.h"

ContactDetailsController::ContactDetailsController(const std::string&) { setTitle("Contact Information"); }

void ContactDetailsController::setContact(std::shared_ptr<NgnContact> contact) {
  contact_ = std::move(contact);
  if (contact_ && contact_->displayName()) setTitle(*contact_->displayName());
}

void ContactDetailsController::viewDidLoad() { app::addPlaceholderTitle(*this, title()); }

AddUser::AddUser() { setTitle("Add Contact"); }

void AddUser::viewDidLoad() { app::addPlaceholderTitle(*this, title().empty() ? userId_ : title()); }
