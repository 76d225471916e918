// A person the user can call or write to: either a user of the service
// (known by its user id, isZEVRIContact) or a person of the device's address
// book. NgnGroupTree and NgnGroupUser are a node and a member of the company
// directory.
//
// A service user's avatar lives on the web server. The contact keeps its URL,
// takes a version text (the "cookie") from it, keeps one local copy per
// version in the "avatar" folder and fetches a missing copy on the engine's
// work thread; each change posts "NgnContactEventArgs_Name" of type 2.
//
// Threads: every accessor may be called from any thread; each field is read
// and written whole under the contact's lock (`opaque` included here). Build
// contacts through the init* operations (shared pointers): the avatar
// download keeps the contact alive while it runs.
// Ownership: shared; held by the contact service's lists and by whoever looked
// it up (screens, favourites, history); a running avatar download holds it too.
// NgnGroupTree and NgnGroupUser are shared the same way.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/impl/NgnPhoneNumber.h"
#include "platform/Object.h"
#include "platform/Value.h"

namespace platform::addressbook {
class Person;
}
class NgnImage;

class NgnContact : public platform::Object, public std::enable_shared_from_this<NgnContact> {
 public:
  using Text = std::optional<std::string>;
  using NumberList = std::vector<std::shared_ptr<NgnPhoneNumber>>;
  using Predicate = std::function<bool(const NgnPhoneNumber&)>;
  // Runs a job in the background; the default queues it on the engine's work
  // thread (NgnEngine::addBackgroundWork).
  using BackgroundRunner = std::function<void(std::function<void()>)>;

  NgnContact() = default;
  ~NgnContact() override = default;

  // A contact of the service. With a null user id the contact stays empty.
  static std::shared_ptr<NgnContact> initWithZEVRIUser(const Text& zevriId, const Text& accountName, const Text& name,
                                                       const Text& email, const Text& avatarUrl);
  // Turns this contact into the one described (names, picture and lists
  // cleared first, contactEmail kept); a null user id changes nothing.
  void updateWithZEVRIInfo(const Text& zevriId, const Text& accountName, const Text& name, const Text& email,
                           const Text& avatarUrl);
  // A contact of the address book, read from `person`.
  static std::shared_ptr<NgnContact> initWithABRecordRef(std::shared_ptr<platform::addressbook::Person> person);
  // Reads the address-book person again; nothing without a person.
  void refreshData();

  // First telephone or id entry of phoneNumbers; null when none.
  std::shared_ptr<NgnPhoneNumber> getMainPhoneNumber() const;
  // First e-mail entry of emails; null when none.
  std::shared_ptr<NgnPhoneNumber> getMainEmail() const;
  std::shared_ptr<NgnPhoneNumber> getPhoneNumberWithPredicate(const Predicate& predicate) const;

  // --- Avatar -----------------------------------------------------------------
  // Stores the URL and applies the cookie of its query ("cookie=", the last
  // one, any case), or a new random cookie when it has none.
  void setRemotePictureUrl(const Text& url);
  void setAvatarCookie(const Text& cookie);
  // The local copy of the current cookie ("" when the cookie is empty).
  std::string getLocalAvatarFile() const;
  // The local copy for `zevriId` and `cookie`: avatar folder / "<id>.<cookie>"
  // reduced to a safe file name; "" for an empty cookie.
  static std::string localAvatarFile(const std::string& zevriId, const std::string& cookie);
  // The decoded local copy (service users) or the address-book picture.
  std::shared_ptr<NgnImage> getLocalAvatar() const;
  // Fetches the URL into the local copy and posts the type-2 event (also on
  // failure). Blocks; runs on the work thread.
  void downloadAvatar();
  // The cookie of an avatar URL: the value of the last "cookie" query item
  // (name compared ignoring case; no "=" gives ""), or nullopt without one.
  static Text cookieOfUrl(const std::string& url);

  // Tests: where avatar downloads run; null goes back to the work thread.
  static void setBackgroundRunner(BackgroundRunner runner);

