#include "stack/binding/RegistrationDialog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "stack/binding/StackCore.h"
#include "stack/binding/Stun.h"
#include "stack/sip/StackLog.h"

namespace binding {
namespace {

constexpr unsigned kDefaultExpires = 3600;
// The status a registration ends with when its connection failed.
constexpr int kTransportError = 702;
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

// An address in one spelling, whoever wrote it: without the brackets of an
// IPv6 reference, and in the form inet_ntop gives.
std::string bareHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char binary[sizeof(in6_addr)];
  char text[INET6_ADDRSTRLEN];
  for (int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, host.c_str(), binary) == 1 && inet_ntop(family, binary, text, sizeof text)) return text;
  }
  return host;
}

// Where the registrar saw the REGISTER come from, when its answer says so:
// the top Via's "received" (else its sent-by host) with a filled "rport".
std::optional<std::pair<std::string, uint16_t>> seenFrom(const stack::Message* response) {
  if (!response || !response->raw()) return std::nullopt;
  auto* via = static_cast<osip_via_t*>(osip_list_get(&response->raw()->vias, 0));
  if (!via) return std::nullopt;
  osip_generic_param_t* received = nullptr;
  osip_generic_param_t* rport = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
  osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
  if (!rport || !rport->gvalue) return std::nullopt;
  std::string port = rport->gvalue;
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
  if (number == 0 || number > 65535) return std::nullopt;
  const char* host = received && received->gvalue ? received->gvalue : via->host;
  if (!host || !*host) return std::nullopt;
  return std::make_pair(bareHost(host), static_cast<uint16_t>(number));
}

// Milliseconds on the clock that goes on while the machine sleeps (the
// loop's own clock stops then): a stopped process and a suspended machine
// both show as a gap.
long long bootClockMs() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

RegistrationDialog::RegistrationDialog() : SessionState(Kind::kRegistration), keepAliveMs_(keepAliveIntervalMs()) {}

void RegistrationDialog::stopTimers() {
  stack::SipAgent* agent = core().agent();
  if (agent && agent->running()) {
    if (refreshTimer_) agent->loop().cancelTimer(refreshTimer_);
    if (keepAliveTimer_) agent->loop().cancelTimer(keepAliveTimer_);
    if (stunAnswerTimer_) agent->loop().cancelTimer(stunAnswerTimer_);
    if (lostFlowTimer_) agent->loop().cancelTimer(lostFlowTimer_);
    if (wakeTimer_) agent->loop().cancelTimer(wakeTimer_);
  }
  refreshTimer_ = keepAliveTimer_ = stunAnswerTimer_ = lostFlowTimer_ = wakeTimer_ = 0;
}

void RegistrationDialog::cancelKeepAlive() {
  if (keepAliveTimer_ && core().agent()) core().agent()->loop().cancelTimer(keepAliveTimer_);
  keepAliveTimer_ = 0;
}

void RegistrationDialog::armKeepAlive() {
  stack::SipAgent* agent = core().agent();
  if (!agent || keepAliveMs_ <= 0 || phase != Phase::kConnected) return;
  std::weak_ptr<RegistrationDialog> weak = weakSelf<RegistrationDialog>();
  keepAliveTimer_ = agent->loop().addTimer(std::chrono::milliseconds(keepAliveMs_), [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->keepAliveTimer_ = 0;
    // Over TCP and TLS the connection itself keeps the binding; the timer
    // ends here.
    if (self->transport_ != stack::TransportKind::kUdp || self->phase != Phase::kConnected) return;
    STACK_INFO("tsip_dialog_register_Connected_2_Connected_X_oKeepAlives(UDP)\n");
    self->sendUdpKeepAlive();
    self->armKeepAlive();
  });
}

