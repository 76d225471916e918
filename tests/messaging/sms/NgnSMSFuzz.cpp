// Feeds arbitrary bodies to the chat-body parser, with and without the two
// content types that change its result, and uses every field it fills.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/NgnSMS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  for (const char* type : {"", "application/ptt", "application/presentation+xml"}) {
    auto sms = NgnSMS::initWithString(body, type);
    size_t total = sms->text().size() + sms->image().size() + sms->url().size() + sms->location().size() +
                   sms->cmdKey().size() + sms->cmdValue().size() + sms->meetingId().size() +
                   sms->suggestionFileName().size() + sms->getDescription().size() + sms->contentType().size();
    sms->checkUrlType(sms->text());
    if (total == SIZE_MAX) return 1;
  }
  NgnSMS::decodeXMLString(NgnSMS::makeValidXMLString(body));
  return 0;
}
