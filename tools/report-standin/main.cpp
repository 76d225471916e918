// Runs the report-server stand-in on loopback until interrupted; prints the
// address to type into the report screen's settings, then one line per
// request. GET <address>/list lists the parts taken.
#include <csignal>
#include <cstdio>
#include <thread>

#include "tools/report-standin/ReportStandin.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }
}  // namespace

int main() {
  standin::ReportStandin server;
  if (!server.start()) {
    std::fprintf(stderr, "report_standin: cannot listen on loopback\n");
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("report server: %s\n", server.address().c_str());
  std::fflush(stdout);
  size_t shown = 0, failed = 0;
  while (!stopRequested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto parts = server.parts();
    for (; shown < parts.size(); ++shown)
      std::printf("part %s of %s, %zu bytes, serial %s\n", parts[shown].field("file_index").c_str(),
                  parts[shown].field("file_num").c_str(), parts[shown].bytes.size(),
                  parts[shown].field("serial_num").c_str());
    auto errors = server.errors();
    for (; failed < errors.size(); ++failed) std::printf("rejected: %s\n", errors[failed].c_str());
    std::fflush(stdout);
  }
  return 0;
}
