// What the files of the INVITE dialog share: reading and writing the
// headers they look at, and ending a call's local side.
#include <strings.h>

#include <cstdlib>

#include "stack/binding/InviteDialog.h"
#include "stack/sip/DialogPolicy.h"

namespace binding::invite {

void addAllow(stack::Message& message) {
  std::string allow = stack::DialogPolicy::current()->allow();
  if (!allow.empty()) message.addHeader("Allow", allow);
}

namespace {

// Ends the call's local side: timers, media; the dialog is over.
void finish(StackCore& core, SessionState& s) {
  InviteData& d = *s.invite;
  for (auto* timer : {&d.okTimer, &d.refreshTimer, &d.expiryTimer, &d.reliableTimer}) {
    if (*timer) core.agent()->loop().cancelTimer(*timer);
    *timer = 0;
  }
  d.ok.reset();
  d.reliable.reset();
  d.activeExpires = 0;
  if (d.media && d.mediaStarted) d.media->stop();
  d.mediaStarted = false;
  s.phase = Phase::kTerminated;
}

}  // namespace

void terminate(StackCore& core, SessionState& s, const std::string& phrase, const stack::Message* message) {
  if (s.phase == Phase::kTerminated) return;
  finish(core, s);
  core.emitDialog(s, tsip_event_code_dialog_terminated, phrase, message);
}

}  // namespace binding::invite
