#include "stack/sip/SipAgent.h"

#include <cstdlib>

#include <osipparser2/osip_parser.h>

#include "stack/sip/StackLog.h"

namespace stack {

// One request through its authentication rounds.
struct SipAgent::Pending {
  std::unique_ptr<SipMessage> original;  // as built by the caller, no Via
  Endpoint dest;
  ResponseHandler handler;
  std::optional<Credentials> credentials;
  int authRounds = 0;
  unsigned nonceCount = 0;
  std::string lastNonce;
  bool finished = false;
};

SipAgent::SipAgent(AgentConfig config)
    : config_(std::move(config)), transport_(loop_, config_.transport), transactions_(transport_) {}

SipAgent::~SipAgent() { stop(); }

bool SipAgent::start() {
  if (loop_.running()) return true;
  if (!loop_.start()) return false;
  bool ok = false;
  loop_.runSync([&] {
    if (!transactions_.init() || !transport_.start()) return;
    transport_.setMessageHandler([this](std::unique_ptr<SipMessage> message, const Source& source) {
      transactions_.onMessage(std::move(message), source);
    });
    transport_.setErrorHandler([this](const Source& source) { transactions_.onConnectionFailed(source); });
    loop_.setWaitHook([this] { return transactions_.runPending(); });
    ok = true;
  });
  if (!ok) {
    loop_.runSync([&] { transport_.stop(); });
    loop_.stop();
  }
  return ok;
}

void SipAgent::stop() {
  if (!loop_.running()) return;
  loop_.runSync([&] {
    loop_.setWaitHook(nullptr);
    transport_.stop();
  });
  loop_.stop();
}

std::unique_ptr<SipMessage> SipAgent::newRequest(const std::string& method, const std::string& requestUri,
                                                 const std::string& from, const std::string& to) {
  std::unique_ptr<SipMessage> request = SipMessage::newRequest(method, requestUri);
  if (!request) return nullptr;
  if (!request->addHeader("From", from + ";tag=" + randomToken()) || !request->addHeader("To", to) ||
      !request->addHeader("Call-ID", randomToken() + randomToken() + "@" + transport_.localIp()) ||
      !request->addHeader("CSeq", "1 " + method) || !request->addHeader("Max-Forwards", "70")) {
    return nullptr;
  }
  return request;
}

std::string SipAgent::contactUri(const std::string& user, TransportKind kind) const {
  std::string uri = "<sip:";
  if (!user.empty()) uri += user + "@";
  uri += hostPortText(transport_.localIp(), transport_.localPort());
  if (kind != TransportKind::kUdp) uri += std::string(";transport=") + (kind == TransportKind::kTcp ? "tcp" : "tls");
  return uri + ">";
}

void SipAgent::addTopVia(SipMessage& request, const Endpoint& dest) {
  // The Via names the interface this request leaves from.
  std::string via = std::string("SIP/2.0/") + transportName(dest.kind) + " " +
                    hostPortText(transport_.localAddressFor(dest.host), transport_.localPort()) +
                    ";branch=z9hG4bK" + randomToken() + ";rport";
  request.addHeader("Via", via);
}

bool SipAgent::sendRequest(std::unique_ptr<SipMessage> request, const Endpoint& dest, ResponseHandler handler,
                           std::optional<Credentials> credentials) {
  if (!request || !request->isRequest()) return false;
  auto pending = std::make_shared<Pending>();
  pending->original = std::move(request);
  pending->dest = dest;
  pending->handler = std::move(handler);
  pending->credentials = std::move(credentials);
  return sendPending(pending);
}

bool SipAgent::sendPending(std::shared_ptr<Pending> pending) {
  std::unique_ptr<SipMessage> wire = pending->original->clone();
  if (!wire) return false;
  wire->removeHeaders("Via");
  if (wire->compartment().empty()) wire->setCompartment(config_.compartment);
  addTopVia(*wire, pending->dest);
  if (!config_.userAgent.empty() && !wire->headerValue("User-Agent")) {
    wire->addHeader("User-Agent", config_.userAgent);
  }
  if (TransportHook* hook = transport_.hook()) hook->prepareRequest(*wire, pending->dest.kind);
  ClientEvents events;
  events.onResponse = [this, pending](const SipMessage& response) { onResponse(pending, response); };
  events.onTimeout = [pending] {
    if (pending->finished) return;
    pending->finished = true;
    if (pending->handler) pending->handler(408, nullptr);
  };
  events.onTransportError = [pending] {
    if (pending->finished) return;
    pending->finished = true;
    if (pending->handler) pending->handler(503, nullptr);
  };
  if (transactions_.sendRequest(std::move(wire), pending->dest, std::move(events)) == 0) {
    pending->finished = true;
    return false;
  }
  return true;
}

void SipAgent::onResponse(const std::shared_ptr<Pending>& pending, const SipMessage& response) {
  if (pending->finished) return;
  int status = response.status();
  bool challenge = status == 401 || status == 407;
  if (challenge && pending->credentials) {
    const char* header = status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
    std::optional<std::string> value = response.headerValue(header);
    std::optional<DigestChallenge> parsed = value ? parseDigestChallenge(*value) : std::nullopt;
    // A second challenge is answered only when the server calls the nonce
    // stale; anything else is a wrong password and ends here.
    bool retry = parsed && (pending->authRounds == 0 || (parsed->stale && pending->authRounds < 2));
    if (retry) {
      SipMessage& original = *pending->original;
      std::string uri = original.requestUri();
      pending->nonceCount = parsed->nonce == pending->lastNonce ? pending->nonceCount + 1 : 1;
      pending->lastNonce = parsed->nonce;
      std::optional<std::string> answer = digestAnswer(*parsed, original.method(), uri, *pending->credentials,
                                                       pending->nonceCount, randomToken());
      if (answer) {
        ++pending->authRounds;
        const char* answerHeader = status == 401 ? "Authorization" : "Proxy-Authorization";
        original.removeHeaders(answerHeader);
        original.addHeader(answerHeader, *answer);
        osip_cseq_t* cseq = original.raw()->cseq;
        if (cseq && cseq->number) {
          unsigned long next = std::strtoul(cseq->number, nullptr, 10) + 1;
          osip_free(cseq->number);
          cseq->number = osip_strdup(std::to_string(next).c_str());
          original.touched();
        }
        // Not from inside the transaction machinery that reported this.
        loop_.post([this, pending] {
          if (!sendPending(pending) && !pending->finished) {
            pending->finished = true;
            if (pending->handler) pending->handler(503, nullptr);
          }
        });
        return;
      }
    }
  }
  if (status >= 200) pending->finished = true;
  if (pending->handler) pending->handler(status, &response);
}

void SipAgent::setRequestHandler(TransactionLayer::RequestHandler handler) {
  // The transaction layer reads the handler on the signalling thread.
  auto install = [&] { transactions_.setRequestHandler(std::move(handler)); };
  if (!loop_.running() || !loop_.runSync(install)) install();
}

bool SipAgent::reply(int id, const SipMessage& request, int status, const std::string& phrase,
                     const std::string& body, const std::string& contentType) {
  std::unique_ptr<SipMessage> response = SipMessage::newResponse(request, status, phrase);
  if (!response) return false;
  if (status > 100 && response->raw()->to) {
    osip_generic_param_t* tag = nullptr;
    osip_generic_param_get_byname(&response->raw()->to->gen_params, const_cast<char*>("tag"), &tag);
    if (!tag) osip_to_set_tag(response->raw()->to, osip_strdup(randomToken().c_str()));
  }
  if (!config_.userAgent.empty()) response->addHeader("Server", config_.userAgent);
  if (!body.empty()) response->setBody(body, contentType);
  response->setCompartment(config_.compartment);
  response->touched();
  return transactions_.respond(id, std::move(response));
}

}  // namespace stack
