// What calls share: media type, call state, hold flags, the media session
// manager and the history entry of the call, and INFO inside the call. The
// audio/video call session (NgnAVSession) derives from it.
//
// Threads: any thread; the state is guarded.
// Ownership: part of the NgnAVSession that derives from it, and lives as
// long as that session.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/services/impl/NgnDeviceInfo.h"
#include "engine/sip/NgnSipSession.h"

class NgnHistoryEvent;
class MediaSessionMgr;

class NgnInviteSession : public NgnSipSession {
 public:
  NgnMediaType getMediaType() const { return mMediaType.load(); }
  virtual void setMediaType(NgnMediaType type) { mMediaType = type; }
  NgnInviteState getState() const { return mState.load(); }
  // Stores the state and keeps the call's history entry in step with it;
  // the entry is added to the history once, at the first terminating or
  // terminated state.
  virtual void setState(NgnInviteState state);
  // Neither none, terminating nor terminated.
  bool isActive() const;
  bool isLocalHeld() const { return mLocalHold.load(); }
  virtual void setLocalHold(bool held) { mLocalHold = held; }
  bool isRemoteHeld() const { return mRemoteHold.load(); }
  void setRemoteHold(bool held) { mRemoteHold = held; }
  bool didConnect() const { return mDidConnect.load(); }

  // The call's history entry (may be null).
  virtual std::shared_ptr<NgnHistoryEvent> getHistoryEvent() = 0;
  std::string getRemotePartyDisplayName();
  NgnDeviceInfo getRemoteDeviceInfo() const;
  void setRemotePartyUri(const std::optional<std::string>& uri) override;

  // The call's media manager, asked of the binding session each time (a new
  // call on the same session has a new manager, so none is kept). Null
  // before the call has media; "Null session" logged without binding
  // session.
  MediaSessionMgr* getMediaSessionMgr();
  // INFO inside the call with the body and its Content-Type; false (logged)
  // without binding session or with an argument missing.
  bool sendInfoWithContentData(const std::optional<std::string>& data, const std::optional<std::string>& contentType);
  bool sendInfoWithContentString(const std::optional<std::string>& text, const std::optional<std::string>& contentType);

 protected:
  explicit NgnInviteSession(std::shared_ptr<NgnSipStack> stack) : NgnSipSession(std::move(stack)) {}

 private:
  mutable std::mutex stateMutex_;
  std::atomic<NgnMediaType> mMediaType{MediaType_None};
  std::atomic<NgnInviteState> mState{INVITE_STATE_NONE};
  std::atomic<bool> mRemoteHold{false}, mLocalHold{false}, mDidConnect{false};
  bool mEventAdded = false;
  bool mEventIncoming = false;
  NgnDeviceInfo mRemoteDeviceInfo;
};
