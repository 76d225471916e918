#include "engine/sip/NgnInviteSession.h"

#include <algorithm>
#include <ctime>
#include <utility>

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
constexpr int kStatusFailed = 8;
// How often a running call's entry is written.
constexpr double kRunWriteSeconds = 5;
}  // namespace

bool NgnInviteSession::isActive() const {
  NgnInviteState s = getState();
  return s != INVITE_STATE_NONE && s != INVITE_STATE_TERMINATING && s != INVITE_STATE_TERMINATED;
}

void NgnInviteSession::setState(NgnInviteState state) {
  if (mState.exchange(state) == state) return;
  std::shared_ptr<NgnHistoryEvent> entry = getHistoryEvent();
  bool write = false;
  {
    std::lock_guard lock(stateMutex_);
    double now = static_cast<double>(std::time(nullptr));
    switch (state) {
      case INVITE_STATE_INCOMING:
        mEventIncoming = true;
        if (entry) entry->setStatus(kStatusMissed);
        write = mEventAdded;
        break;
      case INVITE_STATE_INPROGRESS:
        mEventIncoming = false;
        if (entry) entry->setStatus(kStatusOutgoing);
        write = mEventAdded;
        break;
      case INVITE_STATE_INCALL:
        mDidConnect = true;
        mLastHeard = now;
        if (entry) {
          entry->setStart(now);
          entry->setEnd(now);
          entry->setStatus(mEventIncoming ? kStatusIncoming : kStatusOutgoing);
        }
        write = mEventAdded;
        break;
      case INVITE_STATE_TERMINATING:
      case INVITE_STATE_TERMINATED: {
        if (mEventCompleted || !entry) break;
        mEventCompleted = true;
        if (entry->status() != kStatusMissed) entry->setEnd(mDidConnect ? now : entry->start());
        // The other side gone (no answer, or the call unknown to it): the
        // call ended when it was last heard (as the call's page saw it),
        // not when that was noticed.
        int ended = lastResponsecode();
        bool gone = ended == 408 || ended == 481 || ended == 410;
        if (mDidConnect && gone && mLastRunWrite > 0 && mLastHeard >= entry->start() && mLastHeard < now)
          entry->setEnd(mLastHeard);
        // A missed call counts as unseen from its end, not while it rang.
        if (entry->status() == kStatusMissed) entry->setSeen(false);
        // Our call refused, unanswered or unreachable is listed as failed,
        // not as a call made; one we cancelled (487) or hung up ourselves
        // (terminating first) is a call made.
        int code = lastResponsecode();
        if (!mEventIncoming && !mDidConnect && state == INVITE_STATE_TERMINATED && code >= 300 && code < 700 &&
            code != 487)
          entry->setStatus(kStatusFailed);
        platform::log::linef("----remoteparty = %s, mcu = %s", entry->remoteParty().c_str(),
                             entry->mcuRemoteParty().c_str());
        if (!entry->mcuRemoteParty().empty()) {
          entry->setRemoteParty(entry->mcuRemoteParty());
          entry->setMcuRemoteParty("");
        }
        write = true;
        break;
      }
      default:
        break;
    }
  }
  if (write) writeHistory(entry);
}

void NgnInviteSession::noteCallRunning(double silentSeconds) {
  std::shared_ptr<NgnHistoryEvent> entry = getHistoryEvent();
  bool write = false;
  {
    std::lock_guard lock(stateMutex_);
    if (!mDidConnect || mEventCompleted || getState() != INVITE_STATE_INCALL) return;
    double now = static_cast<double>(std::time(nullptr));
    // A held call carries no media by design: it is as alive as its hold.
    if (mLocalHold || mRemoteHold) silentSeconds = 0;
    mLastHeard = std::max(mLastHeard, now - std::max(0.0, silentSeconds));
    if (entry && now - mLastRunWrite >= kRunWriteSeconds) {
      mLastRunWrite = now;
      entry->setEnd(now);
      write = mEventAdded;
    }
  }
  if (write) writeHistory(entry);
}

void NgnInviteSession::startHistoryRecord() {
  std::shared_ptr<NgnHistoryEvent> entry = getHistoryEvent();
  if (!entry) return;
  {
    std::lock_guard lock(stateMutex_);
    if (mEventAdded || mEventCompleted) return;
    // Ringing is no missed call yet: the badge of missed calls waits for
    // its end.
    if (mEventIncoming) entry->setSeen(true);
  }
  writeHistory(entry);
}

void NgnInviteSession::writeHistory(const std::shared_ptr<NgnHistoryEvent>& entry) {
  NgnHistoryService* history = NgnEngine::getInstance()->getHistoryService();
  if (!history) return;
  bool added;
  {
    std::lock_guard lock(stateMutex_);
    added = std::exchange(mEventAdded, true);
  }
  if (added) {
    history->updateEvent(entry);
  } else if (!history->addEvent(entry)) {
    std::lock_guard lock(stateMutex_);
    mEventAdded = false;  // the end tries again
  }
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
