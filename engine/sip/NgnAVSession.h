// One audio or audio/video call: wraps the binding CallSession, places
// outgoing calls from a dialled party ("number" or "number#subject", the
// subject carrying the meeting id), takes over incoming calls admitted by
// the callback bridge, and controls hold, mute, DTMF and the call's video
// producer and consumer. The call's history entry follows its state.
//
// Dialled party: "<number>[#<subject>]". A subject without a further "#"
// gets "#<own service id>" appended; "#ptt_!!!" marks a push-to-talk room
// (no Subject header, media over UDP).
//
// Lifetime and table: as every engine session (NgnSipSession.h): the call
// keeps itself until its dialog ends and stays in the class table while
// anybody holds it. The class queries take a snapshot of the table and
// look at the calls outside its lock.
//
// Threads: calls are created and driven from the main thread; incoming
// calls are created, and every call's state, hold flags and media type are
// changed, by the bridge on the stack's signalling thread. Every field is
// atomic or guarded.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/sip/NgnInviteSession.h"

class CallSession;
class SipMessage;
class NgnHistoryAVCallEvent;
class NgnProxyVideoConsumer;
class NgnProxyVideoProducer;
namespace platform::ui {
class View;
}

// The marker of a push-to-talk room in a dialled party.
inline constexpr char kNgnPttMarker[] = "ptt_!!!";

class NgnAVSession : public NgnInviteSession, public NgnSessionTableOps<NgnAVSession> {
 public:
  ~NgnAVSession() override;

  // ---- Making and finding calls ----
  static std::shared_ptr<NgnAVSession> makeAudioCallWithRemoteParty(const std::string& party,
                                                                    const std::shared_ptr<NgnSipStack>& stack,
                                                                    bool noHistory = false);
  static std::shared_ptr<NgnAVSession> makeAudioVideoCallWithRemoteParty(const std::string& party,
                                                                         const std::shared_ptr<NgnSipStack>& stack);
  // Splits the party, makes the call and sends the INVITE. Null when the
  // party is empty or there is no stack; the call is returned even when the
  // INVITE could not be sent.
  static std::shared_ptr<NgnAVSession> makeCallWithRemoteParty(const std::string& party,
                                                               const std::shared_ptr<NgnSipStack>& stack,
                                                               NgnMediaType mediaType, bool noHistory = false);
  // A new outgoing call (state in progress) in the table; null (logged)
  // without stack.
  static std::shared_ptr<NgnAVSession> createOutgoingSessionWithSipStack(const std::shared_ptr<NgnSipStack>& stack,
                                                                         NgnMediaType mediaType,
                                                                         bool noHistory = false);
  // Takes the incoming call session over (`session` is cleared) with its
  // INVITE's From, Subject, Call-ID, X-Conference and User-Agent. Null for a
  // media type other than 1, 2 or 3 (the session is left to the caller).
  static std::shared_ptr<NgnAVSession> takeIncomingSessionWithSipStack(const std::shared_ptr<NgnSipStack>& stack,
                                                                       std::unique_ptr<CallSession>* session,
                                                                       int mediaType, const SipMessage* message);

  static std::shared_ptr<NgnAVSession> getSessionWithPredicate(
      const std::function<bool(const std::shared_ptr<NgnAVSession>&)>& predicate);
  // Any call in the table, whatever its state.
  static bool hasSessions();
  static bool hasActiveSession();
  // Hangs every call up. True.
  static bool hangupAll();
  // The first active call other than `id` that is held neither here nor there.
  static std::shared_ptr<NgnAVSession> getFirstActiveCallAndNot(NgnSessionId id);
  static int getNumberOfActiveCalls(bool includeHeld);

  // ---- The call ----
  SipSession* getSession() const override;
  CallSession* getCallSession() const { return _mSession.get(); }
  std::shared_ptr<NgnHistoryEvent> getHistoryEvent() override;

  bool makeCall(const std::string& uri);
  bool makeCallWithSubject(const std::string& uri, const std::optional<std::string>& subject);
  bool makeVideoSharingCall(const std::string& uri);
  // On a call that is up, a re-INVITE with the new media type (to the To
  // URI, or the caller of an incoming call).
  bool updateSession(NgnMediaType mediaType);
  // Moves the video and the audio media to TCP (true) or back to UDP by a
  // re-INVITE (CallSession::setMediaProtocol); the outcome arrives as
  // invite events.
  bool setMediaProtocol(bool videoTcp, bool audioTcp);
  // The person's answer to the other side's ask to add video
  // (isVideoAsked): accepted, the call becomes a video call; denied, it
  // stays as it was. False when nothing is asked.
  bool answerVideo(bool accept);
  bool acceptCall(const ActionConfig* config = nullptr);
  bool acceptCallWithConfig(const ActionConfig* config) { return acceptCall(config); }
  // BYE once connected; before that CANCEL for our own call and a decline
  // (or the configuration's response line) for an incoming one.
  bool hangUpCall(const ActionConfig* config = nullptr);
  bool hangUpCallWithConfig(const ActionConfig* config) { return hangUpCall(config); }
  // Marks the call held (pausing the camera) and sends the hold; the mark is
  // taken back when the hold could not be sent.
  bool holdCall(const ActionConfig* config = nullptr);
  bool holdCallWithConfig(const ActionConfig* config) { return holdCall(config); }
  // Sends the resume; the held mark goes with the "resume succeeded" event.
  bool resumeCall(const ActionConfig* config = nullptr);
  bool resumeCallWithConfig(const ActionConfig* config) { return resumeCall(config); }
  bool toggleHoldResume(const ActionConfig* config = nullptr);
  bool toggleHoldResumeWithConfig(const ActionConfig* config) { return toggleHoldResume(config); }