void RegistrationDialog::sendUdpKeepAlive() {
  StackCore& core = this->core();
  stack::TransportLayer& transport = core.agent()->transport();
  stack::Endpoint dest = core.outbound(core.realmUri());
  // A registrar that answers STUN tells us, in each answer, the address
  // our packets come from: a NAT that lost our mapping shows up as a new
  // one at the next keep-alive, not at the next refresh. One that has not
  // answered yet still gets the CRLF, which holds the mapping all the same;
  // after a few unanswered binding requests it is asked again only now and
  // then, less often each time.
  if (!stunHeard_) {
    transport.sendRaw("\r\n\r\n", dest);
    if (stunProbes_ < kStunProbes) {
      ++stunProbes_;
    } else {
      if (++stunSkipped_ < stunProbeGap_) return;
      stunSkipped_ = 0;
      stunProbeGap_ = std::min(stunProbeGap_ * 2, kStunProbeGapMax);
    }
  }
  if (stunHeard_ && stunAwaited_) ++stunMissed_;
  stunAwaited_ = true;
  stunMakeBindingRequest(stunRequest_);
  std::memcpy(stunTransaction_, stunRequest_ + 8, sizeof stunTransaction_);
  cancelStunAnswer();
  stunRetransmits_ = 0;
  sendStunRequest();
  if (stunHeard_) armStunAnswer();
}

void RegistrationDialog::sendStunRequest() {
  StackCore& core = this->core();
  core.agent()->transport().sendRaw(
      std::string_view(reinterpret_cast<const char*>(stunRequest_), sizeof stunRequest_),
      core.outbound(core.realmUri()));
}

void RegistrationDialog::cancelStunAnswer() {
  if (stunAnswerTimer_ && core().agent()) core().agent()->loop().cancelTimer(stunAnswerTimer_);
  stunAnswerTimer_ = 0;
}

void RegistrationDialog::armStunAnswer() {
  stack::SipAgent* agent = core().agent();
  if (!agent) return;
  // All the waiting fits in half an interval, so the next keep-alive finds
  // this one settled.
  int rto = std::clamp(keepAliveMs_ / 14, 100, kStunRtoMs);
  std::weak_ptr<RegistrationDialog> weak = weakSelf<RegistrationDialog>();
  stunAnswerTimer_ = agent->loop().addTimer(std::chrono::milliseconds(rto << stunRetransmits_), [weak] {
    if (auto self = weak.lock()) self->onStunAnswerTimer();
  });
}

void RegistrationDialog::onStunAnswerTimer() {
  stunAnswerTimer_ = 0;
  if (!stunAwaited_ || phase != Phase::kConnected || transport_ != stack::TransportKind::kUdp) return;
  if (stunRetransmits_ < kStunRetransmits) {
    ++stunRetransmits_;
    sendStunRequest();
    armStunAnswer();
    return;
  }
  // A registrar that answered every keep-alive so far now answers none of
  // these: gone, frozen, or the path to it is. Waiting for the refresh to
  // time out would leave the user believing he is reachable for most of a
  // minute.
  STACK_WARN("The registrar did not answer the keep-alive nor its %d retransmissions; the flow is lost",
             kStunRetransmits);
  reportLostFlow();
}

void RegistrationDialog::reportLostFlow() {
  if (phase != Phase::kConnected || unregistering_) return;
  if (inFlight_) {
    // The attempt that is out needs no other: it gets the short answer
    // time of one after a lost flow.
    if (!lostFlowTimer_) armLostFlowAnswer();
    return;
  }
  if (lostReported_) return;
  lostReported_ = true;
  afterLostFlow_ = true;
  core().emitDialog(*this, tsip_event_code_dialog_transport_error, "Transport error.", nullptr);
}

void RegistrationDialog::armLostFlowAnswer() {
  stack::SipAgent* agent = core().agent();
  if (!agent) return;
  if (lostFlowTimer_) agent->loop().cancelTimer(lostFlowTimer_);
  std::weak_ptr<RegistrationDialog> weak = weakSelf<RegistrationDialog>();
  lostFlowTimer_ = agent->loop().addTimer(std::chrono::milliseconds(kLostFlowAnswerMs), [weak] {
    if (auto self = weak.lock()) self->onLostFlowAnswerTimer();
  });
}

