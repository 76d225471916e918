// room_standin: the room server of the local peers (RoomServer.h) and, with
// --component, its push-to-talk floor service "pushtt@ptt" (PttFloor.h)
// connected to the chat server as the component "ptt". Runs until SIGINT or
// SIGTERM.
// With --registrar it is also the service's presence server
// (PresenceServer.h).
//   room_standin [--host IP] [--port N] [--mcu ID] [--registrar HOST:PORT] [--component HOST:PORT --secret S]
// Prints "room_standin listening <host> <port>" once it answers calls,
// "room_standin: floor service online" once the chat server took the
// component, and a line for each call and floor change.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Signals.h"
#include "tools/room-standin/PttFloor.h"
#include "tools/room-standin/RoomServer.h"
#include "tools/xmpp/ComponentStream.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--host IP] [--port N] [--mcu ID] [--registrar HOST:PORT] [--component HOST:PORT --secret S]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  rooms::RoomServer::Options options;
  std::string component, secret;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    std::string value = argv[++i];
    if (arg == "--host")
      options.host = value;
    else if (arg == "--port")
      options.port = static_cast<uint16_t>(std::atoi(value.c_str()));
    else if (arg == "--mcu")
      options.mcuId = value;
    else if (arg == "--component")
      component = value;
    else if (arg == "--secret")
      secret = value;
    else if (arg == "--registrar")
      options.registrar = value;
    else
      return usage(argv[0]);
  }
  size_t colon = component.rfind(':');
  if (!component.empty() && (colon == std::string::npos || secret.empty())) return usage(argv[0]);
  platform::ignoreSigpipe();
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  xmppcomponent::ComponentStream stream("ptt", secret);
  rooms::PttFloor floor([&](const std::string& xml) { stream.send(xml); }, stream.domain());
  rooms::RoomServer::Reports reports;
  if (!component.empty()) {
    reports.joined = [&](const std::string& room, const std::string& user) { floor.memberJoined(room, user); };
    reports.left = [&](const std::string& room, const std::string& user) { floor.memberLeft(room, user); };
  }
  rooms::RoomServer server(options, reports);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "room_standin: %s\n", error.c_str());
    return 1;
  }
  std::printf("room_standin listening %s %u\n", options.host.c_str(), server.port());
  std::fflush(stdout);

  if (component.empty()) {
    while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  // The chat connection, followed through the server's restarts.
  xmppcomponent::ComponentStream::Handlers handlers;
  handlers.online = [&] {
    std::printf("room_standin: floor service online\n");
    std::fflush(stdout);
    floor.online();
  };
  handlers.stanza = [&](const xmppcomponent::Node& stanza) { floor.stanza(stanza); };
  handlers.streamError = [](const std::string& text) {
    std::printf("room_standin: the chat server ended the floor service's stream: %s\n", text.c_str());
    std::fflush(stdout);
  };
  std::string host = component.substr(0, colon);
  int port = std::atoi(component.c_str() + colon + 1);
  while (!gStop) {
    handlers.idle = [&] {
      if (gStop) stream.send("</stream:stream>");
    };
    stream.serve(host, port, handlers);
    for (int i = 0; i < 5 && !gStop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
