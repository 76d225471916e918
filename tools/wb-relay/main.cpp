// wb_relay: the whiteboard server stand-in as a program.
//   wb_relay [--port P] [--group NAME:PASSWORD]... [--sync-url URL]
//            [--script normal|switch|sim|wrong-password|unauthorized|silent]
//            [--retries N] [--switch HOST:PORT]
// Prints "port P" once listening and serves until stdin closes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/wb-relay/WbRelay.h"

int main(int argc, char** argv) {
  wbrelay::WbRelay::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (flag == "--group") {
      auto colon = value.find(':');
      options.groups[value.substr(0, colon)] = colon == std::string::npos ? "" : value.substr(colon + 1);
    } else if (flag == "--sync-url") {
      options.syncUrl = value;
    } else if (flag == "--retries") {
      options.retries = std::atoi(value.c_str());
    } else if (flag == "--switch") {
      auto colon = value.rfind(':');
      options.switchHost = value.substr(0, colon);
      options.switchPort = colon == std::string::npos ? 0 : std::atoi(value.c_str() + colon + 1);
    } else if (flag == "--script") {
      using S = wbrelay::WbRelay::Script;
      options.script = value == "switch"           ? S::kSwitch
                       : value == "sim"            ? S::kSim
                       : value == "wrong-password" ? S::kWrongPassword
                       : value == "unauthorized"   ? S::kUnauthorized
                       : value == "silent"         ? S::kSilent
                                                   : S::kNormal;
    } else {
      std::fprintf(stderr, "wb_relay: unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  wbrelay::WbRelay relay;
  if (!relay.start(options)) {
    std::fprintf(stderr, "wb_relay: cannot listen\n");
    return 1;
  }
  std::printf("port %d\n", relay.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  relay.stop();
  return 0;
}
