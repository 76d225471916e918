// The address book's screen of one person given as a card (a contact card
// received in a chat, not yet in the book): picture, name and organisation
// over the person's numbers and e-mail addresses, and "Add to Contacts",
// which opens the new-person screen filled with the card (every number and
// address, the picture) and, once Done saves it, says so on this screen.
// A tap on a number or an address asks the delegate whether to perform the
// default action: a number goes to the dialer (set by whoever can place
// calls), an address to the mail composer.
//
//   auto screen = std::make_shared<PersonViewController>();
//   screen->setDisplayedPerson(record);
//   screen->setPersonViewDelegate([](auto&, auto, auto&) { return true; });
//   navigationController()->pushViewController(screen, true);
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/addressbook/Person.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform::addressbook {
class AddressBook;
}

namespace platform::ui {

class Button;
class ImageView;
class Label;

class PersonViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  enum class Property { Phone, Email };
  // Whether the tapped row's default action runs.
  using Delegate = std::function<bool(PersonViewController&, Property, const addressbook::LabeledValue&)>;
  using Dialer = std::function<void(const std::string& number)>;

  PersonViewController();
  const char* className() const override { return "PersonViewController"; }
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void setDisplayedPerson(addressbook::PersonRecord record);
  const addressbook::PersonRecord& displayedPerson() const { return record_; }
  void setPersonViewDelegate(Delegate d) { delegate_ = std::move(d); }
  void setDialer(Dialer d) { dialer_ = std::move(d); }
  // The book "Add to Contacts" saves into (default: the device's).
  void setAddressBook(std::shared_ptr<addressbook::AddressBook> book) { book_ = std::move(book); }
  // Whether the screen offers "Add to Contacts" (on by default).
  void setAllowsAddingToContacts(bool allows);

  // The name shown: first and last name in the book's order, else the
  // card's formatted name, else the organisation, else "No Name".
  std::string shownName() const;
  TableView* table() const { return table_.get(); }
  Button* addButton() const { return add_.get(); }
  // The person saved by "Add to Contacts", once it was.
  const std::shared_ptr<addressbook::Person>& addedPerson() const { return added_; }

  int numberOfSections(TableView&) override { return 2; }
  int numberOfRows(TableView&, int section) override;
  TableViewCellPtr cellForRow(TableView&, IndexPath p) override;
  std::string titleForHeader(TableView&, int section) override;
  bool canEditRow(TableView&, IndexPath) override { return false; }
  void didSelectRow(TableView& t, IndexPath p) override;

 private:
  void fill();
  void addToContacts();

  addressbook::PersonRecord record_;
  Delegate delegate_;
  Dialer dialer_;
  std::shared_ptr<addressbook::AddressBook> book_;
  std::shared_ptr<addressbook::Person> added_;
  std::shared_ptr<ImageView> photo_;
  std::shared_ptr<Label> name_, organization_, addedNote_;
  std::shared_ptr<TableView> table_;
  std::shared_ptr<Button> add_;
  std::shared_ptr<ViewController> presented_;
  bool allowsAdding_ = true;
};

}  // namespace platform::ui
