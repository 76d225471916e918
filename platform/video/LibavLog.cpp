/*
 * Gives libavutil a log callback that drops lines above the current level, formats the rest with
 * their context, strips trailing line ends and passes what is left to the program's log.
 */
#include "platform/video/LibavLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <string>

#include "platform/Log.h"

namespace platform::video {

namespace {

void toProgramLog(void* context, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  char text[512];
  int prefix = 1;
  // "[mov,mp4,... @ 0x...] " names the context as the library's own log does.
  av_log_format_line2(context, level, format, args, text, sizeof text, &prefix);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) platform::log::line("libav: " + line);
}

}  // namespace

void routeLibavLog() {
  static const bool once = [] {
    // Only ever lowers the level, so a quieter setting already in place stays.
    if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(&toProgramLog);
    return true;
  }();
  (void)once;
}

}  // namespace platform::video
