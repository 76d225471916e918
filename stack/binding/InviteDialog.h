// Internal to the binding layer: the INVITE dialog of a call (InviteSession,
// CallSession). INVITE both ways with provisional answers (reliable ones
// with PRACK), the 2xx retransmitted by its sender until the ACK and the ACK
// sent by the dialog itself, CANCEL, BYE, re-INVITE for hold and media
// changes, UPDATE and INFO inside the dialog, and the session timer. Offer
// and answer come from the call's media (CallMedia.h).
//
// Its steps live in files of their own: InviteDialog.cpp (our requests and
// their answers), InviteIncoming.cpp (the peer's requests), InviteAnswer.cpp
// (our answers and their retransmission), InviteMedia.cpp (the call's media
// and its end), SessionTimer.cpp (RFC 4028).
//
// Threads: signalling thread only (the binding session and the core call it
// through StackCore::exec; the media's callbacks post to that thread).
// Ownership: a SessionState like any other: made by its CallSession or by
// the core for an incoming INVITE, shared with the core's table. Each call
// made on the session gets a fresh InviteData; answers and timers of an
// earlier call find theirs replaced and do nothing.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stack/binding/CallMedia.h"
#include "stack/binding/SessionState.h"
#include "stack/sip/EventLoop.h"

namespace binding {

// The state of one call on the session: its media, offer and answer, our
// INVITE until its final answer, retransmissions and timers.
struct InviteData {
  int mediaType = 1;
  std::unique_ptr<CallMedia> media;
  // Media of earlier calls made on the same session: kept (stopped) while
  // the session lives, because getMediaMgr handed out their managers.
  std::vector<std::unique_ptr<CallMedia>> retired;
  bool mediaStarted = false;
  // The o= line of the peer's description last applied by our outgoing
  // call (early media or answer): a 2xx repeating it keeps the media as is.
  std::string appliedOrigin;
  bool localHold = false;
  bool remoteHold = false;

  // Our INVITE before its final answer: what a CANCEL needs.
  std::string requestUri;
  std::string fromHeader, toHeader;
  std::string topVia;      // of the last provisional answer ("" none yet)
  std::string cseqNumber;  // of the INVITE as sent (after authentication)
  stack::Endpoint dest;
  std::string earlyTag;     // the callee's tag in its ringing answer ("" none yet)
  bool cancelWanted = false;  // hang-up before any provisional answer
  bool cancelSent = false;
  bool byeAfterAnswer = false;

  // The 2xx we retransmit until its ACK arrives.
  std::unique_ptr<stack::Message> ok;
  stack::Source okTo;
  stack::EventLoop::TimerId okTimer = 0;
  int okIntervalMs = 500;
  int okElapsedMs = 0;
  bool offerInOk = false;  // the INVITE had no offer; the ACK brings the answer

  // The last ACK we sent, resent for a retransmitted 2xx.
  std::unique_ptr<stack::Message> ack;
  stack::Endpoint ackDest;

  // The Reason of our hang-up, the call's last error.
  std::string lastErrorPhrase;
  short lastErrorCode = 0;

  // Session timer (RFC 4028). `sessionExpires` and `refresher` are what we
  // ask for in our INVITE (CallSession::setSessionTimer), or what the
  // peer's INVITE asked for; `answerRefresher` the side our 2xx names.
  unsigned sessionExpires = 0;
  std::string refresher;
  std::string answerRefresher;
  bool peerSupportsTimer = false;
  unsigned peerMinSE = 0;  // from a 422; our INVITE then carries it
  bool retried422 = false;
  unsigned activeExpires = 0;  // the interval running, 0 none
  bool weRefresh = false;
  stack::EventLoop::TimerId refreshTimer = 0;
  stack::EventLoop::TimerId expiryTimer = 0;
  // Our re-INVITE before its final answer: a re-INVITE of the peer's that
  // crosses it is answered 491 (RFC 3261 14.2). After a 491 of the peer's,
  // ours goes again after the random wait of 14.1 (`glareTimer`); a few
  // rounds at most, so two peers that keep colliding do not loop.
  bool reinviteOut = false;
  // That re-INVITE resumes a held call: until it is answered the media
  // stays as the hold left it.
  bool resumeOut = false;
  // The peer's re-INVITE that adds video to the call, held until the
  // person accepts or denies it (answerVideo) or the ask runs out.
  int videoAskTransaction = 0;
  std::unique_ptr<stack::Message> videoAsk;
  stack::Source videoAskFrom;
  stack::EventLoop::TimerId videoAskTimer = 0;
  stack::EventLoop::TimerId glareTimer = 0;
  int glareRetries = 0;
  // The media as it ran before our re-INVITE was saved (and the media type
  // then), to be put back should the re-INVITE fail; `transportSwitch`:
  // the re-INVITE moves the media to the other transport.
  bool sessionSaved = false;
  int savedMediaType = 1;
  bool transportSwitch = false;

