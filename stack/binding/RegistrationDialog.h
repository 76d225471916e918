// Internal to the binding layer: the REGISTER dialog of a
// RegistrationSession. Digest goes through SipAgent; the binding is
// refreshed before the granted expiry and withdrawn with Expires: 0; any
// final failure (3xx, 408 and 503 included, carrying their message) ends
// the dialog; over UDP keep-alives go out at the interval copied when the
// session was made: "\r\n\r\n", and a STUN binding request while the
// registrar answers them (an answer naming another address than the one the
// registrar saw is a NAT that lost our mapping, one after a run of
// unanswered ones a registrar that was away, and a request left unanswered
// through its retransmissions a registrar gone silent: each is the lost
// flow, 702). A registrar that has not answered STUN yet is asked again
// with a growing gap, so STUN keep-alives resume once it does. One REGISTER
// transaction is out at a time (RFC 3261 10.2): a request made meanwhile is
// sent once when it ends, so CSeq only grows and retries never pile up. A
// lost flow to the registrar of an established registration is reported as
// dialog event 702 (the owner registers again); the REGISTER that follows
// must be answered within kLostFlowAnswerMs, else the registration ends
// with 408 at once rather than after the whole transaction time. A client
// that did not run for a while (stopped, a machine asleep) registers again
// as soon as it runs: the registrar dropped a contact that answered none of
// its pings meanwhile, and the next refresh may be an hour away.
//
// Threads: signalling thread only (the binding session and the core call it
// through StackCore::exec). Ownership: a SessionState like any other: made
// by its RegistrationSession, shared with the core's table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "stack/binding/SessionState.h"
#include "stack/sip/EventLoop.h"

namespace binding {

class RegistrationDialog : public SessionState {
 public:
  RegistrationDialog();

  void registerNow();
  // Expires: 0 for a registration that is up or on its way.
  void unregisterNow();
  // The session's configuration: "KeepAlivesInterval" (seconds, 0 stops
  // the keep-alives) and "registerimmediately" (its interval; registers).
  void configure(const Pairs& params);
  void stopTimers() override;
  // The flow the last REGISTER went over.
  stack::Source registrarFlow() const;
  // A stream connection to the registrar closed: reports the lost flow
  // when the registration is up over it; true when it did.
  bool onFlowLost(const stack::Source& source);
  // A STUN message from the network; true when it answered our last
  // keep-alive.
  bool onStunAnswer(const uint8_t* data, size_t size);

 private:
  void send();
  // Sends the REGISTER a queued request asked for, unless the dialog ended
  // meanwhile: after an end its owner decides whether to try again.
  void sendQueued();
  // The steps of a final answer: the CSeq the digest rounds used, the end
  // of the dialog, and an established (or refreshed) binding.
  void onAnswer(int status, const stack::Message* response, unsigned asked, const std::string& contactHostPort);
  void countDigestRounds(const stack::Message* response);
  void end(const std::string& phrase, const stack::Message* response);
  void established(const std::string& phrase, const stack::Message* response, unsigned granted);
  void armKeepAlive();
  void cancelKeepAlive();
  void sendUdpKeepAlive();
  void sendStunRequest();
  // The answer timer of a binding request to a registrar that answers STUN:
  // retransmits, then takes the flow for lost.
  void armStunAnswer();
  void onStunAnswerTimer();
  void cancelStunAnswer();
  // Reports the lost flow (702) once until the owner registers again.
  void reportLostFlow();
  void armLostFlowAnswer();
  void onLostFlowAnswerTimer();
  void armRefresh(unsigned granted);
  // Every kWakeWatchMs while the registration is up: a tick that comes
  // kFrozenMs late or more (measured on the clock that counts sleep too)
  // is a client that did not run meanwhile; it refreshes at once. A stopped
  // process finds the tick overdue the moment it runs; a machine that slept
  // finds it up to one watch later (the loop's clock stops during sleep).
  void armWakeWatch();
  void onWakeWatch();

  int keepAliveMs_;
  stack::EventLoop::TimerId refreshTimer_ = 0;
  stack::EventLoop::TimerId keepAliveTimer_ = 0;
  stack::EventLoop::TimerId stunAnswerTimer_ = 0;
  stack::EventLoop::TimerId lostFlowTimer_ = 0;
  stack::EventLoop::TimerId wakeTimer_ = 0;
  static constexpr long long kWakeWatchMs = 15000;
  static constexpr long long kFrozenMs = 10000;
  long long wakeArmedAtMs_ = 0;
  long long sentAtMs_ = 0;  // the last REGISTER, on the same clock
  bool unregistering_ = false;
  stack::TransportKind transport_ = stack::TransportKind::kUdp;
  bool inFlight_ = false;
  bool queued_ = false;
  // A 423 was answered by asking again with the registrar's Min-Expires;
  // a second 423 for that attempt ends it.
  bool retried423_ = false;
  // A refresh whose connection closed under it was sent once more.
  bool retriedFlow_ = false;
  stack::Endpoint registrar_;  // where the last REGISTER went
  // The last REGISTER as sent: the shape of the answer a failed connection
  // ends the registration with (702 and why it failed).
  std::unique_ptr<stack::Message> sent_;
  // Binding requests sent before the registrar has answered one; past
  // kStunProbes it is taken not to speak STUN for now, and asked again
  // after a gap of keep-alives that doubles up to kStunProbeGapMax (one
  // that was down when we registered may answer later).
  static constexpr int kStunProbes = 3;
  static constexpr int kStunProbeGapMax = 8;
  int stunProbes_ = 0;
  int stunProbeGap_ = 2;
  int stunSkipped_ = 0;
  bool stunHeard_ = false;
  // Keep-alives in a row left unanswered by a registrar that answers STUN;
  // an answer after kStunMissedGap of them is a registrar that was away.
  static constexpr int kStunMissedGap = 2;
  bool stunAwaited_ = false;
  int stunMissed_ = 0;
  // Retransmissions of the awaited binding request (RFC 5389's doubling
  // from kStunRtoMs, shortened for short keep-alive intervals); none is
  // sent on a link that answers.
  static constexpr int kStunRtoMs = 500;
  static constexpr int kStunRetransmits = 2;
  int stunRetransmits_ = 0;
  uint8_t stunRequest_[20] = {};
  uint8_t stunTransaction_[12] = {};
  // A lost flow was reported and the owner has not registered again yet.
  bool lostReported_ = false;
  // The REGISTER after a lost flow: a registrar that does not answer it
  // within this is unreachable.
  static constexpr int kLostFlowAnswerMs = 8000;
  bool afterLostFlow_ = false;
  // Bumped when an attempt is given up: its transaction's late answer is
  // then only the end of the transaction.
  unsigned attempt_ = 0;
  // Where the registrar sees our packets come from (its last answer).
  std::optional<std::pair<std::string, uint16_t>> mapped_;
  // With a STUN server set (UDP): each REGISTER asks it too, from the SIP
  // socket, where our signalling comes from; what it said last.
  void askStunServer();
  uint8_t serverStunTransaction_[12] = {};
  bool serverStunAwaited_ = false;
  std::optional<std::pair<std::string, uint16_t>> serverMapped_;
};

}  // namespace binding
