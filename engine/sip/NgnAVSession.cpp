/*
 * Runs a phone call from dialling or admission to hang-up by driving a binding call session owned
 * by the call object. A dialled party is split into number and subject, turned into a SIP URI and
 * sent as an INVITE; an incoming session is moved in and filled from its message's headers. State
 * and media type changes trigger the lookup of the video producer and consumer, which the display,
 * camera and size controls then use. Mute, flip and bandwidth go through the media session
 * manager. The mutex guards the optional texts and the two video pointers, while plain flags are
 * atomic.
 */
#include "engine/sip/NgnAVSession.h"

#include <algorithm>
#include <cctype>

#include "engine/media/NgnProxyPluginMgr.h"
#include "engine/media/NgnProxyVideoConsumer.h"
#include "engine/media/NgnProxyVideoProducer.h"
#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryAVCallEvent.h"
#include "engine/services/impl/NgnNetworkService.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/sip/NgnSipService.h"
#include "engine/services/impl/NgnLog.h"
#include "platform/Log.h"
#include "stack/binding/ActionConfig.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/SipMessage.h"
#include "stack/binding/SipStack.h"
#include "stack/media/MediaSessionMgr.h"

namespace {

// These values serve both as the accepted media types of an incoming call and as the media
// selector given to MediaSessionMgr; 3 is 1 and 2 combined.
constexpr int kMediaAudio = 1;
constexpr int kMediaVideo = 2;
constexpr int kMediaAudioVideo = 3;

// Tests the video bit rather than one value, so video alone and audio with video both count.
bool hasVideo(int mediaType) { return (mediaType & MediaType_Video) != 0; }

std::string lowered(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

NgnConfigurationService* settings() { return NgnEngine::getInstance()->getConfigurationService(); }

// "Subject", else its compact form "s".
std::optional<std::string> subjectOf(const SipMessage* message) {
  // A Subject header that is present but empty still wins; the compact form is read only when the
  // long one is absent.
  auto subject = message->getSipHeaderValue("Subject");
  return subject ? subject : message->getSipHeaderValue("s");
}

}  // namespace

// ---- Construction -------------------------------------------------------------

NgnAVSession::NgnAVSession(std::shared_ptr<NgnSipStack> stack, std::unique_ptr<CallSession>* session,
                           NgnMediaType mediaType, NgnInviteState state, bool noHistory)
    : NgnInviteSession(std::move(stack)) {
  // The base version is called on purpose: this class's override would start looking up the video
  // plugins before the binding session exists.
  NgnInviteSession::setMediaType(mediaType);
  // A call with video starts with the speaker flag on, an audio call with it off.
  mSpeakerOn = hasVideo(mediaType);
  // An incoming session is moved out of the caller's pointer, which is left null. Otherwise a new
  // one is created on the stack. If the stack has no binding object either, _mSession stays null
  // and the call operations return false through nullCall.
  if (session && *session) {
    _mSession = std::move(*session);
  } else if (mSipStack->getStack()) {
    _mSession = std::make_unique<CallSession>(mSipStack->getStack());
  }
  initialize();
  // The entry starts with an empty remote party, which the outgoing path fills in once the URI is
  // known. With noHistory mEvent stays null, so each use of it has to check first.
  if (!noHistory) mEvent = NgnHistoryEvent::createAudioVideoEventWithRemoteParty("", hasVideo(mediaType));
  setSigCompId(mSipStack->getSigCompId());
  NgnConfigurationService* config = settings();
  if (_mSession && config->getBoolWithKey(QOS_USE_SESSION_TIMERS)) {
    _mSession->setSessionTimer(static_cast<unsigned>(config->getIntWithKey(QOS_SIP_CALLS_TIMEOUT)),
                               config->getStringWithKey(QOS_REFRESHER).c_str());
  }
  // Again the base version, so construction does no plugin lookup. A later setState with this same
  // state returns early, so the lookup waits for a real change of state or a call to setMediaType.
  NgnInviteSession::setState(state);
}

// Defined here and not in the header because destroying the unique_ptr needs the complete
// CallSession type, which the header only declares.
NgnAVSession::~NgnAVSession() = default;

// The pointer stays owned by this call and must not be kept beyond it.
SipSession* NgnAVSession::getSession() const { return _mSession.get(); }

std::shared_ptr<NgnHistoryEvent> NgnAVSession::getHistoryEvent() { return mEvent; }

// True means there is no session and the caller must give up; the method name passed in goes to
// the log.
bool NgnAVSession::nullCall(const char* function) const { return nullSession(function, "Null embedded session"); }

// ---- Class operations -----------------------------------------------------------

std::shared_ptr<NgnAVSession> NgnAVSession::makeAudioCallWithRemoteParty(const std::string& party,
                                                                         const std::shared_ptr<NgnSipStack>& stack,
                                                                         bool noHistory) {
  return makeCallWithRemoteParty(party, stack, MediaType_Audio, noHistory);
}

std::shared_ptr<NgnAVSession> NgnAVSession::makeAudioVideoCallWithRemoteParty(
    const std::string& party, const std::shared_ptr<NgnSipStack>& stack) {
  // Leaves noHistory at its default, so a call made this way gets a history entry.
  return makeCallWithRemoteParty(party, stack, MediaType_AudioVideo);
}

std::shared_ptr<NgnAVSession> NgnAVSession::makeCallWithRemoteParty(const std::string& party,
                                                                    const std::shared_ptr<NgnSipStack>& stack,
                                                                    NgnMediaType mediaType, bool noHistory) {
  // An empty party is refused before a session is created.
  if (party.empty()) return nullptr;
  std::string number = party;
  std::optional<std::string> subject;
  // Only the first "#" separates number and subject. "100#55" gives number "100" and subject "55",
  // which then becomes "55#<own id>"; "100#55#7" gives subject "55#7", which is kept as it is
  // because it already has a second part.
  if (size_t hash = party.find('#'); hash != std::string::npos) {
    number = party.substr(0, hash);
    subject = party.substr(hash + 1);
    if (subject->find('#') == std::string::npos) {
      subject = *subject + "#" + NgnEngine::getInstance()->getSipService()->getZEVRIID().value_or("");
    }
  }
  // Drops a single leading plus sign, so "+4912" is dialled as "4912".
  if (!number.empty() && number.front() == '+') number.erase(0, 1);
  std::string uri = NgnUriUtils::makeValidSipUri(number);
  auto call = createOutgoingSessionWithSipStack(stack, mediaType, noHistory);
  if (!call) return nullptr;
  call->makeCallWithSubject(NgnUriUtils::makeValidSipUri(uri), subject);
  // Comes after makeCallWithSubject, which has by then written the remote party into the history
  // entry. Its result is not looked at, so the record is started even when sending failed.
  call->startHistoryRecord();
  return call;
}

std::shared_ptr<NgnAVSession> NgnAVSession::createOutgoingSessionWithSipStack(const std::shared_ptr<NgnSipStack>& stack,
                                                                              NgnMediaType mediaType, bool noHistory) {
  if (!stack) {
    NGN_ERROR("Null Sip Stack");
    return nullptr;
  }
  // Uses plain new because the constructor is private and make_shared could not reach it. The null
  // session pointer makes the constructor create a fresh binding session.
  return adopt(
      std::shared_ptr<NgnAVSession>(new NgnAVSession(stack, nullptr, mediaType, INVITE_STATE_INPROGRESS, noHistory)));
}

std::shared_ptr<NgnAVSession> NgnAVSession::takeIncomingSessionWithSipStack(const std::shared_ptr<NgnSipStack>& stack,
                                                                            std::unique_ptr<CallSession>* session,
                                                                            int mediaType, const SipMessage* message) {
  // Checked before the constructor runs, since that moves the session away; on both early returns
  // the caller still owns it.
  if (mediaType != kMediaAudio && mediaType != kMediaVideo && mediaType != kMediaAudioVideo) return nullptr;
  if (!stack) {
    NGN_ERROR("Null Sip Stack");
    return nullptr;
  }
  auto call = std::shared_ptr<NgnAVSession>(
      new NgnAVSession(stack, session, static_cast<NgnMediaType>(mediaType), INVITE_STATE_INCOMING, false));
  if (message) {
    // "f" is the compact SIP name of the From header. Only the bare URI is kept as the remote
    // party, and without the header it is left unset.
    if (auto from = message->getSipHeaderValue("f")) call->setRemotePartyUri(NgnSipBareUri(*from));
    call->setSessionSubject(subjectOf(message));
    call->setCall_id(message->getSipHeaderValue("call-id"));
    if (auto conference = message->getSipHeaderValue("X-Conference")) call->setConf_id(*conference);
    // Stored in lower case, so whoever compares it must use lower-case text.
    if (auto agent = message->getSipHeaderValue("User-Agent")) call->setRemoteUserAgent(lowered(*agent));
  }
  call->startHistoryRecord();
  // The call is adopted last, so the header values are already in place when it joins the class
  // table.
  return adopt(call);
}

std::shared_ptr<NgnAVSession> NgnAVSession::getSessionWithPredicate(
    const std::function<bool(const std::shared_ptr<NgnAVSession>&)>& predicate) {
  // Returns the first match in the table's order. The shared pointer keeps the call alive for the
  // caller even if it leaves the table meanwhile.
  for (auto& call : getAllSessions().all()) {
    if (predicate(call)) return call;
  }
  return nullptr;
}

bool NgnAVSession::hasSessions() { return getAllSessions().size() > 0; }

bool NgnAVSession::hasActiveSession() {
  return getSessionWithPredicate([](const auto& call) { return call->isActive(); }) != nullptr;
}

bool NgnAVSession::hangupAll() {
  // The result of each hang-up is ignored, so one call that fails does not stop the others and the
  // method still returns true.
  for (auto& call : getAllSessions().all()) call->hangUpCall();
  return true;
}

std::shared_ptr<NgnAVSession> NgnAVSession::getFirstActiveCallAndNot(NgnSessionId id) {
  return getSessionWithPredicate([id](const auto& call) {
    return call->getId() != id && call->isActive() && !call->isLocalHeld() && !call->isRemoteHeld();
  });
}

int NgnAVSession::getNumberOfActiveCalls(bool includeHeld) {
  int count = 0;
  for (auto& call : getAllSessions().all()) {
    // With one talking call and one held by either side, the count is 2 when includeHeld is true
    // and 1 when it is false.
    if (call->isActive() && (includeHeld || (!call->isLocalHeld() && !call->isRemoteHeld()))) ++count;
  }
  return count;
}

// ---- Placing, answering and ending ---------------------------------------------

bool NgnAVSession::makeCall(const std::string& uri) { return makeCallWithSubject(uri, std::nullopt); }

// Sets the transport defaults, records the target in the call and its history entry, then sends
// the INVITE. The defaults have to be set before the call is placed.
bool NgnAVSession::makeCallWithSubject(const std::string& uri, const std::optional<std::string>& subject) {
  if (nullCall(__func__)) return false;
  NgnConfigurationService* config = settings();
  // These defaults belong to the class, not to this call. Reading them from the configuration each
  // time also undoes the UDP setting that an earlier push-to-talk call left behind.
  MediaSessionMgr::defaultsSetVideoTcpEnabled(config->getBoolWithKey(MEDIA_VIDEO_TRANSPORT_TCP_2));
  MediaSessionMgr::defaultsSetAudioTcpEnabled(config->getBoolWithKey(MEDIA_AUDIO_TRANSPORT_TCP_2));
  // From here on hangUpCall takes the hangup path even before the answer.
  mOutgoing = true;
  setToUri(uri);
  // Must precede setMcuRemoteParty below, which builds its text from the remote party stored here.
  if (mEvent) mEvent->setRemotePartyWithValidUri(uri);
  setSessionSubject(subject);

  ActionConfig action;
  if (subject && !subject->empty()) {
    // The marker may stand anywhere in the subject, so it is still found after "#<own id>" has
    // been appended.
    if (subject->find(kNgnPttMarker) != std::string::npos) {
      // Push-to-talk media always runs over UDP and the marker stays here.
      MediaSessionMgr::defaultsSetVideoTcpEnabled(false);
      MediaSessionMgr::defaultsSetAudioTcpEnabled(false);
    } else {
      // The header carries the whole subject, the log only the part before "#". For remote party
      // "100" and subject "55#7", the header is "55#7" and the log entry "100#55".
      action.addHeader("Subject", subject->c_str());
      // A meeting's call is kept in the call log as "<mcu>#<meeting>": its
      // row names the meeting, and calling it back joins the meeting again.
      if (mEvent) mEvent->setMcuRemoteParty(mEvent->remoteParty() + "#" + subject->substr(0, subject->find('#')));
    }
  }
  // Video alone is also placed as an audio and video call; anything without video becomes an audio
  // call.
  int media = getMediaType();
  if (media == kMediaVideo || media == kMediaAudioVideo) return _mSession->callAudioVideo(uri.c_str(), &action);
  return _mSession->callAudio(uri.c_str(), &action);
}

// Sends video only, with no Subject header, and leaves the transport defaults as the last call set
// them.
bool NgnAVSession::makeVideoSharingCall(const std::string& uri) {
  if (nullCall(__func__)) return false;
  mOutgoing = true;
  setToUri(uri);
  if (mEvent) mEvent->setRemotePartyWithValidUri(uri);
  return _mSession->callVideo(uri.c_str());
}

bool NgnAVSession::updateSession(NgnMediaType mediaType) {
  if (nullCall(__func__)) return false;
  // An incoming call has no To URI of ours: the other party is the caller.
  std::string to = getToUri().value_or("");
  if (to.empty()) to = getRemotePartyUri();
  // As when dialling, a type with the video bit asks for audio and video together.
  if (hasVideo(mediaType)) return _mSession->callAudioVideo(to.c_str());
  return _mSession->callAudio(to.c_str());
}

bool NgnAVSession::setMediaProtocol(bool videoTcp, bool audioTcp) {
  if (nullCall(__func__)) return false;
  return _mSession->setMediaProtocol(videoTcp, audioTcp);
}

bool NgnAVSession::answerVideo(bool accept) {
  if (nullCall(__func__)) return false;
  if (!isVideoAsked()) return false;
  // The ask is cleared before the answer is sent, so a second answer to the same ask returns
  // false.
  setVideoAsked(false);
  return _mSession->answerVideo(accept);
}

bool NgnAVSession::acceptCall(const ActionConfig* config) {
  if (nullCall(__func__)) return false;
  return _mSession->accept(config);
}

bool NgnAVSession::hangUpCall(const ActionConfig* config) {
  if (nullCall(__func__)) return false;
  // Our own call before the answer is cancelled (the stack's decline only
  // answers incoming INVITEs), so it always ends.
  if (isConnected() || isOutgoing()) return _mSession->hangup(config);
  // Reached only by an incoming call that is not yet connected.
  return _mSession->reject(config);
}

bool NgnAVSession::holdCall(const ActionConfig* config) {
  if (nullCall(__func__)) return false;
  // Remembers the earlier mark, so a failed second hold on a call already held leaves it held and
  // its camera paused.
  bool wasHeld = isLocalHeld();
  setLocalHold(true);
  if (_mSession->hold(config)) return true;
  setLocalHold(wasHeld);
  return false;
}

bool NgnAVSession::resumeCall(const ActionConfig* config) {
  if (nullCall(__func__)) return false;
  // The local hold mark is not touched here, so the camera stays paused until the mark is cleared
  // through setLocalHold.
  return _mSession->resume(config);
}

bool NgnAVSession::toggleHoldResume(const ActionConfig* config) {
  // Decides by the local mark only; a call held just by the other side gets a hold. Until a resume
  // has cleared the mark, further toggles send resume again.
  return isLocalHeld() ? resumeCall(config) : holdCall(config);
}

// ---- State ---------------------------------------------------------------------

void NgnAVSession::setLocalHold(bool held) {
  // The producer is null for audio calls and before the lookup, and then only the mark changes.
  if (auto producer = videoProducer()) producer->setPaused(held);
  NgnInviteSession::setLocalHold(held);
}

void NgnAVSession::setState(NgnInviteState state) {
  // Repeated events for the same state stop here, so the base class handles each change once.
  if (getState() == state) return;
  NgnInviteSession::setState(state);
  // Each of these states gives the lookup another chance: it returns at once after a success, but
  // tries again if the media session manager was missing before.
  if (state == INVITE_STATE_INCOMING || state == INVITE_STATE_INPROGRESS || state == INVITE_STATE_INCALL) {
    initializeConsumersAndProducers();
  }
}

void NgnAVSession::setMediaType(NgnMediaType type) {
  // Clearing the flag is what lets the lookup below run again; with an unchanged type it returns
  // at once if it has already succeeded. The base must store the new type first, because the
  // lookup reads it.
  if (type != getMediaType()) mConsumersAndProducersInitialzed = false;
  NgnInviteSession::setMediaType(type);
  initializeConsumersAndProducers();
}

// ---- Media controls ------------------------------------------------------------

bool NgnAVSession::sendDTMF(int digit) {
  if (nullCall(__func__)) return false;
  return _mSession->sendDTMF(digit);
}

// Shared by the controls of outgoing media. A missing manager and a refused value both return
// false but are logged with different texts.
bool NgnAVSession::producerInt(int media, const char* key, int value, const char* failure) {
  MediaSessionMgr* mgr = getMediaSessionMgr();
  if (mgr && mgr->producerSetInt32(media, key, value)) return true;
  NGN_ERROR("%s", mgr ? failure : "Failed to find session manager");
  return false;
}

// The counterpart of producerInt for received media.
bool NgnAVSession::consumerInt(int media, const char* key, int value, const char* failure) {
  MediaSessionMgr* mgr = getMediaSessionMgr();
  if (mgr && mgr->consumerSetInt32(media, key, value)) return true;
  NGN_ERROR("%s", mgr ? failure : "Failed to find session manager");
  return false;
}

bool NgnAVSession::setMute(bool mute) {
  if (nullCall(__func__)) return false;
  if (!producerInt(kMediaAudio, "mute", mute ? 1 : 0, "Failed to mute/unmute the session")) return false;
  // The flag changes only after the media layer took the value, so a failed request leaves isMuted
  // as it was.
  mMute = mute;
  return true;
}

bool NgnAVSession::justSetKernalMute(bool mute) {
  if (nullCall(__func__)) return false;
  // Changes the media layer but not mMute, so isMuted goes on reporting the last successful
  // setMute.
  return producerInt(kMediaAudio, "mute", mute ? 1 : 0, "Failed to mute/unmute the session");
}

bool NgnAVSession::setAudioPaused(bool paused) {
  if (nullCall(__func__)) return false;
  // Pausing is done by muting the audio consumer, and the flag follows only on success.
  if (!consumerInt(kMediaAudio, "mute", paused ? 1 : 0, "Failed to pause/resume the session")) return false;
  mAudioPaused = paused;
  return true;
}

bool NgnAVSession::justSetKernalAudioPaused(bool paused) {
  if (nullCall(__func__)) return false;
  // Leaves mAudioPaused alone, as justSetKernalMute does with mMute.
  return consumerInt(kMediaAudio, "mute", paused ? 1 : 0, "Failed to pause/resume the session");
}

bool NgnAVSession::setSpeakerEnabled(bool enabled) {
  mSpeakerOn = enabled;
  return true;
}

bool NgnAVSession::setFlipEncodedVideo(bool flip) {
  if (nullCall(__func__)) return false;
  // Acts on the producer, so it changes the picture that is sent, while setFlipDecodedVideo
  // changes the one received.
  return producerInt(kMediaVideo, "flip", flip ? 1 : 0, "Failed to flip the encoded video");
}

bool NgnAVSession::setFlipDecodedVideo(bool flip) {
  if (nullCall(__func__)) return false;
  return consumerInt(kMediaVideo, "flip", flip ? 1 : 0, "Failed to flip the decoded video");
}

bool NgnAVSession::setRemoteVideoDisplay(std::shared_ptr<platform::ui::View> view) {
  auto consumer = videoConsumer();
  // False for audio calls and until the lookup has found a consumer; the view is then not
  // remembered and has to be set again later.
  if (!consumer) return false;
  consumer->setDisplay(std::move(view));
  return true;
}

bool NgnAVSession::setLocalVideoDisplay(std::shared_ptr<platform::ui::View> view) {
  auto producer = videoProducer();
  if (!producer) return false;
  producer->setPreview(std::move(view));
  return true;
}

bool NgnAVSession::setOrientation(int orientation) {
  if (auto consumer = videoConsumer()) {
    // Device orientation to image orientation: up, down, left, right.
    switch (orientation) {
      case 1:
        consumer->setOrientation(0);
        break;
      case 2:
        consumer->setOrientation(1);
        break;
      // The landscape values cross over: device 3 gives image 3 and device 4 gives image 2.
      case 3:
        consumer->setOrientation(3);
        break;
      case 4:
        consumer->setOrientation(2);
        break;
      // Any other value leaves the received picture as it is, but is still passed to the producer
      // below.
      default:
        break;
    }
  }
  auto producer = videoProducer();
  // The result speaks for the producer only; the consumer may already have been turned when this
  // returns false.
  if (!producer) return false;
  // The producer gets the device value unmapped, unlike the consumer.
  producer->setOrientation(orientation);
  return true;
}

bool NgnAVSession::toggleCamera() {
  auto producer = videoProducer();
  if (!producer) return false;
  producer->toggleCamera();
  return true;
}

bool NgnAVSession::setVideoBandwidth(int bitrate) {
  // The producer is told first, if there is one; the return value depends only on the media
  // session manager.
  if (auto producer = videoProducer()) producer->setBitrate(bitrate);
  MediaSessionMgr* mgr = getMediaSessionMgr();
  if (mgr && mgr->producerSetInt32(kMediaVideo, "bps", bitrate)) return true;
  NGN_ERROR("Failed to setVideoBandwidth the session");
  return false;
}

bool NgnAVSession::setVideoSize(int width, int height) {
  auto producer = videoProducer();
  if (!producer) return false;
  return producer->setVideoSize(width, height);
}

bool NgnAVSession::isSecure() {
  // Without a binding session or a manager the call counts as not secure.
  MediaSessionMgr* mgr = getSession() ? getMediaSessionMgr() : nullptr;
  return mgr && mgr->sessionGetInt32(kMediaAudioVideo, "srtp-enabled") != 0;
}

// ---- Call information ------------------------------------------------------------

bool NgnAVSession::modifySessionInfo(const SipMessage* message) {
  if (!message) return true;
  // A missing header keeps the value already known, whereas takeIncomingSessionWithSipStack stores
  // the subject even when it is absent.
  if (auto subject = subjectOf(message)) setSessionSubject(subject);
  if (auto callId = message->getSipHeaderValue("call-id")) setCall_id(callId);
  if (auto conference = message->getSipHeaderValue("X-Conference")) setConf_id(conference);
  if (auto agent = message->getSipHeaderValue("User-Agent")) setRemoteUserAgent(lowered(*agent));
  return true;
}

std::optional<std::string> NgnAVSession::sessionSubject() const {
  std::lock_guard lock(fieldsMutex_);
  return mSessionSubject;
}

void NgnAVSession::setSessionSubject(const std::optional<std::string>& subject) {
  std::lock_guard lock(fieldsMutex_);
  // An unchanged subject returns before the meeting id is derived, so an id given through
  // setSessionMeetingId survives a repeated subject.
  if (mSessionSubject == subject) return;
  mSessionSubject = subject;
  // "55#7" gives meeting id "55"; without "#" the find returns npos and the whole subject is
  // taken. No subject clears the id.
  sessionMeetingId_ = subject ? std::optional<std::string>(subject->substr(0, subject->find('#'))) : std::nullopt;
}

std::optional<std::string> NgnAVSession::sessionMeetingId() const {
  std::lock_guard lock(fieldsMutex_);
  return sessionMeetingId_;
}

void NgnAVSession::setSessionMeetingId(const std::optional<std::string>& id) {
  std::lock_guard lock(fieldsMutex_);
  // Replaces the derived id without touching the subject; the next different subject overwrites
  // it.
  sessionMeetingId_ = id;
}

std::optional<std::string> NgnAVSession::conf_id() const {
  {
    std::lock_guard lock(fieldsMutex_);
    // An empty X-Conference value counts as unknown. The lock ends with this block, so call_id()
    // runs without it.
    if (mConf_id && !mConf_id->empty()) return mConf_id;
  }
  return call_id();
}

void NgnAVSession::setConf_id(const std::optional<std::string>& id) {
  std::lock_guard lock(fieldsMutex_);
  mConf_id = id;
}

std::optional<std::string> NgnAVSession::remoteUserAgent() const {
  std::lock_guard lock(fieldsMutex_);
  return remoteUserAgent_;
}

void NgnAVSession::setRemoteUserAgent(const std::optional<std::string>& agent) {
  std::lock_guard lock(fieldsMutex_);
  remoteUserAgent_ = agent;
}

// ---- Video producer and consumer -------------------------------------------------

std::shared_ptr<NgnProxyVideoProducer> NgnAVSession::videoProducer() const {
  std::lock_guard lock(fieldsMutex_);
  // Returns a shared copy, so the producer stays alive for the caller even if another thread
  // replaces the field.
  return mVideoProducer;
}

std::shared_ptr<NgnProxyVideoConsumer> NgnAVSession::videoConsumer() const {
  std::lock_guard lock(fieldsMutex_);
  return mVideoConsumer;
}

std::pair<int, int> NgnAVSession::videoSizeFor(int sizeSetting, int deviceType, int bandwidth) {
  switch (sizeSetting) {
    case 0: {
      // Older devices cannot encode more than the small size.
      bool small = (deviceType >= 1 && deviceType <= 3) || (deviceType >= 31 && deviceType <= 33) || deviceType == 61;
      // These device types get the small size whatever the bandwidth.
      if (small) return {192, 144};
      // The limit itself is still small: 128 gives 192x144, while 192 gives 480x360.
      return bandwidth > 128 ? std::pair{480, 360} : std::pair{192, 144};
    }
    case 1:
      return {192, 144};
    case 2:
      return {480, 360};
    case 3:
      return {640, 480};
    case 4:
      return {1280, 720};
    default:
      // An unknown setting is treated like setting 2.
      return {480, 360};
  }
}

bool NgnAVSession::initializeConsumersAndProducers() {
  // Having nothing to do counts as success, both for a call without video and after an earlier
  // completed lookup.
  if (mConsumersAndProducersInitialzed.load() || !hasVideo(getMediaType())) return true;
  MediaSessionMgr* mgr = getMediaSessionMgr();
  if (!mgr) {
    NGN_ERROR("Cannot find media session manager");
    // The flag stays clear, so the next fitting state or media type change tries again.
    return false;
  }
  // Takes the id of the binding's plugin and finds the engine's own object registered under it;
  // null when either step finds nothing.
  auto lookUp = [mgr](bool consumer) -> std::shared_ptr<NgnProxyPlugin> {
    const ProxyPlugin* plugin = mgr->findProxyPlugin(kMediaVideo, consumer);
    return plugin ? NgnProxyPluginMgr::getProxyPluginWithId(plugin->getId()) : nullptr;
  };
  // The cast gives null for a plugin of another kind, which is then logged as not found.
  auto consumer = std::dynamic_pointer_cast<NgnProxyVideoConsumer>(lookUp(true));
  auto producer = std::dynamic_pointer_cast<NgnProxyVideoProducer>(lookUp(false));
  if (!consumer) NGN_ERROR("Failed to find video consumer");
  if (!producer) NGN_ERROR("Failed to find video producer");
  {
    // Must happen before the settings below, because setVideoBandwidth and setVideoSize fetch the
    // producer from these fields. A plugin that was not found leaves the earlier pointer in place.
    std::lock_guard lock(fieldsMutex_);
    if (consumer) mVideoConsumer = consumer;
    if (producer) mVideoProducer = producer;
  }

  NgnEngine* engine = NgnEngine::getInstance();
  NgnConfigurationService* config = settings();
  // Counts as WLAN when none of these bits is set, so a network type of 0 also uses the WLAN
  // settings.
  bool wifi = (engine->getNetworkService()->getNetworkType() & (2 | 4 | 8 | 16)) == 0;
  int bandwidth = config->getIntWithKey(wifi ? WLAN_MEDIA_VIDEO_BANDWIDTH : THREEG_MEDIA_VIDEO_BANDWIDTH);
  // Zero means no configured value. With size setting 0 and a device not limited to the small
  // size, the fallback 192 leads to 480x360 and 64 to 192x144.
  if (bandwidth == 0) bandwidth = wifi ? 192 : 64;
  int mode = config->getIntWithKey(MEDIA_VIDEO_HARDWARE_ENCODER);
  if (producer) producer->setUseHardwareEncoder(mode != 0);
  setVideoBandwidth(bandwidth);
  // Mode 2 selects 77, mode 3 selects 100 and any other non-zero mode 66; mode 0 turns the
  // hardware encoder off and leaves the profile alone.
  if (producer && mode != 0) producer->setProfile(mode == 2 ? 77 : mode == 3 ? 100 : 66);
  auto [width, height] = videoSizeFor(config->getIntWithKey(wifi ? WLAN_MEDIA_VIDEO_SIZE : THREEG_MEDIA_VIDEO_SIZE),
                                      NgnEngine::deviceType(), bandwidth);
  setVideoSize(width, height);
  // Set only at the end, once the settings have been handed over; a change of media type clears it
  // again.
  mConsumersAndProducersInitialzed = true;
  return true;
}
