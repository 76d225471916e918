/*
 * Sorts a push payload into one PushKind by the first matching test, with "type" as a second way
 * to recognise kick-outs, messages and calls.
 */
#include "iPad/UI/app/PushPayload.h"

namespace app {

PushNotice readPushPayload(const platform::Dictionary& payload) {
  const platform::Value p(payload);
  const platform::Value& alert = p["aps"]["alert"];
  PushNotice notice;
  if (!p["aps"].isDictionary() || !alert.isDictionary() || !alert.contains("loc-key")) return notice;
  const std::string locKey = alert["loc-key"].asString();
  const std::string type = p["type"].asString();
  // Stands first so that it wins over the kinds below: a "tulvex_call" key with type "kickout" is
  // Ignored, not a Call.
  if (locKey == "tulvex_kickout" || type == "kickout" || locKey == "tulvex_mcc_duration") {
    notice.kind = PushKind::Ignored;
  } else if (locKey == "tulvex_msg" || type == "message") {
    notice.kind = PushKind::Message;
  } else if (locKey == "tulvex_call" || type == "call") {
    notice.kind = PushKind::Call;
    notice.callId = p["callid"].asString();
  } else if (locKey == "tulvex_mcc") {
    notice.kind = PushKind::Conference;
  } else {
    notice.kind = PushKind::Other;
  }
  return notice;
}

}  // namespace app
