#include "stack/binding/StackCore.h"

#include <netdb.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "stack/binding/CallSession.h"
#include "stack/binding/InviteDialog.h"
#include "stack/binding/OneShotRequest.h"
#include "stack/binding/RegistrationDialog.h"
#include "stack/binding/SipSession.h"
#include "stack/binding/StackExtensions.h"
#include "stack/binding/SubscriptionDialog.h"
#include "stack/sip/DigestAuth.h"
#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"

namespace binding {

std::string withSipScheme(const std::string& uri) {
  if (uri.empty() || uri.rfind("sip:", 0) == 0 || uri.rfind("sips:", 0) == 0 || uri.rfind("tel:", 0) == 0) return uri;
  return "sip:" + uri;
}

bool StackCore::exec(const std::function<void()>& task) {
  std::shared_ptr<stack::SipAgent> agent;
  {
    std::lock_guard<std::mutex> lock(agentMutex_);
    agent = agent_;
  }
  if (!agent || !agent->running() || agent->loop().inLoopThread()) {
    task();
    return true;
  }
  return agent->runSync(task);
}

bool StackCore::running() const {
  std::lock_guard<std::mutex> lock(agentMutex_);
  return agent_ && agent_->running();
}

bool StackCore::start() {
  if (running()) return true;
  StackExtensions extensions = stackExtensions();
  if (extensions.registerHeaders) extensions.registerHeaders();
  Settings s = snapshot();
  stack::AgentConfig config;
  config.transport.localIp = s.localIp;
  config.transport.localPort = s.localPort;
  config.transport.primaryPeer = !s.proxyHost.empty() ? s.proxyHost : stack::Uri(withSipScheme(s.realm)).getHost();
  config.transport.primaryFamily = s.ipFamily;
  config.transport.keepAliveMs = keepAliveIntervalMs();
  config.transport.tls.caFile = s.tlsCa;
  config.transport.tls.certFile = s.tlsCert;
  config.transport.tls.keyFile = s.tlsKey;
  config.transport.tls.verifyPeer = s.tlsVerify;
  config.compartment = s.compartment;
  for (const auto& [name, value] : s.headers) {
    if (strcasecmp(name.c_str(), "User-Agent") == 0) config.userAgent = value;
  }
  {
    std::lock_guard<std::mutex> lock(agentMutex_);
    agent_ = std::make_shared<stack::SipAgent>(config);
  }
  hook_.setInner(extensions.makeTransportHook ? extensions.makeTransportHook() : nullptr);
  agent_->setHook(&hook_);
  std::weak_ptr<StackCore> weak = weak_from_this();
  hook_.setStreamErrorReporter([weak](const stack::Source& source) {
    if (auto core = weak.lock()) core->onStreamError(source);
  });
  agent_->transport().setStunHandler([weak](const uint8_t* data, size_t size, const stack::Source&) {
    auto core = weak.lock();
    if (!core) return;
    for (const auto& registration : core->registrations()) {
      if (registration->onStunAnswer(data, size)) return;
    }
  });
  agent_->transport().setRouteChangeHandler([weak] {
    if (auto core = weak.lock()) core->onNetworkChanged();
  });
  if (!agent_->start()) {
    {
      std::lock_guard<std::mutex> lock(agentMutex_);
      agent_.reset();
    }
    emitStack(tsip_event_code_stack_failed_to_start, "Failed to open the transports");
    return false;
  }
  agent_->setRequestHandler([weak](int id, const stack::Message& request, const stack::Source& source) {
    if (auto core = weak.lock()) core->onIncomingRequest(id, request, source);
  });
  agent_->runSync([this, weak] {
    agent_->transactions().setStrayHandler(
        [weak](std::unique_ptr<stack::Message> message, const stack::Source& source) {
          if (auto core = weak.lock()) core->onStray(std::move(message), source);
        });
    emitStack(tsip_event_code_stack_started, "Stack started");
  });
  return true;
}

bool StackCore::stop() {
  if (!agent_) return false;
  // Registrations still up are withdrawn (Expires: 0) before the transports
  // close; their answers are awaited briefly.
  bool pending = false;
  agent_->runSync([this, &pending] {
    for (const auto& registration : registrations()) {
      if (registration->phase != Phase::kConnected) continue;
      registration->unregisterNow();
      pending = true;
    }
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (pending && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    agent_->runSync([this, &pending] {
      pending = false;
      for (auto& [id, state] : sessions_) pending = pending || state->phase == Phase::kTerminating;
    });
  }
  agent_->runSync([this] {
    for (auto& [id, state] : sessions_) state->stopTimers();
    emitStack(tsip_event_code_stack_stopped, "Stack stopped");
  });
  agent_->stop();
  std::shared_ptr<stack::SipAgent> gone;
  {
    std::lock_guard<std::mutex> lock(agentMutex_);
    gone = std::move(agent_);
  }
  return true;  // freed here unless a task on another thread still holds it
}

void StackCore::add(const std::shared_ptr<SessionState>& state) {
  state->attach(this);
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  sessions_[state->id] = state;
}

void StackCore::remove(unsigned id) {
  std::shared_ptr<SessionState> state;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    state = it->second;
    sessions_.erase(it);
  }
  state->release();
}

std::shared_ptr<SessionState> StackCore::find(unsigned id) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<InviteDialog> StackCore::findCallDialog(const stack::Message& message) {
  std::string callId = message.headerValue("Call-ID").value_or("");
  bool request = message.isRequest();
  std::string ours = tagOf(message, request ? "To" : "From");
  std::string theirs = tagOf(message, request ? "From" : "To");
  if (ours.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  for (const auto& [id, state] : sessions_) {
    if (state->kind != Kind::kInvite || state->callId != callId || state->localTag != ours) continue;
    // Our call before its answer knows no tag of the peer's yet.
    if (!state->remoteTag.empty() && state->remoteTag != theirs) continue;
    return std::static_pointer_cast<InviteDialog>(state);
  }
  return nullptr;
}

std::shared_ptr<InviteDialog> StackCore::findIncomingCall(const std::string& callId, const std::string& fromTag) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  for (const auto& [id, state] : sessions_) {
    if (state->kind == Kind::kInvite && !state->outgoing && state->callId == callId && state->remoteTag == fromTag &&
        state->phase != Phase::kTerminated)
      return std::static_pointer_cast<InviteDialog>(state);
  }
  return nullptr;
}

namespace {

// The addresses (and ports) `host`:`port` stands for, added to `into`: a
// numeric address as written, a name as it resolves (blocking: the callers
// keep what they found). False when the name does not resolve.
bool lookUpSipHost(const std::string& host, uint16_t port, std::vector<std::pair<std::string, uint16_t>>& into) {
  std::string name = host.size() > 1 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  for (addrinfo* a = found; a; a = a->ai_next) {
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof address));
    uint16_t resolvedPort = 0;
    into.emplace_back(stack::addressText(address, &resolvedPort), resolvedPort);
  }
  freeaddrinfo(found);
  return true;
}

}  // namespace

