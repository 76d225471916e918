#include "engine/services/impl/NgnContact.h"

std::shared_ptr<NgnContact> NgnContact::initWithZEVRIUser(const Text& zevriId, const Text& accountName,
                                                          const Text& name, const Text& email,
                                                          const Text& avatarUrl) {
  auto contact = std::make_shared<NgnContact>();
  contact->updateWithZEVRIInfo(zevriId, accountName, name, email, avatarUrl);
  return contact;
}

void NgnContact::updateWithZEVRIInfo(const Text& zevriId, const Text& accountName, const Text& name,
                                     const Text& email, const Text& avatarUrl) {
  if (!zevriId) return;
  std::lock_guard lock(mutex_);
  zevriId_ = zevriId;
  accountName_ = accountName;
  displayName_ = name;
  firstName_ = name;
  contactEmail_ = email;
  remotePictureUrl_ = avatarUrl;
  isZEVRIContact_ = true;
}

NgnContact::Text NgnContact::zevriId() const {
  std::lock_guard lock(mutex_);
  return zevriId_;
}

NgnContact::Text NgnContact::accountName() const {
  std::lock_guard lock(mutex_);
  return accountName_;
}

NgnContact::Text NgnContact::displayName() const {
  std::lock_guard lock(mutex_);
  return displayName_;
}

void NgnContact::setDisplayName(const Text& name) {
  std::lock_guard lock(mutex_);
  displayName_ = name;
}

NgnContact::Text NgnContact::contactEmail() const {
  std::lock_guard lock(mutex_);
  return contactEmail_;
}

NgnContact::Text NgnContact::remotePictureUrl() const {
  std::lock_guard lock(mutex_);
  return remotePictureUrl_;
}

bool NgnContact::isZEVRIContact() const {
  std::lock_guard lock(mutex_);
  return isZEVRIContact_;
}
