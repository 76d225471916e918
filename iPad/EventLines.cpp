#include "iPad/EventLines.h"

#include <utility>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnDeliveryConfirmation.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/MessageLine.h"
#include "iPad/Say.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

EventLines::EventLines(Planned planned) : planned_(std::move(planned)) {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, kNgnInviteEventArgs_Name, [this](const platform::Notification& n) {
    if (auto args = n.objectAs<NgnInviteEventArgs>()) onInvite(*args);
  });
  center.addObserver(this, kNgnStaleCallMissed_Name, [this](const platform::Notification& n) {
    if (auto args = n.objectAs<NgnInviteEventArgs>()) onStaleCallMissed(*args);
  });
  center.addObserver(this, kNgnMessagingEventArgs_Name, [this](const platform::Notification& n) {
    auto args = n.objectAs<NgnMessagingEventArgs>();
    if (!args || args->eventType() != MESSAGING_EVENT_INCOMING) return;
    ReceivedMessage message{args->getExtraWithKey("username").asString(), args->getExtraWithKey("from").asString(),
                            args->payload().value_or(""), args->getExtraWithKey("contentType").asString()};
    MessageNames known = names();
    // Who is in a meeting: said once for each change, as what it is.
    if (auto roster = meetingRosterLine(message, known)) {
      // Any sender can make up meeting ids: the memory of them stays small.
      if (rosters_.size() >= kRostersKept && !rosters_.count(roster->meeting)) rosters_.clear();
      std::string& last = rosters_[roster->meeting];
      if (last != roster->line) say("%s", roster->line.c_str());
      last = roster->line;
      return;
    }
    auto line = messageLine(message, known);
    if (!line) return;
    std::string id = senderId(message.from);
    std::string who = known.person ? known.person(id) : std::string();
    if (who.empty()) who = id.empty() ? std::string("an unknown party") : id;
    Received r{who, *line, args->confirmation()};
    // A message is announced once it is kept (its sender told so), or said
    // refused: one the full disk would not take is not the user's.
    if (!r.confirmation || r.confirmation->settled()) {
      announce(r);
      return;
    }
    if (waiting_.size() >= kMostWaiting) {
      announce(waiting_.front());  // as it stands by now
      waiting_.erase(waiting_.begin());
    }
    waiting_.push_back(std::move(r));
    watchWaiting();
  });
}

EventLines::~EventLines() {
  check_.cancel();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void EventLines::announce(const Received& r) {
  using Outcome = NgnDeliveryConfirmation::Outcome;
  if (r.confirmation && r.confirmation->outcome() == Outcome::Refused) {
    say("message from %s not kept: not enough storage space (its sender is told it was not delivered)",
        r.from.c_str());
    return;
  }
  if (r.confirmation && r.confirmation->outcome() == Outcome::Pending) {
    say("message from %s (not saved yet: not enough storage space)", r.line.c_str());
    return;
  }
  say("message from %s", r.line.c_str());
}

void EventLines::watchWaiting() {
  if (check_.isPending() || waiting_.empty()) return;
  check_ = platform::RunLoop::main().postAfter(platform::milliseconds(100), [this] {
    // Each as soon as it is settled: one waiting for room on the disk does
    // not hold back a later one refused meanwhile.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (!it->confirmation->settled()) {
        ++it;
        continue;
      }
      announce(*it);
      it = waiting_.erase(it);
    }
    watchWaiting();
  });
}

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

void EventLines::onStaleCallMissed(const NgnInviteEventArgs& e) {
  // It never rang, so its line says who called and why it was missed in
  // the words any missed call ends with.
  CallEndings once;
  once.follow(0, INVITE_EVENT_INCOMING, 0, "", "");
  auto ending = once.follow(0, INVITE_EVENT_TERMINATED, e.sipCode(), e.sipPhrase(), "");
  std::string uri = e.getExtraWithKey("from").asString();
  std::string name = names().person(senderId(uri));
  say("missed call from %s%s while this client was stopped (%s)", uri.empty() ? "an unknown party" : uri.c_str(),
      name.empty() ? "" : (" (" + name + ")").c_str(), ending.value_or("").c_str());
}
