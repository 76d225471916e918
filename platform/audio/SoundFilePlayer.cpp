/*
 * Decodes a whole sound file into memory with FFmpeg, then plays it by the clock. A repeating
 * timer works out from an anchor (startedAt_, startedFrom_) how many samples should have been
 * heard by now and writes the missing ones to the sink. Seeking, starting and looping each move
 * the anchor along with position_; the two must change together or the next turn would jump.
 */
#include "platform/audio/SoundFilePlayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

#include "platform/Log.h"

namespace platform::audio {

namespace {

constexpr auto kFeedInterval = std::chrono::milliseconds(20);

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The whole audio stream of `file` as 16-bit mono PCM at `rate`.
bool decodeFile(const std::filesystem::path& file, int rate, std::vector<int16_t>& out, std::string* error) {
  // The error pointer may be null, as it is when durationOfFile() calls.
  auto fail = [&](const std::string& why) {
    if (error) *error = why + ": " + file.string();
    return false;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return fail("no such sound file");
  AVFormatContext* format = nullptr;
  if (int rc = avformat_open_input(&format, file.c_str(), nullptr, nullptr); rc < 0)
    return fail("cannot open sound file (" + avError(rc) + ")");
  // Made only after a successful open, because avformat_open_input frees the context itself on
  // failure. From here on the guards release everything on each early return.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> formatGuard(
      format, [](AVFormatContext* f) { avformat_close_input(&f); });
  if (avformat_find_stream_info(format, nullptr) < 0) return fail("unreadable sound file");
  const AVCodec* codec = nullptr;
  int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return fail("no audio in file");
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(avcodec_alloc_context3(codec),
                                                                  [](AVCodecContext* c) { avcodec_free_context(&c); });
  if (!ctx || avcodec_parameters_to_context(ctx.get(), format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(ctx.get(), codec, nullptr) < 0)
    return fail("cannot decode audio");
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, rate, &ctx->ch_layout, ctx->sample_fmt, ctx->sample_rate, 0,
                          nullptr) < 0 ||
      swr_init(swr) < 0) {
    // No guard owns the resampler yet, so this path frees it by hand; swr_free accepts a null
    // context.
    swr_free(&swr);
    return fail("cannot convert audio");
  }
  std::unique_ptr<SwrContext, void (*)(SwrContext*)> swrGuard(swr, [](SwrContext* s) { swr_free(&s); });
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  auto drain = [&]() {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      // This is an upper bound that counts what the resampler has buffered. The output grows to it
      // and is then cut back to what was really converted: 1024 samples at 48000 Hz become about
      // 341 at 16000 Hz.
      int room = swr_get_out_samples(swr, frame->nb_samples);
      size_t at = out.size();
      out.resize(at + size_t(std::max(room, 0)));
      uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
      int got = swr_convert(swr, &dst, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      out.resize(at + size_t(std::max(got, 0)));
    }
  };
  while (av_read_frame(format, packet.get()) >= 0) {
    // Draining after every packet keeps room in the decoder for the next one. A packet the decoder
    // rejects is skipped, so one damaged packet does not end the decoding.
    if (packet->stream_index == stream && avcodec_send_packet(ctx.get(), packet.get()) == 0) drain();
    av_packet_unref(packet.get());
  }
  // A null packet tells the decoder that the input is over, which makes it give up the frames it
  // was holding back.
  avcodec_send_packet(ctx.get(), nullptr);
  drain();
  // What the resampler still holds.
  for (;;) {
    int16_t tail[1024];
    uint8_t* dst = reinterpret_cast<uint8_t*>(tail);
    int got = swr_convert(swr, &dst, 1024, nullptr, 0);
    if (got <= 0) break;
    out.insert(out.end(), tail, tail + got);
  }
  // Success means at least one sample, so a player made by open() is never empty.
  if (out.empty()) return fail("no sound in file");
  return true;
}

}  // namespace

std::unique_ptr<SoundFilePlayer> SoundFilePlayer::open(const std::filesystem::path& file, std::string* error,
                                                       std::shared_ptr<AudioDevice> device) {
  std::vector<int16_t> pcm;
  if (!decodeFile(file, kSampleRate, pcm, error)) return nullptr;
  return std::unique_ptr<SoundFilePlayer>(new SoundFilePlayer(std::move(pcm), std::move(device)));
}

double SoundFilePlayer::durationOfFile(const std::filesystem::path& file) {
  std::vector<int16_t> pcm;
  // This decodes the whole file, so it costs as much as opening it. 8000 samples give 0.5 seconds.
  return decodeFile(file, kSampleRate, pcm, nullptr) ? double(pcm.size()) / kSampleRate : 0;
}

SoundFilePlayer::SoundFilePlayer(std::vector<int16_t> pcm, std::shared_ptr<AudioDevice> device)
    : pcm_(std::move(pcm)), device_(std::move(device)) {}

SoundFilePlayer::~SoundFilePlayer() {
  // The timer's callback holds a bare pointer to this player and must not run once it is gone.
  if (timer_) timer_->invalidate();
}

void SoundFilePlayer::setCurrentTime(double seconds) {
  // A negative time becomes 0 and one past the end becomes the end; 1.5 seconds is sample 24000.
  position_ = std::min(pcm_.size(), size_t(std::max(0.0, seconds) * kSampleRate));
  startedFrom_ = position_;
  startedAt_ = RunLoop::main().clock().now();
}

bool SoundFilePlayer::play() {
  if (playing_) return true;
  if (position_ >= pcm_.size()) position_ = 0;
  // The sink is opened at the first play and kept. If the device gives none, the next play after a
  // stop tries again.
  if (!sink_ && device_) {
    std::string error;
    sink_ = device_->openPlayback(kSampleRate, &error);
  }
  playing_ = true;
  // Each start gets the full number of loops again, even after a stop halfway through them.
  loopsLeft_ = loops_;
  startedFrom_ = position_;
  startedAt_ = RunLoop::main().clock().now();
  timer_ = Timer::scheduled(kFeedInterval, true, [this](Timer&) { feed(); });
  return true;
}

// The position is kept, so play() goes on from here. It also sets a new anchor, so the time spent
// stopped is not counted.
void SoundFilePlayer::stop() {
  playing_ = false;
  if (timer_) timer_->invalidate();
  timer_.reset();
}

// Hands the device what the clock says has been played since the last turn.
void SoundFilePlayer::feed() {
  if (!playing_) return;
  auto elapsed = std::chrono::duration<double>(RunLoop::main().clock().now() - startedAt_).count();
  // Counting from the anchor rather than adding 20 ms a turn lets a late timer catch up: 50 ms
  // after a start at 0 the target is about sample 800.
  size_t target = std::min(pcm_.size(), startedFrom_ + size_t(elapsed * kSampleRate));
  if (target > position_ && sink_) sink_->write(pcm_.data() + position_, target - position_);
  position_ = std::max(position_, target);
  if (position_ < pcm_.size()) return;
  // A negative count repeats until stopped. A count of 2 gives three passes in all, and each
  // repeat begins at sample 0 even if play began further in.
  if (loopsLeft_ != 0) {
    if (loopsLeft_ > 0) --loopsLeft_;
    position_ = startedFrom_ = 0;
    startedAt_ = RunLoop::main().clock().now();
    return;
  }
  stop();
  position_ = 0;
  if (finished_) {
    // The copy keeps the handler alive if it replaces itself or destroys the player while running;
    // no member is touched after the call.
    auto f = finished_;
    f(true);
  }
}

}  // namespace platform::audio
