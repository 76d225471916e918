// Whether a shared library is in this process yet: for the checks that a
// library is loaded on first use and not at start.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// True when a mapping of this process names `library` (a part of its file
// name, such as "libcurl.so").
inline bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}

}  // namespace testsupport
