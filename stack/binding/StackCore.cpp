// The stack's core: the settings, start and stop, the session table, the
// routing of requests and the requests it makes, and the events it hands to
// the callback. The dialogs' own steps live in the files named after them.
#include "stack/binding/StackCore.h"

#include <strings.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "stack/binding/SipSession.h"
#include "stack/binding/StackExtensions.h"
#include "stack/sip/DigestAuth.h"
#include "stack/sip/StackLog.h"

namespace binding {

std::string withSipScheme(const std::string& uri) {
  if (uri.empty() || uri.rfind("sip:", 0) == 0 || uri.rfind("sips:", 0) == 0 || uri.rfind("tel:", 0) == 0) return uri;
  return "sip:" + uri;
}

unsigned StackCore::nextId() {
  static std::atomic<unsigned> next{1};
  return next.fetch_add(1);
}

bool StackCore::exec(const std::function<void()>& task) {
  if (!agent_ || !agent_->running() || agent_->loop().inLoopThread()) {
    task();
    return true;
  }
  return agent_->runSync(task);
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
  config.transport.keepAliveMs = keepAliveIntervalMs();
  config.transport.tls.caFile = s.tlsCa;
  config.transport.tls.certFile = s.tlsCert;
  config.transport.tls.keyFile = s.tlsKey;
  config.transport.tls.verifyPeer = s.tlsVerify;
  config.compartment = s.compartment;
  for (const auto& [name, value] : s.headers) {
    if (strcasecmp(name.c_str(), "User-Agent") == 0) config.userAgent = value;
  }
  agent_ = std::make_unique<stack::SipAgent>(config);
  hook_.setInner(extensions.makeTransportHook ? extensions.makeTransportHook() : nullptr);
  agent_->setHook(&hook_);
  std::weak_ptr<StackCore> weak = weak_from_this();
  hook_.setStreamErrorReporter([weak](const stack::Source& source) {
    if (auto core = weak.lock()) core->onStreamError(source);
  });
  agent_->transport().setRouteChangeHandler([weak] {
    if (auto core = weak.lock()) core->onNetworkChanged();
  });
  if (!agent_->start()) {
    agent_.reset();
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
    for (auto& [id, state] : sessions_) {
      if (state->kind == Kind::kRegistration && state->phase == Phase::kConnected) {
        unregisterNow(state);
        pending = true;
      }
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
    for (auto& [id, state] : sessions_) stopRegistrationTimers(*state);
    emitStack(tsip_event_code_stack_stopped, "Stack stopped");
  });
  agent_->stop();
  agent_.reset();
  return true;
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
  stopRegistrationTimers(*state);
  if (state->kind == Kind::kInvite) dropCall(state);
  if (!state->answered && state->request && agent_) {
    // Nobody took the request over: it must not stay unanswered forever.
    answerNow(*state, 480, "Temporarily Unavailable", {}, {});
  }
}

std::shared_ptr<SessionState> StackCore::find(unsigned id) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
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
  // Connections that left with the old address report themselves as they
  // close; a new address must reach the registrar in any case.
  if (!agent_->transport().onNetworkChanged()) return;
  std::vector<stack::Source> flows;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (const auto& [id, state] : sessions_) {
      if (state->kind != Kind::kRegistration) continue;
      flows.push_back({state->registrar.kind, state->registrar.host, state->registrar.port, 0});
    }
  }
  for (const stack::Source& flow : flows) onStreamError(flow);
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
  // kamailio takes from From).
  for (const std::string& uri : {withSipScheme(s.realm), withSipScheme(s.impu)}) {
    std::string host = stack::Uri(uri).getHost();
    if (!host.empty()) credentials.realms.push_back(host);
  }
  if (credentials.realms.empty()) return std::nullopt;
  return credentials;
}

stack::Endpoint StackCore::outbound(const std::string& requestUri) {
  Settings s = snapshot();
  if (!s.proxyHost.empty()) return {s.proxyHost, s.proxyPort, s.proxyTransport};
  stack::Uri uri(requestUri);
  stack::Endpoint dest{uri.getHost(), uri.getPort() ? uri.getPort() : uint16_t{5060}, stack::TransportKind::kUdp};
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
      emitInvite(s, type, code, phrase, message);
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