bool StackCore::fromAccountServer(const stack::Source& source) {
  Settings s = snapshot();
  // Without an outbound proxy the parties reach each other directly.
  if (s.proxyHost.empty()) return true;
  std::string key = s.proxyHost + ":" + std::to_string(s.proxyPort) + " " + s.realm;
  if (!serversResolved_ || serversKey_ != key) {
    serversResolved_ = true;
    serversKey_ = key;
    serverAddresses_.clear();
    stack::Uri realm(withSipScheme(s.realm));
    std::pair<std::string, uint16_t> servers[] = {
        {s.proxyHost, s.proxyPort}, {realm.getHost(), realm.getPort() ? realm.getPort() : uint16_t{5060}}};
    for (const auto& [host, port] : servers) {
      if (host.empty() || lookUpSipHost(host, port, serverAddresses_)) continue;
      STACK_WARN("Cannot look up the account's server '%s'", host.c_str());
      serversResolved_ = false;  // again with the next request
    }
  }
  // A server's datagrams come from its SIP port. A stream speaks for the
  // server only when we opened it to that port (the registration's flow,
  // which the server reuses): anybody on the server's host may open one to
  // our listener, from any port.
  if (source.kind != stack::TransportKind::kUdp && !source.outbound) return false;
  for (const auto& [ip, port] : serverAddresses_) {
    if (ip == source.ip && port == source.port) return true;
  }
  return false;
}

