// Picture conversions of the video session: any producer format to I420
// for the encoder, I420 to the consumer's format, clockwise rotation and
// scaling of I420 pictures. Colours use BT.601 limited range; chroma of
// 4:2:0 is the mean of its 2 x 2 block (edge blocks of odd sizes use the
// pixels they have).
//
// Threads: pure functions.
#pragma once

#include "stack/media/video/VideoFrame.h"

namespace media {

// The picture in I420; an empty frame (width 0) when `in` is not valid().
VideoFrame toI420(const VideoPicture& in);
// An I420 picture in `format`; empty when `in` is not a valid I420 picture.
VideoFrame fromI420(const VideoFrame& in, PixelFormat format);
// Turns an I420 picture clockwise by `degrees` (0, 90, 180 or 270; other
// values are taken modulo 360 and rounded down to a quarter turn). 90 and
// 270 swap width and height. Empty when `in` is not a valid I420 picture.
VideoFrame rotateI420(const VideoPicture& in, int degrees);
// Nearest-neighbour scaling of an I420 picture; empty for a size <= 0 or
// an invalid picture.
VideoFrame scaleI420(const VideoFrame& in, int width, int height);

}  // namespace media
