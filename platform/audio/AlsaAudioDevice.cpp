/*
 * Plays sound files, synthesised tones and call audio through ALSA, and compiles to nothing
 * without ITULVEX_HAVE_ALSA. Files and tones go through a blocking Pcm, on the player's own thread
 * or on the device's sounds queue, so the waiting for the hardware happens there. A call's two
 * directions use a non-blocking AlsaCallEnd, owned by the source or sink handed out. The device
 * object keeps only the PCM's name and that queue; each playback or call end opens the PCM anew
 * through openPcm.
 */
#ifdef ITULVEX_HAVE_ALSA

#include "platform/audio/AlsaAudioDevice.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogRateLimit.h"

namespace platform::audio {

namespace {

constexpr unsigned kToneRate = 8000;

// ALSA's library writes its complaints (a missing card at every open of the
// default device on a machine without one, say) to the terminal: they go
// to the log instead.
void alsaLibraryError(const char* file, int line, const char* function, int err, const char* format, ...) {
  // A longer message is cut to 511 characters; vsnprintf still ends it with a zero.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  platform::log::linef("ALSA: %s:%d (%s) %s%s%s", file ? file : "?", line, function ? function : "?", text,
                       err ? ": " : "", err ? snd_strerror(err) : "");
}

// Before the first open: the handler is the library's, for every thread.
int openPcm(snd_pcm_t** pcm, const std::string& name, snd_pcm_stream_t stream, int mode) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(alsaLibraryError); });
  return snd_pcm_open(pcm, name.c_str(), stream, mode);
}

// An open PCM, closed on every path out.
struct Pcm {
  snd_pcm_t* pcm = nullptr;
  ~Pcm() {
    if (pcm) snd_pcm_close(pcm);
  }
  bool open(const std::string& name, unsigned channels, unsigned rate, std::string* error) {
    int rc = openPcm(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
      // Back to null, so that the destructor does not close a handle that was never opened. When
      // only the configuration fails below, the handle stays set and the destructor closes it.
      pcm = nullptr;
      if (error) *error = "cannot open PCM " + name + ": " + snd_strerror(rc);
      return false;
    }
    // The 1 lets ALSA resample, so a file's own rate need not be one the hardware offers. The
    // latency asked for is 100 ms.
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, 100000 /* us */);
    if (rc < 0) {
      if (error) *error = std::string("cannot configure PCM: ") + snd_strerror(rc);
      return false;
    }
    return true;
  }
  // Writes all frames; false when the device failed for good.
  bool write(const int16_t* data, size_t frames, unsigned channels) {
    // The device may take fewer frames than offered, so the rest is offered again. Counts are in
    // frames but data points at samples: 512 stereo frames move it on by 1024. After an underrun
    // or suspend that could be recovered, the same frames are retried.
    while (frames > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, frames);
      if (n < 0) {
        if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) return false;
        continue;
      }
      data += static_cast<size_t>(n) * channels;
      frames -= static_cast<size_t>(n);
    }
    return true;
  }
};

// Keypad tones (ITU-T Q.23 frequency pairs), the message tone and silence
// for vibration.
std::vector<int16_t> synthesise(uint32_t soundId) {
  static const double kRows[] = {697, 770, 852, 941};
  static const double kCols[] = {1209, 1336, 1477};
  double f1 = 0, f2 = 0, seconds = 0.15;
  if (soundId >= 1200 && soundId <= 1211) {
    // Digits 1..9 on the grid, 0 between '*' (10) and '#' (11).
    static const int kRow[] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
    static const int kCol[] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2};
    // Sound 1205 gives d = 5, row 1 and column 1, hence 770 Hz with 1336 Hz. Both tables need an
    // entry for each of the twelve ids let through above.
    int d = static_cast<int>(soundId - 1200);
    f1 = kRows[kRow[d]];
    f2 = kCols[kCol[d]];
  } else if (soundId == 1007) {
    f1 = 880;
    seconds = 0.2;
  } else {
    // An empty result tells playSystemSound that there is nothing to play.
    return {};
  }
  // 0.15 s at 8000 samples a second is 1200 samples, 0.2 s is 1600.
  std::vector<int16_t> pcm(static_cast<size_t>(seconds * kToneRate));
  for (size_t i = 0; i < pcm.size(); ++i) {
    double t = static_cast<double>(i) / kToneRate;
    double v = std::sin(2 * std::numbers::pi * f1 * t) + (f2 > 0 ? std::sin(2 * std::numbers::pi * f2 * t) : 0);
    // Two sines together reach at most 2 in size, so the peak is 12000 and fits in 16 bits. A
    // louder factor must stay below 16384.
    pcm[i] = static_cast<int16_t>(v * 6000);
  }
  return pcm;
}

