// media_proxy [--host IP] [--port N] [--echo] [--sip-relay REGISTRAR_PORT]:
// runs the test media proxy until SIGINT or SIGTERM. Prints "media_proxy
// listening <host> <port>" once it accepts connections, and one line per
// setup message it receives. With --sip-relay it also runs the SIP relay in
// front of the registrar on <host>:REGISTRAR_PORT (SipRelay.h) and prints
// "sip_relay listening <host> <port>": a client registered through it can
// move its media to TCP in calls to a softphone that only has UDP.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/Signals.h"
#include "tools/media-proxy/MediaProxy.h"
#include "tools/media-proxy/SipRelay.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
  tools::MediaProxy::Options options;
  int registrarPort = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--host" && i + 1 < argc) {
      options.host = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      options.port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else if (arg == "--echo") {
      options.echo = true;
    } else if (arg == "--sip-relay" && i + 1 < argc) {
      registrarPort = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--host IP] [--port N] [--echo] [--sip-relay REGISTRAR_PORT]\n", argv[0]);
      return 2;
    }
  }
  platform::ignoreSigpipe();
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  tools::MediaProxy proxy(options);
  std::string error;
  if (!proxy.start(&error)) {
    std::fprintf(stderr, "media_proxy: %s\n", error.c_str());
    return 1;
  }
  std::printf("media_proxy listening %s %u\n", proxy.host().c_str(), proxy.port());
  std::unique_ptr<tools::SipRelay> relay;
  if (registrarPort > 0 && registrarPort <= 65535) {
    relay = std::make_unique<tools::SipRelay>(
        tools::SipRelay::Options{options.host, 0, options.host, static_cast<uint16_t>(registrarPort)}, proxy);
    if (!relay->start(&error)) {
      std::fprintf(stderr, "media_proxy: sip relay: %s\n", error.c_str());
      return 1;
    }
    std::printf("sip_relay listening %s %u\n", options.host.c_str(), relay->port());
  }
  std::fflush(stdout);
  size_t reported = 0;
  while (!gStop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto setups = proxy.setups();
    for (; reported < setups.size(); ++reported) {
      const auto& s = setups[reported];
      std::printf("setup callID=%s from=%s to=%s media=%s channel=%s\n", s.callId.c_str(), s.from.c_str(), s.to.c_str(),
                  s.media.c_str(), s.channel.c_str());
      std::fflush(stdout);
    }
  }
  if (relay) relay->stop();
  proxy.stop();
  return 0;
}
