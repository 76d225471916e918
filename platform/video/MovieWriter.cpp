/*
 * Encodes pictures to H.264 with libx264 and writes them into a QuickTime movie as they arrive.
 * The order is create, addInput, startWriting, startSessionAtSourceTime, appendPixelBuffer for
 * each picture, then finishWriting; status_ and the flags in Impl make addInput, startWriting,
 * appending and finishing return false out of turn. Appending sends one frame to the encoder, and
 * writePackets moves whatever packets are ready into the file. Errors from libav go through fail,
 * which ends the writer for good.
 */
#include "platform/video/MovieWriter.h"

#include "platform/video/LibavLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/Log.h"
#include "platform/LogRateLimit.h"

namespace platform::video {

namespace {

struct ProfileLevel {
  const char* name;
  const char* x264Profile;
  int level;           // level_idc
  int maxMacroblocks;  // frame-size limit of the level
};

// The limits count 16x16 blocks: 1620 is 720x576 (45 x 36) and 3600 is 1280x720 (80 x 45).
constexpr ProfileLevel kProfileLevels[] = {
    {kProfileLevelH264Baseline30, "baseline", 30, 1620}, {kProfileLevelH264Baseline31, "baseline", 31, 3600},
    {kProfileLevelH264Baseline41, "baseline", 41, 8192}, {kProfileLevelH264Main30, "main", 30, 1620},
    {kProfileLevelH264Main31, "main", 31, 3600},         {kProfileLevelH264Main41, "main", 41, 8192},
    {kProfileLevelH264High40, "high", 40, 8192},
};

// Null for an unknown name. The result points into the static table, so nobody frees it.
const ProfileLevel* findProfileLevel(const std::string& name) {
  for (const auto& p : kProfileLevels)
    if (name == p.name) return &p;
  return nullptr;
}

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

// Owns the encoder, muxer, frame and packet. stream belongs to format and goes with it, so it is
// not freed here.
struct MovieWriter::Impl {
  AVCodecContext* encoder = nullptr;
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool inputAdded = false;
  bool sessionStarted = false;
  int64_t sessionStartUs = 0;
  // Starts at -1 so that the first picture may have timestamp 0.
  int64_t lastPts = -1;

