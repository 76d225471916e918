#include "stack-extensions/media/h264/LibraryLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/Log.h"

namespace media::h264 {

namespace {

void toProgramLog(void* context, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  char text[512];
  int prefix = 0;
  std::string line;
  // "[h264 @ 0x...] " as the library's default log names its context.
  av_log_format_line2(context, level, format, args, text, sizeof text, &prefix);
  line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) platform::log::line("libav: " + line);
}

}  // namespace

void routeLibraryLog() {
  static const bool once = [] {
    // The libraries' chatter (x264's banner and statistics) stays out; their
    // warnings and errors are worth a line in the log.
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(&toProgramLog);
    return true;
  }();
  (void)once;
}

}  // namespace media::h264
