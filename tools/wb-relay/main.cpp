// wb_relay: the whiteboard server stand-in as a program.
//   wb_relay [--port P] [--group NAME:PASSWORD]... [--open-groups]
//            [--sync-url URL | --keep-boards]
//            [--script normal|switch|sim|wrong-password|unauthorized|silent]
//            [--retries N] [--switch HOST:PORT] [--until-signal]
// Prints "port P" once listening and serves until stdin closes, or with
// --until-signal until SIGINT or SIGTERM (for a relay started in the
// background). --open-groups takes any group the group service opened;
// "{group}" in the sync URL becomes the member's group. --keep-boards keeps
// each group's board and serves it as the synchronisation data itself (a
// member joining late gets the board as the others see it).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/wb-relay/WbRelay.h"

int main(int argc, char** argv) {
  wbrelay::WbRelay::Options options;
  bool untilSignal = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--open-groups") {
      options.openGroups = true;
      continue;
    }
    if (flag == "--until-signal") {
      untilSignal = true;
      continue;
    }
    if (flag == "--keep-boards") {
      options.keepState = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "wb_relay: %s needs a value\n", flag.c_str());
      return 2;
    }
    std::string value = argv[++i];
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
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (untilSignal) pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the relay's thread inherits the mask

  wbrelay::WbRelay relay;
  if (!relay.start(options)) {
    std::fprintf(stderr, "wb_relay: cannot listen\n");
    return 1;
  }
  std::printf("port %d\n", relay.port());
  std::fflush(stdout);
  if (untilSignal) {
    int sig = 0;
    sigwait(&signals, &sig);
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  }
  relay.stop();
  return 0;
}
