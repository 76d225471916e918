#include "engine/sip/NgnInviteSession.h"

#include <ctime>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnLog.h"
#include "platform/Log.h"
#include "stack/binding/ActionConfig.h"
#include "stack/binding/CallSession.h"

namespace {
// History entry status values.
constexpr int kStatusOutgoing = 1;
constexpr int kStatusIncoming = 2;
constexpr int kStatusMissed = 4;
}  // namespace

bool NgnInviteSession::isActive() const {
  NgnInviteState s = getState();
  return s != INVITE_STATE_NONE && s != INVITE_STATE_TERMINATING && s != INVITE_STATE_TERMINATED;
}

void NgnInviteSession::setState(NgnInviteState state) {
  if (mState.exchange(state) == state) return;
  std::shared_ptr<NgnHistoryEvent> entry = getHistoryEvent();
  bool addToHistory = false;
  {
    std::lock_guard lock(stateMutex_);
    double now = static_cast<double>(std::time(nullptr));
    switch (state) {
      case INVITE_STATE_INCOMING:
        mEventIncoming = true;
        if (entry) entry->setStatus(kStatusMissed);
        break;
      case INVITE_STATE_INPROGRESS:
        mEventIncoming = false;
        if (entry) entry->setStatus(kStatusOutgoing);
        break;
      case INVITE_STATE_INCALL:
        mDidConnect = true;
        if (entry) {
          entry->setStart(now);
          entry->setEnd(now);
          entry->setStatus(mEventIncoming ? kStatusIncoming : kStatusOutgoing);
        }
        break;
      case INVITE_STATE_TERMINATING:
      case INVITE_STATE_TERMINATED:
        if (mEventAdded || !entry) break;
        mEventAdded = true;
        if (entry->status() != kStatusMissed) entry->setEnd(mDidConnect ? now : entry->start());
        platform::log::linef("----remoteparty = %s, mcu = %s", entry->remoteParty().c_str(),
                             entry->mcuRemoteParty().c_str());
        if (!entry->mcuRemoteParty().empty()) {
          entry->setRemoteParty(entry->mcuRemoteParty());
          entry->setMcuRemoteParty("");
        }
        addToHistory = true;
        break;
      default:
        break;
    }
  }
  if (addToHistory) NgnEngine::getInstance()->getHistoryService()->addEvent(entry);
}

std::string NgnInviteSession::getRemotePartyDisplayName() {
  if (auto entry = getHistoryEvent()) return entry->remotePartyDisplayName();
  return getRemotePartyUri();
}

NgnDeviceInfo NgnInviteSession::getRemoteDeviceInfo() const {
  std::lock_guard lock(stateMutex_);
  return mRemoteDeviceInfo;
}

void NgnInviteSession::setRemotePartyUri(const std::optional<std::string>& uri) {
  NgnSipSession::setRemotePartyUri(uri);
  if (auto entry = getHistoryEvent(); entry && uri) entry->setRemotePartyWithValidUri(*uri);
}

MediaSessionMgr* NgnInviteSession::getMediaSessionMgr() {
  if (nullSession(__func__)) return nullptr;
  auto* invite = dynamic_cast<InviteSession*>(getSession());
  return invite ? invite->getMediaMgr() : nullptr;
}

bool NgnInviteSession::sendInfoWithContentData(const std::optional<std::string>& data,
                                               const std::optional<std::string>& contentType) {
  if (nullSession(__func__)) return false;
  if (!data || !contentType) {
    NGN_ERROR("Invalid parameter");
    return false;
  }
  auto* invite = dynamic_cast<InviteSession*>(getSession());
  if (!invite) return false;
  ActionConfig config;
  config.addHeader("Content-Type", contentType->c_str());
  return invite->sendInfo(data->data(), static_cast<unsigned>(data->size()), &config);
}

bool NgnInviteSession::sendInfoWithContentString(const std::optional<std::string>& text,
                                                 const std::optional<std::string>& contentType) {
  if (!text || !contentType) {
    NGN_ERROR("Invalid parameter");
    return false;
  }
  return sendInfoWithContentData(text, contentType);
}
