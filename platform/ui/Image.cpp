/*
 * Decodes PNG and JPEG bytes into 32-bit premultiplied ARGB pixels and keeps them in image objects
 * that share the pixels between copies. Sizes are checked against limits before pixel memory is
 * taken. A PNG loaded by name is held encoded, with its size known from the header, until pixels()
 * first needs it; JPEGs decode at once and take their orientation from EXIF. Orientation is kept
 * beside the stored rows and applied when the picture is drawn, scaled or encoded. Named images go
 * through a mutex-guarded cache. libjpeg's errors come back by longjmp, which shapes how its
 * callers hold their buffers.
 */
#include "platform/ui/Image.h"

#include <cairo.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/ImageData.h"

namespace platform::ui {

namespace detail {

// Wraps the pixels without copying: they must outlive the surface, and the caller destroys the
// surface. The const_cast is there because cairo asks for a writable pointer; pixelsOf is the one
// that draws through it.
cairo_surface_t* surfaceOf(const Image::Pixels& p) {
  return cairo_image_surface_create_for_data(const_cast<unsigned char*>(p.data.data()), CAIRO_FORMAT_ARGB32, p.width,
                                             p.height, p.stride);
}

// Copies a surface into fresh ARGB32 pixels, whatever format it had, and returns null for a failed
// or empty one. The caller still owns `s` and destroys it.
std::shared_ptr<Image::Pixels> pixelsOf(cairo_surface_t* s) {
  if (!s || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(s);
  auto p = std::make_shared<Image::Pixels>();
  p->width = cairo_image_surface_get_width(s);
  p->height = cairo_image_surface_get_height(s);
  if (p->width <= 0 || p->height <= 0) return nullptr;
  p->stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, p->width);
  p->data.resize(size_t(p->stride) * size_t(p->height));
  cairo_surface_t* dst = surfaceOf(*p);
  cairo_t* cr = cairo_create(dst);
  cairo_set_source_surface(cr, s, 0, 0);
  // SOURCE replaces the target with colour and alpha as they are, with no blending.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Finishes pending drawing into the buffer before its wrapper goes away; the pixels themselves
  // live on in `p`.
  cairo_surface_flush(dst);
  cairo_surface_destroy(dst);
  return p;
}

}  // namespace detail

namespace {

// Borrows the byte vector, which must outlive the read, and remembers how far it got.
struct ReadCursor {
  const std::vector<uint8_t>* bytes;
  size_t pos = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* c = static_cast<ReadCursor*>(closure);
  // All or nothing: with 100 bytes and pos 96, a request for 8 fails rather than giving 4, so a
  // truncated PNG ends as a read error.
  if (c->pos + length > c->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, c->bytes->data() + c->pos, length);
  c->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// Cairo delivers the PNG in chunks, appended here in order.
cairo_status_t writeBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// `mgr` must stay the first member: libjpeg hands back a pointer to it, which jpegFail casts to
// the whole struct to reach `jump`.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg requires that its error handler not return, so this jumps to the setjmp of the running
// decode or encode.
void jpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// A damaged file's warnings ("Premature end of JPEG file") go to the log: the
// picture is drawn as far as it decodes, and the terminal is no place for them.
void jpegWarning(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  platform::log::line(std::string("libjpeg: ") + text);
}

// Each scan of a progressive JPEG is another pass over the whole picture: a
// small file of a thousand empty scans would cost a thousand passes. Real
// encoders write about ten; a picture of the largest size may have 16, a
// 12-megapixel one 22, a small one 100.
int maxJpegScans(uint64_t pixels) {
  const uint64_t kScanPixelBudget = uint64_t(1) << 28;
  // The inner max avoids dividing by zero while the size is still unknown. An 8-megapixel picture,
  // for example, gets 268435456 / 8000000 = 33 scans.
  return int(std::clamp<uint64_t>(kScanPixelBudget / std::max<uint64_t>(pixels, 1), 16, 100));
}

// Called by libjpeg as it works through the file. Too many scans end the decode the same way as a
// damaged file.
void jpegProgress(j_common_ptr info) {
  if (!info->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  if (d->input_scan_number > maxJpegScans(uint64_t(d->image_width) * d->image_height)) jpegFail(info);
}

// A zero side gives true as well, so one test refuses both empty and oversized pictures. Each side
// is limited on its own too: 40000 by 1 is refused despite its few pixels.
bool tooLarge(uint64_t width, uint64_t height) {
  return width == 0 || height == 0 || width > 32767 || height > 32767 ||  // cairo's own limits
         width * height > uint64_t(Image::kMaxDecodedPixels);
}

// The size in a PNG's header chunk, which must come first.
bool pngSizeFits(const std::vector<uint8_t>& bytes) {
  static const uint8_t kHead[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // The width is in bytes 16 to 19 and the height in 20 to 23, so 24 bytes must be there before
  // either is read.
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kHead, sizeof kHead) != 0) return false;
  auto be32 = [&bytes](size_t at) {
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           uint32_t(bytes[at + 3]);
  };
  return !tooLarge(be32(16), be32(20));
}

// libjpeg reports errors by longjmp, so everything with a destructor lives in
// the caller: the jump skips no C++ object.
bool decodeJpegInto(const std::vector<uint8_t>& bytes, jpeg_decompress_struct& info, JpegError& err,
                    jpeg_progress_mgr& progress, Image::Pixels& p, std::vector<unsigned char>& row, int atLeast) {
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.output_message = jpegWarning;
  progress.progress_monitor = jpegProgress;
  // Must be set before the first libjpeg call that can fail. Any later jpegFail lands here with a
  // non-zero value, releases the decoder and reports failure.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // Set after jpeg_create_decompress, which clears the struct apart from its error handler; set
  // earlier, the scan limit would be lost.
  info.progress = &progress;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Checked from the header, before the decoder starts and before the pixel buffer is allocated.
  if (tooLarge(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg gives four-ink pictures only as CMYK; they are turned to RGB
  // here. An Adobe file (Photoshop's, ImageMagick's) stores its inks inverted.
  const bool inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const bool inverted = inks && info.saw_Adobe_marker;
  info.out_color_space = inks ? JCS_CMYK : JCS_RGB;
  // A reduced picture comes from the decoder's own scaling (1/2 to 1/8), the
  // smallest that keeps the longer side at `atLeast` pixels or more.
  if (atLeast > 0) {
    // With a longer side of 4000 and atLeast 600, halving gives 2000, then 1000; the next would be
    // 500, so denom stops at 4. It has to be set before jpeg_start_decompress, which fixes the
    // output size.
    unsigned longer = std::max(info.image_width, info.image_height);
    unsigned denom = 1;
    while (denom < 8 && longer / (denom * 2) >= unsigned(atLeast)) denom *= 2;
    info.scale_num = 1;
    info.scale_denom = denom;
  }
  jpeg_start_decompress(&info);
  p.width = int(info.output_width);
  p.height = int(info.output_height);
  p.stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, p.width);
  p.data.resize(size_t(p.stride) * size_t(p.height));
  // One decoded line: four bytes a pixel for inks, three for RGB.
  row.resize(size_t(p.width) * (inks ? 4 : 3));
  while (info.output_scanline < info.output_height) {
    unsigned char* rp = row.data();
    int y = int(info.output_scanline);
    jpeg_read_scanlines(&info, &rp, 1);
    // Rows go to the place the decoder says it has reached, with cairo's stride. Alpha is full, so
    // premultiplied and plain colours are the same.
    auto* dst = reinterpret_cast<uint32_t*>(p.data.data() + size_t(y) * size_t(p.stride));
    if (inks) {
      for (int x = 0; x < p.width; ++x) {
        const unsigned char* ink = &row[size_t(x) * 4];
        // Each colour is what its ink and the black leave of the white.
        auto left = [&](int i) {
          // `c` and `k` are the light left by the ink and by the black, 0 to 255. Their product is
          // divided by 255 with rounding: c 200 and k 128 give 25727 / 255 = 100.
          const uint32_t c = inverted ? ink[i] : 255u - ink[i], k = inverted ? ink[3] : 255u - ink[3];
          return (c * k + 127) / 255;
        };
        dst[x] = 0xff000000u | (left(0) << 16) | (left(1) << 8) | left(2);
      }
      continue;
    }
    for (int x = 0; x < p.width; ++x)
      dst[x] = 0xff000000u | (uint32_t(row[size_t(x) * 3]) << 16) | (uint32_t(row[size_t(x) * 3 + 1]) << 8) |
               row[size_t(x) * 3 + 2];
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Owns the objects that need destructors, out of reach of the jump. A failed decode gives null
// even if some rows were already written. `atLeast` 0 means full size.
std::shared_ptr<Image::Pixels> decodeJpeg(const std::vector<uint8_t>& bytes, int atLeast = 0) {
  jpeg_decompress_struct info;
  JpegError err;
  jpeg_progress_mgr progress{};
  auto p = std::make_shared<Image::Pixels>();
  std::vector<unsigned char> row;
  return decodeJpegInto(bytes, info, err, progress, *p, row, atLeast) ? p : nullptr;
}

// The turn a JPEG's EXIF block asks for (its Orientation tag, 1 to 8), as
// the picture's orientation: a camera stores the sensor's rows and says how
// to hold them. Up when there is no block, no tag or anything malformed.
Image::Orientation exifOrientation(const std::vector<uint8_t>& bytes) {
  using O = Image::Orientation;
  // Skips the two-byte start marker; from here the segments follow one another.
  size_t at = 2;
  while (at + 4 <= bytes.size() && bytes[at] == 0xff) {
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xda || marker == 0xd9) break;  // the picture's data: no more headers
    const size_t length = (size_t(bytes[at + 2]) << 8) | bytes[at + 3];
    if (length < 2 || at + 2 + length > bytes.size()) break;
    // The length counts its own two bytes but not the marker. A segment at 2 with length 16 has
    // its body at 6 and ends at 20.
    const size_t body = at + 4, end = at + 2 + length;
    // 14 bytes are the six of the Exif signature plus the eight of the TIFF header read below.
    if (marker == 0xe1 && end - body >= 14 && std::memcmp(&bytes[body], "Exif\0\0", 6) == 0) {
      const size_t tiff = body + 6;
      const bool little = bytes[tiff] == 'I' && bytes[tiff + 1] == 'I';
      if (!little && !(bytes[tiff] == 'M' && bytes[tiff + 1] == 'M')) return O::Up;
      // Reads a number at an offset from the TIFF header, refusing to go past this segment. It
      // takes the most significant byte first: little-endian bytes 12 01 are read from the second
      // back to the first, giving 0x0112.
      auto read = [&](size_t off, int width) -> std::optional<uint32_t> {
        if (off + size_t(width) > end - tiff) return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) {
          const uint32_t b = bytes[tiff + off + size_t(little ? width - 1 - i : i)];
          v = (v << 8) | b;
        }
        return v;
      };
      auto ifd = read(4, 4);
      auto count = ifd ? read(*ifd, 2) : std::nullopt;
      if (!count) return O::Up;
      for (uint32_t i = 0; i < *count; ++i) {
        // The entries follow the two-byte count, 12 bytes each: tag in the first two, value from
        // the eighth on.
        const size_t entry = *ifd + 2 + size_t(i) * 12;
        auto tag = read(entry, 2);
        if (!tag) return O::Up;
        if (*tag != 0x0112) continue;
        // A value that cannot be read counts as 1, which is Up.
        switch (read(entry + 8, 2).value_or(1)) {
          case 2: return O::UpMirrored;
          case 3: return O::Down;
          case 4: return O::DownMirrored;
          case 5: return O::LeftMirrored;
          case 6: return O::Right;
          case 7: return O::RightMirrored;
          case 8: return O::Left;
          default: return O::Up;
        }
      }
      return O::Up;
    }
    at = end;
  }
  return O::Up;
}

// The pixel size a PNG or JPEG declares in its header; nullopt for neither
// or a header that cannot be read.
std::optional<std::pair<uint64_t, uint64_t>> declaredSize(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 24 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0) {
    auto be32 = [&bytes](size_t at) {
      return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
             uint32_t(bytes[at + 3]);
    };
    return std::make_pair(uint64_t(be32(16)), uint64_t(be32(20)));
  }
  // A JPEG's size is in its first start-of-frame segment.
  size_t at = 2;
  if (bytes.size() < 4 || bytes[0] != 0xff || bytes[1] != 0xd8) return std::nullopt;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xff) return std::nullopt;
    uint8_t marker = bytes[at + 1];
    // Extra 0xff bytes may pad a marker, so step one byte and look again.
    if (marker == 0xff) {
      ++at;
      continue;
    }
    size_t length = (size_t(bytes[at + 2]) << 8) | bytes[at + 3];
    // These markers start a frame; c4, c8 and cc lie in the same range but carry no picture size.
    bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    // The frame stores the height before the width, so the pair is built in the opposite order to
    // the file.
    if (frame && at + 9 <= bytes.size())
      return std::make_pair(uint64_t((bytes[at + 7] << 8) | bytes[at + 8]), uint64_t((bytes[at + 5] << 8) | bytes[at + 6]));
    // A length below 2 cannot even cover its own two bytes, so the file is malformed.
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

// The file's bytes, or its first `limit` bytes.
std::vector<uint8_t> readWhole(const std::string& path, bool* opened, size_t limit = SIZE_MAX) {
  std::ifstream in(path, std::ios::binary);
  *opened = bool(in);
  if (!in) return {};
  if (limit == SIZE_MAX)
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> bytes(limit);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(limit));
  // A file shorter than the limit gives just the bytes it has.
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

// Guards the map returned by cache(); hold it for every access.
std::mutex g_cacheMutex;
// Built on first use. Its entries keep their images alive until clearCache() or a replacement.
std::map<std::string, ImagePtr>& cache() {
  static std::map<std::string, ImagePtr> c;
  return c;
}

}  // namespace

// A scale of zero or less becomes 1, since size() divides by it.
Image::Image(std::shared_ptr<const Pixels> pixels, double scale, std::string name)
    : pixels_(std::move(pixels)), scale_(scale > 0 ? scale : 1), name_(std::move(name)) {}

// Shared by the copies that renamed, withOrientation and resizable make, so a picture is decoded
// once for all of them.
struct Image::Deferred {
  std::vector<uint8_t> bytes;  // dropped once decoded
  int width = 0, height = 0;   // from the file's header
  std::once_flag decoded;
  std::shared_ptr<const Pixels> pixels;
};

// Decodes a deferred PNG on the first call; other threads calling meanwhile wait for it. A failed
// decode leaves null for good, because the encoded bytes are dropped either way.
const std::shared_ptr<const Image::Pixels>& Image::pixels() const {
  if (!deferred_) return pixels_;
  Deferred& d = *deferred_;
  std::call_once(d.decoded, [&d] {
    if (ImagePtr img = fromData(d.bytes)) d.pixels = img->pixels_;
    d.bytes = {};
  });
  return d.pixels;
}

// Checks just the header and keeps the bytes. A picture whose data turns out unusable therefore
// still reports its header size while pixels() gives null.
ImagePtr Image::deferredPng(std::vector<uint8_t> bytes, double scale) {
  // The signature, then the IHDR chunk with the size, big-endian.
  static const uint8_t kHead[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // 33 bytes are the 8 of the signature and the whole 25-byte IHDR chunk, checksum included.
  if (bytes.size() < 33 || std::memcmp(bytes.data(), kHead, sizeof kHead) != 0) return nullptr;
  auto be32 = [&bytes](size_t at) {
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           uint32_t(bytes[at + 3]);
  };
  uint32_t w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w > 32767 || h > 32767) return nullptr;  // cairo's own limits
  auto img = std::make_shared<Image>(nullptr, scale, std::string());
  img->deferred_ = std::make_shared<Deferred>();
  img->deferred_->bytes = std::move(bytes);
  img->deferred_->width = int(w);
  img->deferred_->height = int(h);
  return img;
}

// Answers from the header for a deferred picture, so asking for the size does not decode it. Width
// and height follow the stored rows, before any orientation.
int Image::pixelWidth() const {
  if (deferred_) return deferred_->width;
  return pixels_ ? pixels_->width : 0;
}
int Image::pixelHeight() const {
  if (deferred_) return deferred_->height;
  return pixels_ ? pixels_->height : 0;
}

// In points, as the picture appears: 600 by 400 pixels at scale 2 are 300 by 200, or 200 by 300
// once turned by a quarter.
Size Image::size() const {
  Size s{pixelWidth() / scale_, pixelHeight() / scale_};
  bool turned = orientation_ == Orientation::Left || orientation_ == Orientation::Right ||
                orientation_ == Orientation::LeftMirrored || orientation_ == Orientation::RightMirrored;
  return turned ? Size{s.height, s.width} : s;
}

// Chooses the decoder by the leading bytes, not by a file name. Anything that is neither PNG nor
// JPEG gives null.
ImagePtr Image::fromData(const std::vector<uint8_t>& bytes, double scale) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0) {
    if (!pngSizeFits(bytes)) return nullptr;
    ReadCursor c{&bytes, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &c);
    auto p = detail::pixelsOf(s);
    // Safe to release here, because pixelsOf has copied the pixels. A failed read still returns a
    // surface, whose status pixelsOf checks.
    cairo_surface_destroy(s);
    return p ? std::make_shared<Image>(p, scale, std::string()) : nullptr;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8) {
    auto p = decodeJpeg(bytes);
    if (!p) return nullptr;
    auto image = std::make_shared<Image>(p, scale, std::string());
    image->orientation_ = exifOrientation(bytes);
    return image;
  }
  return nullptr;
}

