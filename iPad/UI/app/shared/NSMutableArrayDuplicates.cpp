/*
 * Reverses contact lists or filters them by the "name" of their entries, building a new array in
 * one pass so that kept entries stay in order. Both filters read the name through one helper,
 * which tells a missing name from an empty one.
 */
#include "iPad/UI/app/shared/NSMutableArrayDuplicates.h"

#include <optional>
#include <set>
#include <string>

#include "iPad/UI/app/shared/NSStringHelper.h"

namespace {

std::optional<std::string> nameOf(const platform::Value& entry) {
  const platform::Value& name = entry["name"];
  if (name.isNull()) return std::nullopt;
  return name.asString();
}

std::string trimBlanksAndTabs(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

platform::Array NSMutableArrayDuplicates::reverse(const platform::Array& array) {
  return platform::Array(array.rbegin(), array.rend());
}

platform::Array NSMutableArrayDuplicates::removeNullValues(const platform::Array& array) {
  platform::Array out;
  for (const auto& entry : array) {
    auto name = nameOf(entry);
    if (name && NSStringHelper::containsString(*name, "null")) continue;
    out.push_back(entry);
  }
  return out;
}

platform::Array NSMutableArrayDuplicates::removeDuplicateObjects(const platform::Array& array) {
  platform::Array out;
  // Entries without a name share the key nullopt, which stays apart from the empty key of a name
  // made only of blanks.
  std::set<std::optional<std::string>> seen;
  for (const auto& entry : array) {
    auto name = nameOf(entry);
    std::optional<std::string> key = name ? std::optional<std::string>(trimBlanksAndTabs(*name)) : std::nullopt;
    // `insert` reports whether the key is new: after "Ann", an entry " Ann" trims to the same key
    // and is dropped, while "ann" is kept.
    if (seen.insert(key).second) out.push_back(entry);
  }
  return out;
}
