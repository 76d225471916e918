// The contacts of the device's address book: a list of address-book
// NgnContact objects sorted by composite name and an index from telephone
// number (exactly as written in the address book) to contact. The service
// reloads by itself whenever the address book changes outside the
// application and announces every reload with "NgnContactEventArgs_Name" of
// type 3.
//
// Threads: start, stop and the lookups may be called from any thread. The
// load of a start runs at the main loop's next turn (reading the address book
// takes two threads, which a start that goes on to register does not wait
// for); loads run on the caller's thread (load(false)), on the loader queue
// "com.vantrelmore.ios.services.contacts" (load(true)) or on the address
// book's own queue (access answers, change callbacks). The list, the index
// and the address-book handle are guarded by one lock; a whole reload holds
// it, so a lookup during a reload waits for it. Events are posted after the
// lock is released and reach observers on the main thread.
// Ownership: made by NgnEngine on first use and kept for the engine's life.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/services/impl/NgnBaseService.h"

namespace platform::addressbook {
class AddressBook;
}
namespace platform::dispatch {
class SerialQueue;
}
class NgnContact;

class NgnContactService : public NgnBaseService {
 public:
  using ContactList = std::vector<std::shared_ptr<NgnContact>>;
  using Predicate = std::function<bool(const NgnContact&)>;

  NgnContactService();
  ~NgnContactService() override;

  bool start() override;
  bool stop() override;
  bool started() const { return mStarted.load(); }

  // false: syncLoad on this thread; true: syncLoad on the loader queue.
  void load(bool asynchronously);
  void unload();
  bool isLoading() const { return mLoading.load(); }
  // Copies of the list and the index, taken under the lock.
  ContactList contacts() const;
  std::map<std::string, std::shared_ptr<NgnContact>> numbers2ContactsMapper() const;
  ContactList contactsWithPredicate(const Predicate& predicate) const;
  // The contact indexed under exactly this text, or null.
  std::shared_ptr<NgnContact> getContactByPhoneNumber(const std::string& number) const;
  // True when the user granted access to the address book.
  bool isAuthorized() const;

  // Replaces the handle, asks for access and, on the answer, registers the
  // change callback and reloads.
  void syncLoad();
  // Re-reads every person into the list and index and posts type 3.
  void loadData();
  void setNotifyEvent();

  // Tests: waits until the loader queue has run what was queued so far.
  void drainLoaderQueue();

 private:
  std::shared_ptr<platform::addressbook::AddressBook> takeHandle();

  std::unique_ptr<platform::dispatch::SerialQueue> mLoaderQueue;
  std::atomic<bool> mStarted{false};
  std::atomic<bool> mLoading{false};
  // The first load of a start waits for the main loop's next turn; only the
  // latest start's runs, and none after the service is gone.
  std::atomic<uint64_t> startGeneration_{0};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  mutable std::recursive_mutex mutex_;  // the lock of mContacts
  ContactList mContacts;
  std::map<std::string, std::shared_ptr<NgnContact>> mNumbers2ContacstMapper;
  std::shared_ptr<platform::addressbook::AddressBook> addressBook;
};
