// Property lists in the platform's XML form (read and write) and binary form
// (read), through libplist.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace platform::plist {

enum class Format { Xml, Binary };

// Parses XML or binary property-list bytes. Returns nullopt (and sets
// `error` when given) for malformed input and for input over the limits
// (32 MiB, 256 levels of nesting, a binary list expanding to over 100,000
// values); never throws.
std::optional<Value> parse(const std::string& bytes, std::string* error = nullptr);
std::optional<Value> readFile(const std::filesystem::path& path, std::string* error = nullptr);

// Serialises a value (which must not contain nulls: property lists have no
// null) to the XML form. Dates are kept to the second in this form.
std::optional<std::string> toXml(const Value& value, std::string* error = nullptr);
// Writes the XML form atomically: into a file beside the target, fsync, then
// rename, so a crash leaves the old file or the new one, never a torn one.
bool writeFile(const std::filesystem::path& path, const Value& value, std::string* error = nullptr);

}  // namespace platform::plist
