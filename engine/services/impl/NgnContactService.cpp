#include "engine/services/impl/NgnContactService.h"

#include <algorithm>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/addressbook/AddressBook.h"

namespace {
constexpr char kTag[] = "NgnContactService///: ";
}

NgnContactService::NgnContactService()
    : mLoaderQueue(std::make_unique<platform::dispatch::SerialQueue>("com.vantrelmore.ios.services.contacts")) {}

NgnContactService::~NgnContactService() {
  alive_.reset();
  mStarted = false;
  // Queued loads finish (quickly, the service being stopped) before the
  // fields they use go away; then the handle's callbacks are stopped.
  mLoaderQueue.reset();
  takeHandle().reset();
}

bool NgnContactService::start() {
  platform::log::linef("%sStart()", kTag);
  mStarted = true;
  // The address book answers on a thread of its own and a second one watches
  // its folder: both start at the main loop's next turn, after what the
  // caller does next (the engine's start goes on to the REGISTER). The list
  // was never filled by the time start returned: it fills on those threads.
  uint64_t generation = ++startGeneration_;
  std::weak_ptr<int> alive = alive_;
  platform::RunLoop::main().post([this, alive, generation] {
    if (!alive.lock() || !mStarted || startGeneration_ != generation) return;
    load(false);
  });
  return true;
}

bool NgnContactService::stop() {
  platform::log::linef("%sStop()", kTag);
  mStarted = false;
  {
    std::lock_guard lock(mutex_);
    mContacts.clear();
    mNumbers2ContacstMapper.clear();
  }
  // Released outside the lock: releasing waits for a running callback, which
  // may be waiting for the lock.
  if (auto handle = takeHandle()) {
    handle->unregisterExternalChangeCallback();
  }
  return true;
}

std::shared_ptr<platform::addressbook::AddressBook> NgnContactService::takeHandle() {
  std::lock_guard lock(mutex_);
  return std::move(addressBook);
}

void NgnContactService::load(bool asynchronously) {
  if (!asynchronously) {
    syncLoad();
    return;
  }
  if (mLoaderQueue) mLoaderQueue->async([this] { syncLoad(); });
}

void NgnContactService::unload() {
  std::lock_guard lock(mutex_);
  mContacts.clear();
  mNumbers2ContacstMapper.clear();
}

NgnContactService::ContactList NgnContactService::contacts() const {
  std::lock_guard lock(mutex_);
  return mContacts;
}

std::map<std::string, std::shared_ptr<NgnContact>> NgnContactService::numbers2ContactsMapper() const {
  std::lock_guard lock(mutex_);
  return mNumbers2ContacstMapper;
}

NgnContactService::ContactList NgnContactService::contactsWithPredicate(const Predicate& predicate) const {
  std::lock_guard lock(mutex_);
  ContactList out;
  for (const auto& c : mContacts) {
    if (predicate && predicate(*c)) out.push_back(c);
  }
  return out;
}

std::shared_ptr<NgnContact> NgnContactService::getContactByPhoneNumber(const std::string& number) const {
  std::lock_guard lock(mutex_);
  auto it = mNumbers2ContacstMapper.find(number);
  return it == mNumbers2ContacstMapper.end() ? nullptr : it->second;
}

bool NgnContactService::isAuthorized() const {
  return platform::addressbook::AddressBook::authorizationStatus() ==
         platform::addressbook::AuthorizationStatus::Authorized;
}

void NgnContactService::syncLoad() {
  if (auto old = takeHandle()) {
    old->unregisterExternalChangeCallback();
    old.reset();  // waits for its running callback, outside the lock
  }
  auto handle = platform::addressbook::AddressBook::create();
  if (!handle) return;
  {
    std::lock_guard lock(mutex_);
    addressBook = handle;
  }
  // The stand-in's callbacks need no run loop, so the change callback is
  // registered on the answering thread itself.
  handle->requestAccess([this](bool) {
    setNotifyEvent();
    loadData();
  });
}

void NgnContactService::setNotifyEvent() {
  std::lock_guard lock(mutex_);
  if (addressBook) addressBook->registerExternalChangeCallback([this] { loadData(); });
}

void NgnContactService::loadData() {
  {
    std::lock_guard lock(mutex_);
    if (addressBook) addressBook->revert();
    mLoading = true;
    mContacts.clear();
    mNumbers2ContacstMapper.clear();
    if (addressBook) {
      auto people = addressBook->copyArrayOfAllPeople();
      std::vector<std::pair<std::string, std::shared_ptr<platform::addressbook::Person>>> sorted;
      sorted.reserve(people.size());
      for (auto& p : people) sorted.emplace_back(p->compositeName(), p);
      std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [name, person] : sorted) {
        if (!mStarted) break;
        auto contact = NgnContact::initWithABRecordRef(person);
        for (const auto& number : contact->phoneNumbers()) {
          std::string text = number->number();
          if (!text.empty()) mNumbers2ContacstMapper[text] = contact;
        }
        if (!contact->allNumbers().empty()) mContacts.push_back(contact);
      }
    }
    mLoading = false;
  }
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnContactEventArgs_Name,
                                                              std::make_shared<NgnContactEventArgs>(3));
}

void NgnContactService::drainLoaderQueue() {
  if (mLoaderQueue) mLoaderQueue->drain();
}
