// Turning a planar 4:2:0 picture by quarter turns while packing it into one
// buffer (I420: Y, then Cb, then Cr, rows without padding). Odd sizes round
// the chroma planes up: (w+1)/2 x (h+1)/2.
//
// Threads: plain functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

// Bytes of a packed I420 picture; 0 for a size <= 0.
size_t i420Size(int width, int height);

// Copies the picture (`planes` with their `strides`, `width` x `height`)
// into `out` turned clockwise by `code` x 90 degrees (code 0 to 3; others are
// taken modulo 4). Codes 1 and 3 swap width and height. `out` is resized to
// the packed picture; *outWidth and *outHeight get its size. False (and
// nothing written) for a missing plane or a size <= 0.
bool rotateI420(const uint8_t* const planes[3], const int strides[3], int width, int height, int code,
                std::vector<uint8_t>* out, int* outWidth, int* outHeight);

}  // namespace media