  // Headers the application gave our INVITE (kept for a retry after 422).
  Pairs inviteExtra;

  // The connected call's probe of its peer (an OPTIONS inside the dialog
  // every peerProbeIntervalMs): its timer, and one probe out at a time.
  stack::EventLoop::TimerId probeTimer = 0;
  bool probeOut = false;

  // Reliable provisional answers (RFC 3262). As the callee: the peer's
  // INVITE supports or requires them, the RSeq of our last one and its
  // copy, retransmitted until its PRACK. As the caller: the RSeq of the
  // peer's last one we acknowledged.
  bool peer100rel = false;
  uint32_t rseq = 0;
  std::unique_ptr<stack::Message> reliable;
  stack::EventLoop::TimerId reliableTimer = 0;
  int reliableIntervalMs = 500;
  int reliableElapsedMs = 0;
  uint32_t lastPeerRSeq = 0;
};

// What a re-INVITE of a connected call is for; kRestore offers the session
// as it was after the answer to another one could not be applied.
enum class Reinvite { kMediaChange, kHold, kResume, kSessionRefresh, kRestore };

class InviteDialog : public SessionState {
 public:
  InviteDialog() : SessionState(Kind::kInvite), invite_(std::make_shared<InviteData>()) {}

  // The call's state; tests read it.
  const std::shared_ptr<InviteData>& data() const { return invite_; }
  int mediaType() const { return invite_->mediaType; }
  // The media session manager of the call's media (null: none).
  MediaSessionMgr* mediaManager() const;
  // Session-Expires and refresher of our next INVITE.
  void setSessionTimer(unsigned seconds, const std::string& refresher);

  // Our calls (InviteDialog.cpp). A new call to `remoteUri`.
  void call(int mediaType, const std::string& remoteUri, const Pairs& extra);
  // Ends the call in any state: CANCEL, an error answer, or BYE.
  void hangup(const Pairs& extra, int code, const std::string& phrase);
  // A re-INVITE; `sent` receives a copy of it.
  bool reinvite(Reinvite purpose, const Pairs& extra, std::unique_ptr<stack::Message>* sent = nullptr);
  // The person's answer to the peer's re-INVITE that adds video (invite
  // event 14 with 180 "Video asked"): accepted, the call takes the video
  // (event 15); denied, it goes on as it was (event 14 with 603). False
  // when no such re-INVITE waits.
  bool answerVideo(bool accept);
  // A re-INVITE that changes the media type of a connected call (255 keeps
  // it). `media`: parameters for the call's media sessions by (binding
  // media, key); a "tcp" among them rebuilds the offer over the new
  // transport and, like a new media type, raises invite event 14 / 802.
  bool changeMedia(int mediaType, const Pairs& extra,
                   const std::map<std::pair<int, std::string>, std::string>* media = nullptr);
  bool sendInfo(const std::string& body, const Pairs& extra);
  bool sendDtmf(int digit);

  // The peer's requests (InviteIncoming.cpp). A new INVITE: takes it and
  // its offer; false when it was refused (answered here).
  bool takeInvite(int transaction, const stack::Message& request, const stack::Source& source);
  // After the new-call event: still ringing when the application took the
  // call and did not answer.
  void ringIfTaken();
  void onCancel(int transaction, const stack::Message& request);
  // The CANCEL of the peer's re-INVITE that waits for the person's answer
  // (StackCore matched it): 200 to it, 487 to the re-INVITE, and the
  // question ends as when it is refused.
  void cancelVideoAsk(int transaction, const stack::Message& cancel);
  // BYE, INFO, OPTIONS, PRACK, re-INVITE or UPDATE of the call; false for another.
  bool onRequest(int transaction, const stack::Message& request, const stack::Source& source);
  // ACKs and retransmitted 2xx answers, which match no transaction.
  void onStray(const stack::Message& message);
  // An INVITE (or re-INVITE) of the peer's that repeats the one our 2xx
  // answers while that 2xx waits for its ACK (the same CSeq and branch: a
  // proxy or the peer sent it again, its first transaction being over):
  // answered on `transaction` with the same 2xx, so the transaction ends
  // at once and the ACK still reaches the call. False when it is none.
  bool answerAgain(int transaction, const stack::Message& invite);