void RegistrationDialog::onLostFlowAnswerTimer() {
  lostFlowTimer_ = 0;
  if (!inFlight_ || unregistering_ || phase == Phase::kNone || phase == Phase::kTerminated) return;
  // The flow was lost and the registrar does not answer on a new one
  // either: the user is told now, not at the end of the transaction. The
  // transaction runs out on its own (one REGISTER out at a time); its late
  // answer only ends it.
  STACK_WARN("REGISTER: no answer within %d ms after the flow to the registrar was lost", kLostFlowAnswerMs);
  ++attempt_;
  std::string phrase = failurePhrase(408);
  core().emitKind(*this, tsip_ao_register, 408, phrase, nullptr);
  end(phrase, nullptr);
}

void RegistrationDialog::askStunServer() {
  if (transport_ != stack::TransportKind::kUdp) return;
  StackCore& core = this->core();
  Settings settings = core.snapshot();
  if (settings.stunHost.empty() || !core.agent()) return;
  uint8_t request[20];
  stunMakeBindingRequest(request);
  std::memcpy(serverStunTransaction_, request + 8, sizeof serverStunTransaction_);
  serverStunAwaited_ = true;
  stack::Endpoint server{settings.stunHost, settings.stunPort, stack::TransportKind::kUdp, settings.ipFamily};
  core.agent()->transport().sendRaw(std::string_view(reinterpret_cast<const char*>(request), sizeof request), server);
}

bool RegistrationDialog::onStunAnswer(const uint8_t* data, size_t size) {
  if (serverStunAwaited_) {
    if (auto seen = stunParseBindingResponse(data, size, serverStunTransaction_)) {
      serverStunAwaited_ = false;
      seen->first = bareHost(seen->first);
      if (serverMapped_ != seen)
        STACK_INFO("The STUN server sees our signalling at %s:%u\n", seen->first.c_str(), seen->second);
      serverMapped_ = seen;
      return true;
    }
  }
  auto mapped = stunParseBindingResponse(data, size, stunTransaction_);
  if (!mapped) return false;
  stunHeard_ = true;
  stunAwaited_ = false;
  cancelStunAnswer();
  int missed = std::exchange(stunMissed_, 0);
  if (phase != Phase::kConnected || transport_ != stack::TransportKind::kUdp) return true;
  mapped->first = bareHost(mapped->first);
  bool lost = false;
  if (mapped_ && *mapped_ != *mapped) {
    // The binding points at the old mapping: calls to us are lost until
    // we register again.
    STACK_WARN("The registrar now sees us at %s:%u, not %s:%u: the NAT lost our mapping", mapped->first.c_str(),
               mapped->second, mapped_->first.c_str(), mapped_->second);
    lost = true;
  } else if (missed >= kStunMissedGap) {
    // Nothing else tells us over UDP that a registrar restarted and forgot
    // our binding; one that was away for a while may well have.
    STACK_WARN("The registrar answers again after %d keep-alives without answer; registering again", missed);
    lost = true;
  }
  mapped_ = mapped;
  // The owner registers again on the lost flow. An attempt that is out
  // goes through the new mapping by itself.
  if (lost) reportLostFlow();
  return true;
}

void RegistrationDialog::armRefresh(unsigned granted) {
  // Refresh ahead of the expiry the registrar granted.
  stack::EventLoop& loop = core().agent()->loop();
  if (refreshTimer_) loop.cancelTimer(refreshTimer_);
  long long refreshMs = std::max<long long>(500, static_cast<long long>(granted) * 850);
  if (transport_ == stack::TransportKind::kUdp) refreshMs = std::min(refreshMs, kUdpRefreshCapMs);
  std::weak_ptr<RegistrationDialog> weak = weakSelf<RegistrationDialog>();
  refreshTimer_ = loop.addTimer(std::chrono::milliseconds(refreshMs), [weak] {
    auto self = weak.lock();
    if (!self || self->phase != Phase::kConnected) return;
    self->refreshTimer_ = 0;
    self->send();
  });
}

