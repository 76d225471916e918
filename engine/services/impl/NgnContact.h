// A person the user can call or write to. This is the part of the contact
// that the engine itself needs (the signed-in user's own contact); the
// address-book and directory sides build on it.
//
// Threads: every accessor may be called from any thread; each field is read
// and written whole under the contact's lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Object.h"

class NgnContact : public platform::Object {
 public:
  using Text = std::optional<std::string>;

  // A contact of the service: user id, account name, display name, e-mail
  // and avatar URL. With no user id the contact stays empty.
  static std::shared_ptr<NgnContact> initWithZEVRIUser(const Text& zevriId, const Text& accountName,
                                                       const Text& name, const Text& email,
                                                       const Text& avatarUrl);
  // Turns this contact into the one described; no user id changes nothing.
  void updateWithZEVRIInfo(const Text& zevriId, const Text& accountName, const Text& name,
                           const Text& email, const Text& avatarUrl);

  Text zevriId() const;
  Text accountName() const;
  Text displayName() const;
  void setDisplayName(const Text& name);
  Text contactEmail() const;
  Text remotePictureUrl() const;
  bool isZEVRIContact() const;

 private:
  mutable std::mutex mutex_;
  Text zevriId_, accountName_, displayName_, firstName_, contactEmail_, remotePictureUrl_;
  bool isZEVRIContact_ = false;
};
