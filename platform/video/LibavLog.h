// What libavformat and libavcodec say while reading or writing a movie, or
// coding a call's pictures, goes to the program's log (platform/Log.h), never
// to the terminal: a damaged file makes them complain each time its bubble is
// drawn ("moov atom not found"), a peer's damaged stream for every picture
// ("no frame!"); nothing a person at the terminal can act on. The screens say
// what could not be played.
//
// Threads: any (libavutil calls the router from its coding threads).
#pragma once

namespace platform::video {

// Routes libavutil's lines of warning level and above to the program's log;
// the chatter below (x264's statistics) stays out. Idempotent.
void routeLibavLog();

}  // namespace platform::video
