/*
 * Builds contacts from service user data, from an address-book person or from an archive, then
 * answers for their names, numbers and avatar. A new avatar URL flows through one chain: the URL
 * is stored, its cookie names the local file, and a missing file is queued as a background job
 * that downloads it and posts an event. One mutex per contact covers the fields. It is not
 * recursive, so code that holds it calls only static helpers or the Locked method, and events and
 * jobs start after it is released. The ICU helpers at the top serve index letters, sorting and
 * searching.
 */
#include "engine/services/impl/NgnContact.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/utrans.h>

#include <strings.h>

#include <algorithm>
#include <filesystem>

#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnImage.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/addressbook/Person.h"

namespace {

// Guards gRunner, which setBackgroundRunner may replace while another thread is starting a job.
std::mutex gRunnerMutex;
NgnContact::BackgroundRunner gRunner;

// Copies the runner under the lock and calls the copy after releasing it. A runner may execute the
// job at once, and that job may itself queue work or replace the runner, which would deadlock if
// the lock were still held.
void runInBackground(std::function<void()> job) {
  NgnContact::BackgroundRunner runner;
  {
    std::lock_guard lock(gRunnerMutex);
    runner = gRunner;
  }
  if (runner) {
    runner(std::move(job));
  } else {
    NgnEngine::getInstance()->addBackgroundWork(std::move(job));
  }
}

// ICU is used through its C interface only: the application then loads its
// libraries on first use (the C functions are plain symbols to stand in for).

// UTF-8 as UTF-16, each malformed sequence as U+FFFD.
std::u16string utf16Of(const std::string& utf8) {
  std::u16string out(utf8.size(), u'\0');  // never more units than bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  // Pure ASCII text fills the buffer exactly and leaves no room for a terminator. ICU reports that
  // as a warning, which U_FAILURE does not count, and the length is still right.
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string utf8Of(UChar32 c) {
  // U8_APPEND_UNSAFE does no checking of its own, so values that have no UTF-8 form are replaced
  // first.
  if (c < 0 || c > 0x10FFFF || U_IS_SURROGATE(c)) c = 0xFFFD;
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  return std::string(bytes, static_cast<size_t>(length));
}

// The first code point; U+FFFF for an empty text.
UChar32 firstOf(const std::u16string& text) {
  if (text.empty()) return 0xFFFF;
  UChar32 c = 0;
  int32_t i = 0;
  // Joins a surrogate pair into one code point; an unpaired surrogate comes back as it is, which
  // utf8Of later turns into U+FFFD.
  U16_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  return c;
}

// Compares by code unit after case folding and reduces the result to -1, 0 or 1. "A" and "a" are
// equal, and "~" (0x7E) comes after a folded "z" (0x7A), which compareName relies on. If ICU
// fails, the texts are compared without folding.
int compareFolded(const std::u16string& a, const std::u16string& b) {
  UErrorCode status = U_ZERO_ERROR;
  int r = u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()),
                           U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Lets a unique_ptr own the C handle; the deleter is not called for a null handle, so a failed
// open needs no special case.
struct TransliteratorClose {
  void operator()(UTransliterator* t) const { utrans_close(t); }
};
struct CollatorClose {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// ICU's transliterator is not to be shared between threads; one guarded
// instance is enough for index letters.
std::mutex gPinyinMutex;

// The Latin spelling of one code point, without surrounding white space;
// empty when it has none.
std::string pinyinOf(UChar32 character) {
  // Held for the whole call, because the transform below uses the one shared instance and not only
  // its creation.
  std::lock_guard lock(gPinyinMutex);
  // Created on the first call and kept. A failed creation is kept too, as null, so it is logged
  // once and later calls return an empty spelling without trying again.
  static std::unique_ptr<UTransliterator, TransliteratorClose> translit = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The first step spells a Han character in accented Latin and the second drops the accents: 中
    // becomes "zhōng", then "zhong".
    static const char16_t kId[] = u"Han-Latin; Latin-ASCII";
    std::unique_ptr<UTransliterator, TransliteratorClose> t(
        utrans_openU(kId, -1, UTRANS_FORWARD, nullptr, 0, nullptr, &status));
    if (U_FAILURE(status)) {
      platform::log::linef("NgnContact: no pinyin transliterator (%s)", u_errorName(status));
      t.reset();
    }
    return t;
  }();
  if (!translit) return {};
  std::u16string text;
  // Tries 64, 256, 1024 and 4096 units. The text is set up afresh in each round, because the
  // transform works in place and an overflowing attempt may have changed the buffer.
  for (size_t capacity = 64; capacity <= 4096; capacity *= 4) {
    text.assign(capacity, u'\0');
    int32_t length = 0;
    U16_APPEND_UNSAFE(text.data(), length, character);
    // The transform covers the units from 0 to limit, here the whole character of one or two
    // units. ICU updates both length and limit to the size of the result.
    int32_t limit = length;
    UErrorCode status = U_ZERO_ERROR;
    utrans_transUChars(translit.get(), text.data(), &length, static_cast<int32_t>(capacity), 0, &limit, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) return {};
    text.resize(static_cast<size_t>(length));
    break;
  }
  // Trim as UnicodeString::trim does: spaces and white space at both ends.
  auto blank = [](char16_t u) { return u == 0x20 || u_isWhitespace(u); };
  // b and e bound a half-open range; for text that is all blank they meet, and the result is
  // empty.
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  std::u16string trimmed = text.substr(b, e - b);
  std::string out;
  // Goes by code point and not by unit, so that a surrogate pair becomes one four-byte UTF-8
  // sequence.
  for (int32_t i = 0; i < static_cast<int32_t>(trimmed.size());) {
    UChar32 c = 0;
    U16_NEXT(trimmed.data(), i, static_cast<int32_t>(trimmed.size()), c);
    out += utf8Of(c);
  }
  return out;
}

// Accents and case taken out for searching: decomposed, marks removed,
// lower-cased and composed again (and case-folded once more, so "ß" meets
// "ss"). Without ICU's transliterator the text is only case-folded.
std::mutex gSearchFoldMutex;

// Both sides of a search must go through this function, since a match is a plain substring test on
// its results. The transliterator runs first and the "ß" replacement second, so that capital "ẞ",
// lower-cased to "ß" by then, is covered too.
std::u16string searchFolded(const std::string& utf8) {
  std::u16string text = utf16Of(utf8);
  {
    std::lock_guard lock(gSearchFoldMutex);
    static std::unique_ptr<UTransliterator, TransliteratorClose> translit = [] {
      UErrorCode status = U_ZERO_ERROR;
      // "É" is split into "E" and a combining accent, the accent is removed, and "e" remains.
      // Without the NFD step the accent would be part of the letter and could not be removed.
      static const char16_t kId[] = u"NFD; [:Nonspacing Mark:] Remove; Lower; NFC";
      std::unique_ptr<UTransliterator, TransliteratorClose> t(
          utrans_openU(kId, -1, UTRANS_FORWARD, nullptr, 0, nullptr, &status));
      if (U_FAILURE(status)) {
        platform::log::linef("NgnContact: no search folding (%s)", u_errorName(status));
        t.reset();
      }
      return t;
    }();
    if (translit && !text.empty()) {
      // The buffer starts at twice the text plus 16 units and doubles on overflow. For 4 units the
      // sizes are 24, 48 and 96; at 96 the bound of 4 * 8 + 64 is reached and the loop ends even
      // if ICU still reports overflow.
      for (size_t capacity = text.size() * 2 + 16;; capacity *= 2) {
        // Each attempt works on a new copy, so text keeps its earlier value unless a transform
        // succeeds.
        std::u16string work = text;
        work.resize(capacity, u'\0');
        int32_t length = static_cast<int32_t>(text.size()), limit = length;
        UErrorCode status = U_ZERO_ERROR;
        utrans_transUChars(translit.get(), work.data(), &length, static_cast<int32_t>(capacity), 0, &limit, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && capacity < text.size() * 8 + 64) continue;
        if (U_SUCCESS(status)) {
          work.resize(static_cast<size_t>(length));
          text = std::move(work);
        }
        break;
      }
    }
  }
  // Full case folding ("ß" -> "ss"), one code point at a time.
  std::u16string folded;
  folded.reserve(text.size());
  for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
    int32_t start = i;
    UChar32 c = 0;
    U16_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    // With this, "Straße", by now "straße", becomes "strasse" and meets a lower-cased "STRASSE".
    // Other code points are copied unchanged.
    if (c == 0xDF) {
      folded += u"ss";
    } else {
      folded.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  return folded;
}

// The default locale is read once, on the first call; a later change of locale does not alter the
// order. The collator is fully set up before it is handed out, and only as const, so callers share
// it without a lock. Null means it could not be opened.
const UCollator* localeCollator() {
  static std::unique_ptr<UCollator, CollatorClose> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale's collation orders by code point; names want the
    // language-neutral order.
    std::string locale = uloc_getDefault();
    if (locale == "en_US_POSIX") locale.clear();  // the root locale
    std::unique_ptr<UCollator, CollatorClose> c(ucol_open(locale.c_str(), &status));
    if (U_FAILURE(status)) return std::unique_ptr<UCollator, CollatorClose>();
    // Secondary strength compares letters and accents but not case: "jose" equals "Jose" and
    // differs from "José".
    ucol_setStrength(c.get(), UCOL_SECONDARY);  // case ignored
    return c;
  }();
  return collator.get();
}

// Both branches return a negative, zero or positive result, so callers need not know whether the
// collator was available.
int compareIgnoringCase(const std::string& a, const std::string& b) {
  std::u16string ua = utf16Of(a), ub = utf16Of(b);
  if (const UCollator* collator = localeCollator()) {
    return ucol_strcoll(collator, ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                        static_cast<int32_t>(ub.size()));
  }
  return compareFolded(ua, ub);
}

std::string avatarFolder() { return NgnFileUtils::generateFilePathFromFileOrDirectory("avatar"); }

std::string phoneLabel() { return platform::addressbook::localizedLabel("Phone"); }
std::string emailLabel() { return platform::addressbook::localizedLabel("Email"); }

}  // namespace

// ---- Creation ----------------------------------------------------------------

std::shared_ptr<NgnContact> NgnContact::initWithZEVRIUser(const Text& zevriId, const Text& accountName,
                                                          const Text& name, const Text& email, const Text& avatarUrl) {
  // The shared pointer must exist before the update, because the update may queue an avatar
  // download, and queueDownload does nothing for a contact that no shared pointer owns.
  auto contact = std::make_shared<NgnContact>();
  if (!zevriId) return contact;
  contact->updateWithZEVRIInfo(zevriId, accountName, name, email, avatarUrl);
  // The update puts the address into the e-mail list only; contactEmail_ is a separate field that
  // it leaves alone.
  if (!NgnStringUtils::isNullOrEmpty(email)) contact->setContactEmail(email);
  return contact;
}

// Replaces names and lists under one lock, so another thread cannot see the new id with the old
// numbers. The avatar follows as a separate step.
void NgnContact::updateWithZEVRIInfo(const Text& zevriId, const Text& accountName, const Text& name, const Text& email,
                                     const Text& avatarUrl) {
  if (!zevriId) return;
  Text id = covertToZEVRIId(zevriId);
  {
    std::lock_guard lock(mutex_);
    phoneNumbers_.clear();
    emails_.clear();
    allNumbers_.clear();
    picture_.reset();
    zevriId_ = id;
    accountName_ = accountName;
    displayName_ = name;
    firstName_ = name;
    lastName_.reset();
    isZEVRIContact_ = true;
    // One entry object goes into both lists, so allNumbers_ and phoneNumbers_ share it and do not
    // hold two copies. The e-mail entry below is shared in the same way.
    auto entry = NgnPhoneNumber::initWithTulvex(*id, phoneLabel());
    allNumbers_.push_back(entry);
    phoneNumbers_.push_back(entry);
    // Must come before the index letter is computed. A nameless user with id "042" is shown as
    // "042" and, as "0" sorts before "A", is filed under "~".
    if (NgnStringUtils::isNullOrEmpty(displayName_)) displayName_ = id;
    name_pin_ = namePin(displayName_);
    if (!NgnStringUtils::isNullOrEmpty(email)) {
      auto mail = NgnPhoneNumber::initWithNumber(*email, emailLabel(), NgnPhoneNumberType_Email);
      allNumbers_.push_back(mail);
      emails_.push_back(mail);
    }
  }
  // Called after the lock is released, because it takes the same mutex, and after zevriId_ is set,
  // because the avatar file name is built from that id.
  setRemotePictureUrl(avatarUrl);
}

std::shared_ptr<NgnContact> NgnContact::initWithABRecordRef(std::shared_ptr<platform::addressbook::Person> person) {
  auto contact = std::make_shared<NgnContact>();
  if (!person) return contact;
  std::lock_guard lock(contact->mutex_);
  std::string composite = person->compositeName();
  std::string first = person->firstName(), last = person->lastName();
  contact->displayName_ = composite;
  contact->firstName_ = first;
  contact->lastName_ = last;
  // The person's own composite name wins. Without one, first name "Ana" and last name "Li" give
  // "Li Ana" or "Ana Li", as the address book's setting says; with only one part that part is
  // used, and with neither the name is empty.
  if (composite.empty()) {
    if (!first.empty() && !last.empty()) {
      contact->displayName_ =
          platform::addressbook::AddressBook::compositeNameFormatLastFirst() ? last + " " + first : first + " " + last;
    } else if (!last.empty()) {
      contact->displayName_ = last;
    } else {
      contact->displayName_ = first;
    }
  }
  contact->name_pin_ = namePin(contact->displayName_);
  contact->person_ = person;
  contact->fillFromPersonLocked(*person);
  return contact;
}

// The caller must hold mutex_. Entries keep the order of the address book, which decides the main
// number and main e-mail, as those are the first matches. In allNumbers_ the phones come before
// the e-mails.
void NgnContact::fillFromPersonLocked(const platform::addressbook::Person& person) {
  picture_ = person.imageData();
  phoneNumbers_.clear();
  emails_.clear();
  allNumbers_.clear();
  for (const auto& phone : person.phones()) {
    auto entry = NgnPhoneNumber::initWithNumber(phone.value, platform::addressbook::localizedLabel(phone.label));
    allNumbers_.push_back(entry);
    phoneNumbers_.push_back(entry);
  }
  for (const auto& mail : person.emails()) {
    auto entry = NgnPhoneNumber::initWithNumber(mail.value, platform::addressbook::localizedLabel(mail.label),
                                                NgnPhoneNumberType_Email);
    allNumbers_.push_back(entry);
    emails_.push_back(entry);
  }
}

void NgnContact::refreshData() {
  std::shared_ptr<platform::addressbook::Person> person = this->person();
  if (!person) return;
  // Reloading happens before the lock is taken, so that other threads can go on reading the
  // contact in the meantime.
  person->reload();
  std::lock_guard lock(mutex_);
  displayName_ = person->compositeName();
  firstName_ = person->firstName();
  lastName_ = person->lastName();
  zevriId_.reset();
  fillFromPersonLocked(*person);
}

// ---- Numbers -------------------------------------------------------------------

std::shared_ptr<NgnPhoneNumber> NgnContact::getMainPhoneNumber() const {
  return getPhoneNumberWithPredicate([](const NgnPhoneNumber& n) {
    return n.type() == NgnPhoneNumberType_Number || n.type() == NgnPhoneNumberType_Tulvex;
  });
}

std::shared_ptr<NgnPhoneNumber> NgnContact::getMainEmail() const {
  std::lock_guard lock(mutex_);
  for (const auto& n : emails_) {
    if (n->type() == NgnPhoneNumberType_Email) return n;
  }
  return nullptr;
}

// The predicate runs with the lock held, so it must look only at the entry it is given; calling an
// accessor of this contact from it would deadlock. An empty predicate matches nothing. The entry
// returned stays valid after the lists change, as it is shared.
std::shared_ptr<NgnPhoneNumber> NgnContact::getPhoneNumberWithPredicate(const Predicate& predicate) const {
  std::lock_guard lock(mutex_);
  for (const auto& n : phoneNumbers_) {
    if (predicate && predicate(*n)) return n;
  }
  return nullptr;
}

// Takes the lock through getMainPhoneNumber, so it must not be called while mutex_ is held.
// Without a main number the key is empty.
std::string NgnContact::presenceId() const {
  auto main = getMainPhoneNumber();
  return main ? main->number() : std::string();
}

// ---- Avatar --------------------------------------------------------------------

NgnContact::Text NgnContact::cookieOfUrl(const std::string& url) {
  // For "a?x=1&Cookie=7#top" the query is cut to "x=1&Cookie=7", split into "x=1" and "Cookie=7",
  // and the result is "7". Values are taken as they stand, without percent-decoding.
  size_t q = url.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string query = url.substr(q + 1);
  size_t hash = query.find('#');
  if (hash != std::string::npos) query.resize(hash);
  Text cookie;
  size_t pos = 0;
  // pos may equal the size, for an empty query or after a trailing "&". substr then gives an empty
  // part, and the missing "&" ends the loop.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = part.find('=');
    std::string name = part.substr(0, eq);
    if (strcasecmp(name.c_str(), "cookie") == 0) {
      cookie = eq == std::string::npos ? std::string() : part.substr(eq + 1);
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return cookie;
}

void NgnContact::setRemotePictureUrl(const Text& url) {
  Text cookie;
  {
    std::lock_guard lock(mutex_);
    // Stops here when the URL is the same. Otherwise a URL without a cookie would get a new random
    // one at every update, and its picture would be deleted and fetched again each time. Comparing
    // and storing under one lock also lets only one of two threads setting the same URL go on.
    if (url == remotePictureUrl_) return;
    remotePictureUrl_ = url;
  }
  if (NgnStringUtils::isNullOrEmpty(url)) {
    // No URL means no picture: the empty cookie makes setAvatarCookie delete the local copy and
    // report the change.
    cookie = std::string();
  } else {
    cookie = cookieOfUrl(*url);
    if (NgnStringUtils::isNullOrEmpty(cookie)) cookie = NgnStringUtils::generateUuidString();
  }
  setAvatarCookie(cookie);
}

// Uses no contact state, so it can be called with or without the lock. The empty result stands for
// "no file", and callers test for it before touching the disk.
std::string NgnContact::localAvatarFile(const std::string& zevriId, const std::string& cookie) {
  if (cookie.empty()) return {};
  // Both parts come from the server: keep the result inside the folder.
  return NgnFileUtils::safePathInFolder(avatarFolder(), zevriId + "." + cookie).string();
}

std::string NgnContact::getLocalAvatarFile() const {
  std::lock_guard lock(mutex_);
  return localAvatarFile(zevriId_.value_or(""), pictureCookie_.value_or(""));
}

void NgnContact::setAvatarCookie(const Text& cookie) {
  // A missing cookie and an empty one both mean "no picture".
  std::string next = cookie.value_or("");
  // Decided under the lock and acted on after it. postAvatarEvent takes the lock again through
  // presenceId, and a background runner may start the download at once on this thread.
  bool post = false, download = false;
  {
    std::lock_guard lock(mutex_);
    std::string id = zevriId_.value_or("");
    std::string current = pictureCookie_.value_or("");
    // An unchanged cookie still leads to a download if its file has gone missing. When both are
    // empty the path is empty too, and nothing happens.
    if (next == current) {
      std::string file = localAvatarFile(id, next);
      download = !file.empty() && !NgnFileUtils::isFileExist(file);
    } else {
      // Drops the copy of the previous version, so that old pictures do not pile up in the folder.
      // A contact that had no cookie yet gets an empty path here and deletes nothing.
      std::string oldFile = localAvatarFile(id, current);
      if (!oldFile.empty() && NgnFileUtils::isFileExist(oldFile)) NgnFileUtils::deleteFileWithPath(oldFile);
      pictureCookie_ = next;
      if (next.empty()) {
        post = true;
      } else {
        download = !NgnFileUtils::isFileExist(localAvatarFile(id, next));
      }
    }
  }
  if (post) postAvatarEvent();
  if (download) queueDownload();
}

// The queued job holds only a weak pointer, so a contact released while the job waits is freed and
// its download skipped. Once the job runs, lock() keeps the contact alive to the end.
void NgnContact::queueDownload() {
  std::weak_ptr<NgnContact> weak = weak_from_this();
  if (weak.expired()) return;
  runInBackground([weak] {
    if (auto self = weak.lock()) self->downloadAvatar();
  });
}

void NgnContact::downloadAvatar() {
  std::string url, file;
  {
    // Copies the URL and file name and lets go of the lock, because the download blocks and would
    // otherwise hold up every accessor.
    std::lock_guard lock(mutex_);
    url = remotePictureUrl_.value_or("");
    file = localAvatarFile(zevriId_.value_or(""), pictureCookie_.value_or(""));
  }
  if (url.empty()) return;
  auto bytes = NgnWebServiceUtils::downloadAvatar(url);
  if (bytes && !bytes->empty() && !file.empty()) {
    std::error_code ec;
    // An error here is not checked: if the folder is missing, the write below fails and is logged.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    std::string error;
    std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!platform::files::writeAtomically(file, view, &error)) {
      platform::log::linef("NgnContact: cannot write avatar %s: %s", file.c_str(), error.c_str());
    }
  }
  postAvatarEvent();
}

void NgnContact::postAvatarEvent() const {
  auto args = std::make_shared<NgnContactEventArgs>(2, presenceId());
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnContactEventArgs_Name, args);
}

