// A decoded picture (8-bit RGBA) for chat thumbnails: read from PNG or JPEG
// bytes, scaled, written as PNG.
//
// Threads: an image is immutable after construction; share it freely.
// Ownership: shared; made by the factories and held by whoever asked (a history
// entry caches its thumbnail).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NgnImage {
 public:
  NgnImage(int width, int height, std::vector<uint8_t> rgba);

  // Decodes PNG or JPEG bytes (told apart by their signature); null for
  // anything else, for damaged data and for pictures above 64 megapixels.
  static std::shared_ptr<NgnImage> imageWithData(std::string_view bytes);
  static std::shared_ptr<NgnImage> imageWithContentsOfFile(const std::filesystem::path& path);

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<uint8_t>& rgba() const { return rgba_; }

  // The picture scaled to `height` rows, width in proportion (at least 1),
  // each target pixel the average of the source pixels it covers.
  std::shared_ptr<NgnImage> scaledToHeight(int height) const;
  // PNG bytes, or nullopt when encoding failed.
  std::optional<std::string> pngData() const;
  // Writes the PNG atomically (a crash leaves the old file or the new one).
  bool writePNG(const std::filesystem::path& path) const;

 private:
  int width_;
  int height_;
  std::vector<uint8_t> rgba_;
};
