/*
 * Supplies camera pictures, either computed from the picture number or read from a 4:2:0 file on
 * disk. Opening a file walks it once from header to end and notes where each picture starts, so
 * later reads seek straight to one. Both sources go by the index passed in and keep no play
 * position, so asking again for an index repeats its picture. Failures come back as false or null.
 */
#include "platform/video/FrameSource.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/Log.h"

namespace platform::video {

const Rgb TestPatternSource::kBars[8] = {
    {235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
    {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16},
};

Rgb TestPatternSource::colourAt(int x, int y, int w, int h, uint64_t index) const {
  // The product is 64-bit so that it cannot overflow, and x < w keeps the bar within 0..7: at w =
  // 640, x = 639 gives 5112 / 640 = 7.
  const int bar = static_cast<int>((static_cast<int64_t>(x) * 8) / w);
  // The moving square: a quarter of the height, on the middle row.
  const int side = std::max(2, h / 4);
  // At least 1, because it divides below and w - side can be zero or negative in a narrow picture.
  const int travel = std::max(1, w - side);
  // At 640 x 480 the side is 120, the travel 520 and the step 20, so the square is back at the
  // left edge every 26 pictures.
  const int left = static_cast<int>((index * static_cast<uint64_t>(std::max(1, w / 32))) % travel);
  const int top = (h - side) / 2;
  if (x >= left && x < left + side && y >= top && y < top + side) return Rgb{255, 255, 255};
  return kBars[(bar + hueShift_) % 8];
}

bool TestPatternSource::render(PixelBuffer& buffer, uint64_t index) {
  if (buffer.dataSize() == 0) return false;
  const int w = buffer.width(), h = buffer.height();
  fillFromRgb(buffer, [&](int x, int y) { return colourAt(x, y, w, h, index); });
  return true;
}

namespace {

bool parseInt(std::string_view text, int& out) {
  // from_chars stops at the first character that is no digit, so the end check is what refuses
  // "25x".
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  log::linef("Y4mReader: %s", why.c_str());
  return false;
}

}  // namespace

size_t Y4mReader::frameSize() const {
  // Chroma sides round up for odd sizes: 5 x 3 takes 15 + 2 * 3 * 2 = 27 bytes.
  const size_t w = width_, h = height_, cw = (w + 1) / 2, ch = (h + 1) / 2;
  return w * h + 2 * cw * ch;
}

std::unique_ptr<Y4mReader> Y4mReader::open(const std::filesystem::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, "cannot open " + path.string()), nullptr;
  std::string header;
  if (!std::getline(in, header) || header.size() > 1024) return fail(error, "no header line"), nullptr;
  std::istringstream fields(header);
  std::string tag;
  fields >> tag;
  if (tag != "YUV4MPEG2") return fail(error, "not a YUV4MPEG2 file"), nullptr;
  auto r = std::unique_ptr<Y4mReader>(new Y4mReader);
  r->path_ = path;
  r->fpsNum_ = 25;
  while (fields >> tag) {
    std::string_view v(tag);
    v.remove_prefix(1);
    switch (tag[0]) {
      case 'W':
        if (!parseInt(v, r->width_)) return fail(error, "bad width"), nullptr;
        break;
      case 'H':
        if (!parseInt(v, r->height_)) return fail(error, "bad height"), nullptr;
        break;
      case 'F': {
        auto colon = v.find(':');
        if (colon == std::string_view::npos || !parseInt(v.substr(0, colon), r->fpsNum_) ||
            !parseInt(v.substr(colon + 1), r->fpsDen_) || r->fpsNum_ <= 0 || r->fpsDen_ <= 0)
          return fail(error, "bad frame rate"), nullptr;
        break;
      }
      case 'C':
        if (v != "420" && v != "420jpeg" && v != "420paldv" && v != "420mpeg2")
          return fail(error, "unsupported colour space C" + std::string(v)), nullptr;
        break;
      default:
        break;  // interlacing, aspect, comments: not needed
    }
  }
  // Also catches a header without W or H, since both sizes start at 0.
  if (r->width_ <= 0 || r->height_ <= 0 || r->width_ > 16384 || r->height_ > 16384)
    return fail(error, "bad picture size"), nullptr;

  const uint64_t frameBytes = r->frameSize();
  in.seekg(0, std::ios::end);
  const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
  // getline drops the newline, hence the + 1: a 59-character header puts the first frame header at
  // byte 60 and, if that is a bare "FRAME", its picture data at 66.
  uint64_t pos = header.size() + 1;
  while (pos < fileSize) {
    in.seekg(static_cast<std::streamoff>(pos));
    std::string frameHeader;
    if (!std::getline(in, frameHeader) || frameHeader.compare(0, 5, "FRAME") != 0)
      return fail(error, "bad frame header at byte " + std::to_string(pos)), nullptr;
    pos += frameHeader.size() + 1;
    if (pos + frameBytes > fileSize)
      return fail(error, "frame " + std::to_string(r->offsets_.size()) + " is cut short"), nullptr;
    r->offsets_.push_back(pos);
    pos += frameBytes;
  }
  if (r->offsets_.empty()) return fail(error, "no frames"), nullptr;
  return r;
}

bool Y4mReader::readFrame(size_t index, std::vector<uint8_t>& i420) const {
  if (index >= offsets_.size()) return false;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  in.seekg(static_cast<std::streamoff>(offsets_[index]));
  i420.resize(frameSize());
  return static_cast<bool>(in.read(reinterpret_cast<char*>(i420.data()), static_cast<std::streamsize>(i420.size())));
}

bool Y4mFileSource::render(PixelBuffer& buffer, uint64_t index) {
  if (buffer.width() != reader_->width() || buffer.height() != reader_->height()) return false;
  // open() refuses a file without frames, so the modulo has a divisor. With 10 frames, index 23
  // reads frame 3.
  if (!reader_->readFrame(index % reader_->frameCount(), scratch_)) return false;
  const size_t w = reader_->width(), h = reader_->height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t* y = scratch_.data();
  return fillFromI420(buffer, y, y + w * h, y + w * h + cw * ch);
}

}  // namespace platform::video
