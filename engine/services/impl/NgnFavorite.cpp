/*
 * Represents a favourite and resolves its number to a contact on first use. contact() does the
 * lookup and caches the result, a miss included; displayName() and the comparison go through it,
 * and reload() empties the cache and fills it again. One mutex guards the id, the opaque object
 * and the cache.
 */
#include "engine/services/impl/NgnFavorite.h"

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactLookup.h"

NgnFavorite::NgnFavorite(int64_t id, std::string number, int mediaType)
    : id1_(id), number_(std::move(number)), mediaType_(mediaType) {}

std::shared_ptr<NgnFavorite> NgnFavorite::initWithId(int64_t id, const std::string& number, int mediaType) {
  return std::make_shared<NgnFavorite>(id, number, mediaType);
}

std::shared_ptr<NgnFavorite> NgnFavorite::initWithNumber(const std::string& number, int mediaType) {
  return std::make_shared<NgnFavorite>(0, number, mediaType);
}

int64_t NgnFavorite::id1() const {
  std::lock_guard lock(mutex_);
  return id1_;
}

void NgnFavorite::setId1(int64_t id) {
  std::lock_guard lock(mutex_);
  id1_ = id;
}

std::shared_ptr<platform::Object> NgnFavorite::opaque() const {
  std::lock_guard lock(mutex_);
  return opaque_;
}

void NgnFavorite::setOpaque(std::shared_ptr<platform::Object> opaque) {
  std::lock_guard lock(mutex_);
  opaque_ = std::move(opaque);
}

std::shared_ptr<NgnContact> NgnFavorite::contact() {
  {
    std::lock_guard lock(mutex_);
    if (contactAlreadyChecked_) return contact_;
  }
  // The lookup may be slow and takes other services' locks: not under ours.
  auto found = NgnContactLookup::contactForNumber(number_);
  std::lock_guard lock(mutex_);
  // Two threads may both have looked the number up while the lock was free. The first to arrive
  // here sets the result; the other drops its own and returns that one.
  if (!contactAlreadyChecked_) {
    contact_ = std::move(found);
    contactAlreadyChecked_ = true;
  }
  return contact_;
}

bool NgnFavorite::contactAlreadyChecked() const {
  std::lock_guard lock(mutex_);
  return contactAlreadyChecked_;
}

void NgnFavorite::reload() {
  {
    std::lock_guard lock(mutex_);
    contactAlreadyChecked_ = false;
    contact_.reset();
  }
  // Called after the block has released the lock: contact() locks the same non-recursive mutex and
  // would deadlock otherwise.
  contact();
}

std::string NgnFavorite::displayName() {
  auto known = contact();
  auto name = known ? known->displayName() : std::nullopt;
  return name && !name->empty() ? *name : number_;
}

int NgnFavorite::compareFavoriteByDisplayName(NgnFavorite& a, NgnFavorite& b) {
  // Either call may trigger a contact lookup. The comparison goes byte by byte, so "Z" sorts
  // before "a".
  int c = a.displayName().compare(b.displayName());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
