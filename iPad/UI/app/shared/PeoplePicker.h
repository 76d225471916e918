// The address book's people picker: the persons of the device's address
// book (platform/addressbook) in a table, one row each with the composite
// name. Asked to (the chat's contact card), it offers first the people a
// user of this service has: the company directory and the user's own
// contacts (friends) outside it, each a section before the address book's. A tap picks
// the person (never opening the person's details), Cancel gives up; with
// nobody to offer a line says so. The delegate gets the person as the
// address book holds it, or, for a contact of the service, as the card
// writer reads it.
//
// Threads: main thread only (the lists are read when the screen loads).
// Ownership: presented modally by the screen that asks; the delegate is
// borrowed and dismisses the picker.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/app/shared/VCard.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class NgnContact;
namespace platform::addressbook {
class Person;
}

class PeoplePickerDelegate {
 public:
  virtual ~PeoplePickerDelegate() = default;
  // The person picked, as the address book holds it; by default handed on
  // as the card writer reads it.
  virtual void peoplePickerDidSelect(const std::shared_ptr<platform::addressbook::Person>& person);
  virtual void peoplePickerDidSelectPerson(const VCardPerson&) {}
  virtual void peoplePickerNavigationControllerDidCancel() = 0;
};

// The card of a contact of the service: its name, its numbers (a directory
// id as the main number) and its e-mail addresses.
VCardPerson vCardPersonOf(const NgnContact& contact);

class PeoplePickerNavigationController : public platform::ui::ViewController,
                                         public platform::ui::TableViewDataSource,
                                         public platform::ui::TableViewDelegate {
 public:
  const char* className() const override { return "PeoplePickerNavigationController"; }
  void setPeoplePickerDelegate(PeoplePickerDelegate* d) { delegate_ = d; }
  // Lists the user's contacts and the company directory too (before load).
  void setOffersServiceContacts(bool offers) { offersServiceContacts_ = offers; }
  void viewDidLoad() override;
  platform::ui::TableView* tableView() const { return table_; }
  // The names listed, in order, section by section.
  std::vector<std::string> names() const;

  int numberOfSections(platform::ui::TableView&) override;
  int numberOfRows(platform::ui::TableView&, int section) override;
  std::string titleForHeader(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;

 private:
  // One row: a contact of the service or a person of the address book.
  struct Entry {
    std::string name;
    std::shared_ptr<NgnContact> contact;
    std::shared_ptr<platform::addressbook::Person> person;
  };
  struct Section {
    std::string title;
    std::vector<Entry> entries;
  };
  const Entry* entryAt(platform::ui::IndexPath p) const;

  PeoplePickerDelegate* delegate_ = nullptr;
  bool offersServiceContacts_ = false;
  platform::ui::TableView* table_ = nullptr;
  std::vector<Section> sections_;
};
