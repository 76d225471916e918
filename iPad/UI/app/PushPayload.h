// What a push payload asks of the shell: its kind comes from the alert's
// "loc-key" (or the payload's "type"); a payload without an alert
// dictionary holding a "loc-key" is of no kind and only nudges the
// registration. Pure function.
//
// Threads: any (no state).
#pragma once

#include <string>

#include "platform/Value.h"

namespace app {

enum class PushKind {
  None,        // no kind: the registration nudge only
  Ignored,     // kick-out or a meeting's duration: nothing at all
  Message,     // "tulvex_msg": the Messages tab
  Call,        // "tulvex_call": the call named by `callId` is answered
  Conference,  // "tulvex_mcc": the conference announcement
  Other,       // another key: the registration nudge only
};

struct PushNotice {
  PushKind kind = PushKind::None;
  // Of a call: the payload's "callid" (empty when it names none).
  std::string callId;
};

PushNotice readPushPayload(const platform::Dictionary& payload);

}  // namespace app
