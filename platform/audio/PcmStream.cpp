/*
 * Moves 16-bit mono samples between callers and WAV files or memory. WavFileSource loads and
 * checks the whole file in open(), so read() only copies from memory. WavFileSink writes a header
 * with zero length first, appends samples, and rewrites the header in close() once the byte count
 * is known. LoopbackPair joins a sink and a source through one locked queue that both ends own
 * together.
 */
#include "platform/audio/PcmStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform::audio {

namespace {

// The top byte is widened before its shift, because as an int it could run into the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Fills the 44 bytes at `h` for mono 16-bit PCM. The RIFF size leaves out its own first 8 bytes,
// hence 36 plus the data: one second at 8000 Hz has 16000 data bytes and a RIFF size of 16036.
void wavHeader(uint8_t* h, int rate, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 1);
  put32(h + 24, static_cast<uint32_t>(rate));
  put32(h + 28, static_cast<uint32_t>(rate) * 2);
  put16(h + 32, 2);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataBytes);
}

}  // namespace

std::unique_ptr<WavFileSource> WavFileSource::open(const std::filesystem::path& file, bool loop, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<WavFileSource> {
    if (error) *error = why + ": " + file.string();
    return nullptr;
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot open");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return fail("not a WAVE file");
  auto src = std::unique_ptr<WavFileSource>(new WavFileSource());
  src->loop_ = loop;
  int channels = 0, bits = 0;
  size_t pos = 12;
  // Walks the chunks and skips unknown ones. The format chunk has to come before the data chunk,
  // or channels is still 0 there and the file is refused.
  while (pos + 8 <= bytes.size()) {
    uint32_t size = le32(bytes.data() + pos + 4);
    size_t body = pos + 8;
    size_t avail = bytes.size() - body;
    if (size > avail) size = static_cast<uint32_t>(avail);  // truncated file: keep what is there
    // The size is already cut to the bytes present, so 16 here also keeps the field reads inside
    // the buffer.
    if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0 && size >= 16) {
      if (le16(bytes.data() + body) != 1) return fail("not PCM");
      channels = le16(bytes.data() + body + 2);
      src->rate_ = static_cast<int>(le32(bytes.data() + body + 4));
      bits = le16(bytes.data() + body + 14);
    } else if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
      if (channels < 1 || bits != 16 || src->rate_ <= 0) return fail("not 16-bit PCM");
      // Division drops an incomplete last frame: 4003 bytes of stereo give 1000 frames.
      size_t frames = size / (2u * static_cast<size_t>(channels));
      src->pcm_.resize(frames);
      for (size_t i = 0; i < frames; ++i)
        src->pcm_[i] = static_cast<int16_t>(le16(bytes.data() + body + i * 2 * channels));
      return src;
    }
    // Chunks start on even offsets, so a body of 5 bytes is followed by one padding byte.
    pos = body + size + (size & 1);
  }
  return fail("no PCM data");
}

// With 3 samples left, a read of 5 returns 3 and two zeros; when looping, it wraps and returns 5.
size_t WavFileSource::read(int16_t* out, size_t samples) {
  size_t real = 0;
  for (size_t i = 0; i < samples; ++i) {
    if (pos_ >= pcm_.size() && loop_ && !pcm_.empty()) pos_ = 0;
    if (pos_ < pcm_.size()) {
      out[i] = pcm_[pos_++];
      ++real;
    } else {
      out[i] = 0;
    }
  }
  return real;
}

struct WavFileSink::State {
  std::FILE* file = nullptr;
  uint32_t dataBytes = 0;
  bool failed = false;
};

std::unique_ptr<WavFileSink> WavFileSink::create(const std::filesystem::path& file, int sampleRate,
                                                 std::string* error) {
  if (sampleRate <= 0) {
    if (error) *error = "invalid sample rate";
    return nullptr;
  }
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) {
    if (error) *error = std::string("cannot create ") + file.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  auto sink = std::unique_ptr<WavFileSink>(new WavFileSink());
  sink->state_ = std::make_unique<State>();
  sink->state_->file = f;
  sink->rate_ = sampleRate;
  uint8_t header[44];
  wavHeader(header, sampleRate, 0);
  // A failure here still returns a sink; it shows up as false from write() and close().
  if (std::fwrite(header, 1, sizeof header, f) != sizeof header) sink->state_->failed = true;
  return sink;
}

