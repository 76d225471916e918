// Shape check of a binary property list before libplist reads it. libplist
// follows object references as often as they occur, so a few hundred bytes of
// shared references expand to billions of values, and it nests as deeply as
// the references go. This walks the object table once (each object visited
// once, shared ones remembered) and measures the nesting and the number of
// values the list expands to.
//
// Threads: any thread; no shared state. Internal to PropertyList.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::plist::detail {

// True when `bytes` (starting "bplist") is a binary list whose trailer and
// object table are in range, with no reference cycles, nested at most
// `maxDepth` containers deep and expanding to at most `maxValues` values
// whose levels below the top add up to at most `maxValueLevels`. The last
// bounds the text libplist and the XML reader go through: every value is
// written one indentation per level, so a wide share at the bottom of a
// deep chain is megabytes of text from a few hundred bytes.
// Otherwise false with `error` set.
bool checkBinaryShape(std::string_view bytes, int maxDepth, size_t maxValues, uint64_t maxValueLevels,
                      std::string* error);

}  // namespace platform::plist::detail