  // Our answers to the peer's INVITE (InviteAnswer.cpp).
  void accept(int code, const std::string& phrase, const Pairs& extra);
  void reject(int code, const std::string& phrase, const Pairs& extra);

  void emitInvite(int type, short code, const std::string& phrase, const stack::Message* message);
  // The session's object is gone: the call ends without events.
  void release() override;

 private:
  // InviteDialog.cpp: our INVITE (also its retry after 422) and its answers.
  std::unique_ptr<stack::Message> buildInvite();
  void sendInvite(std::unique_ptr<stack::Message> request);
  void onInviteProvisional(int status, const stack::Message& response);
  // A 422 we retry once with the peer's Min-SE; false when we do not.
  bool retryWithMinSE(const stack::Message& response);
  void onInviteFinal(int status, const stack::Message* response);
  void sendPrack(const stack::Message& provisional, uint32_t rseq);
  // False when the ACK could not be handed to the transport (logged).
  bool sendAck(const stack::Message& ok);
  // A target-refresh request or its 2xx: the peer's Contact becomes the
  // dialog's remote target.
  void refreshTarget(const stack::Message& message);
  // The steps of hangup: CANCEL before the final answer, BYE after it.
  void cancel();
  void sendBye(const Pairs& extra);
  void onByeAnswer(int status, const stack::Message* response, const stack::Message& bye);
  // `sent`: the re-INVITE itself.
  void onReinviteAnswer(Reinvite purpose, bool wasHeld, const Pairs& extra, int status, const stack::Message* response,
                        const stack::Message& sent);
  // After a 491: the same re-INVITE again after the random wait; false
  // when the retries are spent (the failure is then reported).
  bool retryAfterGlare(Reinvite purpose, bool wasHeld, const Pairs& extra);
  // Saves the media before a re-INVITE (once until its final answer), and
  // puts it back with the media type saved; false when it cannot.
  void saveSession();
  bool restoreSession();
  // Reports the outcome of a re-INVITE for `purpose` to the application.
  void reportReinvite(Reinvite purpose, bool ok, bool transport, short code, const std::string& phrase,
                      const stack::Message* response);

  // InviteIncoming.cpp: the steps of onRequest.
  void onBye(int transaction, const stack::Message& request);
  // An OPTIONS inside the call (the peer's probe of us): 200.
  void onOptions(int transaction, const stack::Message& request);
  void onInfo(int transaction, const stack::Message& request);
  void onPrack(int transaction, const stack::Message& request);
  // A re-INVITE or UPDATE of a connected call.
  void onRefresh(int transaction, const stack::Message& request, const stack::Source& source);
  // The SDP our 2xx to it carries ("" none); nullopt when its offer cannot
  // be taken.
  std::optional<std::string> refreshAnswerSdp(const stack::Message& request);
  // Answers a re-INVITE or UPDATE whose offer can be taken; false (488
  // sent) when it cannot.
  bool answerRefresh(int transaction, const stack::Message& request, const stack::Source& source, unsigned expires);
  // The re-INVITE that waits for the person's answer gets `code` (a
  // refusal) and the ask ends; nothing when none waits.
  void refuseVideoAsk(int code, const std::string& phrase);

  // InviteAnswer.cpp.
  // The final or provisional answer to the INVITE (or re-INVITE) in
  // `transaction`; a 2xx is then retransmitted until its ACK, a reliable
  // provisional answer until its PRACK.
  bool answerInvite(int transaction, const stack::Message& request, const stack::Source& source, int code,
                    const std::string& phrase, const Pairs& extra, const std::string& sdp);
  void answerUpdate(int transaction, const stack::Message& request, const stack::Source& source, unsigned expires,
                    const std::string& sdp);
  // 422 with our Min-SE to a request whose Session-Expires is too short.
  void rejectShortInterval(int transaction, const stack::Message& request);
  void retransmitOk(std::unique_ptr<stack::Message> ok, const stack::Source& source);
  void retransmitReliable(std::unique_ptr<stack::Message> provisional, const stack::Source& to);
  void stopReliable();