// The result is lost here, so a caller that needs it calls close() first.
WavFileSink::~WavFileSink() { close(); }

// Samples are stored low byte first whatever the host's order. One short write makes all later
// ones fail, and its bytes are not counted for the header.
bool WavFileSink::write(const int16_t* pcm, size_t samples) {
  if (!state_ || !state_->file || state_->failed) return false;
  std::vector<uint8_t> bytes(samples * 2);
  for (size_t i = 0; i < samples; ++i) put16(bytes.data() + 2 * i, static_cast<uint16_t>(pcm[i]));
  if (std::fwrite(bytes.data(), 1, bytes.size(), state_->file) != bytes.size()) {
    state_->failed = true;
    return false;
  }
  state_->dataBytes += static_cast<uint32_t>(bytes.size());
  return true;
}

bool WavFileSink::close() {
  // A repeated close() gives the result of the first one, which also makes the destructor's call
  // harmless.
  if (!state_ || !state_->file) return state_ && !state_->failed;
  uint8_t header[44];
  wavHeader(header, rate_, state_->dataBytes);
  bool ok = !state_->failed && std::fseek(state_->file, 0, SEEK_SET) == 0 &&
            std::fwrite(header, 1, sizeof header, state_->file) == sizeof header;
  // fclose() stands first so that the file is closed even after an earlier error; it also reports
  // buffered data that could not be written.
  ok = std::fclose(state_->file) == 0 && ok;
  state_->file = nullptr;
  state_->failed = !ok;
  return ok;
}

bool MemorySink::write(const int16_t* pcm, size_t samples) {
  std::lock_guard<std::mutex> lock(mutex_);
  pcm_.insert(pcm_.end(), pcm, pcm + samples);
  return true;
}

// Returns a copy made under the lock, so writing may go on meanwhile.
std::vector<int16_t> MemorySink::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pcm_;
}

// The mutex guards the queue. Capacity and rate are set before the ends exist and then stay fixed,
// so sampleRate() reads without locking.
struct LoopbackPair::Shared {
  std::mutex mutex;
  std::deque<int16_t> fifo;
  size_t capacity;
  int rate;
};

namespace {

class LoopSource : public PcmSource {
 public:
  explicit LoopSource(std::shared_ptr<LoopbackPair::Shared> s) : s_(std::move(s)) {}
  // Never waits for data: what the queue lacks is filled with zeros and left out of the count.
  size_t read(int16_t* out, size_t samples) override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    size_t real = std::min(samples, s_->fifo.size());
    for (size_t i = 0; i < real; ++i) {
      out[i] = s_->fifo.front();
      s_->fifo.pop_front();
    }
    std::fill(out + real, out + samples, int16_t{0});
    return real;
  }
  int sampleRate() const override { return s_->rate; }

 private:
  std::shared_ptr<LoopbackPair::Shared> s_;
};

class LoopSink : public PcmSink {
 public:
  explicit LoopSink(std::shared_ptr<LoopbackPair::Shared> s) : s_(std::move(s)) {}
  bool write(const int16_t* pcm, size_t samples) override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    // Appends first and trims after: with capacity 4 and 3 samples held, writing 2 drops the
    // oldest one. A write larger than the capacity keeps only its own tail.
    s_->fifo.insert(s_->fifo.end(), pcm, pcm + samples);
    while (s_->fifo.size() > s_->capacity) s_->fifo.pop_front();
    return true;
  }
  int sampleRate() const override { return s_->rate; }

 private:
  std::shared_ptr<LoopbackPair::Shared> s_;
};

}  // namespace

// Each end holds the queue by shared pointer, so either may outlive this object.
LoopbackPair::LoopbackPair(int sampleRate, size_t capacity) : shared_(std::make_shared<Shared>()) {
  shared_->capacity = capacity;
  shared_->rate = sampleRate;
  source_ = std::make_shared<LoopSource>(shared_);
  sink_ = std::make_shared<LoopSink>(shared_);
}

}  // namespace platform::audio
