// The application bundle: resources by name, info values and localized strings.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>
#include <string>

#include "platform/Value.h"

namespace platform {

class Bundle {
 public:
  // Bundle over paths::resources(); its info dictionary is "Info.plist" there
  // (or built-in values when absent).
  static Bundle& main();
  explicit Bundle(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // Path of resource "name.ext" (searched in the root and its "*.lproj"
  // folders), or nullopt when absent.
  std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& ext) const;
  Value infoValue(const std::string& key) const;
  // "CFBundleShortVersionString".
  std::string shortVersionString() const;
  void setInfoValue(const std::string& key, Value value);  // tests
  // Looks the key up in "<table>.strings" (default "Localizable"); a missing
  // key (or table) gives the key itself.
  std::string localizedString(const std::string& key, const std::string& table = {}) const;

 private:
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  mutable std::optional<Dictionary> info_;
  mutable std::map<std::string, std::map<std::string, std::string>> tables_;
  // The localisation folders, listed again only when the root's
  // modification time changes: every resource lookup needs them.
  mutable std::mutex lprojsMutex_;  // apart from mutex_, held around lookups
  mutable std::vector<std::filesystem::path> lprojs_;
  mutable std::optional<std::filesystem::file_time_type> lprojsStamp_;
};

}  // namespace platform