  // InviteMedia.cpp.
  void startMedia();
  // After the first offer and answer: a video call whose video was not
  // agreed (no codec in common, the stream refused) goes on as the audio
  // call it is, reported as a media update (invite event 15, 488).
  void settleAgreedMedia();
  // After the answer to our re-INVITE that changed the media types: the
  // call keeps only what the peer took (video asked, none answered).
  void settleMediaChange();
  // Applies the peer's description and hands the media its callbacks.
  bool applyRemote(const std::string& sdp);
  // Early media from a provisional answer's description.
  void startEarlyMedia(const std::string& sdp);
  Direction localDirection() const;
  // Ends the call's local side (timers, media) and reports the dialog
  // terminated with `phrase` and `message`; nothing when it is over already.
  void terminate(const std::string& phrase, const stack::Message* message);
  // The same for a request answered `status` (an answer made up when none
  // came: a time-out), so the call ends with that status.
  void terminateWithStatus(int status, const std::string& phrase, const stack::Message* response);

  // PeerProbe.cpp. While connected (and while ringing here, Ringing having
  // made the early dialog), an OPTIONS inside the dialog now and
  // then; a peer that answers none of it (a time-out, 408) or no longer
  // knows the call (481) is gone, and the call ends at once with that
  // answer's code, a BYE going out in case the peer still hears. The same
  // for such an answer to our re-INVITE (`request`: what was answered).
  void armPeerProbe();
  void sendPeerProbe();
  void peerGone(int status, const stack::Message* answer, const stack::Message& request);
  // Whether the peer's media arrived lately: a request of ours nobody
  // answered then says the servers between us are away, not the peer.
  bool peerMediaStillFlows() const;
  // Whether a hold (ours, the peer's, or ours being resumed) stops the
  // peer's media: then its silence says nothing either, and a request of
  // ours that got no answer at all met servers that are away.
  bool mediaStoppedByHold() const;
  // An incoming call ringing here, not answered yet: its caller is probed
  // too (every 5 s at most); one that stopped answering ends the ringing.
  bool ringingHere() const;
  void callerGone(int status, const stack::Message* answer);
  // Our call ringing at the callee (its Ringing made the early dialog): the
  // callee is probed the same way; one that stopped answering (its process
  // killed, say) ends our call, the INVITE cancelled, rather than ring back
  // here until the proxy gives up.
  bool ringingThere() const;
  void calleeGone(int status, const stack::Message* answer);

  // SessionTimer.cpp. Refresh at half the interval when we refresh, BYE
  // when the interval runs out without a refresh. 0 stops it.
  void armSessionTimer(unsigned expires, bool weRefresh);
  // After a 2xx to one of our INVITE or UPDATE requests.
  void sessionTimerFromAnswer(const stack::Message& answer);
  void sendSessionRefresh();

  // True while `dialog` is still this session's call.
  bool current(const std::weak_ptr<InviteData>& dialog) const { return invite_ == dialog.lock(); }

  std::shared_ptr<InviteData> invite_;
};

// Our Min-SE: the shortest session interval we accept (RFC 4028 floor,
// 90 s). Tests lower it to exercise refreshes and expiry in seconds.
void setSessionTimerMinimum(unsigned seconds);
unsigned sessionTimerMinimum();

// The Reason of the BYE that ends a call whose peer stopped answering.
inline constexpr char kNoAnswerReason[] = "SIP;cause=408;text=\"No answer from your side\"";

// How often a connected call asks its peer whether it is still there (15 s;
// tests shorten it, 0 stops the probes).
void setPeerProbeInterval(unsigned milliseconds);
unsigned peerProbeInterval();

// Shared by the files of the INVITE dialog.
namespace invite {

// RFC 3261 timers: retransmissions start at T1 and double up to T2; a 2xx
// or a reliable provisional answer is given up after 64*T1.
inline constexpr int kT1Ms = 500;
inline constexpr int kT2Ms = 4000;
inline constexpr int kOkGiveUpMs = 64 * kT1Ms;

// The dialog policy's Allow header, when it names one.
void addAllow(stack::Message& message);
// The o= line of a session description: the peer bumps its version
// whenever the description changes, so an equal line means the same one.
std::string sdpOrigin(const std::string& sdp);

}  // namespace invite

}  // namespace binding
