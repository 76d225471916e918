// The media of a call backed by the media layer's MediaSessionMgr: offer and
// answer from its sessions, RTP started and stopped with the dialog, sound
// from and to the platform's audio layer (media::openCallAudio), DTMF as
// RFC 4733 telephone events, and key-frame requests handed to the video
// session when the call has one. This is what every call gets unless a test
// installs another factory.
//
// Thread safety: like CallMedia, driven on the signalling thread; the
// manager it hands out may be read from any thread (MediaSessionMgr locks).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "stack/binding/CallMedia.h"
#include "stack/media/CallAudio.h"

namespace media {
class MediaSession;
}

namespace binding {

class ManagedCallMedia : public CallMedia {
 public:
  ManagedCallMedia(int mediaType, const std::string& localIp);
  ~ManagedCallMedia() override;

  void setCallbacks(MediaCallbacks callbacks) override;
  std::string localSdp(Direction direction) override;
  bool setRemoteSdp(const std::string& sdp) override;
  void setCallIdentity(const std::string& callId, const std::string& from, const std::string& to) override;
  bool start() override;
  void stop() override;
  bool forceKeyFrame() override;
  bool sendDtmf(int digit) override;
  int mediaType() const override { return type_; }
  bool setMediaType(int type) override;
  MediaSessionMgr* manager() override { return mgr_.get(); }
  int agreedMediaType() override;
  void saveSession() override;
  bool restoreSession() override;

 private:
  // Tells the sessions which way media may flow now.
  void applyDirection();

  // The dialog's latest callbacks; the sessions keep calling through it, so
  // a new set never replaces a function a media thread may be running.
  struct Callbacks {
    std::mutex mutex;
    MediaCallbacks current;
  };

  int type_;
  std::shared_ptr<Callbacks> callbacks_ = std::make_shared<Callbacks>();
  std::set<media::MediaSession*> wired_;
  std::unique_ptr<MediaSessionMgr> mgr_;
  Direction local_ = Direction::kSendRecv;
  Direction remote_ = Direction::kSendRecv;
  bool haveRemote_ = false;
  // The media type and directions saveSession kept.
  int savedType_ = 1;
  Direction savedLocal_ = Direction::kSendRecv;
  Direction savedRemote_ = Direction::kSendRecv;
  bool savedHaveRemote_ = false;
  media::CallAudioEnds audio_;
};

}  // namespace binding
