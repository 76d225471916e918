/*
 * Keeps people as vCard files in one folder and reports edits made to it. A read parses the whole
 * folder into a cache; adding, updating and removing write or delete a file and then drop that
 * cache, so that the next read parses again. Once a callback is registered, a thread turns bursts
 * of inotify events into single tasks on the serial queue, which call it. Access, name order,
 * quiet period and default folder are process-wide settings behind a mutex of their own, while
 * each handle keeps the folder it was created with.
 */
#include "platform/addressbook/AddressBook.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace platform::addressbook {

namespace {

// Shared by all handles; the other fields are read and written only with the mutex held.
struct Settings {
  std::mutex mutex;
  // Empty means the default under the library folder, which folder() works out on each call.
  std::optional<std::filesystem::path> folder;
  bool granted = true;
  bool lastFirst = false;
  std::chrono::milliseconds quiet{150};
};

Settings& settings() {
  static Settings s;
  return s;
}

}  // namespace

struct AddressBook::Impl {
  explicit Impl(std::filesystem::path f) : folder(std::move(f)), queue("platform.addressbook") {}

  // Const, so the watcher may use it without a lock, and a later setFolder does not move an
  // existing handle.
  const std::filesystem::path folder;
  dispatch::SerialQueue queue;

  // Guards changeCallback and cache, and is held across each change of a card file so that two
  // changes through one handle cannot interleave. Lock order: this mutex, then a Person's, then
  // the settings' (updatePerson reloads the person under it, and compositeName asks for the name
  // order under the person's).
  std::mutex mutex;
  std::function<void()> changeCallback;
  // Atomic because the task queued by requestAccess reads it without the mutex.
  std::atomic<bool> closing{false};
  // Empty means not read yet; an empty vector inside is a finished read that found nobody.
  std::optional<std::vector<std::shared_ptr<Person>>> cache;

  // The watcher: one thread reading inotify until the wake descriptor fires.
  std::thread watcher;
  int wakeFd = -1;

  void startWatcher();
  void stopWatcher();
  void watch(int inotifyFd);
  void changed();
};

void AddressBook::Impl::startWatcher() {
  // Unregistering only clears the callback and leaves the thread, so a later registration finds it
  // here and needs no second one.
  if (watcher.joinable()) return;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    log::linef("AddressBook: cannot watch %s (inotify_init1 failed)", folder.c_str());
    return;
  }
  // In-place saves show up as a close after writing, atomic ones as a rename into the folder; both
  // have to be watched.
  if (inotify_add_watch(fd, folder.c_str(),
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_ATTRIB) < 0) {
    log::linef("AddressBook: cannot watch %s (inotify_add_watch failed)", folder.c_str());
    ::close(fd);
    return;
  }
  // Without events the thread sleeps in poll with no timeout, so it needs a second descriptor to
  // be told to stop.
  wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    ::close(fd);
    return;
  }
  // The thread now owns fd and closes it when its loop ends; wakeFd stays with stopWatcher. It is
  // set before the thread starts, since the loop reads it without a lock.
  watcher = std::thread([this, fd] { watch(fd); });
}

void AddressBook::Impl::stopWatcher() {
  if (!watcher.joinable()) return;
  // An eventfd takes exactly eight bytes, and any count above zero makes it readable.
  uint64_t one = 1;
  ssize_t n = ::write(wakeFd, &one, sizeof one);
  (void)n;
  // Joined before wakeFd is closed, as the loop may still be polling it.
  watcher.join();
  ::close(wakeFd);
  wakeFd = -1;
}

// Waits without limit until an event arrives, then with the quiet period as timeout, which each
// further event starts anew. With 150 ms and events at 0, 40 and 100 ms, changed() runs once, at
// about 250 ms.
void AddressBook::Impl::watch(int fd) {
  alignas(struct inotify_event) char buffer[4096];
  bool pending = false;
  for (;;) {
    int timeout = -1;
    if (pending) {
      // Read on every round, so a new quiet period applies from the next wait. The lock ends with
      // this block and is not held during poll.
      std::lock_guard lock(settings().mutex);
      timeout = static_cast<int>(settings().quiet.count());
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Tested before the timeout and the events, so stopping wins and a burst still pending is
    // dropped.
    if (fds[1].revents & POLLIN) break;
    if (ready == 0) {  // quiet for long enough: one change for the burst
      pending = false;
      changed();
      continue;
    }
    if (fds[0].revents & POLLIN) {
      // The events' contents do not matter, only that they came. Reading goes on until the
      // non-blocking descriptor is empty; leftovers would make the next poll return at once.
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      pending = true;
    }
  }
  ::close(fd);
}

// Runs on the watcher thread and only queues. The callback is copied under the lock but called
// outside it, so it may itself read people or register again without deadlocking. The raw `this`
// holds because the destructor drains the queue.
void AddressBook::Impl::changed() {
  queue.async([this] {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex);
      if (closing) return;
      callback = changeCallback;
    }
    if (callback) callback();
  });
}

