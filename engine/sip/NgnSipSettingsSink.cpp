/*
 * Pushes engine settings down to the stack: codec choices go through static calls that need no
 * running stack, while the STUN server reaches only the stack the service holds at that moment and
 * is dropped when there is none.
 */
#include "engine/sip/NgnSipSettingsSink.h"

#include "engine/sip/NgnSipService.h"
#include "engine/sip/NgnSipStack.h"
#include "stack/binding/SipStack.h"
#include "stack/media/MediaSessionMgr.h"

void NgnSipSettingsSink::setCodecPriority(int64_t codec, int priority) {
  SipStack::setCodecPriority(static_cast<int>(codec), priority);
}

void NgnSipSettingsSink::setCodecs(int64_t mask) { NgnSipStack::setCodecs(mask); }

bool NgnSipSettingsSink::hasSipStack() const { return service_->getSipStack() != nullptr; }

void NgnSipSettingsSink::setSTUNServerIP(const std::optional<std::string>& server, uint16_t port) {
  if (auto stack = service_->getSipStack()) stack->setSTUNServerIP(server, port);
}

void NgnSipSettingsSink::defaultsSetIceEnabled(bool enabled) {
  // Kept here as well, so that mediaDefaults() reports the value the media layer was given.
  iceEnabled_ = enabled;
  MediaSessionMgr::defaultsSetIceEnabled(enabled);
}
