#include "iPad/UI/contacts/ContactsViewController.h"

#include "iPad/UI/app/ScreenPlaceholder.h"

ContactsViewController::ContactsViewController() { setTitle("Contacts"); }

void ContactsViewController::viewDidLoad() { app::addPlaceholderTitle(*this, title()); }
