// Test helpers for media: a phase-continuous sine source, a least-squares
// SNR of a known tone (over a whole signal or stretch by stretch), the
// strongest frequency of a signal, and the longest run of silence.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/audio/PcmStream.h"

namespace media::test {

class SineSource : public platform::audio::PcmSource {
 public:
  SineSource(double hz, int rate, double amplitude = 8000) : hz_(hz), rate_(rate), amp_(amplitude) {}
  size_t read(int16_t* out, size_t samples) override {
    for (size_t i = 0; i < samples; ++i, ++n_)
      out[i] = static_cast<int16_t>(std::lround(amp_ * std::sin(2 * M_PI * hz_ * static_cast<double>(n_) / rate_)));
    return samples;
  }
  int sampleRate() const override { return rate_; }

 private:
  double hz_;
  int rate_;
  double amp_;
  uint64_t n_ = 0;
};

// Power of `x` at `hz` (Goertzel).
inline double tonePower(const std::vector<double>& x, double hz, int rate) {
  double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (double v : x) {
    double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The frequency between 100 Hz and rate/2 - 100 (in 50 Hz steps) with the
// most power.
inline double peakFrequency(const std::vector<int16_t>& pcm, int rate) {
  std::vector<double> x(pcm.begin(), pcm.end());
  double best = 0, bestHz = 0;
  for (double hz = 100; hz <= rate / 2.0 - 100; hz += 50) {
    double p = tonePower(x, hz, rate);
    if (p > best) {
      best = p;
      bestHz = hz;
    }
  }
  return bestHz;
}

// SNR in dB of a `hz` tone in `pcm`: the best-fitting sinusoid of that
// frequency (any phase and amplitude) is the signal, the rest is noise.
inline double toneSnrDb(const std::vector<int16_t>& pcm, double hz, int rate) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (size_t n = 0; n < pcm.size(); ++n) {
    double s = std::sin(2 * M_PI * hz * static_cast<double>(n) / rate);
    double c = std::cos(2 * M_PI * hz * static_cast<double>(n) / rate);
    double x = pcm[n];
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x * s;
    xc += x * c;
  }
  double det = ss * cc - sc * sc;
  if (det <= 0) return -100;
  double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double signal = 0, noise = 0;
  for (size_t n = 0; n < pcm.size(); ++n) {
    double fit = a * std::sin(2 * M_PI * hz * static_cast<double>(n) / rate) +
                 b * std::cos(2 * M_PI * hz * static_cast<double>(n) / rate);
    signal += fit * fit;
    double e = pcm[n] - fit;
    noise += e * e;
  }
  if (noise <= 0) return 100;
  return 10 * std::log10(signal / noise);
}

// The longest run of samples whose magnitude stays below `threshold`,
// starting at `from`.
inline size_t longestSilence(const std::vector<int16_t>& pcm, size_t from, int threshold = 50) {
  size_t best = 0, run = 0;
  for (size_t i = from; i < pcm.size(); ++i) {
    if (std::abs(pcm[i]) < threshold) {
      best = std::max(best, ++run);
    } else {
      run = 0;
    }
  }
  return best;
}

// The first sample at or above `threshold`, or pcm.size().
inline size_t firstSound(const std::vector<int16_t>& pcm, int threshold = 50) {
  for (size_t i = 0; i < pcm.size(); ++i)
    if (std::abs(pcm[i]) >= threshold) return i;
  return pcm.size();
}

// The share of the `block`-sample stretches of `pcm` in which the `hz` tone
// stands more than `db` above the rest. Each stretch gets its own fit, so a
// phase jump where a receiver concealed a late packet (a loaded machine)
// spoils one stretch instead of the whole recording. A silent stretch is
// not clean.
inline double toneBlockShare(const std::vector<int16_t>& pcm, double hz, int rate, double db, size_t block) {
  size_t blocks = 0, clean = 0;
  for (size_t at = 0; block > 0 && at + block <= pcm.size(); at += block, ++blocks) {
    std::vector<int16_t> part(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                              pcm.begin() + static_cast<std::ptrdiff_t>(at + block));
    if (firstSound(part) < part.size() && toneSnrDb(part, hz, rate) > db) ++clean;
  }
  return blocks ? static_cast<double>(clean) / static_cast<double>(blocks) : 0;
}

}  // namespace media::test
