// The media proxy's setup-message reader: never reads past the text, and
// every message our own client builds from the values it read is read
// back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stack/media/RtpTcpFraming.h"
#include "tools/media-proxy/MediaProxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string xml(reinterpret_cast<const char*>(data), size);
  tools::MediaProxy::Setup s;
  if (!tools::MediaProxy::parseSetup(xml, &s)) return 0;
  if (s.from.empty() || s.to.empty() || (s.media != "audio" && s.media != "video")) return 0;
  auto again = media::trtp_setup_message(s.callId, s.from, s.to, s.media == "audio");
  if (!again) return 0;  // values our client refuses (control characters, too long)
  tools::MediaProxy::Setup t;
  if (!tools::MediaProxy::parseSetup(std::string(again->begin() + 4, again->end()), &t)) std::abort();
  if (t.callId != s.callId || t.from != s.from || t.to != s.to || t.media != s.media) std::abort();
  return 0;
}