// Gives null for a service user until the file has been downloaded; the avatar event tells
// listeners when to ask again. Each call made here takes the lock for itself, so none is held
// while the image is built.
std::shared_ptr<NgnImage> NgnContact::getLocalAvatar() const {
  if (isZEVRIContact()) {
    std::string file = getLocalAvatarFile();
    if (file.empty() || !NgnFileUtils::isFileExist(file)) return nullptr;
    return NgnImage::imageWithContentsOfFile(file);
  }
  auto data = picture();
  return data ? NgnImage::imageWithData(*data) : nullptr;
}

void NgnContact::setBackgroundRunner(BackgroundRunner runner) {
  std::lock_guard lock(gRunnerMutex);
  gRunner = std::move(runner);
}

// ---- Archiving -----------------------------------------------------------------

namespace {
// A missing text becomes a null value and an empty one stays an empty string; textOf keeps the two
// apart when reading back. Any value that is not a string is read as missing.
platform::Value textValue(const NgnContact::Text& t) { return t ? platform::Value(*t) : platform::Value(); }
NgnContact::Text textOf(const platform::Value& v) {
  if (const std::string* s = v.string()) return *s;
  return std::nullopt;
}
platform::Value numbersValue(const NgnContact::NumberList& list) {
  platform::Array out;
  for (const auto& n : list) out.push_back(n->encodeWithCoder());
  return platform::Value(std::move(out));
}
// Entries that cannot be decoded are left out, and a value that is not an array gives an empty
// list, so a damaged list does not stop the contact from loading.
NgnContact::NumberList numbersOf(const platform::Value& v) {
  NgnContact::NumberList out;
  if (const platform::Array* items = v.array()) {
    for (const auto& item : *items) {
      if (auto n = NgnPhoneNumber::initWithCoder(item)) out.push_back(n);
    }
  }
  return out;
}
}  // namespace