// Plays one file on a thread of its own, which opens both the file and the PCM for each run. The
// atomics are what the caller and that thread share: settings and the cancel request go in, the
// playing state comes out.
class AlsaPlayer : public AudioPlayer {
 public:
  AlsaPlayer(std::string pcmName, std::filesystem::path file) : pcmName_(std::move(pcmName)), file_(std::move(file)) {}
  // The thread uses this object's members, and destroying a joinable std::thread ends the program,
  // so it is joined first.
  ~AlsaPlayer() override { stop(); }

  void setNumberOfLoops(int loops) override { loops_ = loops; }
  int numberOfLoops() const override { return loops_; }
  // A run reads the position and the loop count once, at its start; a change while playing counts
  // from the next play.
  void setCurrentTime(double seconds) override { startAt_ = seconds < 0 ? 0 : seconds; }
  double currentTime() const override { return startAt_; }
  bool isPlaying() const override { return playing_; }

  bool play() override {
    // The earlier run must be joined before cancel_ is cleared, or it could miss the request and
    // play on. Assigning to a thread that is still joinable would also end the program.
    stop();
    cancel_ = false;
    // Set before the thread starts, so isPlaying is true as soon as play returns. If the file or
    // PCM then fails to open, the run logs it and the flag falls back to false.
    playing_ = true;
    thread_ = std::thread([this] {
      run();
      playing_ = false;
    });
    return true;
  }

  void stop() override {
    cancel_ = true;
    // A thread whose run ended by itself is still joinable and is collected here too. The run
    // looks at cancel_ between blocks, so a write in progress is finished first, as is a final
    // drain.
    if (thread_.joinable()) thread_.join();
    playing_ = false;
  }

 private:
  void run() {
    SF_INFO info{};
    SNDFILE* sf = sf_open(file_.c_str(), SFM_READ, &info);
    if (!sf) {
      platform::log::line("audio: cannot decode " + file_.string() + ": " + sf_strerror(nullptr));
      return;
    }
    Pcm pcm;
    std::string error;
    if (!pcm.open(pcmName_, static_cast<unsigned>(info.channels), static_cast<unsigned>(info.samplerate), &error)) {
      platform::log::line("audio: " + error);
      sf_close(sf);
      return;
    }
    const unsigned channels = static_cast<unsigned>(info.channels);
    std::vector<int16_t> buf(1024 * channels);
    // The count is of repeats after the first pass: 0 plays once, 2 plays three times, and a
    // negative count repeats until stop. Repeats begin at frame 0; the start position applies to
    // the first pass only.
    int loopsLeft = loops_;
    sf_seek(sf, static_cast<sf_count_t>(startAt_ * info.samplerate), SEEK_SET);
    while (!cancel_) {
      sf_count_t n = sf_readf_short(sf, buf.data(), 1024);
      if (n <= 0) {
        if (loopsLeft == 0) break;
        if (loopsLeft > 0) --loopsLeft;
        if (sf_seek(sf, 0, SEEK_SET) < 0) break;
        continue;
      }
      if (!pcm.write(buf.data(), static_cast<size_t>(n), channels)) break;
    }
    // A cancelled run throws away what is still queued and falls silent at once. One that reached
    // its end waits for the queued frames to be heard, which closing the PCM straight away could
    // cut off.
    if (cancel_) {
      snd_pcm_drop(pcm.pcm);
    } else {
      snd_pcm_drain(pcm.pcm);
    }
    sf_close(sf);
  }

