// Runs one call's media in real time between two media session managers on
// loopback and prints the CPU time the process used, for comparison with
// another softphone carrying the same codec (tools/media-bench). Each side
// sends a tone, or the WAVE file IN (looped; at the codec's clock rate), and
// discards what it decodes (with IN: only counted, printed at the end).
// A video call (h264, vp8) carries PCMU from the WAVE file AUDIO and the
// pictures of the YUV4MPEG2 file VIDEO (4:2:0, read once at the file's frame
// rate, sent at its size and KBPS kbit/s), and counts the decoded pictures.
// Prints "running" once both sides send, so a caller can time the call alone.
// Usage: media_call_cpu <pcmu|pcma|gsm|g722|g729|opus|speex> <seconds> [IN]
//        media_call_cpu <h264|vp8> <seconds> VIDEO AUDIO KBPS
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "stack-extensions/media/MediaSwitches.h"
#include "tests/stack/media/ToneAnalysis.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/media/video/VideoSession.h"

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

// A YUV4MPEG2 file of 4:2:0 pictures, read one picture at a time: a plain
// "FRAME" line and the picture after it come in one read, and the picture
// is encoded where it was read to. (Mapping the file instead cost more:
// page faults are dearer here than the copy.)
class Y4mReader {
 public:
  ~Y4mReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open(const char* path, std::string* error) {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return *error = std::string("cannot open ") + path, false;
    char header[256] = {};
    const ssize_t got = ::pread(fd_, header, sizeof header - 1, 0);
    char* eol = got > 0 ? static_cast<char*>(std::memchr(header, '\n', static_cast<size_t>(got))) : nullptr;
    if (!eol || std::strncmp(header, "YUV4MPEG2 ", 10) != 0)
      return *error = std::string(path) + " is not a YUV4MPEG2 file", false;
    *eol = '\0';
    offset_ = static_cast<off_t>(eol - header) + 1;
    int num = 0, den = 1;
    char* rest = nullptr;
    for (char* t = strtok_r(header + 10, " ", &rest); t; t = strtok_r(nullptr, " ", &rest)) {
      if (t[0] == 'W') width = std::atoi(t + 1);
      if (t[0] == 'H') height = std::atoi(t + 1);
      if (t[0] == 'F') std::sscanf(t + 1, "%d:%d", &num, &den);
      if (t[0] == 'C' && std::strncmp(t + 1, "420", 3) != 0) return *error = "only 4:2:0 pictures", false;
    }
    fps = den > 0 ? num / den : 0;
    if (width <= 0 || height <= 0 || fps <= 0) return *error = std::string(path) + ": no size or frame rate", false;
    buffer_.resize(kTag + media::VideoFrame::byteSize(media::PixelFormat::kI420, width, height));
    return true;
  }
  // The next picture, valid until the next call; false at the end.
  bool next(media::VideoPicture* picture) {
    const size_t size = buffer_.size() - kTag;
    if (::pread(fd_, buffer_.data(), buffer_.size(), offset_) != static_cast<ssize_t>(buffer_.size())) return false;
    size_t start = kTag;
    if (std::memcmp(buffer_.data(), "FRAME\n", kTag) != 0) {
      // A tag with parameters: the picture starts after its line.
      if (std::memcmp(buffer_.data(), "FRAME", 5) != 0) return false;
      const auto* eol =
          static_cast<const uint8_t*>(std::memchr(buffer_.data(), '\n', std::min<size_t>(256, buffer_.size())));
      if (!eol) return false;
      start = static_cast<size_t>(eol - buffer_.data()) + 1;
      if (::pread(fd_, buffer_.data(), size, offset_ + static_cast<off_t>(start)) != static_cast<ssize_t>(size))
        return false;
      *picture = media::VideoPicture(media::PixelFormat::kI420, width, height, buffer_.data(), size);
      offset_ += static_cast<off_t>(start + size);
      return true;
    }
    *picture = media::VideoPicture(media::PixelFormat::kI420, width, height, buffer_.data() + kTag, size);
    offset_ += static_cast<off_t>(buffer_.size());
    return true;
  }
  int width = 0, height = 0, fps = 0;

 private:
  static constexpr size_t kTag = 6;  // "FRAME\n"
  int fd_ = -1;
  off_t offset_ = 0;
  std::vector<uint8_t> buffer_;
};

// The registered video codecs, set to the file's size and frame rate.
void setVideoDefaults(int width, int height, int fps) {
  static std::deque<media::VideoCodecPlugin> copies;
  for (const media::VideoCodecPlugin* p : media::video_codec_registry::all()) {
    copies.push_back(*p);
    copies.back().defaultWidth = width, copies.back().defaultHeight = height, copies.back().defaultFps = fps;
    media::video_codec_registry::remove(p);
    media::video_codec_registry::add(&copies.back());
  }
}

