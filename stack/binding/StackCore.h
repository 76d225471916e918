// Internal to the binding layer: the core of one stack. It keeps the
// settings, starts and stops the agent, holds the table of sessions, routes
// incoming requests to their dialog, builds the requests every dialog sends
// and hands the events to the callback. The dialogs themselves are the
// classes derived from SessionState, each in the file named after it.
//
// Threads: settings are guarded by `mutex` and may be read from any thread;
// the table by its own lock (before start the sessions of several threads
// add themselves directly). Everything else runs on the signalling thread,
// through exec(). Ownership: made by its SipStack and shared with the
// sessions' binding objects (weakly) and the agent's handlers (weakly); it
// lives as long as the SipStack, whose destructor stops it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stack/binding/SessionState.h"
#include "stack/binding/SipCallback.h"
#include "stack/binding/StackHook.h"
#include "stack/sip/SipAgent.h"
#include "stack/sip/Uri.h"

class SipStack;
class SipSession;

namespace binding {

class InviteDialog;
class RegistrationDialog;
class SubscriptionDialog;

struct Settings {
  std::string realm;  // "sip:domain" or "domain"
  std::string impi;
  std::string impu;
  std::string password;
  std::string proxyHost;
  uint16_t proxyPort = 5060;
  stack::TransportKind proxyTransport = stack::TransportKind::kUdp;
  int ipFamily = 0;     // towards the proxy or registrar: AF_INET, AF_INET6, or 0 for either
  std::string localIp;  // bound address; empty: every interface
  uint16_t localPort = 0;
  Pairs headers;
  std::string compartment;
  std::string stunHost;
  uint16_t stunPort = 3478;
  std::string stunLogin;
  std::string stunPassword;
  std::string tlsKey, tlsCert, tlsCa;
  bool tlsVerify = true;
  std::vector<std::string> dnsServers;
  std::string preferredIdentity;
  std::string aorIp;  // public address announced in Contact (setAoR); "" = local
  uint16_t aorPort = 0;
};

class StackCore : public std::enable_shared_from_this<StackCore> {
 public:
  StackCore(SipStack* stack, SipCallback* callback) : stack_(stack), callback_(callback) {}

  SipStack* stack() const { return stack_; }
  SipCallback* callback() const { return callback_; }

  std::mutex mutex;  // guards `settings`
  Settings settings;
  Settings snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return settings;
  }

  bool start();
  bool stop();
  bool running() const;
  // Runs `task` on the signalling thread (directly when already there or
  // when the stack is not running); false when it could not run. Any
  // thread: the agent it runs on stays whole while it does, even when the
  // stack stops meanwhile.
  bool exec(const std::function<void()>& task);
  stack::SipAgent* agent() { return agent_.get(); }

  // The session table. add, remove and find lock it: before start the
  // sessions of several threads run them directly (exec without a loop).
  // add attaches the session to this core; remove releases its dialog.
  void add(const std::shared_ptr<SessionState>& state);
  void remove(unsigned id);
  std::shared_ptr<SessionState> find(unsigned id);

  // A request of the session's dialog with the stack's and session's headers.
  std::unique_ptr<stack::Message> newRequest(SessionState& s, const std::string& method, const std::string& requestUri);
  // Where out-of-dialog requests go: the proxy, else the request URI's host.
  stack::Endpoint outbound(const std::string& requestUri);
  std::string realmUri();
  // The address announced for this stack (Via, Contact, media): the local
  // interface that routes to the proxy, or the configured address.
  std::string localAddress();
  // Signalling thread: the routes may have changed; a moved address or a
  // lost connection is reported as the registration's transport error.
  void onNetworkChanged();
  // Our Contact URI for `user` on `kind`: the public address given with
  // SipStack::setAoR when there is one, else the local one.
  std::string contactUri(const std::string& user, stack::TransportKind kind);
  // The account's password for a request going to `dest`: none unless
  // `dest` is the account's server (outbound(realmUri())); the realms its
  // challenges may name come with it. The first form is for requests to
  // that server (REGISTER).
  std::optional<stack::Credentials> credentials();
  std::optional<stack::Credentials> credentials(const stack::Endpoint& dest);
  // A request inside the session's dialog: to its remote target through
  // its route set (DialogRoute.h); null when the target does not parse.
  std::unique_ptr<stack::Message> newInDialogRequest(SessionState& s, const std::string& method);
  // Where a request inside the dialog goes first: the first route, else
  // the outbound proxy, else the peer.
  stack::Endpoint inDialogHop(SessionState& s, const std::string& requestUri);
  void sendInDialog(SessionState& s, std::unique_ptr<stack::Message> request, stack::ResponseHandler handler);

