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

void install(Function lookup);
std::optional<std::string> displayNameForNumber(const std::string& number);

}  // namespace NgnContactLookup
