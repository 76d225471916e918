// What libavcodec and x264 say about the pictures they code goes to the
// program's log (platform/Log.h), never to the terminal: a peer's damaged
// stream makes the decoder complain for every picture ("no frame!"), which
// is nothing a person at the terminal can act on.
//
// Threads: any (libavutil calls the router from its coding threads).
#pragma once

namespace media::h264 {

// Routes libavutil's log lines of warning level and above to the program's
// log, each once with its library context ("[h264 @ 0x...]"). Idempotent.
void routeLibraryLog();

}  // namespace media::h264