int runVideoCall(const char* codec, int seconds, const char* videoPath, const char* audioPath, int kbps) {
  const int64_t videoId = std::strcmp(codec, "h264") == 0 ? 0x100000 : 0x4000000;
  Y4mReader probe;
  std::string error;
  if (!probe.open(videoPath, &error)) {
    std::fprintf(stderr, "media_call_cpu: %s\n", error.c_str());
    return 2;
  }
  media::tdav_init();
  media::tdav_set_denoiser(0);
  media::tdav_set_codecs(0x40 | videoId);
  setVideoDefaults(probe.width, probe.height, probe.fps);
  MediaSessionMgr a("127.0.0.1", 3), b("127.0.0.1", 3);
  auto offer = a.getLocalSdp();
  if (!offer || b.setRemoteSdp(*offer) != 0) return 1;
  auto answer = b.getLocalSdp();
  if (!answer || a.setRemoteSdp(*answer) != 0) return 1;
  std::atomic<size_t> pictures[2] = {0, 0};
  std::vector<std::shared_ptr<CountingSink>> counters;
  int side = 0;
  for (auto* m : {&a, &b}) {
    std::shared_ptr<platform::audio::PcmSource> in = platform::audio::WavFileSource::open(audioPath, true, &error);
    if (!in || in->sampleRate() != 8000 || !m->videoSession()) {
      std::fprintf(stderr, "media_call_cpu: %s\n", in ? "no 8 kHz audio or no video session" : error.c_str());
      return 2;
    }
    m->audioSession()->setProducer(in);
    counters.push_back(std::make_shared<CountingSink>(8000));
    m->audioSession()->setConsumer(counters.back());
    m->videoSession()->producerSetInt32("bps", kbps);
    std::atomic<size_t>* count = &pictures[side++];
    // Counted where the decoder left them, as baresip's display that drops them.
    m->videoSession()->setPlanesHandler([count](const media::VideoPlanes&) { ++*count; });
  }
  // A key-frame request travels as SIP INFO in a call: here straight to the other side.
  a.videoSession()->setInfoCallback(
      [&b](const char*, int) { return b.videoSession()->setInt32("force_iframe", 1) ? 0 : -1; });
  b.videoSession()->setInfoCallback(
      [&a](const char*, int) { return a.videoSession()->setInt32("force_iframe", 1) ? 0 : -1; });
  double cpu0 = cpuSeconds();
  if (a.start() != 0 || b.start() != 0) return 1;
  std::atomic<bool> stop{false};
  std::atomic<size_t> sent{0};
  // Each camera reads the file on its own; opened here, so a failure ends the run.
  Y4mReader files[2];
  for (auto& f : files)
    if (!f.open(videoPath, &error)) {
      std::fprintf(stderr, "media_call_cpu: %s\n", error.c_str());
      return 2;
    }
  std::vector<std::thread> cameras;
  int camera = 0;
  for (auto* m : {&a, &b}) {
    cameras.emplace_back([m, &file = files[camera++], &stop, &sent] {
      media::VideoPicture frame;
      const auto period = std::chrono::nanoseconds(1000000000 / file.fps);
      auto next = std::chrono::steady_clock::now();
      while (!stop && file.next(&frame)) {
        m->videoSession()->sendFrame(frame);
        ++sent;
        next += period;
        std::this_thread::sleep_until(next);
      }
    });
  }
  std::printf("running\n");
  std::fflush(stdout);
  uint32_t octets0[2] = {a.videoSession()->rtpStats().octetsSent, b.videoSession()->rtpStats().octetsSent};
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  uint32_t octets1[2] = {a.videoSession()->rtpStats().octetsSent, b.videoSession()->rtpStats().octetsSent};
  stop = true;
  for (auto& t : cameras) t.join();
  a.stop();
  b.stop();
  std::printf("itulvex codec=%s cpu=%.3f cpu_per_leg=%.3f sent=%zu\n", codec, cpuSeconds() - cpu0,
              (cpuSeconds() - cpu0) / 2, sent.load());
  for (const auto& c : counters) std::printf("decoded %.2f s\n", static_cast<double>(c->samples) / c->sampleRate());
  for (const auto& p : pictures) std::printf("pictures %zu\n", p.load());
  // The video bit rate each side sent (RTP payloads), to compare with the peer's.
  for (int i = 0; i < 2; ++i)
    std::printf("video_kbps %.0f\n", static_cast<double>(octets1[i] - octets0[i]) * 8 / 1000 / seconds);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <codec> <seconds>\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "h264") == 0 || std::strcmp(argv[1], "vp8") == 0) {
    if (argc < 6) {
      std::fprintf(stderr, "usage: %s <h264|vp8> <seconds> VIDEO AUDIO KBPS\n", argv[0]);
      return 2;
    }
    return runVideoCall(argv[1], std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]));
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
