// Pictures: PNG and JPEG files, named resources of the bundle, solid test
// images, scaling and stretchable caps. Immutable once made; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class Image;
using ImagePtr = std::shared_ptr<const Image>;

class Image {
 public:
  enum class Orientation { Up, Down, Left, Right, UpMirrored, DownMirrored, LeftMirrored, RightMirrored };
  struct Pixels;  // premultiplied ARGB32 rows, as cairo keeps them

  // A resource of the main bundle: "name", "name.png", "name@2x.png",
  // "name.jpg" (in that order). Null when none exists. Cached by name; the
  // image keeps the name it was asked for.
  static ImagePtr named(const std::string& name);
  static void clearCache();
  static ImagePtr fromFile(const std::string& path);
  // What a picture file's header says, without decoding it: its size in
  // pixels (0 when the file is no PNG or JPEG, or its header is broken) and
  // whether that is more than a picture may have here (kMaxDecodedPixels).
  struct FileFacts {
    int64_t pixelWidth = 0, pixelHeight = 0;
    bool tooLarge = false;
    bool readable() const { return pixelWidth > 0 && pixelHeight > 0; }
  };
  static FileFacts factsOfFile(const std::string& path);
  // A JPEG decoded at a fraction of its size (1/2 to 1/8, its longer side
  // still `atLeast` pixels or more): many times faster than the whole
  // picture. Null for anything else (a PNG has no such decode).
  static ImagePtr fromFileReduced(const std::string& path, int atLeast);
  // PNG or JPEG bytes; null when they are neither, broken, or declare more
  // than kMaxDecodedPixels (a few hundred bytes can claim 60000x60000).
  static ImagePtr fromData(const std::vector<uint8_t>& bytes, double scale = 1);
  static constexpr int64_t kMaxDecodedPixels = int64_t(8192) * 8192;
  // A solid picture (tests, placeholders).
  static ImagePtr solid(Size size, Color color, const std::string& name = {});

  const std::string& name() const { return name_; }
  // Size in points (pixels / scale, turned for Left/Right orientations).
  Size size() const;
  double scale() const { return scale_; }
  Orientation orientation() const { return orientation_; }
  int pixelWidth() const;
  int pixelHeight() const;
  const EdgeInsets& capInsets() const { return capInsets_; }

  // The same picture drawn at `size` points.
  ImagePtr scaledTo(Size size) const;
  ImagePtr withOrientation(Orientation o) const;
  ImagePtr resizable(EdgeInsets caps) const;
  ImagePtr renamed(const std::string& name) const;  // copy carrying another name

  // Encodings; empty on failure.
  std::vector<uint8_t> pngData() const;
  std::vector<uint8_t> jpegData(double quality) const;
  // Un-premultiplied colour of a pixel (for tests); clear outside.
  Color pixel(int x, int y) const;

  // Null for a picture that could not be decoded.
  const std::shared_ptr<const Pixels>& pixels() const;
  Image(std::shared_ptr<const Pixels> pixels, double scale, std::string name);

 private:
  // A named resource's PNG file, decoded on first use of its pixels: a
  // screen built at start-up (tab icons) costs nothing until it is drawn.
  struct Deferred;
  static ImagePtr deferredPng(std::vector<uint8_t> bytes, double scale);

  std::shared_ptr<const Pixels> pixels_;
  std::shared_ptr<Deferred> deferred_;
  double scale_ = 1;
  std::string name_;
  Orientation orientation_ = Orientation::Up;
  EdgeInsets capInsets_;
};

}  // namespace platform::ui
