// A meeting call's details on its page: the meeting's name and who was
// asked to it, from the service's meeting details, fetched once per call
// off the main thread; and who is in it, as the MCU tells its members.
#include <map>
#include <mutex>
#include <utility>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/CallPage.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace {

using ui_text::localized;

// Whether the call is a meeting's (a push-to-talk room carries its marker
// where a meeting id would be).
bool meetingCall(const std::shared_ptr<NgnAVSession>& session, std::string* id = nullptr) {
  std::string meeting = session ? session->sessionMeetingId().value_or("") : std::string();
  if (meeting.empty() || meeting.find(kNgnPttMarker) != std::string::npos) return false;
  // Written only when the answer is true, so callers must not rely on it after false.
  if (id) *id = meeting;
  return true;
}

std::string textOf(const platform::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isInteger()) return std::to_string(v.asInteger());
  return {};
}

// The service names a participant by his id without its leading "0"s.
std::string withoutLeadingZeros(const std::string& id) {
  // "0012" becomes "12", and an id of zeros alone becomes empty. Both sides of a comparison must
  // go through this function.
  size_t first = id.find_first_not_of('0');
  return first == std::string::npos ? std::string() : id.substr(first);
}

// The rooms' members as the MCU last told them, by meeting.
std::mutex gRostersMutex;
// Hands out a reference to the shared map, so gRostersMutex must be held for as long as the result
// is used.
std::map<std::string, std::vector<std::string>>& rosters() {
  static std::map<std::string, std::vector<std::string>> byMeeting;
  return byMeeting;
}

}  // namespace

const char* const kMeetingRosterChanged = "MeetingRosterChanged";

// Replaces the meeting's whole member list; it does not merge. The lock covers only the store and
// is released before the notification is posted, so an observer that calls meetingRoster() does
// not meet a mutex still held here.
void CallPage::meetingRosterCame(const std::string& meetingId, std::vector<std::string> ids) {
  if (meetingId.empty()) return;
  {
    std::lock_guard<std::mutex> lock(gRostersMutex);
    rosters()[meetingId] = std::move(ids);
  }
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kMeetingRosterChanged, nullptr,
                                                             platform::Value(meetingId));
}

void CallPage::forgetMeetingRoster(const std::string& meetingId) {
  std::lock_guard<std::mutex> lock(gRostersMutex);
  rosters().erase(meetingId);
}

// Returns a copy, which stays valid after the lock is gone. nullopt means no roster is stored for
// the meeting, while an empty list is a roster with nobody in it; participantsText() depends on
// the difference.
std::optional<std::vector<std::string>> CallPage::meetingRoster(const std::string& meetingId) {
  std::lock_guard<std::mutex> lock(gRostersMutex);
  auto it = rosters().find(meetingId);
  if (it == rosters().end()) return std::nullopt;
  return it->second;
}

// Tries the user's own display name, then the names from the meeting details, then the address
// book; the id itself is the last resort, so a member always has something to show.
std::string CallPage::participantName(const std::string& id) const {
  auto* engine = NgnEngine::getInstance();
  auto* sip = engine ? engine->getSipService() : nullptr;
  if (sip && withoutLeadingZeros(sip->getZEVRIID().value_or("")) == withoutLeadingZeros(id)) {
    auto me = engine->myContact();
    if (me && me->displayName() && !me->displayName()->empty()) return *me->displayName();
  }
  // The two lists run in parallel: the same index means the same participant.
  for (size_t i = 0; i < meetingParticipantIds_.size() && i < meetingParticipants_.size(); ++i)
    if (withoutLeadingZeros(meetingParticipantIds_[i]) == withoutLeadingZeros(id)) return meetingParticipants_[i];
  auto contact = engine ? engine->getContactByPhoneNumber(id) : nullptr;
  if (contact && contact->displayName() && !contact->displayName()->empty()) return *contact->displayName();
  return id;
}

std::string CallPage::callTitle() const {
  auto session = avSession();
  if (!session) return {};
  if (meetingCall(session)) return meetingTopic_.empty() ? localized("Meeting Room") : meetingTopic_;
  auto history = session->getHistoryEvent();
  return history ? history->remotePartyDisplayName() : std::string();
}

// A stored roster takes the place of the invited names, even when it is empty, and then there is
// no text at all. Without a roster the names from the meeting details are shown, as in
// "Participants: Ann, Bob".
std::string CallPage::participantsText() const {
  std::vector<std::string> names = meetingParticipants_;
  std::string meeting;
  if (meetingCall(avSession(), &meeting))
    if (auto roster = meetingRoster(meeting)) {
      names.clear();
      for (const auto& id : *roster) names.push_back(participantName(id));
    }
  if (names.empty()) return {};
  std::string text = localized("Participants") + ": ";
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  return text;
}

// Can be called repeatedly: the details are fetched only when the call differs from the one noted
// in meetingDetailsFor_. A call that is not a meeting's clears everything, so no old topic or
// names remain.
void CallPage::requestMeetingDetails() {
  auto session = avSession();
  std::string meeting;
  if (!meetingCall(session, &meeting)) {
    meetingTopic_.clear();
    meetingParticipants_.clear();
    meetingParticipantIds_.clear();
    meetingDetailsFor_ = 0;
    return;
  }
  NgnSessionId call = session->getId();
  if (meetingDetailsFor_ == call) return;
  // Noted before the reply is there, so further calls meanwhile send no second request. It stays
  // noted after a failure too; callTitle() then shows the general "Meeting Room".
  meetingDetailsFor_ = call;
  meetingTopic_.clear();
  meetingParticipants_.clear();
  meetingParticipantIds_.clear();
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  platform::dispatch::globalAsync([weak, call, meeting] {
    NgnWebReply reply = NgnWebServiceUtils::getMeetingInfo(meeting);
    if (NgnWebServiceUtils::checkResult(reply) != 0) {
      platform::log::linef("The details of the meeting %s could not be had", meeting.c_str());
      return;
    }
    std::string topic = textOf(reply["meeting"]["topic"]);
    std::vector<std::string> names, ids;
    const platform::Value& participants = reply["meeting"]["participants"];
    for (size_t i = 0; i < participants.size(); ++i) {
      std::string id = textOf(participants[i]["id"]);
      std::string name = textOf(participants[i]["name"]);
      // A participant without a name goes by his id, and one with neither is left out. Name and id
      // are added together, which keeps the two lists in step.
      if (name.empty()) name = id;
      if (name.empty()) continue;
      names.push_back(name);
      ids.push_back(id);
    }
    platform::dispatch::mainAsync([weak, call, topic, names, ids] {
      auto self = weak.lock();
      if (!self) return;
      // The weak pointer was taken from a CallPage, so the cast holds.
      auto* page = static_cast<CallPage*>(self.get());
      // The page has moved on to another call meanwhile.
      if (page->sessionId() != call) return;
      page->meetingDetailsCame(topic, names, ids);
    });
  });
}

// Runs on the main thread, after the check that the page still shows the call the details were
// fetched for. The change is announced last, when topic, names and ids all belong to the same
// reply.
void CallPage::meetingDetailsCame(std::string topic, std::vector<std::string> participants,
                                  std::vector<std::string> ids) {
  meetingTopic_ = std::move(topic);
  meetingParticipants_ = std::move(participants);
  meetingParticipantIds_ = std::move(ids);
  meetingDetailsChanged();
}