// Holds the lock throughout, so the dictionary shows one consistent state. An entry shared between
// two lists is written twice; initWithCoder joins the copies again.
platform::Value NgnContact::encodeWithCoder() const {
  std::lock_guard lock(mutex_);
  platform::Dictionary d;
  d["zevriId"] = textValue(zevriId_);
  d["displayName"] = textValue(displayName_);
  d["firstName"] = textValue(firstName_);
  d["lastName"] = textValue(lastName_);
  d["name_pin"] = name_pin_;
  d["remotePictureUrl"] = textValue(remotePictureUrl_);
  d["opaque"] = nullptr;
  d["picture"] = picture_ ? platform::Value(platform::Data(picture_->begin(), picture_->end())) : platform::Value();
  d["isZEVRIContact"] = isZEVRIContact_;
  d["phoneNumbers"] = numbersValue(phoneNumbers_);
  d["emails"] = numbersValue(emails_);
  d["allNumbers"] = numbersValue(allNumbers_);
  return platform::Value(std::move(d));
}

std::shared_ptr<NgnContact> NgnContact::initWithCoder(const platform::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  auto c = std::make_shared<NgnContact>();
  c->setZevriId(textOf(archive["zevriId"]));
  c->setDisplayName(textOf(archive["displayName"]));
  c->setFirstName(textOf(archive["firstName"]));
  c->setLastName(textOf(archive["lastName"]));
  c->setName_pin(archive["name_pin"].asString());
  {
    // Taken only for this block: the setters before and after it lock the same mutex themselves.
    std::lock_guard lock(c->mutex_);
    if (const platform::Data* data = archive["picture"].data()) c->picture_ = std::string(data->begin(), data->end());
    c->phoneNumbers_ = numbersOf(archive["phoneNumbers"]);
    c->emails_ = numbersOf(archive["emails"]);
    // Entries of the two lists are shared with allNumbers when they match.
    for (const auto& n : numbersOf(archive["allNumbers"])) {
      std::shared_ptr<NgnPhoneNumber> same;
      for (const auto* list : {&c->phoneNumbers_, &c->emails_}) {
        for (const auto& m : *list) {
          // An entry already placed in allNumbers_ is not matched again. With two equal phones A
          // and B, the first equal item takes A and the second takes B, so duplicates keep their
          // count and each stays shared.
          bool used = std::find(c->allNumbers_.begin(), c->allNumbers_.end(), m) != c->allNumbers_.end();
          if (!same && !used && m->number() == n->number() && m->type() == n->type()) same = m;
        }
      }
      c->allNumbers_.push_back(same ? same : n);
    }
  }
  c->setIsZEVRIContact(archive["isZEVRIContact"].asBool());
  // Comes last because the avatar file name needs the id restored above. The cookie is not
  // archived, so it is worked out from the URL again, and a missing local copy is queued for
  // download.
  c->setRemotePictureUrl(textOf(archive["remotePictureUrl"]));
  return c;
}