ImagePtr Image::fromFile(const std::string& path) {
  bool opened = false;
  std::vector<uint8_t> bytes = readWhole(path, &opened);
  if (!opened) return nullptr;
  double scale = std::filesystem::path(path).stem().string().ends_with("@2x") ? 2 : 1;
  return fromData(bytes, scale);
}

Image::FileFacts Image::factsOfFile(const std::string& path) {
  bool opened = false;
  // The header, and a JPEG's segments before its frame (an EXIF block may
  // hold up to 64 KiB), come first.
  std::vector<uint8_t> bytes = readWhole(path, &opened, 256 * 1024);
  FileFacts facts;
  auto size = opened ? declaredSize(bytes) : std::nullopt;
  // An unopened file or an unknown format leaves the facts at their defaults; an oversized picture
  // still reports its size.
  if (!size) return facts;
  facts.pixelWidth = int64_t(size->first);
  facts.pixelHeight = int64_t(size->second);
  facts.tooLarge = tooLarge(size->first, size->second);
  return facts;
}

// JPEG files alone can be reduced; others give null. The result has scale 1, so its points are the
// reduced pixels.
ImagePtr Image::fromFileReduced(const std::string& path, int atLeast) {
  bool opened = false;
  std::vector<uint8_t> bytes = readWhole(path, &opened);
  if (!opened || bytes.size() < 3 || bytes[0] != 0xff || bytes[1] != 0xd8) return nullptr;
  // At least 1, because 0 would ask decodeJpeg for the full size.
  auto p = decodeJpeg(bytes, std::max(1, atLeast));
  if (!p) return nullptr;
  auto image = std::make_shared<Image>(p, 1, std::string());
  image->orientation_ = exifOrientation(bytes);
  return image;
}