std::vector<std::shared_ptr<RegistrationDialog>> StackCore::registrations() {
  std::vector<std::shared_ptr<RegistrationDialog>> found;
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  for (const auto& [id, state] : sessions_) {
    if (state->kind == Kind::kRegistration) found.push_back(std::static_pointer_cast<RegistrationDialog>(state));
  }
  return found;
}

std::shared_ptr<SubscriptionDialog> StackCore::findSubscription(const std::string& callId, bool outgoing) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  for (const auto& [id, state] : sessions_) {
    if (state->kind == Kind::kSubscription && state->outgoing == outgoing && state->callId == callId) {
      return std::static_pointer_cast<SubscriptionDialog>(state);
    }
  }
  return nullptr;
}

std::string StackCore::realmUri() {
  std::lock_guard<std::mutex> lock(mutex);
  return withSipScheme(settings.realm);
}

std::string StackCore::localAddress() {
  if (agent_ && agent_->running()) return agent_->transport().localIp();
  Settings s = snapshot();
  return s.localIp.empty() ? "127.0.0.1" : s.localIp;
}

void StackCore::onNetworkChanged() {
  if (!agent_ || !agent_->running()) return;
  serversResolved_ = false;  // a name may stand for other addresses now
  ++lookupGeneration_;
  // Connections that left with the old address report themselves as they
  // close; a new address must reach the registrar in any case.
  if (!agent_->transport().onNetworkChanged()) return;
  for (const auto& registration : registrations()) onStreamError(registration->registrarFlow());
}

void StackCore::onStreamError(const stack::Source& source) {
  for (const auto& registration : registrations()) {
    if (registration->owner && registration->onFlowLost(source)) return;  // the first REGISTER dialog only
  }
}

std::string StackCore::contactUri(const std::string& user, stack::TransportKind kind) {
  Settings s = snapshot();
  if (s.aorIp.empty() || !agent_) return agent_ ? agent_->contactUri(user, kind) : std::string();
  std::string uri = "<sip:" + (user.empty() ? "" : user + "@") + s.aorIp + ":" +
                    std::to_string(s.aorPort ? s.aorPort : agent_->transport().localPort());
  if (kind != stack::TransportKind::kUdp)
    uri += kind == stack::TransportKind::kTcp ? ";transport=tcp" : ";transport=tls";
  return uri + ">";
}

std::optional<stack::Credentials> StackCore::credentials() { return credentials(outbound(realmUri())); }

std::optional<stack::Credentials> StackCore::credentials(const stack::Endpoint& dest) {
  // Only the account's own server (the outbound proxy, else the registrar
  // of the realm) may challenge for the password: never a party reached
  // directly.
  stack::Endpoint server = outbound(realmUri());
  if (strcasecmp(dest.host.c_str(), server.host.c_str()) != 0 || dest.port != server.port || dest.kind != server.kind) {
    return std::nullopt;
  }
  Settings s = snapshot();
  if (s.password.empty()) return std::nullopt;
  stack::Credentials credentials{s.impi, s.password, {}};
  // The realm is named after the account's domain: the configured realm's
  // host, or the domain of the public identity (what a registrar such as
  // kamailio takes from From). An IPv6 host is named as the URI writes it,
  // in brackets, and also without them.
  for (const std::string& uri : {withSipScheme(s.realm), withSipScheme(s.impu)}) {
    std::string host = stack::Uri(uri).getHost();
    if (host.empty()) continue;
    credentials.realms.push_back(host);
    if (host.find(':') != std::string::npos) credentials.realms.push_back("[" + host + "]");
  }
  if (credentials.realms.empty()) return std::nullopt;
  return credentials;
}

stack::Endpoint StackCore::outbound(const std::string& requestUri) {
  Settings s = snapshot();
  if (!s.proxyHost.empty()) return {s.proxyHost, s.proxyPort, s.proxyTransport, s.ipFamily};
  stack::Uri uri(requestUri);
  stack::Endpoint dest{uri.getHost(), uri.getPort() ? uri.getPort() : uint16_t{5060}, stack::TransportKind::kUdp,
                       s.ipFamily};
  if (auto transport = uri.getParamValue("transport")) stack::parseTransportName(*transport, &dest.kind);
  return dest;
}

