// Bringing a picture of any VideoFrame format to packed I420, as the video
// encoders take it. Rows are read with the format's own row length (bytes
// per pixel x width for the packed formats), never a planar guess.
//
// Threads: plain function (each call makes its own conversion context).
#pragma once

#include "stack/media/video/VideoFrame.h"

namespace media {

// Copies or converts `in` into `out` (I420, same size). False for an invalid
// picture (size <= 0 or data of the wrong length).
bool toI420(const VideoFrame& in, VideoFrame* out);

}  // namespace media
