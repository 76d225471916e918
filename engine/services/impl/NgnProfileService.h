// The account profiles that have signed in on this device, most recent
// first, for the login screen. Kept in the user-defaults domain
// "com.vantrelmore.itulvex.profiles" as "count" and "Profile_1".."Profile_<count>".
//
// Threads: any; the list is guarded by the service lock.
// Ownership: made by NgnEngine on first use and kept for the engine's life.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/services/impl/NgnBaseService.h"

class NgnProfileService : public NgnBaseService {
 public:
  static constexpr char kDomain[] = "com.vantrelmore.itulvex.profiles";

  // Reloads the list from the domain (names that are not strings skipped).
  // Always true.
  bool start() override;
  bool stop() override;

  // Appends the name when absent, then saves; a name already present changes
  // nothing (and is not saved).
  void verifyProfile(const std::string& name);
  // Moves (or inserts) the name to the front, then saves.
  // Both ignore (and log) an empty name.
  void addProfile(const std::string& name);
  // Removes the name when present, then saves.
  void removeProfile(const std::string& name);
  std::vector<std::string> getProfiles() const;

 private:
  void saveLocked();

  mutable std::mutex lock_;
  std::vector<std::string> _profiles;
};