// ---- Names ---------------------------------------------------------------------

NgnContact::Text NgnContact::covertToZEVRIId(const Text& id) {
  if (!id) return id;
  return covertToZEVRIId(*id);
}

std::string NgnContact::covertToZEVRIId(const std::string& id) {
  // "42" becomes "042", and "042" stays as it is, so converting an id twice does no harm.
  if (id.empty() || id[0] == '0') return id;
  return "0" + id;
}

// Only the first code point counts. "émile" gives "É", "中" is spelled "zhong" and gives "Z", and a
// character with no spelling gives "~".
std::string NgnContact::namePin(const Text& displayName) {
  if (NgnStringUtils::isNullOrEmpty(displayName)) return {};
  UChar32 first = firstOf(utf16Of(*displayName));
  std::string letter;
  if (first >= 0 && first <= 0xFF) {
    // Latin-1 letters without a single upper-case form in Latin-1 (ß, ÿ)
    // keep their own form.
    UChar32 upper = u_toupper(first);
    letter = utf8Of(upper > 0xFF ? first : upper);
  } else {
    std::string pinyin = pinyinOf(first);
    if (pinyin.empty()) return "~";
    letter = utf8Of(u_toupper(firstOf(utf16Of(pinyin))));
  }
  // Compares UTF-8 bytes as unsigned values. "1" lies before "A" and "[" between "Z" and "~", so
  // both become "~"; "É" starts with byte 0xC3, beyond "~", and is kept.
  if (letter < "A" || (letter > "Z" && letter < "~")) return "~";
  return letter;
}

