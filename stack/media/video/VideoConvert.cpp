/*
 * Converts pictures to and from I420, and rotates and scales I420 itself. Each public function
 * checks its input first, returns a plain copy when nothing has to change, and otherwise fills a
 * newly made frame that carries the input's timestamp. Source and destination planes are tightly
 * packed, so offsets are computed from width and height alone. Chroma sizes round up, which is why
 * odd pictures need care at the right and bottom edges.
 */
#include "stack/media/video/VideoConvert.h"

#include <algorithm>
#include <cstring>

namespace media {

namespace {

// The colour sums can leave 0 to 255, where a bare cast would wrap bright to dark.
uint8_t clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The weights are scaled by 256 and the 128 rounds. White gives (56100 + 128) >> 8 = 219, plus 16
// is 235; black gives 16.
uint8_t yOf(int r, int g, int b) { return clip(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
// The weights of U, and likewise of V, add up to zero, so a grey pixel gives exactly 128.
uint8_t uOf(int r, int g, int b) { return clip(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
uint8_t vOf(int r, int g, int b) { return clip(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

// Goes back from limited range to full range and writes B, G, R, A. Y 235 with U and V at 128
// gives (298 * 219 + 128) >> 8 = 255 in each colour.
void toRgb(int y, int u, int v, uint8_t* bgra) {
  int c = y - 16, d = u - 128, e = v - 128;
  bgra[2] = clip((298 * c + 409 * e + 128) >> 8);
  bgra[1] = clip((298 * c - 100 * d - 208 * e + 128) >> 8);
  bgra[0] = clip((298 * c + 516 * d + 128) >> 8);
  bgra[3] = 255;
}

bool validI420(const VideoPicture& f) { return f.format == PixelFormat::kI420 && f.valid(); }

// Rotates one plane of `w` x `h` bytes clockwise into `dst`.
void rotatePlane(const uint8_t* src, int w, int h, uint8_t* dst, int quarter) {
  switch (quarter) {
    case 1:  // destination is h wide, w high
      // Output row y is source column y read from the bottom up: with w 3 and h 2, dst[0] takes
      // src[3], the bottom-left byte.
      for (int y = 0; y < w; ++y)
        for (int x = 0; x < h; ++x) dst[y * h + x] = src[(h - 1 - x) * w + y];
      break;
    case 2:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst[y * w + x] = src[(h - 1 - y) * w + (w - 1 - x)];
      break;
    case 3:
      // Output row y is source column w - 1 - y read from the top down, so the top-right byte
      // lands at the top left.
      for (int y = 0; y < w; ++y)
        for (int x = 0; x < h; ++x) dst[y * h + x] = src[x * w + (w - 1 - y)];
      break;
    default:
      std::memcpy(dst, src, static_cast<size_t>(w) * static_cast<size_t>(h));
  }
}

}  // namespace

VideoFrame toI420(const VideoPicture& in) {
  if (!in.valid()) return {};
  if (in.format == PixelFormat::kI420) return in.copy();
  const int w = in.width, h = in.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  VideoFrame out = VideoFrame::make(PixelFormat::kI420, w, h);
  out.timestamp = in.timestamp;
  uint8_t *Y = out.plane(0), *U = out.plane(1), *V = out.plane(2);
  switch (in.format) {
    case PixelFormat::kNV12: {
      std::memcpy(Y, in.plane(0), static_cast<size_t>(w) * h);
      const uint8_t* uv = in.plane(1);
      for (int i = 0; i < cw * ch; ++i) {
        U[i] = uv[2 * i];
        V[i] = uv[2 * i + 1];
      }
      break;
    }
    case PixelFormat::kUYVY: {
      const uint8_t* src = in.plane(0);
      const size_t row = in.rowBytes(0);
      // Two pixels share the four bytes U, Y, V, Y, so luma sits at the odd offsets.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Y[y * w + x] = src[y * row + 2 * x + 1];
      for (int cy = 0; cy < ch; ++cy) {
        const uint8_t* r0 = src + 2 * cy * row;
        // With an odd height the last row has no partner and is averaged with itself instead of
        // reading past the picture.
        const uint8_t* r1 = 2 * cy + 1 < h ? r0 + row : r0;
        for (int cx = 0; cx < cw; ++cx) {
          U[cy * cw + cx] = static_cast<uint8_t>((r0[4 * cx] + r1[4 * cx] + 1) / 2);
          V[cy * cw + cx] = static_cast<uint8_t>((r0[4 * cx + 2] + r1[4 * cx + 2] + 1) / 2);
        }
      }
      break;
    }
    case PixelFormat::kBGRA: {
      const uint8_t* src = in.plane(0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = src + (static_cast<size_t>(y) * w + x) * 4;
          Y[y * w + x] = yOf(p[2], p[1], p[0]);
        }
      for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
          int r = 0, g = 0, b = 0, n = 0;
          // The bounds cut the block at the edges, so n is 1, 2 or 4: the corner block of a 3 x 3
          // picture has one pixel. It cannot be 0, because 2 * cx < w and 2 * cy < h hold for each
          // chroma position.
          for (int dy = 0; dy < 2 && 2 * cy + dy < h; ++dy)
            for (int dx = 0; dx < 2 && 2 * cx + dx < w; ++dx) {
              const uint8_t* p = src + (static_cast<size_t>(2 * cy + dy) * w + 2 * cx + dx) * 4;
              b += p[0], g += p[1], r += p[2], ++n;
            }
          r /= n, g /= n, b /= n;
          U[cy * cw + cx] = uOf(r, g, b);
          V[cy * cw + cx] = vOf(r, g, b);
        }
      break;
    }
    case PixelFormat::kI420:
      break;
  }
  return out;
}

VideoFrame fromI420(const VideoFrame& in, PixelFormat format) {
  if (!validI420(in)) return {};
  if (format == PixelFormat::kI420) return in;
  const int w = in.width, h = in.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  VideoFrame out = VideoFrame::make(format, w, h);
  out.timestamp = in.timestamp;
  const uint8_t *Y = in.plane(0), *U = in.plane(1), *V = in.plane(2);
  switch (format) {
    case PixelFormat::kNV12: {
      std::memcpy(out.plane(0), Y, static_cast<size_t>(w) * h);
      uint8_t* uv = out.plane(1);
      for (int i = 0; i < cw * ch; ++i) {
        uv[2 * i] = U[i];
        uv[2 * i + 1] = V[i];
      }
      break;
    }
    case PixelFormat::kUYVY: {
      uint8_t* dst = out.plane(0);
      const size_t row = out.rowBytes(0);
      for (int y = 0; y < h; ++y)
        for (int cx = 0; cx < cw; ++cx) {
          uint8_t* p = dst + y * row + 4 * cx;
          // Two luma rows share a chroma row: y 2 and y 3 both read chroma row 1.
          int c = (y / 2) * cw + cx;
          p[0] = U[c];
          p[1] = Y[y * w + 2 * cx];
          p[2] = V[c];
          // With an odd width the last group has no second pixel; repeating the first avoids
          // taking a byte from the next row.
          p[3] = 2 * cx + 1 < w ? Y[y * w + 2 * cx + 1] : p[1];
        }
      break;
    }
    case PixelFormat::kBGRA: {
      uint8_t* dst = out.plane(0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int c = (y / 2) * cw + x / 2;
          toRgb(Y[y * w + x], U[c], V[c], dst + (static_cast<size_t>(y) * w + x) * 4);
        }
      break;
    }
    case PixelFormat::kI420:
      break;
  }
  return out;
}

VideoFrame rotateI420(const VideoPicture& in, int degrees) {
  if (!validI420(in)) return {};
  // Adding 360 after the first remainder handles negative angles: -90 becomes 270, quarter 3,
  // while 100 becomes quarter 1.
  int quarter = ((degrees % 360 + 360) % 360) / 90;
  if (quarter == 0) return in.copy();
  bool swap = quarter % 2 == 1;
  VideoFrame out = VideoFrame::make(PixelFormat::kI420, swap ? in.height : in.width, swap ? in.width : in.height);
  out.timestamp = in.timestamp;
  // These are the source's chroma sizes; rotatePlane() swaps the sides itself.
  const int cw = (in.width + 1) / 2, ch = (in.height + 1) / 2;
  rotatePlane(in.plane(0), in.width, in.height, out.plane(0), quarter);
  rotatePlane(in.plane(1), cw, ch, out.plane(1), quarter);
  rotatePlane(in.plane(2), cw, ch, out.plane(2), quarter);
  return out;
}

VideoFrame scaleI420(const VideoFrame& in, int width, int height) {
  if (!validI420(in) || width <= 0 || height <= 0) return {};
  if (width == in.width && height == in.height) return in;
  VideoFrame out = VideoFrame::make(PixelFormat::kI420, width, height);
  out.timestamp = in.timestamp;
  for (int p = 0; p < 3; ++p) {
    const int sw = static_cast<int>(in.rowBytes(p)), sh = static_cast<int>(in.planeRows(p));
    const int dw = static_cast<int>(out.rowBytes(p)), dh = static_cast<int>(out.planeRows(p));
    const uint8_t* src = in.plane(p);
    uint8_t* dst = out.plane(p);
    for (int y = 0; y < dh; ++y) {
      // The division rounds down, so the index stays below sh: 4 rows scaled to 2 take source rows
      // 0 and 2.
      const uint8_t* srow = src + static_cast<size_t>(y * sh / dh) * sw;
      for (int x = 0; x < dw; ++x) dst[static_cast<size_t>(y) * dw + x] = srow[x * sw / dw];
    }
  }
  return out;
}

}  // namespace media