std::unique_ptr<stack::Message> StackCore::newRequest(SessionState& s, const std::string& method,
                                                      const std::string& requestUri) {
  Settings settings = snapshot();
  auto request = stack::Message::newRequest(method, requestUri);
  if (!request) return nullptr;
  if (s.callId.empty()) s.callId = stack::randomToken() + stack::randomToken() + "@" + localAddress();
  if (s.localTag.empty()) s.localTag = stack::randomToken();
  std::string from = s.from.empty() ? withSipScheme(settings.impu) : s.from;
  std::string to = s.to.empty() ? from : s.to;
  std::string fromValue = (from.find('<') == std::string::npos ? "<" + from + ">" : from) + ";tag=" + s.localTag;
  std::string toValue = to.find('<') == std::string::npos ? "<" + to + ">" : to;
  if (!s.remoteTag.empty()) toValue += ";tag=" + s.remoteTag;
  if (!request->addHeader("From", fromValue) || !request->addHeader("To", toValue) ||
      !request->addHeader("Call-ID", s.callId) ||
      !request->addHeader("CSeq", std::to_string(++s.cseq) + " " + method) ||
      !request->addHeader("Max-Forwards", "70")) {
    STACK_ERROR("Cannot build %s from '%s' to '%s'", method.c_str(), from.c_str(), to.c_str());
    return nullptr;
  }
  for (const auto& [name, value] : settings.headers) {
    if (strcasecmp(name.c_str(), "User-Agent") != 0) request->addHeader(name, value);
  }
  for (const auto& [name, value] : s.headers) {
    request->removeHeaders(name);
    request->addHeader(name, value);
  }
  request->setCompartment(s.compartment.empty() ? settings.compartment : s.compartment);
  return request;
}

std::unique_ptr<stack::Message> StackCore::newInDialogRequest(SessionState& s, const std::string& method) {
  InDialogRoute route = routeRequest(s.routeSet, s.remoteTarget.empty() ? bareUri(s.to) : s.remoteTarget);
  auto request = newRequest(s, method, route.requestUri);
  if (request) addRoutes(*request, route);
  return request;
}

stack::Endpoint StackCore::inDialogHop(SessionState& s, const std::string& requestUri) {
  Settings settings = snapshot();
  // The account's IP version holds for every hop of the dialog, not only
  // the first: a route or target whose name has both kinds of address is
  // reached over the chosen one, and one without it fails as the proxy would.
  stack::Endpoint hop;
  if (!s.routeSet.empty()) {
    hop = firstHop(s.routeSet, settings.proxyHost, settings.proxyPort, settings.proxyTransport);
  } else if (settings.proxyHost.empty() && !s.peer.host.empty()) {
    hop = s.peer;
  } else {
    return outbound(requestUri);
  }
  hop.family = settings.ipFamily;
  return hop;
}

void StackCore::sendInDialog(SessionState& s, std::unique_ptr<stack::Message> request, stack::ResponseHandler handler) {
  stack::Endpoint dest = inDialogHop(s, request->requestUri());
  // Inside the dialog only a proxy of ours may ask for the password.
  std::optional<stack::Credentials> account = credentials(dest);
  if (account) account->proxyOnly = true;
  agent_->sendRequest(std::move(request), dest, std::move(handler), std::move(account));
}

namespace {

// A name of a dialog's path that did not resolve is looked up again after
// this long, not for every request that arrives.
constexpr auto kPathLookupRetry = std::chrono::seconds(30);

bool sourceAmong(const std::vector<std::pair<std::string, uint16_t>>& addresses, const stack::Source& source,
                 bool anyPort) {
  for (const auto& [ip, port] : addresses) {
    if (ip == source.ip && (anyPort || port == source.port)) return true;
  }
  return false;
}

// Whether the top Via of `request` (the last hop that sent it) names one of
// `addresses`.
bool topViaAmong(const stack::Message& request, const std::vector<std::pair<std::string, uint16_t>>& addresses) {
  const auto* via = static_cast<const osip_via_t*>(osip_list_get(&request.raw()->vias, 0));
  if (!via || !via->host) return false;
  std::string host = via->host;
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  bool tls = via->protocol && strcasecmp(via->protocol, "TLS") == 0;
  auto port = static_cast<uint16_t>(via->port ? std::strtoul(via->port, nullptr, 10) : (tls ? 5061 : 5060));
  for (const auto& [ip, hopPort] : addresses) {
    if (ip == host && hopPort == port) return true;
  }
  return false;
}

}  // namespace

