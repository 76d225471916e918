// A meeting call's details on its page: the meeting's name and who was
// asked to it, from the service's meeting details, fetched once per call
// off the main thread.
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnAVSession.h"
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
  if (id) *id = meeting;
  return true;
}

std::string textOf(const platform::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isInteger()) return std::to_string(v.asInteger());
  return {};
}

}  // namespace

std::string CallPage::callTitle() const {
  auto session = avSession();
  if (!session) return {};
  if (meetingCall(session)) return meetingTopic_.empty() ? localized("Meeting Room") : meetingTopic_;
  auto history = session->getHistoryEvent();
  return history ? history->remotePartyDisplayName() : std::string();
}

std::string CallPage::participantsText() const {
  if (meetingParticipants_.empty()) return {};
  std::string text = localized("Participants") + ": ";
  for (size_t i = 0; i < meetingParticipants_.size(); ++i) text += (i ? ", " : "") + meetingParticipants_[i];
  return text;
}

void CallPage::requestMeetingDetails() {
  auto session = avSession();
  std::string meeting;
  if (!meetingCall(session, &meeting)) {
    meetingTopic_.clear();
    meetingParticipants_.clear();
    meetingDetailsFor_ = 0;
    return;
  }
  NgnSessionId call = session->getId();
  if (meetingDetailsFor_ == call) return;
  meetingDetailsFor_ = call;
  meetingTopic_.clear();
  meetingParticipants_.clear();
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  platform::dispatch::globalAsync([weak, call, meeting] {
    NgnWebReply reply = NgnWebServiceUtils::getMeetingInfo(meeting);
    if (NgnWebServiceUtils::checkResult(reply) != 0) {
      platform::log::linef("The details of the meeting %s could not be had", meeting.c_str());
      return;
    }
    std::string topic = textOf(reply["meeting"]["topic"]);
    std::vector<std::string> names;
    const platform::Value& participants = reply["meeting"]["participants"];
    for (size_t i = 0; i < participants.size(); ++i) {
      std::string name = textOf(participants[i]["name"]);
      if (name.empty()) name = textOf(participants[i]["id"]);
      if (!name.empty()) names.push_back(name);
    }
    platform::dispatch::mainAsync([weak, call, topic, names] {
      auto self = weak.lock();
      if (!self) return;
      auto* page = static_cast<CallPage*>(self.get());
      // The page has moved on to another call meanwhile.
      if (page->sessionId() != call) return;
      page->meetingTopic_ = topic;
      page->meetingParticipants_ = names;
      page->meetingDetailsChanged();
    });
  });
}
