// The REGISTER dialog: digest through SipAgent, refresh before the granted
// expiry, un-REGISTER with Expires: 0, the end of the dialog on any final
// failure (3xx, 408 and 503 included, carrying their message), and the UDP
// keep-alive ("\r\n\r\n" at the interval copied when the session was made).
// One REGISTER transaction is out at a time (RFC 3261 10.2): a request made
// meanwhile is sent once when it ends, so CSeq only grows and retries never
// pile up. A lost flow to the registrar of an established registration is
// reported as dialog event 702 (the owner registers again).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <strings.h>

#include "stack/binding/StackCore.h"
#include "stack/sip/StackLog.h"

namespace binding {
namespace {

constexpr unsigned kDefaultExpires = 3600;
// Over UDP nothing tells us that the registrar restarted and forgot our
// binding; refreshing at least this often bounds how long we stay unreachable.
constexpr long long kUdpRefreshCapMs = 20000;

int clampMs(unsigned long seconds) {
  unsigned long long ms = static_cast<unsigned long long>(seconds) * 1000ULL;
  return ms > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Our Contact's expiry in a 2xx, else its Expires header, else what we asked.
unsigned grantedExpires(const stack::Message* response, const std::string& contactHostPort, unsigned asked) {
  if (!response) return asked;
  for (const std::string& contact : response->headerValues("Contact")) {
    if (contact.find(contactHostPort) == std::string::npos) continue;
    size_t pos = contact.find(";expires=");
    if (pos != std::string::npos) return static_cast<unsigned>(std::strtoul(contact.c_str() + pos + 9, nullptr, 10));
  }
  if (auto expires = response->headerValue("Expires")) {
    return static_cast<unsigned>(std::strtoul(expires->c_str(), nullptr, 10));
  }
  return asked;
}

std::string userOf(const std::string& uri) { return stack::Uri(uri).getUserName(); }

}  // namespace

void StackCore::stopRegistrationTimers(SessionState& s) {
  if (!agent_ || !agent_->running()) {
    s.refreshTimer = s.keepAliveTimer = 0;
    return;
  }
  if (s.refreshTimer) agent_->loop().cancelTimer(s.refreshTimer);
  if (s.keepAliveTimer) agent_->loop().cancelTimer(s.keepAliveTimer);
  s.refreshTimer = s.keepAliveTimer = 0;
}

namespace {

void armKeepAlive(StackCore& core, const std::shared_ptr<SessionState>& s) {
  stack::SipAgent* agent = core.agent();
  if (!agent || s->keepAliveMs <= 0 || s->phase != Phase::kConnected) return;
  std::weak_ptr<SessionState> weak = s;
  s->keepAliveTimer = agent->loop().addTimer(std::chrono::milliseconds(s->keepAliveMs), [&core, weak] {
    auto state = weak.lock();
    if (!state) return;
    state->keepAliveTimer = 0;
    // Over TCP and TLS the connection itself keeps the binding; the timer
    // ends here.
    if (state->transport != stack::TransportKind::kUdp || state->phase != Phase::kConnected) return;
    STACK_INFO("tsip_dialog_register_Connected_2_Connected_X_oKeepAlives(UDP)\n");
    core.agent()->transport().sendRaw("\r\n\r\n", core.outbound(core.realmUri()));
    armKeepAlive(core, state);
  });
}

}  // namespace

static void sendRegister(StackCore& core, const std::shared_ptr<SessionState>& s);

static void onRegisterAnswer(StackCore& core, const std::shared_ptr<SessionState>& s, int status,
                             const stack::Message* response, unsigned asked, const std::string& contactHostPort) {
  if (status < 200) return;
  if (response && response->raw()->cseq && response->raw()->cseq->number) {
    unsigned answered = static_cast<unsigned>(std::strtoul(response->raw()->cseq->number, nullptr, 10));
    if (answered > s->cseq) s->cseq = answered;  // the digest round used the next number
  } else {
    // No answer tells which numbers the digest rounds (two at most) used:
    // skip them, the next REGISTER must still be numbered higher.
    s->cseq += 2;
  }
  // A refresh answered once the unregistration began is stale: its late
  // 200 must not bring a terminating dialog back to life.
  if (asked != 0 && (s->unregistering || s->phase == Phase::kTerminating || s->phase == Phase::kTerminated)) return;
  std::string phrase = response ? response->phrase() : (status == 408 ? "Request Timeout" : "Transport error");
  core.emitKind(*s, tsip_ao_register, static_cast<short>(status), phrase, response);
  bool success = status >= 200 && status < 300;
  unsigned granted = success ? grantedExpires(response, contactHostPort, asked) : 0;
  if (asked == 0 || !success || granted == 0) {
    s->phase = Phase::kTerminated;
    s->unregistering = false;
    core.stopRegistrationTimers(*s);
    core.emitDialog(*s, tsip_event_code_dialog_terminated, phrase, response);
    return;
  }
  if (auto asserted = response ? response->headerValue("P-Associated-URI") : std::nullopt) {
    std::string uri = *asserted;
    size_t open = uri.find('<');
    size_t close = uri.find('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
      uri = uri.substr(open + 1, close - open - 1);
    std::lock_guard<std::mutex> lock(core.mutex);
    core.settings.preferredIdentity = uri;
  }
  if (s->phase != Phase::kConnected) {
    s->phase = Phase::kConnected;
    core.emitDialog(*s, tsip_event_code_dialog_connected, phrase, response);
    if (!s->keepAliveTimer) armKeepAlive(core, s);
  }
  // Refresh ahead of the expiry the registrar granted.
  if (s->refreshTimer) core.agent()->loop().cancelTimer(s->refreshTimer);
  long long refreshMs = std::max<long long>(500, static_cast<long long>(granted) * 850);
  if (s->transport == stack::TransportKind::kUdp) refreshMs = std::min(refreshMs, kUdpRefreshCapMs);
  auto delay = std::chrono::milliseconds(refreshMs);
  std::weak_ptr<SessionState> weak = s;
  s->refreshTimer = core.agent()->loop().addTimer(delay, [&core, weak] {
    auto state = weak.lock();
    if (!state || state->phase != Phase::kConnected) return;
    state->refreshTimer = 0;
    sendRegister(core, state);
  });
}

// Sends the REGISTER a queued request asked for, unless the dialog ended
// meanwhile: after an end its owner decides whether to try again.
static void sendQueued(StackCore& core, const std::shared_ptr<SessionState>& s) {
  if (!s->registerQueued) return;
  s->registerQueued = false;
  if (s->phase == Phase::kNone || s->phase == Phase::kTerminated) return;
  sendRegister(core, s);
}

static void sendRegister(StackCore& core, const std::shared_ptr<SessionState>& s) {
  stack::SipAgent* agent = core.agent();
  if (!agent) return;
  if (s->registerInFlight) {
    s->registerQueued = true;
    return;
  }
  unsigned expires = s->unregistering ? 0 : (s->expires ? s->expires : kDefaultExpires);
  std::string realm = core.realmUri();
  auto request = core.newRequest(*s, "REGISTER", realm);
  if (!request) return;
  stack::Endpoint dest = core.outbound(realm);
  s->transport = dest.kind;
  s->registrar = dest;
  Settings settings = core.snapshot();
  std::string contact =
      core.contactUri(userOf(settings.impu.rfind("sip", 0) == 0 ? settings.impu : "sip:" + settings.impu), dest.kind);
  stack::Uri contactUri(contact);
  // How the registrar will write our binding back in its answer.
  std::string hostPort = contactUri.getHost() + ":" + std::to_string(contactUri.getPort());
  for (const auto& [name, value] : s->caps) contact += ";" + name + (value.empty() ? "" : "=" + value);
  request->removeHeaders("Contact");
  request->addHeader("Contact", contact);
  request->removeHeaders("Expires");
  request->addHeader("Expires", std::to_string(expires));
  std::weak_ptr<SessionState> weak = s;
  // The answer may come before sendRequest returns (a transport that fails
  // at once), so the attempt counts as out from here.
  s->registerInFlight = true;
  bool sent = agent->sendRequest(
      std::move(request), dest,
      [&core, weak, expires, hostPort](int status, const stack::Message* response) {
        auto state = weak.lock();
        if (!state) return;
        if (status >= 200) state->registerInFlight = false;
        onRegisterAnswer(core, state, status, response, expires, hostPort);
        if (status >= 200) sendQueued(core, state);
      },
      core.credentials());
  if (!sent) {
    STACK_ERROR("REGISTER to %s:%u could not be sent", dest.host.c_str(), dest.port);
    s->registerInFlight = false;
    onRegisterAnswer(core, s, 503, nullptr, expires, hostPort);
    sendQueued(core, s);
  }
}

void StackCore::registerNow(const std::shared_ptr<SessionState>& s) {
  if (s->phase == Phase::kNone || s->phase == Phase::kTerminated) {
    // The same Call-ID and a growing CSeq for every attempt of this
    // registration, so the registrar can order them (RFC 3261 10.2).
    s->remoteTag.clear();
    s->unregistering = false;
    s->phase = Phase::kConnecting;
    emitDialog(*s, tsip_event_code_dialog_connecting, "Connecting...", nullptr);
  }
  if (s->refreshTimer) agent_->loop().cancelTimer(s->refreshTimer);
  s->refreshTimer = 0;
  sendRegister(*this, s);
}

void StackCore::unregisterNow(const std::shared_ptr<SessionState>& s) {
  if (s->phase != Phase::kConnected && s->phase != Phase::kConnecting) return;
  s->phase = Phase::kTerminating;
  s->unregistering = true;
  stopRegistrationTimers(*s);
  emitDialog(*s, tsip_event_code_dialog_terminating, "Terminating...", nullptr);
  sendRegister(*this, s);
}

void StackCore::configureRegistration(const std::shared_ptr<SessionState>& s, const Pairs& params) {
  for (const auto& [name, value] : params) {
    unsigned long seconds = std::strtoul(value.c_str(), nullptr, 10);
    if (strcasecmp(name.c_str(), "KeepAlivesInterval") == 0) {
      if (s->keepAliveTimer && agent_) agent_->loop().cancelTimer(s->keepAliveTimer);
      s->keepAliveTimer = 0;
      s->keepAliveMs = clampMs(seconds);
      if (seconds != 0) armKeepAlive(*this, s);
    } else if (strcasecmp(name.c_str(), "registerimmediately") == 0) {
      if (seconds != 0) {
        s->keepAliveMs = clampMs(seconds);
        if (s->keepAliveTimer && agent_) agent_->loop().cancelTimer(s->keepAliveTimer);
        s->keepAliveTimer = 0;
        armKeepAlive(*this, s);
      }
      if (agent_ && agent_->running()) registerNow(s);
    }
  }
}

void StackCore::onStreamError(const stack::Source& source) {
  for (auto& [id, state] : sessions_) {
    if (state->kind != Kind::kRegistration || !state->owner) continue;
    // An attempt that is out hears of the failure from its own transaction.
    if (state->phase != Phase::kConnected || state->registerInFlight) continue;
    if (state->registrar.kind != source.kind || state->registrar.port != source.port) continue;
    STACK_WARN("The connection to the registrar %s:%u is lost", source.ip.c_str(), source.port);
    emitDialog(*state, tsip_event_code_dialog_transport_error, "Transport error.", nullptr);
    return;  // the first REGISTER dialog only
  }
}

}  // namespace binding
