// The device's address book. Here it is a folder of vCard 3.0 files (every
// "*.vcf" file, each holding one or more cards), watched with inotify while a
// change callback is registered, plus a process-wide access switch standing
// in for the user's answer to the access request.
//
//   auto book = AddressBook::create();
//   book->requestAccess([&](bool granted) { ... });   // on the book's queue
//   book->registerExternalChangeCallback([&] { ... }); // after folder edits
//   for (auto& person : book->copyArrayOfAllPeople()) ...
//
// Threads: every operation may be called from any thread. Access answers and
// change callbacks run on the handle's own serial queue, one at a time; a
// burst of file events (an editor's write, rename and attribute change)
// gives one change callback once the folder has been quiet for a short while.
// Destroying the handle stops its watcher and waits for a callback already
// running; no callback starts afterwards. Do not destroy a handle from one of
// its own callbacks.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/addressbook/Person.h"

namespace platform::addressbook {

enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class AddressBook {
 public:
  // A handle on the folder (created when missing); null when the folder
  // cannot be made.
  static std::shared_ptr<AddressBook> create();
  ~AddressBook();
  AddressBook(const AddressBook&) = delete;
  AddressBook& operator=(const AddressBook&) = delete;

  // --- Process-wide settings (tests and tools) -----------------------------
  // The folder; default: the library folder's "AddressBook".
  static void setFolder(const std::filesystem::path& folder);
  static std::filesystem::path folder();
  // The user's answer to access requests (default: granted). Refused access
  // reads as an empty address book.
  static void setAccessGranted(bool granted);
  static AuthorizationStatus authorizationStatus();
  // Composite names last name first (default: first name first).
  static void setCompositeNameFormatLastFirst(bool lastFirst);
  static bool compositeNameFormatLastFirst();
  // The quiet period that ends a burst of file events (default 150 ms).
  static void setChangeQuietPeriod(std::chrono::milliseconds quiet);
  // Back to the defaults.
  static void reset();

  // --- The handle ------------------------------------------------------------
  // Answers on the handle's queue with the current access switch.
  void requestAccess(std::function<void(bool granted)> answer);
  // Starts watching the folder; `callback` runs on the handle's queue after
  // every outside change. A second registration replaces the first.
  void registerExternalChangeCallback(std::function<void()> callback);
  void unregisterExternalChangeCallback();
  // Drops what was read so that the next read sees the folder afresh.
  void revert();
  // Every person of every card, in file-name order; empty without access.
  std::vector<std::shared_ptr<Person>> copyArrayOfAllPeople();
  // Saves a new person as a card file of its own in the folder and returns
  // it; null (and `error` set) without access, for a record with no name,
  // organization, phone or e-mail, or when the file cannot be written. The
  // next read sees the person; watchers get their change callback.
  std::shared_ptr<Person> addPerson(const PersonRecord& record, std::string* error = nullptr);
  // Writes `record` over the person's card in its file (the card's other
  // properties and the file's other cards are kept) and reads the person
  // again; false (and `error` set) without access, for a record with
  // nothing in it, or when the card is gone or the file cannot be written.
  bool updatePerson(Person& person, const PersonRecord& record, std::string* error = nullptr);
  // Takes the person's card out of its file (the file goes with its last
  // card); false (and `error` set) without access, when the card is gone or
  // the file cannot be written. The next read no longer sees the person;
  // watchers get their change callback.
  bool removePerson(const Person& person, std::string* error = nullptr);

 private:
  struct Impl;
  explicit AddressBook(std::filesystem::path folder);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::addressbook
