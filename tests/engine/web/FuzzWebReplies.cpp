// Arbitrary reply bytes through everything that reads the operator's
// answers: the JSON reply reader with checkResult and getResultInfo, the
// whiteboard group reader, and the login reply decipherment.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/services/impl/NgnCryptorHelper.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "platform/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    platform::log::setSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  NgnWebReply reply = NgnWebServiceUtils::parseReply(bytes);
  (void)NgnWebServiceUtils::checkResult(reply);
  (void)NgnWebServiceUtils::getResultInfo(reply);
  (void)NgnWebServiceUtils::parseWhiteboardGroup(bytes);
  (void)NgnCryptorHelper::decrypt(bytes, "abcdefgh", "kvdab12c");
  return 0;
}
