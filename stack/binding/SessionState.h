// Internal to the binding layer: what every session of a stack has, whatever
// its dialog: identity and headers, the dialog's identifiers and route, and
// the incoming request it was made for until that is answered. Each kind of
// dialog derives from it and keeps its own state (RegistrationDialog,
// SubscriptionDialog, OneShotRequest, InviteDialog).
//
// Threads: touched on the stack's signalling thread only (StackCore::exec;
// before the stack starts, on the thread that drives the session).
// Ownership: made by a binding session (outgoing) or by the core for an
// incoming request; shared by the binding session (SipSession::state) and
// the core's table, it lives until both let go. Timers and answer handlers
// hold it weakly.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stack/binding/DialogHeaders.h"
#include "stack/binding/DialogRoute.h"
#include "stack/sip/Message.h"
#include "stack/sip/Transport.h"

class SipSession;

namespace binding {

class StackCore;

enum class Kind { kRegistration, kMessaging, kOptions, kInfo, kSubscription, kPublication, kInvite };
enum class Phase { kNone, kConnecting, kConnected, kTerminating, kTerminated };

class SessionState : public std::enable_shared_from_this<SessionState> {
 public:
  explicit SessionState(Kind kind);
  virtual ~SessionState() = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // The core whose table holds the session (StackCore::add).
  void attach(StackCore* core) { core_ = core; }

  // Answers the incoming request the session was made for; false when it
  // was answered already or the answer cannot be sent.
  bool answer(int code, const std::string& phrase, const Pairs& headers, const std::string& body);
  // Takes the identifiers of an incoming request that starts the session.
  void takeRequest(int transaction, const stack::Message& message, const stack::Source& origin);
  // Stops the dialog's timers (the dialog ended, or the stack stops).
  virtual void stopTimers() {}
  // The session left the core's table (its object is gone): the dialog
  // ends without events, and a request nobody answered gets 480.
  virtual void release();

  const unsigned id;
  const Kind kind;
  SipSession* owner = nullptr;  // null once the binding object is gone
  bool outgoing = true;
  Pairs headers;
  Pairs caps;
  std::string from;
  std::string to;
  unsigned expires = 0;  // 0: the kind's default
  std::string compartment;
  bool silentHangup = false;

  Phase phase = Phase::kNone;
  std::string callId;
  std::string localTag;
  std::string remoteTag;
  std::string remoteTarget;  // Contact of the peer (in-dialog requests)
  RouteSet routeSet;         // Record-Route of the exchange that made the dialog
  unsigned cseq = 0;
  stack::Endpoint peer;  // where in-dialog requests go without a proxy
  // Where the dialog's requests may come from, looked up once for the
  // hop, target and peer named in `pathKey` (StackCore::fromDialogPath),
  // as (address, port) pairs; again when one of them changes.
  struct PathAddresses {
    std::string key;
    bool viaProxy = false;  // the first hop is a proxy, not the peer
    bool failed = false;    // a name did not resolve: looked up again later
    std::chrono::steady_clock::time_point lookedUp;
    std::vector<std::pair<std::string, uint16_t>> peer, hop, target;
  } path;

  // Incoming request not answered yet.
  int serverTransaction = 0;
  std::unique_ptr<stack::Message> request;
  stack::Source source;
  bool answered = true;

 protected:
  // What a kind adds to the answer of its incoming request, and what
  // follows once the answer went.
  virtual void prepareAnswer(stack::Message& response, int code) {
    (void)response;
    (void)code;
  }
  virtual void answerSent(int code, const std::string& phrase) {
    (void)code;
    (void)phrase;
  }

  StackCore& core() const { return *core_; }
  // The session itself, weakly, as the dialog class `T` it is.
  template <class T>
  std::weak_ptr<T> weakSelf() {
    return std::static_pointer_cast<T>(shared_from_this());
  }

 private:
  StackCore* core_ = nullptr;
};

}  // namespace binding