const SessionState::PathAddresses& StackCore::dialogPath(SessionState& s) {
  Settings settings = snapshot();
  std::string target = s.remoteTarget.empty() ? bareUri(s.to) : s.remoteTarget;
  stack::Endpoint hop = inDialogHop(s, target);
  stack::Uri contact(withSipScheme(target));
  uint16_t contactPort = contact.getPort() ? contact.getPort() : uint16_t{5060};
  std::string key = std::to_string(lookupGeneration_) + " " + s.peer.host + ":" + std::to_string(s.peer.port) + " " +
                    hop.host + ":" + std::to_string(hop.port) + " " + contact.getHost() + ":" +
                    std::to_string(contactPort);
  SessionState::PathAddresses& path = s.path;
  auto now = std::chrono::steady_clock::now();
  if (path.key == key && !(path.failed && now - path.lookedUp >= kPathLookupRetry)) return path;
  path = {};
  path.key = key;
  path.lookedUp = now;
  path.viaProxy = !s.routeSet.empty() || !settings.proxyHost.empty();
  const std::pair<std::vector<std::pair<std::string, uint16_t>>*, std::pair<std::string, uint16_t>> names[] = {
      {&path.peer, {s.peer.host, s.peer.port}},
      {&path.hop, {hop.host, hop.port}},
      {&path.target, {contact.getHost(), contactPort}}};
  for (const auto& [into, name] : names) {
    if (name.first.empty() || lookUpSipHost(name.first, name.second, *into)) continue;
    STACK_WARN("Cannot look up '%s' of call %u", name.first.c_str(), s.id);
    path.failed = true;
  }
  return path;
}

bool StackCore::fromDialogPath(SessionState& s, const stack::Source& source, const stack::Message& request) {
  if (fromAccountServer(source)) return true;
  // The stream the dialog's first request came on, or the party that sent
  // it (its address as the packets showed it, whatever its Contact says
  // behind a NAT).
  if (source.connection != 0 && source.connection == s.source.connection) return true;
  const SessionState::PathAddresses& path = dialogPath(s);
  if (source.kind == stack::TransportKind::kUdp && s.peer.kind == stack::TransportKind::kUdp &&
      sourceAmong(path.peer, source, false))
    return true;
  // A stream another party opened to our listener speaks for nobody's
  // address, except the proxy's on the dialog's route: one that restarted
  // (our connection to it gone) brings the far end's requests on a
  // connection of its own, from a port of its choosing, from its address
  // and with its own Via on top.
  if (source.kind != stack::TransportKind::kUdp && !source.outbound)
    return path.viaProxy && sourceAmong(path.hop, source, true) && topViaAmong(request, path.hop);
  return sourceAmong(path.hop, source, false) || sourceAmong(path.target, source, false);
}