  void setLocalHold(bool held) override;
  // Nothing when unchanged; else the history bookkeeping, then the video
  // producer and consumer are looked up for states 1, 2 and 5.
  void setState(NgnInviteState state) override;
  // A change looks the video producer and consumer up again.
  void setMediaType(NgnMediaType type) override;

  // A dial-pad digit 0-15 ('*' 10, '#' 11).
  bool sendDTMF(int digit);
  bool setMute(bool mute);
  bool isMuted() const { return mMute.load(); }
  bool justSetKernalMute(bool mute);
  // Pauses or resumes the remote audio (every audio unit of the stack).
  bool setAudioPaused(bool paused);
  bool isAudioPaused() const { return mAudioPaused.load(); }
  bool justSetKernalAudioPaused(bool paused);
  // Stores the flag only; routing the audio is the caller's business. True.
  bool setSpeakerEnabled(bool enabled);
  bool isSpeakerEnabled() const { return mSpeakerOn.load(); }
  bool setFlipEncodedVideo(bool flip);
  bool setFlipDecodedVideo(bool flip);
  bool setRemoteVideoDisplay(std::shared_ptr<platform::ui::View> view);
  bool setLocalVideoDisplay(std::shared_ptr<platform::ui::View> view);
  // Device orientation 1 portrait, 2 upside down, 3 landscape left, 4
  // landscape right.
  bool setOrientation(int orientation);
  bool toggleCamera();
  bool setVideoBandwidth(int bitrate);
  bool setVideoSize(int width, int height);
  bool isSecure();

  // Takes Subject, Call-ID, X-Conference and User-Agent from the answer to
  // our INVITE (each only when present). True.
  bool modifySessionInfo(const SipMessage* message);
  std::optional<std::string> sessionSubject() const;
  // The meeting id becomes the subject up to its first "#".
  void setSessionSubject(const std::optional<std::string>& subject);
  std::optional<std::string> sessionMeetingId() const;
  void setSessionMeetingId(const std::optional<std::string>& id);
  // X-Conference when known, else the Call-ID.
  std::optional<std::string> conf_id() const;
  void setConf_id(const std::optional<std::string>& id);
  std::optional<std::string> remoteUserAgent() const;
  void setRemoteUserAgent(const std::optional<std::string>& agent);
  void setMcuRemoteParty(const std::string&) {}
  // Our call crossed the other side's call to us (both called at once) and
  // gives way to it: the refusal it gets is no failure to show.
  bool gaveWay() const { return gaveWay_.load(); }
  void setGaveWay(bool gaveWay) { gaveWay_ = gaveWay; }

  // Looks the video producer and consumer of the call up (once, and only
  // for media with video) and gives the producer its encoding settings.
  bool initializeConsumersAndProducers();
  std::shared_ptr<NgnProxyVideoProducer> videoProducer() const;
  std::shared_ptr<NgnProxyVideoConsumer> videoConsumer() const;

  // The capture size for a size setting (WLAN_/3G_MEDIA_VIDEO_SIZE), the
  // device type and the bandwidth in kbit/s.
  static std::pair<int, int> videoSizeFor(int sizeSetting, int deviceType, int bandwidth);

 private:
  NgnAVSession(std::shared_ptr<NgnSipStack> stack, std::unique_ptr<CallSession>* session, NgnMediaType mediaType,
               NgnInviteState state, bool noHistory);
  // Logs "Null embedded session" when there is no binding session.
  bool nullCall(const char* function) const;
  bool producerInt(int media, const char* key, int value, const char* failure);
  bool consumerInt(int media, const char* key, int value, const char* failure);

  // The call's documented fields keep their names (_m..., m...); the others
  // end in an underscore.
  std::unique_ptr<CallSession> _mSession;
  std::shared_ptr<NgnHistoryAVCallEvent> mEvent;
  std::atomic<bool> mConsumersAndProducersInitialzed{false};
  std::atomic<bool> mMute{false}, mSpeakerOn{false}, mAudioPaused{false};
  std::atomic<bool> gaveWay_{false};
  mutable std::mutex fieldsMutex_;
  std::shared_ptr<NgnProxyVideoConsumer> mVideoConsumer;
  std::shared_ptr<NgnProxyVideoProducer> mVideoProducer;
  std::optional<std::string> mSessionSubject, mConf_id;
  std::optional<std::string> sessionMeetingId_, remoteUserAgent_;
};
