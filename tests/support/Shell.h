// Small shell steps for tests: commands run and their output read, files
// read, and for the tests that build networks of their own (network
// namespaces, veth pairs, a NAT router) with `ip` and `nft`.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Runs `command` with its output thrown away: true when it succeeded.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// What `command` wrote to its standard output (empty when it cannot run).
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The whole of a file the test's child or a peer wrote; empty when missing.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Why this machine cannot give a test a network namespace of its own (IPv6
// too, when `ipv6`); empty when it can.
inline std::string namespacesUnavailable(bool ipv6 = false) {
  if (geteuid() != 0) return "needs root to make a network namespace";
  if (!run("ip netns list")) return "`ip netns` is not available";
  if (ipv6 && !std::filesystem::exists("/proc/net/if_inet6")) return "the kernel has no IPv6";
  return {};
}

}  // namespace testsupport
