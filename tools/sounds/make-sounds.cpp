// Writes the application's three sound resources into the folder given as
// the only argument (normally resources/):
//   ringtone.mp3      two-tone warble, 2 s on and 2 s off (loops as a ring)
//   ringbacktone.wav  425 Hz, 1 s on and 4 s off (the European ring-back)
//   keepawake.wav     1 s of silence, played in the background to stay awake
// Build and run:
//   g++ -std=c++20 -O2 tools/sounds/make-sounds.cpp -lsndfile -o /tmp/make-sounds
//   /tmp/make-sounds resources
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

bool write(const std::string& path, int format, int rate, const std::vector<short>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  sf_count_t n = sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
  return n == static_cast<sf_count_t>(samples.size());
}

// `on` seconds of the tone function, then `off` seconds of silence, with
// 10 ms ramps so the edges do not click.
template <class Tone>
std::vector<short> burst(int rate, double on, double off, Tone tone) {
  std::vector<short> s(static_cast<size_t>((on + off) * rate));
  const double ramp = 0.01;
  for (size_t i = 0; i < static_cast<size_t>(on * rate); ++i) {
    double t = static_cast<double>(i) / rate;
    double gain = std::min({1.0, t / ramp, (on - t) / ramp});
    s[i] = static_cast<short>(tone(t) * gain * 9000);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const double tau = 2 * std::numbers::pi;
  bool ok = true;
  // Alternating 1300/1600 Hz every 50 ms, twice 0.8 s with a short gap.
  ok &= write(dir + "/ringtone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050,
              burst(22050, 2.0, 2.0, [&](double t) {
                if (t > 0.8 && t < 1.2) return 0.0;
                double f = static_cast<int>(t / 0.05) % 2 ? 1300.0 : 1600.0;
                return std::sin(tau * f * t);
              }));
  ok &= write(dir + "/ringbacktone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000,
              burst(8000, 1.0, 4.0, [&](double t) { return std::sin(tau * 425 * t); }));
  ok &= write(dir + "/keepawake.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, std::vector<short>(8000));
  return ok ? 0 : 1;
}
