// Runs one call's media in real time between two media session managers on
// loopback (tone in, decoded audio discarded) and prints the CPU time the
// process used, for comparison with another softphone carrying the same
// codec. Usage: media_call_cpu <pcmu|pcma|gsm|g722|g729|opus|speex> <seconds>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "stack-extensions/media/MediaSwitches.h"
#include "tests/stack/media/ToneAnalysis.h"
#include "stack/media/MediaSessionMgr.h"

namespace {
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <codec> <seconds>\n", argv[0]);
    return 2;
  }
  struct {
    const char* name;
    int64_t id;
  } const ids[] = {{"pcmu", 0x40}, {"pcma", 0x20}, {"gsm", 0x10}, {"g722", 0x8000},
                   {"g729", 0x4000}, {"opus", 0x800}, {"speex", 0x100}};
  int64_t id = 0;
  for (const auto& e : ids)
    if (std::strcmp(e.name, argv[1]) == 0) id = e.id;
  if (!id) {
    std::fprintf(stderr, "unknown codec %s\n", argv[1]);
    return 2;
  }
  int seconds = std::atoi(argv[2]);
  media::tdav_init();
  media::tdav_set_denoiser(0);
  media::tdav_set_codecs(id);
  MediaSessionMgr a("127.0.0.1", 1), b("127.0.0.1", 1);
  auto offer = a.getLocalSdp();
  if (!offer || b.setRemoteSdp(*offer) != 0) return 1;
  auto answer = b.getLocalSdp();
  if (!answer || a.setRemoteSdp(*answer) != 0) return 1;
  for (auto* m : {&a, &b}) {
    int rate = m->audioSession()->sampleRate();
    m->audioSession()->setProducer(std::make_shared<media::test::SineSource>(1000, rate));
    m->audioSession()->setConsumer(std::make_shared<platform::audio::MemorySink>(rate));
  }
  double cpu0 = cpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  if (a.start() != 0 || b.start() != 0) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  a.stop();
  b.stop();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Two endpoints ran in this process: halve for one call leg.
  std::printf("itulvex codec=%s wall=%.2f cpu=%.3f cpu_per_leg=%.3f\n", argv[1], wall, cpuSeconds() - cpu0,
              (cpuSeconds() - cpu0) / 2);
  return 0;
}
