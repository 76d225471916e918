// The address book's people picker: the persons of the device's address
// book (platform/addressbook) in a table, one row each with the composite
// name; a tap picks the person (never opening the person's details), Cancel
// gives up. The delegate gets the person as the book holds it or as the
// card writer reads it.
//
// Threads: main thread only (the book is read when the screen loads).
// Ownership: presented modally by the screen that asks; the delegate is
// borrowed and dismisses the picker.
#pragma once

#include <memory>
#include <vector>

#include "iPad/UI/app/shared/VCard.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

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

class PeoplePickerNavigationController : public platform::ui::ViewController,
                                         public platform::ui::TableViewDataSource,
                                         public platform::ui::TableViewDelegate {
 public:
  const char* className() const override { return "PeoplePickerNavigationController"; }
  void setPeoplePickerDelegate(PeoplePickerDelegate* d) { delegate_ = d; }
  void viewDidLoad() override;
  platform::ui::TableView* tableView() const { return table_; }
  // The names listed, in order.
  std::vector<std::string> names() const;

  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;

 private:
  PeoplePickerDelegate* delegate_ = nullptr;
  platform::ui::TableView* table_ = nullptr;
  std::vector<std::shared_ptr<platform::addressbook::Person>> people_;
};