AddressBook::AddressBook(std::filesystem::path folder) : impl_(std::make_unique<Impl>(std::move(folder))) {}

AddressBook::~AddressBook() {
  // First, because the watcher is what queues change tasks: after the join no new one can appear
  // behind the drain.
  impl_->stopWatcher();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closing = true;
    impl_->changeCallback = nullptr;
  }
  // Waits for a callback already running; queued ones see `closing`.
  impl_->queue.drain();
}

std::shared_ptr<AddressBook> AddressBook::create() {
  std::filesystem::path dir = folder();
  // The person's contacts: for their eyes only, as the rest of the home.
  std::string error;
  if (!files::createPrivateFolders(dir, &error)) {
    log::linef("AddressBook: cannot create %s: %s", dir.c_str(), error.c_str());
    return nullptr;
  }
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<AddressBook>(new AddressBook(dir));
}

void AddressBook::setFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(settings().mutex);
  settings().folder = folder;
}

std::filesystem::path AddressBook::folder() {
  {
    // The lock covers only the setting and is released before the library path is asked for.
    std::lock_guard lock(settings().mutex);
    if (settings().folder) return *settings().folder;
  }
  return paths::library() / "AddressBook";
}

void AddressBook::setAccessGranted(bool granted) {
  std::lock_guard lock(settings().mutex);
  settings().granted = granted;
}

AuthorizationStatus AddressBook::authorizationStatus() {
  std::lock_guard lock(settings().mutex);
  return settings().granted ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
}

void AddressBook::setCompositeNameFormatLastFirst(bool lastFirst) {
  std::lock_guard lock(settings().mutex);
  settings().lastFirst = lastFirst;
}

bool AddressBook::compositeNameFormatLastFirst() {
  std::lock_guard lock(settings().mutex);
  return settings().lastFirst;
}

void AddressBook::setChangeQuietPeriod(std::chrono::milliseconds quiet) {
  std::lock_guard lock(settings().mutex);
  settings().quiet = quiet;
}

// These values repeat the initializers of Settings and must stay equal to them.
void AddressBook::reset() {
  std::lock_guard lock(settings().mutex);
  settings().folder.reset();
  settings().granted = true;
  settings().lastFirst = false;
  settings().quiet = std::chrono::milliseconds(150);
}

void AddressBook::requestAccess(std::function<void(bool granted)> answer) {
  // The access switch is read when the task runs, not when the request is made.
  impl_->queue.async([this, answer = std::move(answer)] {
    if (impl_->closing) return;
    answer(authorizationStatus() == AuthorizationStatus::Authorized);
  });
}

void AddressBook::registerExternalChangeCallback(std::function<void()> callback) {
  {
    // Stored before the watcher starts, so that even the first event finds it.
    std::lock_guard lock(impl_->mutex);
    impl_->changeCallback = std::move(callback);
  }
  impl_->startWatcher();
}

void AddressBook::unregisterExternalChangeCallback() {
  std::lock_guard lock(impl_->mutex);
  impl_->changeCallback = nullptr;
}

void AddressBook::revert() {
  std::lock_guard lock(impl_->mutex);
  impl_->cache.reset();
}

