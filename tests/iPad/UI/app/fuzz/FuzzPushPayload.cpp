// A push payload (JSON, as the push service delivers it) read into what
// the shell does with it. Whatever the bytes: a payload without an alert
// dictionary holding "loc-key" has no kind; only a call carries a call id,
// the payload's own; and the kinds follow the key (or "type") they are
// named by.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/app/PushPayload.h"
#include "platform/Log.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "push payload: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    platform::log::setSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  const platform::Value value =
      NgnWebServiceUtils::parseReply(std::string_view(reinterpret_cast<const char*>(data), size));
  const platform::Dictionary* payload = value.dictionary();
  if (!payload) return 0;
  const app::PushNotice notice = app::readPushPayload(*payload);
  const platform::Value& alert = value["aps"]["alert"];
  const bool keyed = value["aps"].isDictionary() && alert.isDictionary() && alert.contains("loc-key");
  if (keyed == (notice.kind == app::PushKind::None)) fail("a kind without a key, or a key without a kind");
  if (notice.kind != app::PushKind::Call && !notice.callId.empty()) fail("a call id outside a call");
  if (notice.kind == app::PushKind::Call && notice.callId != value["callid"].asString()) fail("another call id");
  const std::string key = keyed ? alert["loc-key"].asString() : std::string();
  if (notice.kind == app::PushKind::Conference && key != "tulvex_mcc") fail("a conference of another key");
  if (key == "tulvex_kickout" && notice.kind != app::PushKind::Ignored) fail("a kick-out acted on");
  return 0;
}
