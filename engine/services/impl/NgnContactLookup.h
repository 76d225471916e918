// How the favourites and the history find the display name of a number or
// user id. The engine installs its contact lookup (the own contact, then the
// directory, then the address book); until one is installed nothing is found
// and the number itself is shown.
//
// Threads: install once at start-up; the lookup may then be called from any
// thread and must be thread-safe itself.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace NgnContactLookup {

// Returns the display name of the contact known for the number, or nullopt
// when there is none (or it has no display name).
using Function = std::function<std::optional<std::string>(const std::string& number)>;

// Installs a lookup; `owner` identifies it for remove (never dereferenced).
// A later install replaces an earlier one.
void install(const void* owner, Function lookup);
// Removes the lookup when `owner` installed the current one.
void remove(const void* owner);
// Tests: installs a lookup with no owner (null removes any).
inline void install(Function lookup) { install(nullptr, std::move(lookup)); }
std::optional<std::string> displayNameForNumber(const std::string& number);

}  // namespace NgnContactLookup