void RegistrationDialog::armWakeWatch() {
  stack::SipAgent* agent = core().agent();
  if (!agent) return;
  if (wakeTimer_) agent->loop().cancelTimer(wakeTimer_);
  wakeArmedAtMs_ = bootClockMs();
  std::weak_ptr<RegistrationDialog> weak = weakSelf<RegistrationDialog>();
  wakeTimer_ = agent->loop().addTimer(std::chrono::milliseconds(kWakeWatchMs), [weak] {
    if (auto self = weak.lock()) self->onWakeWatch();
  });
}

void RegistrationDialog::onWakeWatch() {
  wakeTimer_ = 0;
  if (phase != Phase::kConnected || unregistering_) return;
  long long late = bootClockMs() - wakeArmedAtMs_ - kWakeWatchMs;
  armWakeWatch();
  if (late < kFrozenMs) return;
  // A REGISTER sent since we run again (an overdue refresh) does it. One
  // sent before the gap may carry a binding dropped since: another follows
  // its answer.
  if (inFlight_ && bootClockMs() - sentAtMs_ < kFrozenMs) return;
  // The registrar pinged us meanwhile and, unanswered, may have dropped
  // our binding: calls and messages to us end there until we register.
  STACK_WARN("REGISTER: the wake check came %lld s late (the client did not run); registering again", late / 1000);
  if (refreshTimer_) core().agent()->loop().cancelTimer(refreshTimer_);
  refreshTimer_ = 0;
  send();
}

void RegistrationDialog::countDigestRounds(const stack::Message* response) {
  if (response && response->raw()->cseq && response->raw()->cseq->number) {
    unsigned answered = static_cast<unsigned>(std::strtoul(response->raw()->cseq->number, nullptr, 10));
    if (answered > cseq) cseq = answered;  // the digest round used the next number
  } else {
    // No answer tells which numbers the digest rounds (two at most) used:
    // skip them, the next REGISTER must still be numbered higher.
    cseq += 2;
  }
}

void RegistrationDialog::end(const std::string& phrase, const stack::Message* response) {
  phase = Phase::kTerminated;
  unregistering_ = false;
  stopTimers();
  core().emitDialog(*this, tsip_event_code_dialog_terminated, phrase, response);
}

