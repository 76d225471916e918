/*
 * Turns PNG or JPEG bytes into one tightly packed RGBA buffer, and that buffer into a smaller
 * picture or PNG bytes. Loading from a file goes through imageWithData, which picks the decoder by
 * the leading bytes; each decoder checks the pixel count before it allocates the output. Scaling
 * builds a new image and leaves the source untouched. Failures come back as null, nullopt or
 * false.
 */
#include "engine/services/impl/NgnImage.h"

// libjpeg's header needs size_t and FILE declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "platform/Files.h"

namespace {

// At four bytes a pixel this caps a decoded buffer at 256 MiB. The products compared with it are
// computed in 64 bits, so large dimensions cannot wrap round below the limit.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

std::shared_ptr<NgnImage> decodePng(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
  if (uint64_t{image.width} * image.height > kMaxPixels || image.width == 0 || image.height == 0) {
    // After a successful begin, libpng holds read state that must be released on each path that
    // does not complete the read.
    png_image_free(&image);
    return nullptr;
  }
  // Asking for RGBA makes libpng convert grey, palette and RGB files, so the buffer always has
  // four bytes per pixel. It must be set before PNG_IMAGE_SIZE, which depends on the format.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return nullptr;
  }
  return std::make_shared<NgnImage>(static_cast<int>(image.width), static_cast<int>(image.height), std::move(pixels));
}

// `manager` must stay the first member: libjpeg hands back only a pointer to it, and jpegErrorExit
// casts that to the whole struct to reach `jump`.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default ends the process. The jump lands in
// decodeJpegInto's setjmp branch, which turns the error into false.
void jpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr) {}

// Decodes into `out` (RGBA). Only plain C objects live between setjmp and
// longjmp here; the vector is sized before any jump can happen.
bool decodeJpegInto(std::string_view bytes, std::vector<uint8_t>& out, int& width, int& height) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegErrorExit;
  error.manager.output_message = jpegQuiet;
  std::vector<uint8_t> row;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Four-ink pictures come out of libjpeg only as CMYK (inverted in an
  // Adobe file); they are turned to RGB below.
  const bool inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const bool inverted = inks && info.saw_Adobe_marker;
  info.out_color_space = inks ? JCS_CMYK : JCS_RGB;
  // Tested on the header's dimensions, before decompression starts and the full buffer is
  // allocated.
  if (uint64_t{info.image_width} * info.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  width = static_cast<int>(info.output_width);
  height = static_cast<int>(info.output_height);
  // Filling with 255 sets alpha to opaque; the loop below writes only the three colour bytes of
  // each pixel.
  out.assign(size_t(width) * size_t(height) * 4, 255);
  const size_t components = inks ? 4 : 3;
  row.resize(size_t(width) * components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    size_t y = info.output_scanline;
    jpeg_read_scanlines(&info, rows, 1);
    uint8_t* dst = out.data() + y * size_t(width) * 4;
    for (int x = 0; x < width; ++x) {
      const uint8_t* src = &row[size_t(x) * components];
      for (int i = 0; i < 3; ++i) {
        if (!inks) {
          dst[x * 4 + i] = src[i];
          continue;
        }
        // Both branches give 255 for no ink. Each channel is then scaled by black, and the 127
        // rounds to nearest: c = 200 and k = 128 give (25600 + 127) / 255 = 100.
        const unsigned c = inverted ? src[i] : 255u - src[i], k = inverted ? src[3] : 255u - src[3];
        dst[x * 4 + i] = uint8_t((c * k + 127) / 255);
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

NgnImage::NgnImage(int width, int height, std::vector<uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {}

std::shared_ptr<NgnImage> NgnImage::imageWithData(std::string_view bytes) {
  static const unsigned char kPng[] = {0x89, 'P', 'N', 'G'};
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), kPng, 4) == 0) return decodePng(bytes);
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF) {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    if (!decodeJpegInto(bytes, pixels, width, height) || width <= 0 || height <= 0) return nullptr;
    return std::make_shared<NgnImage>(width, height, std::move(pixels));
  }
  return nullptr;
}

std::shared_ptr<NgnImage> NgnImage::imageWithContentsOfFile(const std::filesystem::path& path) {
  auto bytes = platform::files::readAll(path);
  if (!bytes) return nullptr;
  return imageWithData(*bytes);
}

std::shared_ptr<NgnImage> NgnImage::scaledToHeight(int height) const {
  if (height <= 0 || height_ <= 0) return nullptr;
  // Multiplied in 64 bits before dividing, to avoid overflow and keep precision: 400x300 scaled to
  // height 100 gives 40000 / 300 = 133.
  int width = static_cast<int>(static_cast<int64_t>(width_) * height / height_);
  if (width < 1) width = 1;
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
  for (int ty = 0; ty < height; ++ty) {
    int y0 = static_cast<int>(int64_t{ty} * height_ / height);
    // Source rows y0 up to but not including y1 feed this target row. From 100 rows to 30, the
    // first three targets take 0-2, 3-5 and 6-9, with no gap or overlap. When enlarging, the range
    // could be empty, so max keeps at least one row.
    int y1 = std::max(y0 + 1, static_cast<int>(int64_t{ty + 1} * height_ / height));
    for (int tx = 0; tx < width; ++tx) {
      int x0 = static_cast<int>(int64_t{tx} * width_ / width);
      int x1 = std::max(x0 + 1, static_cast<int>(int64_t{tx + 1} * width_ / width));
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int y = y0; y < y1 && y < height_; ++y) {
        const uint8_t* p = rgba_.data() + (size_t(y) * size_t(width_) + size_t(x0)) * 4;
        for (int x = x0; x < x1 && x < width_; ++x, p += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      uint64_t count = uint64_t(std::min(y1, height_) - y0) * uint64_t(std::min(x1, width_) - x0);
      uint8_t* d = out.data() + (size_t(ty) * size_t(width) + size_t(tx)) * 4;
      for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(count ? sum[c] / count : 0);
    }
  }
  return std::make_shared<NgnImage>(width, height, std::move(out));
}

std::optional<std::string> NgnImage::pngData() const {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width_);
  image.height = static_cast<png_uint_32>(height_);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call does the writing.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba_.data(), 0, nullptr)) return std::nullopt;
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba_.data(), 0, nullptr)) return std::nullopt;
  // The second call sets `size` to the bytes actually written.
  bytes.resize(size);
  return bytes;
}

bool NgnImage::writePNG(const std::filesystem::path& path) const {
  auto bytes = pngData();
  // Encoding comes first, so a failed encode never touches the file.
  return bytes && platform::files::writeAtomically(path, *bytes);
}