// The accessors lock one contact at a time and return copies, so two threads comparing the same
// pair in opposite order cannot deadlock. A missing display name compares as an empty one.
int NgnContact::compareName(const NgnContact& other) const {
  // Index letters in plain character order ("~" after the letters), then
  // names in the user's locale.
  int r = compareFolded(utf16Of(name_pin()), utf16Of(other.name_pin()));
  if (r != 0) return r;
  return compareIgnoringCase(displayName().value_or(""), other.displayName().value_or(""));
}

// A strict order for sorting: equal names give false both ways. Both pointers are dereferenced and
// must not be null.
bool NgnContact::lessByName(const std::shared_ptr<NgnContact>& a, const std::shared_ptr<NgnContact>& b) {
  return a->compareName(*b) < 0;
}

bool NgnContact::searchMatches(const std::string& text, const std::string& keyword) {
  if (keyword.empty()) return true;
  std::u16string key = searchFolded(keyword);
  // A keyword can fold to nothing, such as a lone combining accent, and then matches every text as
  // an empty one does.
  if (key.empty()) return true;
  return searchFolded(text).find(key) != std::u16string::npos;
}

// ---- Fields --------------------------------------------------------------------

#define NGN_TEXT_FIELD(Getter, Setter, member)  \
  NgnContact::Text NgnContact::Getter() const { \
    std::lock_guard lock(mutex_);               \
    return member;                              \
  }                                             \
  void NgnContact::Setter(const Text& value) {  \
    std::lock_guard lock(mutex_);               \
    member = value;                             \
  }

