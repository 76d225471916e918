/*
 * Runs one call's offer and answer, RTP and sound on a MediaSessionMgr. Descriptions come in
 * through setRemoteSdp and go out through localSdp; each records its side's direction, and
 * applyDirection turns the pair into what the audio and video sessions may send and receive.
 * Events from the sessions' threads reach the dialog through a shared holder guarded by a mutex.
 * saveSession has to come before restoreSession, which puts the type and directions back together
 * with the manager's state.
 */
#include "stack/binding/ManagedCallMedia.h"

#include "stack/media/MediaSessionMgr.h"
#include "stack/sip/StackLog.h"

namespace binding {

// type_ is declared before mgr_, so it is already set when the manager is built from it; a media
// type of 0 becomes 1, audio.
ManagedCallMedia::ManagedCallMedia(int mediaType, const std::string& localIp)
    : type_(mediaType ? mediaType : 1), mgr_(std::make_unique<MediaSessionMgr>(localIp, type_)) {}

ManagedCallMedia::~ManagedCallMedia() { stop(); }

void ManagedCallMedia::setCallbacks(MediaCallbacks callbacks) {
  {
    std::lock_guard<std::mutex> lock(callbacks_->mutex);
    callbacks_->current = std::move(callbacks);
  }
  // The sessions get only a weak reference: a callback that comes after this object is gone finds
  // no holder and returns -1.
  std::weak_ptr<Callbacks> weak = callbacks_;
  for (media::MediaSession* session : mgr_->sessions()) {
    // Each session is wired once; a later call only swaps the holder's current set and wires
    // sessions that are new, such as video added by a re-INVITE.
    if (!wired_.insert(session).second) continue;
    // The sessions call these on their own threads; what they reach only
    // queues work for the signalling thread.
    session->setResponseCallback([weak](media::MediaSession*, const char* name, const char*, int) {
      auto holder = weak.lock();
      if (!holder || !name) return -1;
      std::function<void(const std::string&)> report;
      {
        // Copied under the lock but called outside it, so the callback never runs with the mutex
        // held and stays alive if setCallbacks replaces it meanwhile.
        std::lock_guard<std::mutex> lock(holder->mutex);
        report = holder->current.report;
      }
      if (report) report(name);
      return -1;
    });
    if (session->type() == media::kMediaVideo) {
      session->setInfoCallback([weak](const char* message, int length) {
        auto holder = weak.lock();
        if (!holder || !message) return -1;
        std::function<bool(const std::string&)> send;
        {
          std::lock_guard<std::mutex> lock(holder->mutex);
          send = holder->current.sendInfo;
        }
        // Without a positive length the message is read up to its terminating NUL.
        std::string body = length > 0 ? std::string(message, static_cast<size_t>(length)) : std::string(message);
        return send && send(body) ? 0 : -1;
      });
    }
  }
}

std::string ManagedCallMedia::localSdp(Direction direction) {
  local_ = direction;
  mgr_->setLocalDirection(directionName(direction));
  auto sdp = mgr_->getLocalSdp();
  if (!sdp) {
    STACK_ERROR("No local session description for the call\n");
    return {};
  }
  applyDirection();
  return sdp->toString();
}

bool ManagedCallMedia::setRemoteSdp(const std::string& sdp) {
  // A refused description leaves remote_ and the running directions untouched.
  if (mgr_->setRemoteSdp(sdp) != 0) return false;
  remote_ = sdpDirection(sdp);
  haveRemote_ = true;
  applyDirection();
  return true;
}

void ManagedCallMedia::applyDirection() {
  if (!haveRemote_) return;
  // The flow both sides agree on: we send only what we offer to send and the
  // peer is willing to receive, and the other way round.
  Direction flow = answerDirection(remote_, local_);
  // On our hold, local_ is kSendOnly; with a peer at kSendRecv the flow is kSendOnly, so send is
  // true and receive false.
  bool send = flow == Direction::kSendRecv || flow == Direction::kSendOnly;
  bool receive = flow == Direction::kSendRecv || flow == Direction::kRecvOnly;
  if (media::AudioSession* audio = mgr_->audioSession()) audio->setDirection(send, receive);
  if (media::VideoSession* video = mgr_->videoSession()) video->setDirection(send, receive);
}

void ManagedCallMedia::setCallIdentity(const std::string& callId, const std::string& from, const std::string& to) {
  mgr_->tcpCallId = callId;
  mgr_->tcpFrom = from;
  mgr_->tcpTo = to;
}

bool ManagedCallMedia::start() {
  if (mgr_->started()) return true;
  if (media::AudioSession* audio = mgr_->audioSession()) {
    // The sound devices join before the session's clock starts reading them.
    audio_ = media::openCallAudio(audio->sampleRate());
    audio->setProducer(audio_.capture);
    audio->setConsumer(audio_.playback);
  }
  int rc = mgr_->start();
  if (rc != 0) {
    STACK_ERROR("Failed to start the media session manager: %d\n", rc);
    return false;
  }
  return true;
}

void ManagedCallMedia::stop() {
  if (!mgr_) return;
  mgr_->stop();
  // The manager stops first, then the session lets go of the devices, and only then are the ends
  // in audio_ released.
  if (media::AudioSession* audio = mgr_->audioSession()) {
    audio->setProducer(nullptr);
    audio->setConsumer(nullptr);
  }
  audio_ = {};
}

bool ManagedCallMedia::setMediaType(int type) {
  if (type < 1 || type > 3) return false;
  type_ = type;
  mgr_->setMediaTypes(type);
  return true;
}

int ManagedCallMedia::agreedMediaType() {
  int agreed = 0;
  // Bit 1 is audio, bit 2 video: an audio codec without negotiated video gives 1, on which
  // settleAgreedMedia drops the call's video.
  if (media::AudioSession* audio = mgr_->audioSession(); audio && audio->sendCodec()) agreed |= 1;
  if (media::VideoSession* video = mgr_->videoSession(); video && video->negotiated()) agreed |= 2;
  return agreed;
}

void ManagedCallMedia::saveSession() {
  mgr_->saveSession();
  savedType_ = type_;
  savedLocal_ = local_;
  savedRemote_ = remote_;
  savedHaveRemote_ = haveRemote_;
}

bool ManagedCallMedia::restoreSession() {
  int rc = mgr_->restoreSession();
  if (rc != 0) {
    STACK_ERROR("The media of the call cannot be put back as it was: %d\n", rc);
    return false;
  }
  // Reached only once the manager has restored its part, so a failure leaves these fields as they
  // were.
  type_ = savedType_;
  local_ = savedLocal_;
  remote_ = savedRemote_;
  haveRemote_ = savedHaveRemote_;
  applyDirection();
  return true;
}

bool ManagedCallMedia::forceKeyFrame() { return mgr_->sessionSetInt32(2, "force_iframe", 1); }

bool ManagedCallMedia::sendDtmf(int digit) {
  media::AudioSession* audio = mgr_->audioSession();
  return audio && mgr_->started() && audio->sendDtmf(digit) == 0;
}

}  // namespace binding
