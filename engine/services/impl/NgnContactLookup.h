// How the favourites and the history find the contact of a number or user
// id. The engine installs its contact lookup (the own contact, then the
// directory, then the address book); until one is installed nothing is found
// and the number itself is shown.
//
// Threads: the lookup may be called from any thread and must be thread-safe
// itself; install and remove may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class NgnContact;

namespace NgnContactLookup {

// Returns the contact known for the number, or null.
using Function = std::function<std::shared_ptr<NgnContact>(const std::string& number)>;

// Installs a lookup; `owner` identifies it for remove (never dereferenced).
// A later install replaces an earlier one.
void install(const void* owner, Function lookup);
// Removes the lookup when `owner` installed the current one.
void remove(const void* owner);
// Tests: installs a lookup with no owner (null removes any).
inline void install(Function lookup) { install(nullptr, std::move(lookup)); }

std::shared_ptr<NgnContact> contactForNumber(const std::string& number);
// The contact's display name when there is a contact and its name is not
// empty; else nullopt.
std::optional<std::string> displayNameForNumber(const std::string& number);

}  // namespace NgnContactLookup