// Each line makes a getter that returns a copy and a setter that only stores. setDisplayName does
// not work out name_pin_ again, and setZevriId does not put a "0" in front; the caller does that
// where it is needed.
NGN_TEXT_FIELD(zevriId, setZevriId, zevriId_)
NGN_TEXT_FIELD(accountName, setAccountName, accountName_)
NGN_TEXT_FIELD(displayName, setDisplayName, displayName_)
NGN_TEXT_FIELD(firstName, setFirstName, firstName_)
NGN_TEXT_FIELD(lastName, setLastName, lastName_)
NGN_TEXT_FIELD(contactEmail, setContactEmail, contactEmail_)
NGN_TEXT_FIELD(groupName, setGroupName, groupName_)
#undef NGN_TEXT_FIELD

std::string NgnContact::name_pin() const {
  std::lock_guard lock(mutex_);
  return name_pin_;
}
void NgnContact::setName_pin(std::string pin) {
  std::lock_guard lock(mutex_);
  name_pin_ = std::move(pin);
}
// The list is a copy, but its entries are the contact's own shared objects. The same holds for
// emails and allNumbers.
NgnContact::NumberList NgnContact::phoneNumbers() const {
  std::lock_guard lock(mutex_);
  return phoneNumbers_;
}
NgnContact::NumberList NgnContact::emails() const {
  std::lock_guard lock(mutex_);
  return emails_;
}
NgnContact::NumberList NgnContact::allNumbers() const {
  std::lock_guard lock(mutex_);
  return allNumbers_;
}
NgnContact::Text NgnContact::remotePictureUrl() const {
  std::lock_guard lock(mutex_);
  return remotePictureUrl_;
}
NgnContact::Text NgnContact::pictureCookie() const {
  std::lock_guard lock(mutex_);
  return pictureCookie_;
}
std::optional<std::string> NgnContact::picture() const {
  std::lock_guard lock(mutex_);
  return picture_;
}
std::shared_ptr<platform::addressbook::Person> NgnContact::person() const {
  std::lock_guard lock(mutex_);
  return person_;
}
bool NgnContact::isZEVRIContact() const {
  std::lock_guard lock(mutex_);
  return isZEVRIContact_;
}
void NgnContact::setIsZEVRIContact(bool yes) {
  std::lock_guard lock(mutex_);
  isZEVRIContact_ = yes;
}
std::shared_ptr<platform::Object> NgnContact::opaque() const {
  std::lock_guard lock(mutex_);
  return opaque_;
}
void NgnContact::setOpaque(std::shared_ptr<platform::Object> opaque) {
  std::lock_guard lock(mutex_);
  opaque_ = std::move(opaque);
}

