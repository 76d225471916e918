// Small shell steps for the tests that build networks of their own (network
// namespaces, veth pairs, a NAT router) with `ip` and `nft`.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Runs `command` with its output thrown away: true when it succeeded.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The whole of a file the test's child or a peer wrote; empty when missing.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testsupport