  std::string pcmName_;
  std::filesystem::path file_;
  std::atomic<int> loops_{0};
  std::atomic<double> startAt_{0};
  std::atomic<bool> playing_{false};
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

// One direction of a PCM opened for a call, non-blocking: the media clock
// paces the reads and writes, the device must never hold it up.
class AlsaCallEnd {
 public:
  ~AlsaCallEnd() {
    if (pcm_) snd_pcm_close(pcm_);
  }
  bool open(const std::string& name, snd_pcm_stream_t direction, int rate, std::string* error) {
    int rc = openPcm(&pcm_, name, direction, SND_PCM_NONBLOCK);
    if (rc < 0) {
      // Null again, so the destructor closes only a handle that was really opened.
      pcm_ = nullptr;
      if (error) *error = "cannot open PCM " + name + ": " + snd_strerror(rc);
      return false;
    }
    // 60 ms of buffer: room for a late clock tick, little added delay.
    rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, static_cast<unsigned>(rate), 1,
                            60000);
    if (rc < 0) {
      if (error) *error = std::string("cannot configure PCM: ") + snd_strerror(rc);
      return false;
    }
    rate_ = rate;
    return true;
  }
  snd_pcm_t* pcm() const { return pcm_; }
  int rate() const { return rate_; }
  // After an overrun, underrun or suspend: ready again, or false for good.
  bool recover(snd_pcm_sframes_t status) {
    // No data or no room just now is not a fault of the stream, so there is nothing to repair.
    if (status == -EAGAIN) return true;
    if (snd_pcm_recover(pcm_, static_cast<int>(status), 1) < 0) {
      // A device that is gone fails again at each later read or write, hence the rate limit on the
      // message.
      LOG_RATE_LIMITED(platform::log::line(std::string("audio: call device failed: ") +
                                           snd_strerror(static_cast<int>(status))));
      return false;
    }
    return true;
  }

 private:
  snd_pcm_t* pcm_ = nullptr;
  int rate_ = 8000;
};

// The microphone side of a call. The end handed in must already be open, since the constructor
// starts it at once and samples then gather before the first read.
class AlsaCaptureSource : public PcmSource {
 public:
  explicit AlsaCaptureSource(std::unique_ptr<AlsaCallEnd> end) : end_(std::move(end)) {
    snd_pcm_start(end_->pcm());
  }
  // Fills the whole buffer but returns only the count of real samples: with 160 asked for and 100
  // there, the last 60 are zero and the result is 100.
  size_t read(int16_t* out, size_t samples) override {
    size_t got = 0;
    while (got < samples) {
      snd_pcm_sframes_t n = snd_pcm_readi(end_->pcm(), out + got, samples - got);
      if (n > 0) {
        got += static_cast<size_t>(n);
        continue;
      }
      if (n == 0 || n == -EAGAIN || !end_->recover(n)) break;
      // Recovery from an overrun leaves the stream prepared but not running; without a new start
      // no more samples would arrive.
      if (snd_pcm_state(end_->pcm()) == SND_PCM_STATE_PREPARED) snd_pcm_start(end_->pcm());
    }
    std::fill(out + got, out + samples, int16_t{0});
    return got;
  }
  int sampleRate() const override { return end_->rate(); }

 private:
  std::unique_ptr<AlsaCallEnd> end_;
};

class AlsaPlaybackSink : public PcmSink {
 public:
  explicit AlsaPlaybackSink(std::unique_ptr<AlsaCallEnd> end) : end_(std::move(end)) {}
  // True only when all samples were queued. With room for 100 of 160, the first 100 are still
  // played, the other 60 are lost and the result is false. After a recovery the loop offers the
  // remaining samples again.
  bool write(const int16_t* pcm, size_t samples) override {
    while (samples > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(end_->pcm(), pcm, samples);
      if (n > 0) {
        pcm += n;
        samples -= static_cast<size_t>(n);
        continue;
      }
      if (n == -EAGAIN) return false;  // full: this frame is dropped, the next finds room
      // A write that takes nothing ends the loop too, which could otherwise spin here.
      if (n == 0 || !end_->recover(n)) return false;
    }
    return true;
  }
  int sampleRate() const override { return end_->rate(); }

