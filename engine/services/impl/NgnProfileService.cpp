/*
 * Keeps an ordered list of profile names in memory and mirrors it to a user-defaults domain.
 * start() replaces the list with the stored one, and later changes rewrite the numbered entries
 * and the count under the same lock. Call start() before changing the list: a save takes the count
 * from memory and would hide stored entries that were not loaded.
 */
#include "engine/services/impl/NgnProfileService.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

constexpr char kTag[] = "NgnProfileService///: ";
constexpr char kCount[] = "count";

std::string entryKey(size_t n) { return "Profile_" + std::to_string(n); }

}  // namespace

bool NgnProfileService::start() {
  platform::log::linef("%sStart()", kTag);
  auto domain = platform::UserDefaults::suite(kDomain);
  std::lock_guard<std::mutex> guard(lock_);
  _profiles.clear();
  int64_t count = domain->objectForKey(kCount).asInteger(0);
  // Keys count from 1, and a skipped entry leaves no gap: with count 3 and a non-string
  // "Profile_2", the list holds entries 1 and 3 side by side.
  for (int64_t n = 1; n <= count; ++n) {
    const platform::Value v = domain->objectForKey(entryKey(static_cast<size_t>(n)));
    if (v.string()) _profiles.push_back(*v.string());
  }
  return true;
}

bool NgnProfileService::stop() {
  platform::log::linef("%sStop()", kTag);
  return true;
}

void NgnProfileService::verifyProfile(const std::string& name) {
  if (name.empty()) {
    platform::log::linef("%sverifyProfile: empty profile name ignored", kTag);
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (std::find(_profiles.begin(), _profiles.end(), name) != _profiles.end()) return;
  _profiles.push_back(name);
  saveLocked();
}

void NgnProfileService::addProfile(const std::string& name) {
  if (name.empty()) {
    platform::log::linef("%saddProfile: empty profile name ignored", kTag);
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  // Erasing first keeps the name from appearing twice: adding C to [A, B, C] gives [C, A, B].
  std::erase(_profiles, name);
  _profiles.insert(_profiles.begin(), name);
  saveLocked();
}

void NgnProfileService::removeProfile(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  std::erase(_profiles, name);
  saveLocked();
}

std::vector<std::string> NgnProfileService::getProfiles() const {
  std::lock_guard<std::mutex> guard(lock_);
  return _profiles;
}

// Entries beyond the new count stay in the domain; start() ignores them. The
// entries and the count go to the file in one write (none when nothing
// changed), so an interrupted save never counts an entry that was not written.
void NgnProfileService::saveLocked() {
  auto domain = platform::UserDefaults::suite(kDomain);
  // The caller holds lock_. The batch refers to *domain and is destroyed before it, since locals
  // go in reverse order.
  platform::UserDefaults::WriteBatch batch(*domain);
  for (size_t i = 0; i < _profiles.size(); ++i) domain->set(entryKey(i + 1), platform::Value(_profiles[i]));
  domain->set(kCount, platform::Value(static_cast<int64_t>(_profiles.size())));
}