ImagePtr Image::named(const std::string& name) {
  if (name.empty()) return nullptr;
  {
    // Released before the file is read. Two threads may thus load the same name at once; each gets
    // a usable image and the later one stays in the cache.
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto it = cache().find(name);
    if (it != cache().end()) return it->second;
  }
  Bundle& b = Bundle::main();
  std::filesystem::path p(name);
  std::string stem = p.stem().string(), ext = p.extension().string();
  std::vector<std::pair<std::string, std::string>> tries;
  // "icon.png" is first looked up as "icon" with type "png"; the later tries take the name as it
  // stands and add a type.
  if (!ext.empty()) tries.push_back({stem, ext.substr(1)});
  tries.push_back({name, "png"});
  tries.push_back({name + "@2x", "png"});
  tries.push_back({name, "jpg"});
  tries.push_back({name, "jpeg"});
  tries.push_back({name, "PNG"});
  ImagePtr img;
  for (auto& [n, e] : tries) {
    if (auto path = b.pathForResource(n, e)) {
      std::ifstream in(*path, std::ios::binary);
      if (!in) continue;
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      double scale = path->stem().string().ends_with("@2x") ? 2 : 1;
      // Passes a copy of the bytes, as fromData still needs them when the file is not a PNG that
      // can be deferred.
      img = deferredPng(bytes, scale);
      if (!img) img = fromData(bytes, scale);
      if (img) break;
    }
  }
  // Failures are not cached, so the next call looks for the file again.
  if (!img) return nullptr;
  img = img->renamed(name);
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  cache()[name] = img;
  return img;
}

