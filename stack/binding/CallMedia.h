// What the INVITE dialog needs from the media of a call: the local session
// description (offer or answer), the remote one, the call identity, start
// and stop, a forced key frame and DTMF. Every call's media is a
// ManagedCallMedia (the media layer's MediaSessionMgr, real RTP) unless a
// factory is installed; the stand-in kept here describes a fixed audio (and
// video) session without sending any media, for tests of the signalling.
//
// Thread safety: called on the stack's signalling thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

class MediaSessionMgr;

namespace binding {

enum class Direction { kSendRecv, kSendOnly, kRecvOnly, kInactive };
const char* directionName(Direction d);
// The direction a session description asks for (sendrecv when it says none).
Direction sdpDirection(const std::string& sdp);
// Media type of a session description: 1 audio, 2 video, 3 both, 0 none.
int sdpMediaType(const std::string& sdp);
// The direction to answer an offer of `remote` with, given our own wish.
Direction answerDirection(Direction remote, Direction local);

// What the dialog hands the media once a remote description was applied.
// Both may be called from any thread (media threads): they only queue work
// for the signalling thread, which finds the call through a weak handle.
struct MediaCallbacks {
  // Sends an INFO of type "application/media_control+xml" with `body` in
  // the call's dialog (a key-frame request); false when the call is gone.
  std::function<bool(const std::string& body)> sendInfo;
  // A media session's report; "transport_error" becomes invite event 22
  // with code 702.
  std::function<void(const std::string& name)> report;
};

class CallMedia {
 public:
  virtual ~CallMedia() = default;
  // Installed again after every remote description applied.
  virtual void setCallbacks(MediaCallbacks callbacks) { (void)callbacks; }
  // Our session description with `direction` for every stream.
  virtual std::string localSdp(Direction direction) = 0;
  // Applies the peer's description; false when nothing in it is usable.
  virtual bool setRemoteSdp(const std::string& sdp) = 0;
  // Call-ID and the local and remote user names, given before start().
  virtual void setCallIdentity(const std::string& callId, const std::string& from, const std::string& to) = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  // Asks the video encoder for a key frame; false without video.
  virtual bool forceKeyFrame() = 0;
  // Sends a DTMF digit (0-15) in the media; false when the media cannot.
  virtual bool sendDtmf(int digit) = 0;
  virtual int mediaType() const = 0;
  // Changes the media types of the next offer (1 audio, 2 video, 3 both);
  // false when the media cannot.
  virtual bool setMediaType(int type) { return type == mediaType(); }
  // The media session manager behind this media; null for media that has
  // none (the stand-in).
  virtual MediaSessionMgr* manager() { return nullptr; }
  // The media types (1 audio, 2 video, 3 both) whose streams the offer and
  // answer agreed on; 0 when the media cannot tell (the stand-in).
  virtual int agreedMediaType() { return 0; }
  // Before a re-INVITE of ours: remembers how the media runs now.
  virtual void saveSession() {}
  // That re-INVITE failed (RFC 3261 14.1): the media runs again as saved,
  // over the same transport and ports with the peer's saved description;
  // false when it cannot.
  virtual bool restoreSession() { return true; }
};

// Makes the media of a new call of `mediaType` on local address `localIp`.
using CallMediaFactory = std::function<std::unique_ptr<CallMedia>(int mediaType, const std::string& localIp)>;
// Replaces the process-wide factory (null restores ManagedCallMedia). Call
// before calls are made.
void setCallMediaFactory(CallMediaFactory factory);
std::unique_ptr<CallMedia> newCallMedia(int mediaType, const std::string& localIp);
// The stand-in that describes media and sends none:
// setCallMediaFactory(standInCallMedia) makes every new call use it.
std::unique_ptr<CallMedia> standInCallMedia(int mediaType, const std::string& localIp);

}  // namespace binding