void StackCore::onIncomingRequest(int transaction, const stack::Message& request, const stack::Source& source) {
  if (onCallRequest(transaction, request, source)) return;
  std::string method = request.method();
  std::string toTag = tagOf(request, "To");
  bool inDialog = !toTag.empty();
  std::string callId = request.headerValue("Call-ID").value_or("");
  if (method == "ACK") return;
  if (method == "NOTIFY" || (method == "SUBSCRIBE" && inDialog)) {
    // Inside a subscription: ours (NOTIFY) or one we accepted, named by
    // its Call-ID and our tag.
    auto subscription = findSubscription(callId, method == "NOTIFY");
    if (subscription && subscription->localTag == toTag) {
      if (method == "NOTIFY")
        subscription->onNotify(transaction, request);
      else
        subscription->onRefresh(transaction, request);
    } else if (method == "NOTIFY") {
      agent_->reply(transaction, request, 481, "Subscription Does Not Exist");
    } else {
      agent_->reply(transaction, request, 481, "Call/Transaction Does Not Exist");
    }
    return;
  }
  // RFC 3261 8.2: who asks comes first, then what is asked, then of which
  // dialog. Nobody but the account's servers may start anything with us: a
  // stranger's MESSAGE, call or OPTIONS ("X-Replace") is shown nowhere.
  if (!inDialog && !fromAccountServer(source)) {
    LOG_RATE_LIMITED(STACK_WARN("%s from %s:%u, which is not the account's server, refused (403)", method.c_str(),
                                source.ip.c_str(), source.port));
    agent_->reply(transaction, request, 403, "Forbidden");
    return;
  }
  bool dialogMethod = method == "BYE" || method == "CANCEL" || method == "INFO" || method == "INVITE" ||
                      method == "UPDATE" || method == "PRACK";
  if (!dialogMethod && method != "MESSAGE" && method != "OPTIONS" && method != "SUBSCRIBE") {
    agent_->reply(transaction, request, 501, "Not Implemented");
    return;
  }
  // Requests of a dialog we do not have (RFC 3261 12.2.2); what comes
  // inside one of our calls and the call does not take itself (a MESSAGE)
  // goes on as a request of its own.
  if ((inDialog && !findCallDialog(request)) || (!inDialog && dialogMethod && method != "INFO")) {
    agent_->reply(transaction, request, 481, "Call/Transaction Does Not Exist");
    return;
  }
  Kind kind;
  if (method == "MESSAGE")
    kind = Kind::kMessaging;
  else if (method == "OPTIONS")
    kind = Kind::kOptions;
  else if (method == "INFO" && !inDialog)
    kind = Kind::kInfo;
  else if (method == "SUBSCRIBE")
    kind = Kind::kSubscription;
  else {
    // INFO, UPDATE or PRACK inside one of our calls that the call did not
    // take: not of its dialog's state.
    agent_->reply(transaction, request, 481, "Call/Transaction Does Not Exist");
    return;
  }
  onNewRequest(kind, transaction, request, source);
}

bool StackCore::onCallRequest(int transaction, const stack::Message& request, const stack::Source& source) {
  std::string method = request.method();
  bool inDialog = !tagOf(request, "To").empty();
  std::string callId = request.headerValue("Call-ID").value_or("");
  if (method == "INVITE" && !inDialog) {
    std::shared_ptr<InviteDialog> call = findIncomingCall(callId, tagOf(request, "From"));
    if (!call) {
      if (!fromAccountServer(source)) {
        LOG_RATE_LIMITED(STACK_WARN("INVITE from %s:%u, which is not the account's server, refused (403)",
                                    source.ip.c_str(), source.port));
        agent_->reply(transaction, request, 403, "Forbidden");
        return true;
      }
      onNewCall(transaction, request, source);
    } else {
      // The call's own INVITE again in a transaction of its own: it came
      // by another path too (RFC 3261 8.2.2.2), and the first is served;
      // another one while it is in progress waits for it.
      bool same = !call->request ||
                  leadingNumber(request.headerValue("CSeq")) == leadingNumber(call->request->headerValue("CSeq"));
      if (same && call->answerAgain(transaction, request)) return true;
      if (same)
        agent_->reply(transaction, request, 482, "Loop Detected");
      else
        agent_->reply(transaction, request, 491, "Request Pending");
    }
    return true;
  }
  if (method == "CANCEL") {
    // A CANCEL names the INVITE it ends: its Call-ID, From tag, CSeq number
    // and branch (RFC 3261 9.2). Inside a call (a To tag) it can only end the
    // peer's re-INVITE that still waits for the person's answer.
    auto branch = [](const stack::Message& m) { return m.headerParamValue("Via", "branch").value_or(""); };
    auto names = [&](const stack::Message& invite) {
      return branch(request) == branch(invite) &&
             leadingNumber(request.headerValue("CSeq")) == leadingNumber(invite.headerValue("CSeq"));
    };
    std::shared_ptr<InviteDialog> call;
    const stack::Source* inviteSource = nullptr;
    if (inDialog) {
      call = findCallDialog(request);
      const InviteData* d = call ? call->data().get() : nullptr;
      if (d && d->videoAsk && names(*d->videoAsk))
        inviteSource = &d->videoAskFrom;
      else
        call = nullptr;
    } else {
      call = findIncomingCall(callId, tagOf(request, "From"));
      if (call && call->request && names(*call->request))
        inviteSource = &call->source;
      else
        call = nullptr;
    }
    if (!call) {
      agent_->reply(transaction, request, 481, "Call/Transaction Does Not Exist");
      return true;
    }
    // It goes where the INVITE went, so it comes from where that came.
    bool sameHop = source.connection != 0 ? source.connection == inviteSource->connection
                                          : source.ip == inviteSource->ip && source.port == inviteSource->port;
    if (!sameHop && !(inDialog ? fromDialogPath(*call, source, request) : fromAccountServer(source))) {
      LOG_RATE_LIMITED(STACK_WARN("CANCEL of call %u from %s:%u, which did not send its INVITE, refused (403)",
                                  call->id, source.ip.c_str(), source.port));
      agent_->reply(transaction, request, 403, "Forbidden");
      return true;
    }
    if (inDialog)
      call->cancelVideoAsk(transaction, request);
    else
      call->onCancel(transaction, request);
    return true;
  }
  if (!inDialog) return false;
  std::shared_ptr<InviteDialog> call = findCallDialog(request);
  if (!call) return false;
  // A bare ACK changes nothing; one with a description may move the media.
  bool checked = method != "ACK" || !request.body().empty();
  if (checked && !fromDialogPath(*call, source, request)) {
    if (method == "ACK") return true;  // never answered
    LOG_RATE_LIMITED(STACK_WARN("%s inside call %u from %s:%u, which is not on the call's path, refused (403)",
                                method.c_str(), call->id, source.ip.c_str(), source.port));
    agent_->reply(transaction, request, 403, "Forbidden");
    return true;
  }
  return call->onRequest(transaction, request, source);
}

