// Address-book people by record id. A person's record id is its place in
// the address book's listing, counted from 1, as long as the folder of
// cards does not change.
//
// Threads: any thread (each call opens the address book for itself).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/addressbook/Person.h"

class NSObjectRecordID {
 public:
  // The person with that record id; null when nobody has it (also when
  // access to the address book is not granted).
  static std::shared_ptr<platform::addressbook::Person> infoWithRecordID(int32_t recordId);
  // The record ids of all people, in the address book's order.
  static std::vector<int32_t> getAllRecordIDs();
};
