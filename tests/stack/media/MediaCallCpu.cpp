// Runs one call's media in real time between two media session managers on
// loopback and prints the CPU time the process used, for comparison with
// another softphone carrying the same codec (tools/media-bench). Each side
// sends a tone, or the WAVE file IN (looped; at the codec's clock rate), and
// discards what it decodes (with IN: only counted, printed at the end).
// Prints "running" once both sides send, so a caller can time the call alone.
// Usage: media_call_cpu <pcmu|pcma|gsm|g722|g729|opus|speex> <seconds> [IN]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "stack-extensions/media/MediaSwitches.h"
#include "tests/stack/media/ToneAnalysis.h"
#include "stack/media/MediaSessionMgr.h"

namespace {
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// A sink that does no work beyond counting what it is given.
struct CountingSink : platform::audio::PcmSink {
  explicit CountingSink(int rate) : rate_(rate) {}
  bool write(const int16_t*, size_t n) override {
    samples += n;
    return true;
  }
  int sampleRate() const override { return rate_; }
  std::atomic<size_t> samples{0};
  int rate_;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <codec> <seconds>\n", argv[0]);
    return 2;
  }
  struct {
    const char* name;
    int64_t id;
  } const ids[] = {{"pcmu", 0x40},   {"pcma", 0x20},  {"gsm", 0x10},   {"g722", 0x8000},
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
  std::vector<std::shared_ptr<CountingSink>> counters;
  for (auto* m : {&a, &b}) {
    int rate = m->audioSession()->sampleRate();
    if (argc >= 4) {
      std::string error;
      std::shared_ptr<platform::audio::PcmSource> in = platform::audio::WavFileSource::open(argv[3], true, &error);
      if (in && in->sampleRate() != rate) error = "the file's rate differs from the codec's " + std::to_string(rate);
      if (!in || !error.empty()) {
        std::fprintf(stderr, "media_call_cpu: %s\n", error.c_str());
        return 2;
      }
      m->audioSession()->setProducer(in);
      counters.push_back(std::make_shared<CountingSink>(rate));
      m->audioSession()->setConsumer(counters.back());
    } else {
      m->audioSession()->setProducer(std::make_shared<media::test::SineSource>(1000, rate));
      m->audioSession()->setConsumer(std::make_shared<platform::audio::MemorySink>(rate));
    }
  }
  double cpu0 = cpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  if (a.start() != 0 || b.start() != 0) return 1;
  std::printf("running\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  a.stop();
  b.stop();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Two endpoints ran in this process: halve for one call leg.
  std::printf("itulvex codec=%s wall=%.2f cpu=%.3f cpu_per_leg=%.3f\n", argv[1], wall, cpuSeconds() - cpu0,
              (cpuSeconds() - cpu0) / 2);
  for (const auto& c : counters) std::printf("decoded %.2f s\n", static_cast<double>(c->samples) / c->sampleRate());
  return 0;
}
