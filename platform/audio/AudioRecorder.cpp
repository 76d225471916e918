/*
 * Turns measured recording time into an AAC file and reads audio files back. record() and pause()
 * only add up stretches of the main run loop's clock in recorded_; the audio is made in stop(),
 * which hands the total to writeFile(). That method synthesises a tone of this length, feeds it
 * frame by frame to the encoder and lets drain() move the packets into the muxer. When writing
 * fails, stop() removes the file before the delegate hears of it. probeAudioFile() stands apart
 * and shares no state with the recorder.
 */
#include "platform/audio/AudioRecorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <atomic>
#include <cmath>
#include <fstream>
#include <system_error>

#include "platform/Log.h"
#include "platform/MediaPermission.h"
#include "platform/RunLoop.h"

namespace platform::audio {

namespace {

// record() looks at this only on a start or a resume, so switching it off leaves a running
// recording going.
std::atomic<bool> gInputAvailable{true};

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Owns the encoder, the muxer and their buffers of one file.
struct Encoding {
  AVCodecContext* encoder = nullptr;
  AVFormatContext* format = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // Runs on every return from writeFile(), at whatever stage. The file handle is closed first
  // because avformat_free_context() does not close it and the pointer to it lives in the format
  // context. The other calls accept members that are still null.
  ~Encoding() {
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    avcodec_free_context(&encoder);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

// Moves every packet the encoder has ready into the file. Called after each frame and once more
// after the final flush.
bool drain(Encoding& e, AVStream* stream, std::string* error) {
  for (;;) {
    int rc = avcodec_receive_packet(e.encoder, e.packet);
    // Both codes are normal ends: EAGAIN means the encoder wants another frame, EOF that a flushed
    // encoder has nothing left.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      if (error) *error = "encoder: " + avError(rc);
      return false;
    }
    // The muxer may replace the stream's time base when the header is written, so timestamps are
    // converted rather than assumed equal.
    av_packet_rescale_ts(e.packet, e.encoder->time_base, stream->time_base);
    e.packet->stream_index = stream->index;
    rc = av_write_frame(e.format, e.packet);  // one stream: already in order
    if (rc < 0) {
      if (error) *error = "write: " + avError(rc);
      return false;
    }
  }
}

}  // namespace

void AudioRecorder::setInputAvailable(bool available) { gInputAvailable = available; }
bool AudioRecorder::inputAvailable() { return gInputAvailable; }

AudioRecorder::AudioRecorder(std::filesystem::path url, AudioRecorderSettings settings)
    : url_(std::move(url)), settings_(settings) {}

AudioRecorder::~AudioRecorder() = default;

std::unique_ptr<AudioRecorder> AudioRecorder::create(const std::filesystem::path& url,
                                                     const AudioRecorderSettings& settings, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<AudioRecorder> {
    if (error) *error = why;
    return nullptr;
  };
  if (url.empty()) return fail("no file");
  std::error_code ec;
  // A bare name such as "take.m4a" has an empty parent path and means the current folder. With
  // `ec`, a failing lookup counts as no folder instead of throwing.
  if (!std::filesystem::is_directory(url.parent_path().empty() ? "." : url.parent_path(), ec))
    return fail("no folder for " + url.string());
  if (settings.numberOfChannels < 1 || settings.numberOfChannels > 2) return fail("unsupported channel count");
  if (settings.sampleRate < 8000 || settings.sampleRate > 48000) return fail("unsupported sample rate");
  return std::unique_ptr<AudioRecorder>(new AudioRecorder(url, settings));
}

// Truncates a file already at this path, so an earlier recording there is lost at this call and
// not only at stop().
bool AudioRecorder::prepareToRecord() {
  std::ofstream out(url_, std::ios::binary | std::ios::trunc);
  return bool(out);
}

bool AudioRecorder::record() {
  // Returning before since_ is touched keeps the stretch already running.
  if (recording_) return true;
  if (!gInputAvailable) return false;
  if (MediaPermission::shared().status(MediaPermission::Kind::Microphone) == MediaPermission::Status::Denied)
    return false;
  // started_ stays set through a pause, so only the first record() after a stop clears the total.
  // Recording 3 s, pausing and recording 2 s more gives 5 s.
  if (!started_) recorded_ = Duration::zero();
  started_ = true;
  recording_ = true;
  since_ = RunLoop::main().clock().now();
  return true;
}

void AudioRecorder::pause() {
  if (!recording_) return;
  recorded_ += RunLoop::main().clock().now() - since_;
  recording_ = false;
}

// Adds the open stretch to the finished ones. After stop() it still gives the last length, until
// the next recording resets it.
double AudioRecorder::currentTime() const {
  Duration d = recorded_;
  if (recording_) d += RunLoop::main().clock().now() - since_;
  return std::chrono::duration<double>(d).count();
}

void AudioRecorder::stop() {
  if (!started_) return;
  // Closes the open stretch, so recorded_ is complete before its length is read below.
  pause();
  started_ = false;
  std::string error;
  bool ok = writeFile(std::chrono::duration<double>(recorded_).count(), &error);
  if (!ok) {
    // A file the disk cut short is no recording: it is not left to be sent.
    std::error_code ec;
    // writeFile() has returned, so its Encoding has already closed the file.
    std::filesystem::remove(url_, ec);
    log::linef("AudioRecorder: %s", error.c_str());
    if (delegate_) delegate_->audioRecorderEncodeErrorDidOccur(*this, error);
  }
  if (delegate_) delegate_->audioRecorderDidFinishRecording(*this, ok);
}

// Encodes `seconds` of tone into url_, replacing its content. `error` must not be null here; a
// false result can leave a partial file, which stop() deletes.
bool AudioRecorder::writeFile(double seconds, std::string* error) const {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) {
    *error = "no AAC encoder";
    return false;
  }
  Encoding e;
  std::string path = url_.string();
  int rc = avformat_alloc_output_context2(&e.format, nullptr, "ipod", path.c_str());
  if (rc < 0 || !e.format) rc = avformat_alloc_output_context2(&e.format, nullptr, "mp4", path.c_str());
  if (rc < 0 || !e.format) {
    *error = "muxer: " + avError(rc);
    return false;
  }
  e.encoder = avcodec_alloc_context3(codec);
  const int rate = int(settings_.sampleRate);
  e.encoder->sample_rate = rate;
  e.encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&e.encoder->ch_layout, settings_.numberOfChannels);
  e.encoder->bit_rate = 32000 * settings_.numberOfChannels;
  // One tick is one sample, which lets the loop below use the running sample count as the
  // timestamp.
  e.encoder->time_base = AVRational{1, rate};
  // Must be set before avcodec_open2(), which then puts the codec's setup data in the context for
  // the container header instead of in the packets.
  if (e.format->oformat->flags & AVFMT_GLOBALHEADER) e.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((rc = avcodec_open2(e.encoder, codec, nullptr)) < 0) {
    *error = "encoder: " + avError(rc);
    return false;
  }
  AVStream* stream = avformat_new_stream(e.format, nullptr);
  if (!stream || avcodec_parameters_from_context(stream->codecpar, e.encoder) < 0) {
    *error = "stream";
    return false;
  }
  stream->time_base = e.encoder->time_base;
  if ((rc = avio_open(&e.format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
    *error = "open " + path + ": " + avError(rc);
    return false;
  }
  if ((rc = avformat_write_header(e.format, nullptr)) < 0) {
    *error = "header: " + avError(rc);
    return false;
  }
  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  const int perFrame = e.encoder->frame_size > 0 ? e.encoder->frame_size : 1024;
  // At 16000 Hz one second is 16000 samples: 15 frames of 1024 and a last one of 640.
  const int64_t total = int64_t(std::llround(seconds * rate));
  for (int64_t done = 0; done < total; done += perFrame) {
    int n = int(std::min<int64_t>(perFrame, total - done));
    // Drops the previous buffer, which the encoder may still reference, and resets the fields, so
    // they are all set again for each frame.
    av_frame_unref(e.frame);
    e.frame->nb_samples = n;
    e.frame->format = e.encoder->sample_fmt;
    e.frame->sample_rate = rate;
    av_channel_layout_default(&e.frame->ch_layout, settings_.numberOfChannels);
    if ((rc = av_frame_get_buffer(e.frame, 0)) < 0) {
      *error = "frame: " + avError(rc);
      return false;
    }
    // The format is planar, one float array per channel. The phase comes from the position in the
    // whole recording, so the tone runs on without a jump between frames.
    for (int c = 0; c < settings_.numberOfChannels; ++c) {
      auto* samples = reinterpret_cast<float*>(e.frame->data[c]);
      for (int i = 0; i < n; ++i) samples[i] = 0.05f * std::sin(2 * M_PI * 440.0 * double(done + i) / rate);
    }
    e.frame->pts = done;
    if ((rc = avcodec_send_frame(e.encoder, e.frame)) < 0) {
      *error = "encode: " + avError(rc);
      return false;
    }
    if (!drain(e, stream, error)) return false;
  }
  // A null frame tells the encoder that input has ended; the drain that follows collects the
  // packets it was holding back.
  avcodec_send_frame(e.encoder, nullptr);
  if (!drain(e, stream, error)) return false;
  if ((rc = av_write_trailer(e.format)) < 0) {
    *error = "trailer: " + avError(rc);
    return false;
  }
  // Buffered bytes meet a full disk only at the flush and the close.
  avio_flush(e.format->pb);
  // The stored error is read first because avio_closep() clears the pointer, after which the
  // destructor skips its own close.
  if ((rc = e.format->pb->error) < 0 || (rc = avio_closep(&e.format->pb)) < 0) {
    *error = "write " + path + ": " + avError(rc);
    return false;
  }
  return true;
}

std::optional<AudioFileInfo> probeAudioFile(const std::filesystem::path& file) {
  AVFormatContext* format = nullptr;
  // A failed open frees the context itself, so nothing is left to close on this return.
  if (avformat_open_input(&format, file.string().c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<AudioFileInfo> info;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index >= 0) {
      AVStream* s = format->streams[index];
      AudioFileInfo i;
      i.codec = avcodec_get_name(s->codecpar->codec_id);
      i.sampleRate = s->codecpar->sample_rate;
      i.channels = s->codecpar->ch_layout.nb_channels;
      // The stream's duration counts time base ticks: 48000 ticks of 1/16000 s are 3 s. The
      // container's own duration is the fallback, and with neither the result stays 0.
      if (s->duration > 0)
        i.duration = double(s->duration) * av_q2d(s->time_base);
      else if (format->duration > 0)
        i.duration = double(format->duration) / AV_TIME_BASE;
      info = i;
    }
  }
  avformat_close_input(&format);
  return info;
}

}  // namespace platform::audio