namespace {

// How long a caller's INVITE transaction lives without a provisional
// answer (64*T1, RFC 3261 Timer B): one that waited that long unread in our
// socket (the process was stopped) has a caller who gave up on it.
constexpr auto kInviteLifetime = std::chrono::seconds(32);

}  // namespace

void StackCore::onNewCall(int transaction, const stack::Message& request, const stack::Source& source) {
  if (source.arrived != std::chrono::system_clock::time_point{}) {
    auto waited = std::chrono::system_clock::now() - source.arrived;
    if (waited > kInviteLifetime) {
      STACK_WARN("An INVITE that waited %lld s unread: its caller gave up on it; it does not ring",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(waited).count()));
      agent_->reply(transaction, request, 408, "Request Timeout");
      // Someone called all the same: the person learns of it as of any
      // call missed (only audio and video calls are calls to miss).
      std::string offer = request.hasSdp() ? request.body() : std::string();
      int media = offer.empty() ? twrap_media_audio : sdpMediaType(offer);
      if (media != 0 && callback_) {
        InviteEvent e(408, "Request Timeout", nullptr, std::make_unique<SipMessage>(request.clone()), stack_,
                      tsip_i_stale_call, media);
        e.setArrived(source.arrived);
        callback_->OnInviteEvent(&e);
      }
      return;
    }
  }
  agent_->reply(transaction, request, 100, "Trying");
  auto call = std::make_shared<InviteDialog>();
  call->attach(this);
  if (!call->takeInvite(transaction, request, source)) return;
  add(call);
  {
    auto message = std::make_unique<SipMessage>(request.clone());
    InviteEvent e(0, "Incoming call", nullptr, std::move(message), stack_, tsip_i_newcall, call->mediaType(),
                  std::make_unique<CallSession>(stack_, call));
    if (callback_) callback_->OnInviteEvent(&e);
  }
  call->ringIfTaken();
}

void StackCore::onStray(std::unique_ptr<stack::Message> message, const stack::Source& source) {
  auto call = findCallDialog(*message);
  if (!call) return;
  // The ACK of our 2xx may bring the answer to the offer in it: one that
  // does must come from the call's path, as any request inside it. Refused,
  // it gets no answer (an ACK has none) and changes nothing.
  if (message->isRequest() && !message->body().empty() && !fromDialogPath(*call, source, *message)) {
    LOG_RATE_LIMITED(STACK_WARN("ACK inside call %u from %s:%u, which is not on the call's path, ignored", call->id,
                                source.ip.c_str(), source.port));
    return;
  }
  call->onStray(*message);
}