// Images still held elsewhere stay valid; the next named() loads from the file again.
void Image::clearCache() {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  cache().clear();
}

ImagePtr Image::solid(Size size, Color color, const std::string& name) {
  // Rounds to whole pixels at scale 1, with at least one each way: 10.5 becomes 11, and 0 becomes
  // 1.
  int w = std::max(1, int(size.width + 0.5)), h = std::max(1, int(size.height + 0.5));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  cairo_paint(cr);
  cairo_destroy(cr);
  auto p = detail::pixelsOf(s);
  cairo_surface_destroy(s);
  return std::make_shared<Image>(p, 1, name);
}

// Draws the picture upright at the new size (orientation applied), so the
// result is an Up image of exactly `size` points.
ImagePtr Image::scaledTo(Size size) const {
  if (!pixels()) return nullptr;
  // `size` is in points and the surface in pixels: 50.3 points at scale 2 are 100.6, rounded to
  // 101. The cairo_scale below lets the drawing stay in points.
  int w = std::max(1, int(size.width * scale_ + 0.5)), h = std::max(1, int(size.height * scale_ + 0.5));
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(dst);
  cairo_scale(cr, scale_, scale_);
  // A copy without cap insets, so that drawImage stretches the whole picture evenly. The caps are
  // put back on the result.
  Image plain(pixels(), scale_, name_);
  plain.orientation_ = orientation_;
  GraphicsContext(cr).drawImage(plain, Rect(0, 0, size.width, size.height));
  cairo_destroy(cr);
  auto p = detail::pixelsOf(dst);
  cairo_surface_destroy(dst);
  auto img = std::make_shared<Image>(p, scale_, name_);
  img->capInsets_ = capInsets_;
  return img;
}

