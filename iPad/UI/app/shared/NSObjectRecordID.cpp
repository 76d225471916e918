/*
 * Treats a record id as a place in the address book's listing, which each call reads afresh.
 */
#include "iPad/UI/app/shared/NSObjectRecordID.h"

#include "platform/addressbook/AddressBook.h"

std::shared_ptr<platform::addressbook::Person> NSObjectRecordID::infoWithRecordID(int32_t recordId) {
  auto people = platform::addressbook::AddressBook::create()->copyArrayOfAllPeople();
  // Testing for ids below 1 first keeps a negative id from becoming a huge size_t; an empty
  // listing gives null for any id.
  if (recordId < 1 || size_t(recordId) > people.size()) return nullptr;
  return people[size_t(recordId) - 1];
}

std::vector<int32_t> NSObjectRecordID::getAllRecordIDs() {
  auto people = platform::addressbook::AddressBook::create()->copyArrayOfAllPeople();
  std::vector<int32_t> ids;
  for (size_t i = 0; i < people.size(); ++i) ids.push_back(int32_t(i + 1));
  return ids;
}