std::vector<std::shared_ptr<Person>> AddressBook::copyArrayOfAllPeople() {
  // Checked before the cache, so withdrawn access hides people who were already read.
  if (authorizationStatus() != AuthorizationStatus::Authorized) return {};
  std::lock_guard lock(impl_->mutex);
  // The vector is copied but the Person objects are shared, so callers see the same person until
  // the cache is dropped.
  if (impl_->cache) return *impl_->cache;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With error codes instead of exceptions, a folder that cannot be opened simply yields no files.
  for (std::filesystem::directory_iterator it(impl_->folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".vcf" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting keeps the people in the same order from read to read.
  std::sort(files.begin(), files.end());
  std::vector<std::shared_ptr<Person>> people;
  for (const auto& file : files) {
    std::string error;
    auto text = files::readAll(file, &error);
    if (!text) {
      log::linef("AddressBook: cannot read %s: %s", file.c_str(), error.c_str());
      continue;
    }
    // The card's position in its file, from 0. With the path it is all that updatePerson and
    // removePerson have to find the card again.
    int index = 0;
    for (auto& record : parseVCards(*text)) {
      people.push_back(std::make_shared<Person>(file.string(), index++, std::move(record)));
    }
  }
  impl_->cache = people;
  return people;
}

namespace {
// White space counts as nothing, and a photo alone does not make a person: neither it nor a label
// is looked at.
bool isEmpty(const PersonRecord& record) {
  auto blank = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
  };
  bool hasValue = std::any_of(record.phones.begin(), record.phones.end(), [&](auto& v) { return !blank(v.value); }) ||
                  std::any_of(record.emails.begin(), record.emails.end(), [&](auto& v) { return !blank(v.value); });
  return blank(record.firstName) && blank(record.lastName) && blank(record.formattedName) &&
         blank(record.organization) && !hasValue;
}
}  // namespace

std::shared_ptr<Person> AddressBook::addPerson(const PersonRecord& record, std::string* error) {
  auto fail = [&](std::string why) -> std::shared_ptr<Person> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (authorizationStatus() != AuthorizationStatus::Authorized) return fail("no access to the address book");
  if (isEmpty(record)) return fail("an empty person");
  const std::string card = writeVCard(record);
  std::lock_guard lock(impl_->mutex);
  // A name of its own: the time, then a counter past any file already there.
  const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::filesystem::path file;
  std::error_code ec;
  // The counter matters when two people are added within one microsecond: the second gets "-1"
  // where the first got "-0".
  for (int n = 0;; ++n) {
    file = impl_->folder / ("person-" + std::to_string(stamp) + "-" + std::to_string(n) + ".vcf");
    if (!std::filesystem::exists(file, ec)) break;
  }
  std::string why;
  if (!files::writeAtomically(file, card, &why)) {
    log::linef("AddressBook: cannot write %s: %s", file.c_str(), why.c_str());
    return fail(why.empty() ? "cannot write the card" : why);
  }
  impl_->cache.reset();
  // Parsed back so that the returned person holds what a later read would give: names trimmed, the
  // label "cell" turned into "CELL".
  auto cards = parseVCards(card);
  return std::make_shared<Person>(file.string(), 0, cards.empty() ? record : std::move(cards.front()));
}

bool AddressBook::updatePerson(Person& person, const PersonRecord& record, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (authorizationStatus() != AuthorizationStatus::Authorized) return fail("no access to the address book");
  if (isEmpty(record)) return fail("an empty person");
  // Held from the read to the write; otherwise another change through this handle could land
  // between them and be overwritten.
  std::lock_guard lock(impl_->mutex);
  auto text = files::readAll(person.file());
  if (!text) return fail("the card's file is gone");
  auto updated = replaceVCard(*text, person.index(), record);
  if (!updated) return fail("the card is gone");
  std::string why;
  if (!files::writeAtomically(person.file(), *updated, &why)) {
    log::linef("AddressBook: cannot write %s: %s", person.file().c_str(), why.c_str());
    return fail(why.empty() ? "cannot write the card" : why);
  }
  impl_->cache.reset();
  // Read from the file just written, so the person shows the stored form rather than the caller's
  // record.
  person.reload();
  return true;
}

bool AddressBook::removePerson(const Person& person, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (authorizationStatus() != AuthorizationStatus::Authorized) return fail("no access to the address book");
  std::lock_guard lock(impl_->mutex);
  auto text = files::readAll(person.file());
  if (!text) return fail("the card's file is gone");
  auto rest = removeVCard(*text, person.index());
  if (!rest) return fail("the card is gone");
  std::string why;
  // Text left between cards does not keep a file alive; only another complete card does.
  bool empty = parseVCards(*rest).empty();
  std::error_code ec;
  // True on failure. remove() also returns false when the file is already gone, but without an
  // error code, and that counts as success here.
  if (empty ? !std::filesystem::remove(person.file(), ec) && ec : !files::writeAtomically(person.file(), *rest, &why)) {
    if (empty) why = ec.message();
    log::linef("AddressBook: cannot remove a card of %s: %s", person.file().c_str(), why.c_str());
    return fail(why.empty() ? "cannot write the card's file" : why);
  }
  // The file's later cards have moved down by one index, so cached people carrying the old indexes
  // have to go.
  impl_->cache.reset();
  return true;
}

}  // namespace platform::addressbook