// ---- Directory -----------------------------------------------------------------

std::shared_ptr<NgnGroupTree> NgnGroupTree::initWithGroupId(const std::string& groupId,
                                                            const NgnContact::Text& groupName,
                                                            const NgnContact::Text& parentGroupId) {
  // A node names its parent by id and holds no pointer to it, so nodes can be created in any
  // order.
  auto tree = std::make_shared<NgnGroupTree>();
  tree->groupId = groupId;
  tree->groupName = groupName.value_or("");
  tree->parentGroupId = parentGroupId.value_or("");
  return tree;
}

std::shared_ptr<NgnGroupUser> NgnGroupUser::initWithUserId(const Fields& fields) {
  auto user = std::make_shared<NgnGroupUser>();
  // These fields are plain strings, so the id is not null here and the update runs even for an
  // empty one. An empty avatar leaves the cookie empty and starts no download.
  user->updateWithZEVRIInfo(fields.userId, fields.accountName, fields.userName, fields.userEmail, fields.avatar);
  if (!fields.userEmail.empty()) user->setContactEmail(fields.userEmail);
  // A download queued by the update may already be running, but it does not read fields_. The
  // values are kept as given: for user "42", userId() returns "42" while zevriId() returns "042".
  user->fields_ = fields;
  return user;
}
