// The binding layer's call sessions: InviteSession (what every INVITE
// dialog offers: accept, reject, hang up, INFO in the dialog, its media)
// and CallSession (audio and video calls: call, hold, resume, DTMF,
// session timer). Like every SipSession, each operation may be called from
// any thread and is carried out on the stack's signalling thread; the
// outcome arrives as dialog and invite events.
#pragma once

#include <memory>

#include "stack/binding/SipSession.h"

class MediaSessionMgr;

// Media types of a call.
enum twrap_media_type_t {
  twrap_media_none = 0,
  twrap_media_audio = 1,
  twrap_media_video = 2,
  twrap_media_audiovideo = 3,
  twrap_media_msrp = 4,
};

class InviteSession : public SipSession {
 public:
  ~InviteSession() override { detach(); }
  // Answers the incoming INVITE: 200 (or the configuration's response
  // line) with our session description.
  bool accept(const ActionConfig* config = nullptr);
  // Ends the call in any state: CANCEL before the answer to our INVITE,
  // an error answer to an incoming one (603, or the configuration's
  // response line), BYE once connected. A "Reason" header of the
  // configuration goes into the BYE and becomes the call's last error.
  bool hangup(const ActionConfig* config = nullptr);
  // Refuses the incoming INVITE: 603 "Decline" or the configuration's line.
  bool reject(const ActionConfig* config = nullptr);
  // INFO in the dialog; the body's type is the configuration's
  // "Content-Type" header.
  bool sendInfo(const void* payload, unsigned size, const ActionConfig* config = nullptr);
  // The media session manager of the call; null before the call has media
  // or when its media has no manager. The pointer stays valid while the
  // session exists.
  MediaSessionMgr* getMediaMgr();

 protected:
  InviteSession(SipStack* stack, std::shared_ptr<binding::SessionState> state);
};

class CallSession : public InviteSession {
 public:
  ~CallSession() override { detach(); }
  explicit CallSession(SipStack* stack);
  // Internal: a session over an incoming INVITE.
  CallSession(SipStack* stack, std::shared_ptr<binding::SessionState> state);

  // A new call; on a call that is up, a re-INVITE that changes its media
  // types (invite event 14 "Updating media type" when they change, 22 with
  // 954 once the peer took it).
  bool callAudio(const char* remoteUri, const ActionConfig* config = nullptr);
  bool callAudioVideo(const char* remoteUri, const ActionConfig* config = nullptr);
  bool callVideo(const char* remoteUri, const ActionConfig* config = nullptr);
  // Session-Expires of the call's INVITE and refresher ("uac", "uas");
  // the refresher side refreshes with UPDATE (re-INVITE when the peer
  // refuses UPDATE) at half the interval, and a call whose session is not
  // refreshed in time is ended with BYE. A 422 answer is followed by one
  // more INVITE with the peer's Min-SE.
  bool setSessionTimer(unsigned timeout, const char* refresher);
  // re-INVITE with sendonly (hold) or sendrecv (resume).
  bool hold(const ActionConfig* config = nullptr);
  bool resume(const ActionConfig* config = nullptr);
  // A DTMF digit 0-15 ('*' is 10, '#' 11); in the media when it can carry
  // it, else as an INFO of type "application/dtmf-relay".
  bool sendDTMF(int number);
  // Moves the media of the running call to TCP (true, through the media
  // proxy) or UDP: a re-INVITE keeping the media types (255) with the media
  // parameter "tcp" for video and for audio. Invite event 14 (802
  // "Updating media type") follows at once, 22 (954) once the answer is
  // applied; 22 with the refusal's code when the peer refuses it, or 488
  // when its answer cannot be applied: the media then runs on as before
  // (an unusable answer is followed by a re-INVITE offering the session as
  // it was). False when the call is not connected.
  bool setMediaProtocol(bool video, bool audio);
  // The person's answer to the peer's re-INVITE that adds video, which
  // waits for it (invite event 14 with 180 "Video asked"; unanswered for
  // 30 s it is refused 480): accepted, the call takes the video (event 15);
  // denied (603), it goes on as it was (event 14 with the refusal's code).
  // False when no such re-INVITE waits.
  bool answerVideo(bool accept);

 private:
  bool call(int mediaType, const char* remoteUri, const ActionConfig* config);
};
