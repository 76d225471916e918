// Internal to the binding layer: the state of one call's INVITE dialog,
// touched on the signalling thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stack/binding/CallMedia.h"
#include "stack/binding/StackCore.h"

namespace binding {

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

  // Headers the application gave our INVITE (kept for a retry after 422).
  Pairs inviteExtra;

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

// Our Min-SE: the shortest session interval we accept (RFC 4028 floor,
// 90 s). Tests lower it to exercise refreshes and expiry in seconds.
void setSessionTimerMinimum(unsigned seconds);
unsigned sessionTimerMinimum();

// Shared by the files of the INVITE dialog (InviteDialog.cpp,
// InviteAnswer.cpp, SessionTimer.cpp); signalling thread.
namespace invite {

// RFC 3261 timers: retransmissions start at T1 and double up to T2; a 2xx
// or a reliable provisional answer is given up after 64*T1.
inline constexpr int kT1Ms = 500;
inline constexpr int kT2Ms = 4000;
inline constexpr int kOkGiveUpMs = 64 * kT1Ms;

// The dialog policy's Allow header, when it names one.
void addAllow(stack::Message& message);
// Ends the call's local side (timers, media) and reports the dialog
// terminated with `phrase` and `message`; nothing when it is over already.
void terminate(StackCore& core, SessionState& s, const std::string& phrase, const stack::Message* message);

}  // namespace invite

}  // namespace binding