 private:
  std::unique_ptr<AlsaCallEnd> end_;
};

}  // namespace

struct AlsaAudioDevice::Impl {
  std::string pcmName;
  platform::dispatch::SerialQueue sounds{"com.vantrelmore.itulvex.audio.system-sounds"};
};

std::shared_ptr<AlsaAudioDevice> AlsaAudioDevice::open(const std::string& pcmName, std::string* error) {
  // Opened only to learn whether the PCM works, with the format the tones use; it is closed again
  // on return.
  Pcm probe;
  if (!probe.open(pcmName, 1, kToneRate, error)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->pcmName = pcmName;
  return std::shared_ptr<AlsaAudioDevice>(new AlsaAudioDevice(std::move(impl)));
}

AlsaAudioDevice::AlsaAudioDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AlsaAudioDevice::~AlsaAudioDevice() = default;

// Decoding is tried here so that a bad file is reported to the caller at once. The handle is not
// kept, as each run of the player opens the file again, and the PCM is not touched before play.
std::unique_ptr<AudioPlayer> AlsaAudioDevice::openPlayer(const std::filesystem::path& file, std::string* error) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
  if (!sf) {
    if (error) *error = "cannot decode " + file.string() + ": " + sf_strerror(nullptr);
    return nullptr;
  }
  sf_close(sf);
  return std::make_unique<AlsaPlayer>(impl_->pcmName, file);
}

void AlsaAudioDevice::playSystemSound(uint32_t soundId) {
  std::vector<int16_t> samples = synthesise(soundId);
  if (samples.empty()) return;  // vibration and unknown sounds: nothing to hear
  std::string name = impl_->pcmName;
  // The job carries its own copies of the name and samples, so it uses nothing of the device
  // object while it runs.
  impl_->sounds.async([name, samples = std::move(samples)] {
    Pcm pcm;
    std::string error;
    if (!pcm.open(name, 1, kToneRate, &error)) {
      platform::log::line("audio: " + error);
      return;
    }
    // The write returns once the last samples are queued; draining lets the tone finish before the
    // PCM closes and the next sound begins.
    if (pcm.write(samples.data(), samples.size(), 1)) snd_pcm_drain(pcm.pcm);
  });
}

bool AlsaAudioDevice::setCategory(Category, unsigned) { return true; }
std::vector<PortDescription> AlsaAudioDevice::availableInputs() const { return {}; }
bool AlsaAudioDevice::setPreferredInput(const PortDescription&) { return true; }
bool AlsaAudioDevice::overrideOutputAudioPort(OutputOverride) { return true; }
bool AlsaAudioDevice::setDefaultToSpeaker(bool) { return true; }
AudioDevice::Route AlsaAudioDevice::currentRoute() const { return std::string("Speaker"); }

std::shared_ptr<PcmSource> AlsaAudioDevice::openCapture(int sampleRate, std::string* error) {
  auto end = std::make_unique<AlsaCallEnd>();
  // The stream is mono at the rate asked for. On failure the end is destroyed here, which closes
  // whatever it had opened.
  if (!end->open(impl_->pcmName, SND_PCM_STREAM_CAPTURE, sampleRate, error)) return nullptr;
  return std::make_shared<AlsaCaptureSource>(std::move(end));
}

std::shared_ptr<PcmSink> AlsaAudioDevice::openPlayback(int sampleRate, std::string* error) {
  auto end = std::make_unique<AlsaCallEnd>();
  if (!end->open(impl_->pcmName, SND_PCM_STREAM_PLAYBACK, sampleRate, error)) return nullptr;
  return std::make_shared<AlsaPlaybackSink>(std::move(end));
}

}  // namespace platform::audio

#endif  // ITULVEX_HAVE_ALSA