  void emitDialog(SessionState& s, short code, const std::string& phrase, const stack::Message* message);
  void emitKind(SessionState& s, int type, short code, const std::string& phrase, const stack::Message* message);
  void emitStack(short code, const std::string& phrase);

 private:
  // A stream connection closed on error (or missed its keep-alive): an
  // established registration over it reports the lost flow (dialog 702).
  void onStreamError(const stack::Source& source);
  // A request that matched no transaction: a call's (onCallRequest), a
  // NOTIFY of one of our subscriptions, a SUBSCRIBE inside one we
  // accepted, or one that starts a session.
  void onIncomingRequest(int transaction, const stack::Message& request, const stack::Source& source);
  void onNewRequest(Kind kind, int transaction, const stack::Message& request, const stack::Source& source);

  // Calls: an INVITE or a request of a call's dialog (false when it is
  // not one), a new incoming call, and ACKs and retransmitted 2xx answers,
  // which match no transaction.
  bool onCallRequest(int transaction, const stack::Message& request, const stack::Source& source);
  void onNewCall(int transaction, const stack::Message& request, const stack::Source& source);
  void onStray(std::unique_ptr<stack::Message> message, const stack::Source& source);

  // Sessions of one kind in the table: the registrations, a call and a
  // subscription (ours when `outgoing`, else one we accepted) by Call-ID.
  std::vector<std::shared_ptr<RegistrationDialog>> registrations();
  std::shared_ptr<SubscriptionDialog> findSubscription(const std::string& callId, bool outgoing);
  // The call whose dialog `message` belongs to (RFC 3261 12.2.2): the same
  // Call-ID, our tag where the message names ours (To of a request, From
  // of a response) and the peer's tag in the other, once we know the
  // peer's. A stranger who knows the Call-ID alone matches nothing.
  std::shared_ptr<InviteDialog> findCallDialog(const stack::Message& message);
  // The peer's call a new INVITE (no To tag) repeats: an incoming call of
  // the same Call-ID and From tag. Our own call looped back to us (a call
  // to ourselves) is none: its From tag is ours.
  std::shared_ptr<InviteDialog> findIncomingCall(const std::string& callId, const std::string& fromTag);
  // A request outside our dialogs comes from the account's servers only,
  // once the account goes through an outbound proxy: the proxy and the
  // registrar of the realm, over datagrams from their SIP port or on a
  // stream we opened to them. Anybody else who reaches our port gets 403.
  bool fromAccountServer(const stack::Source& source);
  // A request inside dialog `s` comes from where its requests may come:
  // the account's servers, the first hop of its route set, its remote
  // target or the party that opened it (the address or the stream
  // connection its first request came from). Knowing the Call-ID and both
  // tags is not enough: anybody else is refused.
  bool fromDialogPath(SessionState& s, const stack::Source& source, const stack::Message& request);
  // The addresses of dialog `s`'s path, looked up when they changed.
  const SessionState::PathAddresses& dialogPath(SessionState& s);

  SipStack* stack_;
  SipCallback* callback_;
  // Made by start and let go by stop on the owner's thread; read by exec
  // from any thread, under agentMutex_ (copied, so a stop cannot free it
  // under a task).
  std::shared_ptr<stack::SipAgent> agent_;
  mutable std::mutex agentMutex_;
  StackHook hook_;
  std::mutex sessionsMutex_;
  std::map<unsigned, std::shared_ptr<SessionState>> sessions_;
  // The account servers' addresses, looked up once (signalling thread; the
  // network changing looks them up again).
  std::vector<std::pair<std::string, uint16_t>> serverAddresses_;
  bool serversResolved_ = false;
  std::string serversKey_;  // the settings they were looked up for
  // Counts network changes: the dialogs' paths are looked up again after one.
  unsigned lookupGeneration_ = 0;
};

// Process-wide values of SipStack::setValue.
int keepAliveIntervalMs();

// `uri` with "sip:" in front unless it has a scheme (or is empty).
std::string withSipScheme(const std::string& uri);

}  // namespace binding
