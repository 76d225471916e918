// The address book's screen for a new person: first and last name, a phone
// number and an e-mail address under a navigation bar with Cancel and Done.
// Done stays disabled until something is typed; it saves the person in the
// address book and reports it, Cancel reports nothing saved. The presenting
// screen dismisses or pops this one from its completion. Given a person of
// the book (setEditedPerson) it is that person's screen, editable: Done
// writes the changes over the person's card (what the form does not show
// stays) and reports the person.
//
//   auto screen = std::make_shared<NewPersonViewController>();
//   screen->setNewPersonViewDelegate([](NewPersonViewController& s, auto person) { ... });
//   navigationController()->pushViewController(screen, true);
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/addressbook/Person.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

namespace platform::addressbook {
class AddressBook;
}

namespace platform::ui {

class AlertView;
class BarButtonItem;

class NewPersonViewController : public ViewController {
 public:
  // The saved person, or null when the user cancelled (or saving failed).
  using Completion = std::function<void(NewPersonViewController&, std::shared_ptr<addressbook::Person>)>;

  NewPersonViewController();
  const char* className() const override { return "NewPersonViewController"; }
  void loadView() override;
  void viewDidLoad() override;

  // The person shown at first; its names, first phone and first e-mail fill
  // the fields.
  void setDisplayedPerson(addressbook::PersonRecord record);
  // Edits `person` instead of making a new one.
  void setEditedPerson(std::shared_ptr<addressbook::Person> person);
  const std::shared_ptr<addressbook::Person>& editedPerson() const { return edited_; }
  // The book saved into (default: a handle on the device's address book).
  void setAddressBook(std::shared_ptr<addressbook::AddressBook> book) { book_ = std::move(book); }
  void setNewPersonViewDelegate(Completion c) { completion_ = std::move(c); }

  TextField* firstNameField() const { return first_.get(); }
  TextField* lastNameField() const { return last_.get(); }
  TextField* phoneField() const { return phone_.get(); }
  TextField* emailField() const { return email_.get(); }
  const std::shared_ptr<BarButtonItem>& cancelButton() const { return cancel_; }
  const std::shared_ptr<BarButtonItem>& doneButton() const { return done_; }

  // What the fields hold now, as a record.
  addressbook::PersonRecord record() const;

 private:
  void updateDone();
  void save();
  void cancel();
  void finish(std::shared_ptr<addressbook::Person> person);

  addressbook::PersonRecord initial_;
  std::shared_ptr<addressbook::Person> edited_;
  std::shared_ptr<addressbook::AddressBook> book_;
  Completion completion_;
  std::shared_ptr<TextField> first_, last_, phone_, email_;
  std::shared_ptr<BarButtonItem> cancel_, done_;
  std::shared_ptr<AlertView> alert_;
  bool finished_ = false;
};

}  // namespace platform::ui
