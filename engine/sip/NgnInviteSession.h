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
  // Stores the state and keeps the call's history entry in step with it:
  // once the entry is in the history (startHistoryRecord) each change is
  // written at once, so a call that never ends (the process killed under
  // it) is still listed; the first terminating or terminated state
  // completes it (the end, and a call that failed before the answer marked
  // so), adding it when it was not added yet.
  virtual void setState(NgnInviteState state);
  // Adds the call's entry to the history as it stands (once its party is
  // known): the call is in the history from its start.
  void startHistoryRecord();
  // Neither none, terminating nor terminated.
  bool isActive() const;
  bool isLocalHeld() const { return mLocalHold.load(); }
  virtual void setLocalHold(bool held) { mLocalHold = held; }
  bool isRemoteHeld() const { return mRemoteHold.load(); }
  void setRemoteHold(bool held) { mRemoteHold = held; }
  // The other side asks to add video to the call and waits for the
  // person's answer (NgnAVSession::answerVideo).
  bool isVideoAsked() const { return mVideoAsked.load(); }
  void setVideoAsked(bool asked) { mVideoAsked = asked; }
  bool didConnect() const { return mDidConnect.load(); }
  // While the call is up (the call page's tick): `silentSeconds` is how
  // long nothing has arrived from the other side. The entry's end follows
  // the clock, written every few seconds, so a process that dies in the
  // call leaves about its length; a call that ends because the other side
  // was gone ends where it was last heard.
  void noteCallRunning(double silentSeconds);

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
  // Adds the entry to the history the first time, rewrites it after.
  void writeHistory(const std::shared_ptr<NgnHistoryEvent>& entry);

  mutable std::mutex stateMutex_;
  std::atomic<NgnMediaType> mMediaType{MediaType_None};
  std::atomic<NgnInviteState> mState{INVITE_STATE_NONE};
  std::atomic<bool> mRemoteHold{false}, mLocalHold{false}, mDidConnect{false};
  std::atomic<bool> mVideoAsked{false};
  // Seconds since 1970: the other side last heard, the entry last written
  // in the call (stateMutex_).
  double mLastHeard = 0, mLastRunWrite = 0;
  // The entry is in the history, and its end has been written.
  bool mEventAdded = false;
  bool mEventCompleted = false;
  bool mEventIncoming = false;
  NgnDeviceInfo mRemoteDeviceInfo;
};