void StackCore::onNewRequest(Kind kind, int transaction, const stack::Message& request, const stack::Source& source) {
  std::shared_ptr<SessionState> state;
  if (kind == Kind::kSubscription) {
    state = std::make_shared<SubscriptionDialog>(kind);
  } else {
    state = std::make_shared<OneShotRequest>(kind);
  }
  state->takeRequest(transaction, request, source);
  if (kind == Kind::kSubscription) state->routeSet = routeSetFrom(request, false);
  add(state);
  auto message = [&request] { return std::make_unique<SipMessage>(request.clone()); };
  const char* phrase = "Incoming request";
  switch (kind) {
    case Kind::kMessaging: {
      MessagingEvent e(0, phrase, nullptr, message(), stack_, tsip_i_request,
                       std::make_unique<MessagingSession>(stack_, state));
      if (callback_) callback_->OnMessagingEvent(&e);
      break;
    }
    case Kind::kOptions: {
      OptionsEvent e(0, phrase, nullptr, message(), stack_, tsip_i_request,
                     std::make_unique<OptionsSession>(stack_, state));
      if (callback_) callback_->OnOptionsEvent(&e);
      break;
    }
    case Kind::kInfo: {
      InfoEvent e(0, phrase, nullptr, message(), stack_, tsip_i_request, std::make_unique<InfoSession>(stack_, state));
      if (callback_) callback_->OnInfoEvent(&e);
      break;
    }
    case Kind::kSubscription: {
      auto type = expiresOf(&request, 300) == 0 ? tsip_i_unsubscribe : tsip_i_subscribe;
      SubscriptionEvent e(0, phrase, nullptr, message(), stack_, type,
                          std::make_unique<SubscriptionSession>(stack_, state));
      if (callback_) callback_->OnSubscriptionEvent(&e);
      break;
    }
    default:
      break;
  }
}

void StackCore::emitStack(short code, const std::string& phrase) {
  if (!callback_) return;
  StackEvent event(code, phrase, nullptr, nullptr, stack_);
  callback_->OnStackEvent(&event);
}

void StackCore::emitDialog(SessionState& s, short code, const std::string& phrase, const stack::Message* message) {
  if (!callback_ || !s.owner) return;
  std::unique_ptr<SipMessage> copy = message ? std::make_unique<SipMessage>(message->clone()) : nullptr;
  DialogEvent event(code, phrase, s.owner, std::move(copy), stack_);
  callback_->OnDialogEvent(&event);
}

void StackCore::emitKind(SessionState& s, int type, short code, const std::string& phrase,
                         const stack::Message* message) {
  if (!callback_ || !s.owner) return;
  auto copy = [message] { return message ? std::make_unique<SipMessage>(message->clone()) : nullptr; };
  switch (s.kind) {
    case Kind::kRegistration: {
      RegistrationEvent e(code, phrase, static_cast<RegistrationSession*>(s.owner), copy(), stack_,
                          static_cast<tsip_register_event_type_t>(type));
      callback_->OnRegistrationEvent(&e);
      break;
    }
    case Kind::kMessaging: {
      MessagingEvent e(code, phrase, static_cast<MessagingSession*>(s.owner), copy(), stack_,
                       static_cast<tsip_request_event_type_t>(type));
      callback_->OnMessagingEvent(&e);
      break;
    }
    case Kind::kOptions: {
      OptionsEvent e(code, phrase, static_cast<OptionsSession*>(s.owner), copy(), stack_,
                     static_cast<tsip_request_event_type_t>(type));
      callback_->OnOptionsEvent(&e);
      break;
    }
    case Kind::kInfo: {
      InfoEvent e(code, phrase, static_cast<InfoSession*>(s.owner), copy(), stack_,
                  static_cast<tsip_request_event_type_t>(type));
      callback_->OnInfoEvent(&e);
      break;
    }
    case Kind::kSubscription: {
      SubscriptionEvent e(code, phrase, static_cast<SubscriptionSession*>(s.owner), copy(), stack_,
                          static_cast<tsip_subscribe_event_type_t>(type));
      callback_->OnSubscriptionEvent(&e);
      break;
    }
    case Kind::kInvite:
      static_cast<InviteDialog&>(s).emitInvite(type, code, phrase, message);
      break;
    case Kind::kPublication: {
      PublicationEvent e(code, phrase, static_cast<PublicationSession*>(s.owner), copy(), stack_,
                         static_cast<tsip_publish_event_type_t>(type));
      callback_->OnPublicationEvent(&e);
      break;
    }
  }
}

}  // namespace binding
