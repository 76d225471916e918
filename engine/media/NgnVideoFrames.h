// Camera pictures and the media stack's raw video frames: one packing copy
// (the rows lose their padding) and no conversion where the formats match.
// Any thread.
#pragma once

#include <memory>

#include "platform/video/PixelBuffer.h"
#include "stack/media/video/VideoFrame.h"

namespace ngn_video {

// The stack's pixel format and chroma of a camera format.
media::PixelFormat toMediaFormat(platform::video::PixelFormat format);
tmedia_chroma_t toChroma(platform::video::PixelFormat format);

// The picture as a raw frame (empty frame without memory).
media::VideoFrame toVideoFrame(const platform::video::PixelBuffer& buffer);

// A raw frame as a camera picture; I420 becomes NV12. Null for an invalid
// frame.
std::shared_ptr<platform::video::PixelBuffer> toPixelBuffer(const media::VideoFrame& frame);

}  // namespace ngn_video
