#include "iPad/EventLines.h"

#include <utility>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/MessageLine.h"
#include "iPad/Say.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "platform/NotificationCenter.h"

EventLines::EventLines(Planned planned) : planned_(std::move(planned)) {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, kNgnInviteEventArgs_Name, [this](const platform::Notification& n) {
    if (auto args = n.objectAs<NgnInviteEventArgs>()) onInvite(*args);
  });
  center.addObserver(this, kNgnMessagingEventArgs_Name, [](const platform::Notification& n) {
    auto args = n.objectAs<NgnMessagingEventArgs>();
    if (!args || args->eventType() != MESSAGING_EVENT_INCOMING) return;
    ReceivedMessage message{args->getExtraWithKey("username").asString(), args->getExtraWithKey("from").asString(),
                            args->payload().value_or(""), args->getExtraWithKey("contentType").asString()};
    if (auto line = messageLine(message, names())) say("message from %s", line->c_str());
  });
}

EventLines::~EventLines() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

MessageNames EventLines::names() {
  MessageNames names;
  names.person = [](const std::string& id) {
    auto contact = id.empty() ? nullptr : NgnEngine::getInstance()->getContactByPhoneNumber(id);
    return contact ? contact->displayName().value_or("") : std::string();
  };
  names.room = [](const std::string& room) {
    auto* shell = app::iTulvexAppDelegate::sharedInstance();
    return shell ? shell->getRoomSubject(room) : std::string();
  };
  return names;
}

std::string EventLines::preview(std::string text) { return messagePreview(std::move(text)); }

void EventLines::onInvite(const NgnInviteEventArgs& e) {
  auto ending =
      endings_.follow(e.sessionId(), e.eventType(), e.sipCode(), e.sipPhrase(), e.getExtraWithKey("request").asString());
  if (planned_ && planned_(e, ending)) return;
  // Calls other than the planned one: only their arrival and end.
  if (e.eventType() == INVITE_EVENT_INCOMING) {
    auto call = NgnAVSession::getSessionWithId(e.sessionId());
    if (!call) {
      say("incoming call from an unknown party");
      return;
    }
    std::string uri = call->getRemotePartyUri();
    std::string name = names().person(senderId(uri));
    say("incoming call from %s%s", uri.c_str(), name.empty() ? "" : (" (" + name + ")").c_str());
  } else if (ending) {
    say("call ended (%s)", ending->c_str());
  }
}