  ~Impl() {
    if (format) {
      // Freeing the format context does not close its file, so the file is closed first.
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    avcodec_free_context(&encoder);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

MovieWriter::MovieWriter(std::filesystem::path path) : path_(std::move(path)), impl_(std::make_unique<Impl>()) {}

MovieWriter::~MovieWriter() = default;

// Checks the folder only; the file itself is made by startWriting.
std::unique_ptr<MovieWriter> MovieWriter::create(const std::filesystem::path& path, std::string* error) {
  std::error_code ec;
  // A bare file name has no parent path, so the current folder is checked instead.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (path.empty() || !std::filesystem::is_directory(folder, ec)) {
    if (error) *error = "no folder for " + path.string();
    return nullptr;
  }
  // libx264 reports its statistics at the information level on every close;
  // the log only wants FFmpeg's warnings and errors, the terminal none.
  routeLibavLog();
  return std::unique_ptr<MovieWriter>(new MovieWriter(path));
}

// Returns false in every case, so callers can write `return fail(...)`. A file is removed only
// while it is open, so a failure in addInput leaves the disk alone.
bool MovieWriter::fail(const std::string& why) {
  error_ = why;
  status_ = WriterStatus::Failed;
  log::linef("MovieWriter %s: %s", path_.c_str(), why.c_str());
  if (impl_ && impl_->format && impl_->format->pb) {
    // A movie that could not be written whole (a full disk) has no header
    // and cannot be played: it is not left to be listed or sent.
    avio_closep(&impl_->format->pb);
    // With an error code, remove does not throw; a failed removal is ignored.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  return false;
}

// Width and height must be even, because NV12 stores one chroma pair for each 2x2 pixels.
bool MovieWriter::canApplyOutputSettings(const VideoOutputSettings& s) {
  const ProfileLevel* p = findProfileLevel(s.profileLevel);
  if (!p || s.width <= 0 || s.height <= 0 || (s.width & 1) || (s.height & 1) || s.averageBitRate <= 0 ||
      s.maxKeyFrameInterval <= 0 || s.expectedFrameRate <= 0)
    return false;
  // Partial blocks count whole: 1920x1080 is 120 x 68 = 8160, which fits 8192 but not 3600.
  const int macroblocks = ((s.width + 15) / 16) * ((s.height + 15) / 16);
  return macroblocks <= p->maxMacroblocks;
}

// Takes one input, before writing starts. Unsuitable settings only return false, so the caller may
// try others; an encoder or muxer error fails the writer.
bool MovieWriter::addInput(const VideoOutputSettings& s) {
  if (impl_->inputAdded || status_ != WriterStatus::Unknown || !canApplyOutputSettings(s)) return false;
  const ProfileLevel* p = findProfileLevel(s.profileLevel);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return fail("no H.264 encoder (libx264)");
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  impl_->encoder = enc;
  enc->width = s.width;
  enc->height = s.height;
  enc->pix_fmt = AV_PIX_FMT_NV12;
  // Ticks of 1/90000 s; the conversion in appendPixelBuffer relies on this value.
  enc->time_base = AVRational{1, 90000};
  enc->framerate = AVRational{s.expectedFrameRate, 1};
  enc->bit_rate = s.averageBitRate;
  enc->gop_size = s.maxKeyFrameInterval;
  enc->max_b_frames = s.allowFrameReordering ? 2 : 0;
  enc->level = p->level;
  enc->thread_count = 1;
  // The parameter sets go to the movie header ("avcC"), not in the stream.
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Private options count only if set before avcodec_open2.
  av_opt_set(enc->priv_data, "preset", "superfast", 0);
  av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
  av_opt_set(enc->priv_data, "profile", p->x264Profile, 0);
  if (int rc = avcodec_open2(enc, codec, nullptr); rc < 0) return fail("encoder refused the settings: " + avError(rc));

  // The format is named outright, so the file's extension does not decide it.
  if (int rc = avformat_alloc_output_context2(&impl_->format, nullptr, "mov", path_.c_str()); rc < 0)
    return fail("no movie muxer: " + avError(rc));
  impl_->stream = avformat_new_stream(impl_->format, nullptr);
  if (!impl_->stream) return fail("no stream");
  impl_->stream->time_base = enc->time_base;
  // Must come after avcodec_open2, which produces the parameter sets copied here.
  avcodec_parameters_from_context(impl_->stream->codecpar, enc);
  impl_->frame = av_frame_alloc();
  impl_->packet = av_packet_alloc();
  // Format and size must be set before av_frame_get_buffer, which sizes the planes from them.
  impl_->frame->format = AV_PIX_FMT_NV12;
  impl_->frame->width = s.width;
  impl_->frame->height = s.height;
  if (!impl_->packet || av_frame_get_buffer(impl_->frame, 0) < 0) return fail("out of memory");
  impl_->inputAdded = true;
  return true;
}

bool MovieWriter::startWriting() {
  if (status_ != WriterStatus::Unknown || !impl_->inputAdded) return false;
  // From here on there is an open file, which fail closes and removes.
  if (int rc = avio_open(&impl_->format->pb, path_.c_str(), AVIO_FLAG_WRITE); rc < 0)
    return fail("cannot create the file: " + avError(rc));
  if (int rc = avformat_write_header(impl_->format, nullptr); rc < 0)
    return fail("cannot write the movie header: " + avError(rc));
  avio_flush(impl_->format->pb);
  status_ = WriterStatus::Writing;
  return true;
}

// This time becomes the movie's zero: with a start of 5000000, a picture at 5040000 lies 40000
// microseconds in.
void MovieWriter::startSessionAtSourceTime(int64_t presentationTimeUs) {
  impl_->sessionStartUs = presentationTimeUs;
  impl_->sessionStarted = true;
}

// Turns false after a failure or cancel too, so later pictures are refused before the closed file
// is touched.
bool MovieWriter::isReadyForMoreMediaData() const { return status_ == WriterStatus::Writing && impl_->sessionStarted; }

bool MovieWriter::writePackets() {
  for (;;) {
    int rc = avcodec_receive_packet(impl_->encoder, impl_->packet);
    // Neither is an error: EAGAIN means the encoder wants another picture, EOF that it is drained
    // after finishWriting's null frame.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) return fail("encoding failed: " + avError(rc));
    impl_->packet->stream_index = 0;
    // Each picture lasts one frame interval. The movie's length ends with the
    // last picture's duration: without it a movie of one picture is 0 s
    // long, and readers skip a picture that lies outside the movie's time.
    if (impl_->packet->duration <= 0)
      impl_->packet->duration = av_rescale_q(1, AVRational{1, std::max(1, impl_->encoder->framerate.num)},
                                             impl_->encoder->time_base);
    // The duration set above is in encoder ticks, 3000 at 30 pictures a second, so it must be
    // there before this converts it with the timestamps. The muxer may have changed the stream's
    // time base when the header was written.
    av_packet_rescale_ts(impl_->packet, impl_->encoder->time_base, impl_->stream->time_base);
    rc = av_write_frame(impl_->format, impl_->packet);
    // av_write_frame leaves the packet with the caller, so it is released before the result is
    // checked.
    av_packet_unref(impl_->packet);
    if (rc < 0) return fail("cannot write to the file: " + avError(rc));
  }
  // Readers follow the file as it grows: nothing stays in our buffers.
  avio_flush(impl_->format->pb);
  // avio_flush returns nothing; a failed write shows only in this field.
  if (impl_->format->pb->error < 0) return fail("cannot write to the file: " + avError(impl_->format->pb->error));
  return true;
}

// Pictures are not scaled: one of another size is refused, and the writer can still take the next.
bool MovieWriter::appendPixelBuffer(const PixelBuffer& buffer, int64_t presentationTimeUs) {
  if (!isReadyForMoreMediaData()) return false;
  if (buffer.width() != impl_->encoder->width || buffer.height() != impl_->encoder->height) {
    LOG_RATE_LIMITED(log::linef("MovieWriter %s: picture of %dx%d refused (input is %dx%d)", path_.c_str(),
                                buffer.width(), buffer.height(), impl_->encoder->width, impl_->encoder->height));
    return false;
  }
  std::vector<uint8_t> nv12 = toNv12(buffer);
  if (nv12.empty()) return false;
  AVFrame* f = impl_->frame;
  // The encoder may still refer to the last picture's planes; this gives the frame fresh ones in
  // that case, so the copy does not overwrite them.
  if (av_frame_make_writable(f) < 0) return fail("out of memory");
  const int w = buffer.width(), h = buffer.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  // Copied row by row, because the frame's rows may be padded while those in nv12 are w bytes
  // apart.
  for (int r = 0; r < h; ++r) std::memcpy(f->data[0] + r * f->linesize[0], nv12.data() + static_cast<size_t>(r) * w, w);
  const uint8_t* chroma = nv12.data() + static_cast<size_t>(w) * h;
  // Chroma has half the rows, each a run of two-byte pairs: a 64x48 picture has 24 rows of 64
  // bytes.
  for (int r = 0; r < ch; ++r)
    std::memcpy(f->data[1] + r * f->linesize[1], chroma + static_cast<size_t>(r) * cw * 2, static_cast<size_t>(cw) * 2);
  // Microseconds to 1/90000 s: 40000 becomes 3600. A second picture at the same time is not
  // refused but moved on to 3601.
  int64_t pts = (presentationTimeUs - impl_->sessionStartUs) * 9 / 100;
  if (pts <= impl_->lastPts) pts = impl_->lastPts + 1;  // timestamps must grow
  impl_->lastPts = pts;
  f->pts = pts;
  if (int rc = avcodec_send_frame(impl_->encoder, f); rc < 0) return fail("encoding failed: " + avError(rc));
  return writePackets();
}

bool MovieWriter::finishWriting() {
  if (status_ != WriterStatus::Writing) return false;
  // A null frame ends the input, so the encoder gives out what it still holds and then reports
  // EOF.
  avcodec_send_frame(impl_->encoder, nullptr);
  if (!writePackets()) return false;
  if (int rc = av_write_trailer(impl_->format); rc < 0) return fail("cannot finish the movie: " + avError(rc));
  // The last buffered bytes reach the disk only now: a refusal here is a
  // movie without its header too.
  avio_flush(impl_->format->pb);
  if (int rc = impl_->format->pb->error; rc < 0) return fail("cannot finish the movie: " + avError(rc));
  if (int rc = avio_closep(&impl_->format->pb); rc < 0) {
    // avio_closep clears pb even when it fails, so fail would see no open file; the removal is
    // done here instead.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    return fail("cannot finish the movie: " + avError(rc));
  }
  status_ = WriterStatus::Completed;
  return true;
}

// Closes the file without draining the encoder or writing a trailer. A writer already completed,
// failed or cancelled keeps its status.
void MovieWriter::cancelWriting() {
  if (status_ != WriterStatus::Writing && status_ != WriterStatus::Unknown) return;
  if (impl_->format && impl_->format->pb) avio_closep(&impl_->format->pb);
  status_ = WriterStatus::Cancelled;
}

}  // namespace platform::video
