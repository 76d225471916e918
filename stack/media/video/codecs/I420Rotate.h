// Packing a decoder's planar 4:2:0 picture (planes with strides of its own)
// into a VideoFrame, turned by quarter turns on the way, so a decoded picture
// is copied once. Odd sizes round the chroma planes up: (w+1)/2 x (h+1)/2.
//
// Threads: plain function.
#pragma once

#include <cstdint>

#include "stack/media/video/VideoFrame.h"

namespace media {

// Copies the picture (`planes` with their `strides`, `width` x `height`)
// into `out` as I420, turned clockwise by `code` x 90 degrees (code 0 to 3;
// others are taken modulo 4). Codes 1 and 3 swap width and height. False
// (and `out` untouched) for a missing plane or a size <= 0.
bool packRotatedI420(const uint8_t* const planes[3], const int strides[3], int width, int height, int code,
                     VideoFrame* out);

}  // namespace media
