// The default audio jitter buffer ("Audio JitterBuffer based on NETEQ
// PROJECT", switch value 8). NetEQ itself is not available here: packets are
// reordered and buffered by speexdsp's adaptive jitter buffer and losses are
// concealed by each decoder's own concealment (JitterCore). The decoders of
// payload types 0, 8, 3, 18, 120 and 124 are the ones NetEQ would use (GSM
// and G.729 through the coding-module glue); other payload types are decoded
// with the call's negotiated codec when there is one.
//
// Threads: put on the RTP receive thread, get on the playback thread.
#pragma once

#include "stack/media/Plugins.h"

namespace media {

const JitterBufferPlugin& netEqJitterBufferPlugin();

}  // namespace media