  // --- Names --------------------------------------------------------------------
  // <0, 0, >0: index letters ignoring case, then display names ignoring case
  // in the user's locale.
  int compareName(const NgnContact& other) const;
  static bool lessByName(const std::shared_ptr<NgnContact>& a, const std::shared_ptr<NgnContact>& b);
  // Whether `text` holds `keyword` as a person searching expects: case and
  // accents folded in every script ("jose" finds "José", "strasse"
  // "STRASSE"). An empty keyword is in every text. Any thread.
  static bool searchMatches(const std::string& text, const std::string& keyword);
  // The user id with "0" in front unless it is empty or starts with "0".
  static Text covertToZEVRIId(const Text& id);
  static std::string covertToZEVRIId(const std::string& id);
  // The index letter of a display name: "" for none; a Latin-1 first letter
  // upper-cased; otherwise the first letter of its pinyin; "~" for anything
  // before "A" or between "Z" and "~".
  static std::string namePin(const Text& displayName);

  // --- Archiving ----------------------------------------------------------------
  // The contact as a property-list dictionary under the keys "zevriId",
  // "displayName", "firstName", "lastName", "name_pin", "remotePictureUrl",
  // "opaque" (always null: the slot holds objects of any kind), "picture",
  // "isZEVRIContact", "phoneNumbers", "emails" and "allNumbers". Account
  // name, e-mail, group, cookie and person are not kept.
  platform::Value encodeWithCoder() const;
  // A contact from such a dictionary, each field set through its setter (so
  // the avatar rules run for the restored URL); null for anything else.
  static std::shared_ptr<NgnContact> initWithCoder(const platform::Value& archive);

  // --- Fields -------------------------------------------------------------------
  Text zevriId() const;
  void setZevriId(const Text& id);
  Text accountName() const;
  void setAccountName(const Text& name);
  Text displayName() const;
  void setDisplayName(const Text& name);
  Text firstName() const;
  void setFirstName(const Text& name);
  Text lastName() const;
  void setLastName(const Text& name);
  std::string name_pin() const;
  void setName_pin(std::string pin);
  NumberList phoneNumbers() const;
  NumberList emails() const;
  NumberList allNumbers() const;
  Text contactEmail() const;
  void setContactEmail(const Text& email);
  Text remotePictureUrl() const;
  Text pictureCookie() const;
  std::optional<std::string> picture() const;
  std::shared_ptr<platform::addressbook::Person> person() const;
  bool isZEVRIContact() const;
  void setIsZEVRIContact(bool yes);
  std::shared_ptr<platform::Object> opaque() const;
  void setOpaque(std::shared_ptr<platform::Object> opaque);
  Text groupName() const;
  void setGroupName(const Text& name);
  // The number of the main phone entry: the contact's key in presence.
  std::string presenceId() const;

 private:
  void fillFromPersonLocked(const platform::addressbook::Person& person);
  void postAvatarEvent() const;
  void queueDownload();

  mutable std::mutex mutex_;
  Text zevriId_, accountName_, displayName_, firstName_, lastName_;
  std::string name_pin_;
  NumberList phoneNumbers_, emails_, allNumbers_;
  Text contactEmail_, remotePictureUrl_, pictureCookie_;
  std::optional<std::string> picture_;
  std::shared_ptr<platform::addressbook::Person> person_;
  bool isZEVRIContact_ = false;
  std::shared_ptr<platform::Object> opaque_;
  Text groupName_;
};

// A node of the company directory tree ("Root" is the top).
class NgnGroupTree : public platform::Object {
 public:
  // A null group name or parent id becomes "".
  static std::shared_ptr<NgnGroupTree> initWithGroupId(const std::string& groupId, const NgnContact::Text& groupName,
                                                       const NgnContact::Text& parentGroupId);
  std::string groupId, groupName, parentGroupId;
};

// A member of a company group: a service contact with the directory's
// fields.
class NgnGroupUser : public NgnContact {
 public:
  struct Fields {
    std::string userId, userName, userEmail, accountName, age, avatar, city, country, dob, email;
    int gender = 0;
    std::string name, roleId, state;
  };
  static std::shared_ptr<NgnGroupUser> initWithUserId(const Fields& fields);
  // Set once by initWithUserId; read freely afterwards.
  const Fields& fields() const { return fields_; }
  const std::string& userId() const { return fields_.userId; }
  const std::string& userName() const { return fields_.userName; }

 private:
  Fields fields_;
};