void RegistrationDialog::established(const std::string& phrase, const stack::Message* response, unsigned granted) {
  if (auto asserted = response ? response->headerValue("P-Associated-URI") : std::nullopt) {
    std::string uri = *asserted;
    size_t open = uri.find('<');
    size_t close = uri.find('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
      uri = uri.substr(open + 1, close - open - 1);
    std::lock_guard<std::mutex> lock(core().mutex);
    core().settings.preferredIdentity = uri;
  }
  // Each REGISTER the registrar took says where it saw us: what the STUN
  // answers must go on showing while the NAT keeps our mapping.
  if (transport_ == stack::TransportKind::kUdp) {
    if (auto seen = seenFrom(response)) mapped_ = seen;
    // The registrar just took our binding: keep-alives it left unanswered
    // before no longer say it may have forgotten us.
    stunMissed_ = 0;
    stunAwaited_ = false;
    cancelStunAnswer();
  }
  if (phase != Phase::kConnected) {
    phase = Phase::kConnected;
    core().emitDialog(*this, tsip_event_code_dialog_connected, phrase, response);
    if (!keepAliveTimer_) armKeepAlive();
    armWakeWatch();
  }
  armRefresh(granted);
}

void RegistrationDialog::onAnswer(int status, const stack::Message* response, unsigned asked,
                                  const std::string& contactHostPort) {
  if (status < 200) return;
  if (lostFlowTimer_) {
    core().agent()->loop().cancelTimer(lostFlowTimer_);
    lostFlowTimer_ = 0;
  }
  countDigestRounds(response);
  // A refresh answered once the unregistration began is stale: its late
  // 200 must not bring a terminating dialog back to life.
  if (asked != 0 && (unregistering_ || phase == Phase::kTerminating || phase == Phase::kTerminated)) return;
  // 423 Interval Too Brief: ask again at once for the registrar's minimum
  // (RFC 3261 10.2.8), which the refreshes keep using.
  if (status == 423 && asked != 0 && response && !retried423_) {
    unsigned minimum =
        static_cast<unsigned>(std::strtoul(response->headerValue("Min-Expires").value_or("0").c_str(), nullptr, 10));
    if (minimum > asked) {
      STACK_INFO("REGISTER: the registrar wants at least %u s, asking again", minimum);
      retried423_ = true;
      expires = minimum;
      send();
      return;
    }
  }
  retried423_ = false;
  // A stream connection that closed under a refresh of a registration that
  // is up (reset the moment we wrote): the REGISTER is sent once more, on a
  // new connection, before the registration is given up.
  if (status == 503 && !response && asked != 0 && phase == Phase::kConnected && !retriedFlow_ &&
      transport_ != stack::TransportKind::kUdp) {
    STACK_WARN("REGISTER: the connection to the registrar closed under it, sending it again");
    retriedFlow_ = true;
    send();
    return;
  }
  retriedFlow_ = false;
  // A connection that failed (refused, a certificate not trusted): the
  // registration ends with a transport error and its reason, as a person
  // reads it, not with a bare 503 nobody sent.
  std::unique_ptr<stack::Message> transportError;
  if (status == 503 && !response && sent_) {
    const std::string why = core().agent() ? core().agent()->failingConnection() : std::string();
    transportError = stack::Message::newResponse(*sent_, kTransportError, why.empty() ? "no connection to the server" : why);
    if (transportError) {
      status = kTransportError;
      response = transportError.get();
    }
  }
  std::string phrase = response ? response->phrase() : failurePhrase(status);
  core().emitKind(*this, tsip_ao_register, static_cast<short>(status), phrase, response);
  bool success = status >= 200 && status < 300;
  unsigned granted = success ? grantedExpires(response, contactHostPort, asked) : 0;
  if (asked == 0 || !success || granted == 0) {
    end(phrase, response);
    return;
  }
  established(phrase, response, granted);
}

void RegistrationDialog::sendQueued() {
  if (!queued_) return;
  queued_ = false;
  if (phase == Phase::kNone || phase == Phase::kTerminated) return;
  send();
}

void RegistrationDialog::send() {
  StackCore& core = this->core();
  stack::SipAgent* agent = core.agent();
  if (!agent) return;
  if (inFlight_) {
    queued_ = true;
    return;
  }
  unsigned asked = unregistering_ ? 0 : (expires ? expires : kDefaultExpires);
  std::string realm = core.realmUri();
  auto request = core.newRequest(*this, "REGISTER", realm);
  if (!request) return;
  stack::Endpoint dest = core.outbound(realm);
  transport_ = dest.kind;
  registrar_ = dest;
  Settings settings = core.snapshot();
  std::string impu = settings.impu.rfind("sip", 0) == 0 ? settings.impu : "sip:" + settings.impu;
  std::string contact = core.contactUri(stack::Uri(impu).getUserName(), dest.kind);
  stack::Uri contactUri(contact);
  // How the registrar will write our binding back in its answer.
  std::string hostPort = contactUri.getHost() + ":" + std::to_string(contactUri.getPort());
  for (const auto& [name, value] : caps) contact += ";" + name + (value.empty() ? "" : "=" + value);
  request->removeHeaders("Contact");
  request->addHeader("Contact", contact);
  request->removeHeaders("Expires");
  request->addHeader("Expires", std::to_string(asked));
  sent_ = request->clone();
  std::weak_ptr<RegistrationDialog> weak = weakSelf<RegistrationDialog>();
  // The owner registering again after a lost flow: this one must be
  // answered soon.
  bool afterLostFlow = std::exchange(afterLostFlow_, false) && asked != 0;
  lostReported_ = false;
  unsigned attempt = attempt_;
  // Each registration, first or refresh, asks the STUN server again.
  if (!unregistering_) askStunServer();
  // The answer may come before sendRequest returns (a transport that fails
  // at once), so the attempt counts as out from here.
  inFlight_ = true;
  sentAtMs_ = bootClockMs();
  bool sent = agent->sendRequest(
      std::move(request), dest,
      [weak, asked, hostPort, attempt](int status, const stack::Message* response) {
        auto self = weak.lock();
        if (!self) return;
        if (status >= 200) self->inFlight_ = false;
        if (attempt == self->attempt_) self->onAnswer(status, response, asked, hostPort);
        if (status >= 200) self->sendQueued();
      },
      core.credentials());
  if (sent && afterLostFlow && inFlight_) armLostFlowAnswer();
  if (!sent) {
    STACK_ERROR("REGISTER to %s:%u could not be sent", dest.host.c_str(), dest.port);
    inFlight_ = false;
    onAnswer(503, nullptr, asked, hostPort);
    sendQueued();
  }
}

void RegistrationDialog::registerNow() {
  if (phase == Phase::kNone || phase == Phase::kTerminated) {
    // The same Call-ID and a growing CSeq for every attempt of this
    // registration, so the registrar can order them (RFC 3261 10.2).
    remoteTag.clear();
    unregistering_ = false;
    mapped_.reset();
    // Perhaps another registrar (a fail-over), perhaps the same one back:
    // whether it answers STUN is learnt again.
    stunProbes_ = stunSkipped_ = stunMissed_ = 0;
    stunProbeGap_ = 2;
    stunHeard_ = stunAwaited_ = false;
    lostReported_ = afterLostFlow_ = false;
    phase = Phase::kConnecting;
    core().emitDialog(*this, tsip_event_code_dialog_connecting, "Connecting...", nullptr);
  }
  if (refreshTimer_) core().agent()->loop().cancelTimer(refreshTimer_);
  refreshTimer_ = 0;
  send();
}

void RegistrationDialog::unregisterNow() {
  if (phase != Phase::kConnected && phase != Phase::kConnecting) return;
  phase = Phase::kTerminating;
  unregistering_ = true;
  stopTimers();
  core().emitDialog(*this, tsip_event_code_dialog_terminating, "Terminating...", nullptr);
  send();
}

void RegistrationDialog::configure(const Pairs& params) {
  stack::SipAgent* agent = core().agent();
  for (const auto& [name, value] : params) {
    unsigned long seconds = std::strtoul(value.c_str(), nullptr, 10);
    if (strcasecmp(name.c_str(), "KeepAlivesInterval") == 0) {
      cancelKeepAlive();
      keepAliveMs_ = clampMs(seconds);
      if (seconds != 0) armKeepAlive();
    } else if (strcasecmp(name.c_str(), "registerimmediately") == 0) {
      if (seconds != 0) {
        keepAliveMs_ = clampMs(seconds);
        cancelKeepAlive();
        armKeepAlive();
      }
      if (agent && agent->running()) registerNow();
    }
  }
}

stack::Source RegistrationDialog::registrarFlow() const {
  return {registrar_.kind, registrar_.host, registrar_.port, 0};
}

bool RegistrationDialog::onFlowLost(const stack::Source& source) {
  // An attempt that is out hears of the failure from its own transaction.
  if (phase != Phase::kConnected || inFlight_) return false;
  if (registrar_.kind != source.kind || registrar_.port != source.port) return false;
  STACK_WARN("The connection to the registrar %s:%u is lost", source.ip.c_str(), source.port);
  lostReported_ = true;
  afterLostFlow_ = true;
  core().emitDialog(*this, tsip_event_code_dialog_transport_error, "Transport error.", nullptr);
  return true;
}

}  // namespace binding