// Changes how the stored pixels are shown, not the pixels; the copy shares them.
ImagePtr Image::withOrientation(Orientation o) const {
  auto img = std::make_shared<Image>(*this);
  img->orientation_ = o;
  return img;
}

// The caps are in points and take effect when drawImage stretches the picture.
ImagePtr Image::resizable(EdgeInsets caps) const {
  auto img = std::make_shared<Image>(*this);
  img->capInsets_ = caps;
  return img;
}

ImagePtr Image::renamed(const std::string& name) const {
  auto img = std::make_shared<Image>(*this);
  img->name_ = name;
  return img;
}

std::vector<uint8_t> Image::pngData() const {
  std::vector<uint8_t> out;
  if (!pixels()) return out;
  // The written file carries no orientation: its pixels stand upright.
  if (orientation_ != Orientation::Up) return scaledTo(size())->pngData();
  cairo_surface_t* s = detail::surfaceOf(*pixels());
  // A failed write empties the output, so the caller never sees half a file.
  if (cairo_surface_write_to_png_stream(s, writeBytes, &out) != CAIRO_STATUS_SUCCESS) out.clear();
  cairo_surface_destroy(s);
  return out;
}

std::vector<uint8_t> Image::jpegData(double quality) const {
  std::vector<uint8_t> out;
  if (!pixels()) return out;
  // scaledTo gives an upright image, so this goes one level deep.
  if (orientation_ != Orientation::Up) return scaledTo(size())->jpegData(quality);
  jpeg_compress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    free(mem);
    return {};
  }
  jpeg_create_compress(&info);
  // With `mem` null, libjpeg allocates the output itself and enlarges it as needed.
  jpeg_mem_dest(&info, &mem, &memSize);
  info.image_width = unsigned(pixels()->width);
  info.image_height = unsigned(pixels()->height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // Quality runs from 0 to 1: 0.8 becomes 80, and values outside the range end at 1 or 100.
  jpeg_set_quality(&info, std::clamp(int(quality * 100), 1, 100), TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(size_t(pixels()->width) * 3);
  while (info.next_scanline < info.image_height) {
    int y = int(info.next_scanline);
    for (int x = 0; x < pixels()->width; ++x) {
      // pixel() gives colours with the alpha divided out, so they are blended over white here:
      // black at alpha 0.5 becomes int(127.5 + 0.5) = 128.
      Color c = pixel(x, y);
      // Transparent areas become white, as the platform's encoder does.
      row[size_t(x) * 3] = (unsigned char)(255 * (c.r * c.a + (1 - c.a)) + 0.5);
      row[size_t(x) * 3 + 1] = (unsigned char)(255 * (c.g * c.a + (1 - c.a)) + 0.5);
      row[size_t(x) * 3 + 2] = (unsigned char)(255 * (c.b * c.a + (1 - c.a)) + 0.5);
    }
    unsigned char* rp = row.data();
    jpeg_write_scanlines(&info, &rp, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The final address and size are written by jpeg_finish_compress, so the copy has to come after
  // it. The buffer comes from malloc and is freed here.
  out.assign(mem, mem + memSize);
  free(mem);
  return out;
}

// Coordinates count stored pixels, ignoring orientation and scale; outside the picture the answer
// is clear.
Color Image::pixel(int x, int y) const {
  if (!pixels() || x < 0 || y < 0 || x >= pixels()->width || y >= pixels()->height) return Color::clear();
  uint32_t v =
      *reinterpret_cast<const uint32_t*>(pixels()->data.data() + size_t(y) * size_t(pixels()->stride) + size_t(x) * 4);
  double a = ((v >> 24) & 0xff) / 255.0;
  // Stored colours are premultiplied and divided by alpha below, so zero alpha must leave first.
  // For 0x80400000, red is (64 / 255) / (128 / 255) = 0.5.
  if (a <= 0) return Color::clear();
  return {((v >> 16) & 0xff) / 255.0 / a, ((v >> 8) & 0xff) / 255.0 / a, (v & 0xff) / 255.0 / a, a};
}

}  // namespace platform::ui
