#include "iPad/EventLines.h"

#include <utility>

#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/Say.h"
#include "platform/NotificationCenter.h"

EventLines::EventLines(Planned planned) : planned_(std::move(planned)) {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, kNgnInviteEventArgs_Name, [this](const platform::Notification& n) {
    if (auto args = n.objectAs<NgnInviteEventArgs>()) onInvite(*args);
  });
  center.addObserver(this, kNgnMessagingEventArgs_Name, [](const platform::Notification& n) {
    auto args = n.objectAs<NgnMessagingEventArgs>();
    if (!args || args->eventType() != MESSAGING_EVENT_INCOMING) return;
    std::string from = args->getExtraWithKey("from").asString("an unknown party");
    say("message from %s: %s", from.c_str(), preview(args->payload().value_or("")).c_str());
  });
}

EventLines::~EventLines() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

std::string EventLines::preview(std::string text) {
  // A bounded, one-line preview: the body is the peer's, not ours to dump.
  constexpr size_t kPreview = 200;
  if (text.size() > kPreview) text = text.substr(0, kPreview) + "...";
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

void EventLines::onInvite(const NgnInviteEventArgs& e) {
  auto ending = endings_.follow(e.sessionId(), e.eventType(), e.sipCode(), e.sipPhrase());
  if (planned_ && planned_(e, ending)) return;
  // Calls other than the planned one: only their arrival and end.
  if (e.eventType() == INVITE_EVENT_INCOMING) {
    auto call = NgnAVSession::getSessionWithId(e.sessionId());
    say("incoming call from %s", call ? call->getRemotePartyUri().c_str() : "an unknown party");
  } else if (ending) {
    say("call ended (%s)", ending->c_str());
  }
}
