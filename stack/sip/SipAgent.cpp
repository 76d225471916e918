/*
 * Sends SIP requests, answers the digest challenges they meet, and replies to requests that come
 * in. start() sets up transport and transactions on the loop and joins them by handlers; stop()
 * takes them down. A request lives in a shared Pending: each attempt sends a clone of its original
 * with a fresh Via, and the outcome returns through callbacks that hold the Pending. An answerable
 * 401 or 407 changes the original and posts another attempt; other responses go to the caller's
 * handler. receiving_ is set only while a message is being delivered, so challenges have to be
 * judged inside that call.
 */
#include "stack/sip/SipAgent.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include <osipparser2/osip_parser.h>

#include "stack/sip/BadRequestReply.h"
#include "stack/sip/StackLog.h"

namespace stack {
namespace {

// The scheme is compared without regard to case, so "SIP:" passes. A request without a parsed URI
// or scheme counts as unknown and gets the same 416 from setRequestHandler()'s guard.
bool knownScheme(const Message& request) {
  const osip_uri_t* uri = request.raw() ? request.raw()->req_uri : nullptr;
  const char* scheme = uri ? uri->scheme : nullptr;
  if (!scheme) return false;
  return strcasecmp(scheme, "sip") == 0 || strcasecmp(scheme, "sips") == 0 || strcasecmp(scheme, "tel") == 0;
}

}  // namespace

namespace {

// Whether `ip` (a received message's source) is an address of `host` (an
// IP literal or a name, as the request was sent to).
bool sameHost(const std::string& ip, const std::string& host) {
  if (ip.empty() || host.empty()) return false;
  // Writes the address in network byte order to `out` and returns its length: 4 for IPv4, 16 for
  // IPv6, 0 when the text is no literal. The brackets an IPv6 host has in a URI come off first,
  // since inet_pton() refuses them.
  auto bytes = [](const std::string& text, unsigned char* out) -> int {
    bool bracketed = text.size() > 2 && text.front() == '[' && text.back() == ']';
    std::string bare = bracketed ? text.substr(1, text.size() - 2) : text;
    if (inet_pton(AF_INET, bare.c_str(), out) == 1) return 4;
    if (inet_pton(AF_INET6, bare.c_str(), out) == 1) return 16;
    return 0;
  };
  unsigned char source[16] = {}, target[16] = {};
  int sourceLength = bytes(ip, source);
  if (sourceLength == 0) return false;
  int targetLength = bytes(host, target);
  // A literal is settled here without a lookup. Comparing bytes makes two spellings of one IPv6
  // address equal; addresses of different families do not match.
  if (targetLength != 0) return sourceLength == targetLength && std::memcmp(source, target, sourceLength) == 0;
  // A name: any of its addresses (the transport resolved the same name to
  // send the request).
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With one socket type given, getaddrinfo() does not repeat an address for each type; the port
  // plays no part in the comparison.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return false;
  bool same = false;
  for (addrinfo* a = result; a && !same; a = a->ai_next) {
    if (a->ai_family == AF_INET && sourceLength == 4) {
      same = std::memcmp(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, source, 4) == 0;
    } else if (a->ai_family == AF_INET6 && sourceLength == 16) {
      same = std::memcmp(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, source, 16) == 0;
    }
  }
  freeaddrinfo(result);
  return same;
}

}  // namespace

// One request through its authentication rounds.
struct SipAgent::Pending {
  std::unique_ptr<Message> original;  // as built by the caller, no Via
  Endpoint dest;
  // Gets a null response when the status is made up here, as 408 for a timeout or 503 for a
  // transport error.
  ResponseHandler handler;
  // Without credentials a 401 or 407 goes straight to the handler.
  std::optional<Credentials> credentials;
  // Runs in the posted task, just before the request with the answer is sent again.
  std::function<void()> onAnswered;
  // Counted apart, so that a proxy's 407 and the server's 401 can both be answered for one
  // request.
  int rounds401 = 0;
  int rounds407 = 0;
  // Nonces of both kinds of challenge; one found here is not answered again.
  std::vector<std::string> answeredNonces;
  // Set before the handler gets a final outcome, so a later response, timeout or error for the
  // same request is ignored.
  bool finished = false;
};

// Members are initialised in the order the class declares them, not the order written here:
// transport_ reads loop_ and config_, and transactions_ takes transport_, so the declarations must
// keep that order.
SipAgent::SipAgent(AgentConfig config)
    : config_(std::move(config)), transport_(loop_, config_.transport), transactions_(transport_) {}

SipAgent::~SipAgent() { stop(); }

bool SipAgent::start() {
  if (loop_.running()) return true;
  if (!loop_.start()) return false;
  bool ok = false;
  loop_.runSync([&] {
    // An early return leaves `ok` false, and the code after this block then stops the transport
    // and the loop again.
    if (!transactions_.init() || !transport_.start()) return;
    transport_.setMessageHandler([this](std::unique_ptr<Message> message, const Source& source) {
      // A challenge is judged by where it came from; responses reach
      // onResponse from inside this call.
      receiving_ = &source;
      transactions_.onMessage(std::move(message), source);
      receiving_ = nullptr;
    });
    transport_.setErrorHandler([this](const Source& source) {
      // The requests that went over it hear of the failure from inside this
      // call, and may ask why.
      failingConnection_ = transport_.lastFailure();
      transactions_.onConnectionFailed(source);
      failingConnection_.clear();
    });
    transport_.setRejectHandler([this](std::string_view text, const ParseError& error, const Source& source) {
      return onUnparsed(text, error, source);
    });
    // Lets the transaction layer run its pending work whenever the loop is about to wait; stop()
    // removes the hook before it stops the transport.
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

// Builds a request outside a dialog: From gets a new tag and To is used as given. If libosip2
// refuses one of the headers the result is null. The Via is left to sendPending(), which needs a
// new one for each attempt.
std::unique_ptr<Message> SipAgent::newRequest(const std::string& method, const std::string& requestUri,
                                              const std::string& from, const std::string& to) {
  std::unique_ptr<Message> request = Message::newRequest(method, requestUri);
  if (!request) return nullptr;
  if (!request->addHeader("From", from + ";tag=" + randomToken()) || !request->addHeader("To", to) ||
      !request->addHeader("Call-ID", randomToken() + randomToken() + "@" + transport_.localIp()) ||
      !request->addHeader("CSeq", "1 " + method) || !request->addHeader("Max-Forwards", "70")) {
    return nullptr;
  }
  return request;
}

// For user "bob" over TCP this gives "<sip:bob@", the local host and port, then ";transport=tcp>".
// UDP, the default, gets no parameter, and an empty user leaves out the "@" too.
std::string SipAgent::contactUri(const std::string& user, TransportKind kind) const {
  std::string uri = "<sip:";
  if (!user.empty()) uri += user + "@";
  uri += hostPortText(transport_.localIp(), transport_.localPort());
  if (kind != TransportKind::kUdp) uri += std::string(";transport=") + (kind == TransportKind::kTcp ? "tcp" : "tls");
  return uri + ">";
}

// The branch starts with the RFC 3261 cookie and is random for each call, so a request sent again
// with credentials is a new transaction and not a retransmission of the first.
void SipAgent::addTopVia(Message& request, const Endpoint& dest) {
  // The Via names the interface this request leaves from.
  std::string via = std::string("SIP/2.0/") + transportName(dest.kind) + " " +
                    hostPortText(transport_.localAddressFor(dest.host, dest.family), transport_.localPort()) +
                    ";branch=z9hG4bK" + randomToken() + ";rport";
  // We take no TLS connections, and requests outside a dialog only on a
  // stream we opened to the server: the alias (RFC 5923) asks the peer to
  // send its requests for our address back on the connection we opened.
  if (dest.kind != TransportKind::kUdp) via += ";alias";
  request.addHeader("Via", via);
}

bool SipAgent::sendRequest(std::unique_ptr<Message> request, const Endpoint& dest, ResponseHandler handler,
                           std::optional<Credentials> credentials, std::function<void()> onAnswered) {
  if (!request || !request->isRequest()) return false;
  auto pending = std::make_shared<Pending>();
  pending->original = std::move(request);
  pending->dest = dest;
  pending->handler = std::move(handler);
  pending->credentials = std::move(credentials);
  pending->onAnswered = std::move(onAnswered);
  return sendPending(pending);
}

bool SipAgent::sendPending(std::shared_ptr<Pending> pending) {
  // The original stays as it is for a later attempt; the Via, the User-Agent and what the hook
  // adds go only into this copy.
  std::unique_ptr<Message> wire = pending->original->clone();
  if (!wire) return false;
  wire->removeHeaders("Via");
  // A compartment set by the caller wins over the configured one.
  if (wire->compartment().empty()) wire->setCompartment(config_.compartment);
  addTopVia(*wire, pending->dest);
  if (!config_.userAgent.empty() && !wire->headerValue("User-Agent")) {
    wire->addHeader("User-Agent", config_.userAgent);
  }
  // Runs last, so the hook sees the request with its Via and User-Agent in place.
  if (TransportHook* hook = transport_.hook()) hook->prepareRequest(*wire, pending->dest.kind);
  ClientEvents events;
  // Each callback holds the Pending by shared pointer, which keeps it alive while the transaction
  // may still report.
  events.onResponse = [this, pending](const Message& response) { onResponse(pending, response); };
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

// Provisional responses (below 200) reach the handler and leave the request open, so it may be
// called several times. A challenge that answerChallenge() takes on is not shown to the handler;
// one it declines is passed on as the final response.
void SipAgent::onResponse(const std::shared_ptr<Pending>& pending, const Message& response) {
  if (pending->finished) return;
  int status = response.status();
  if ((status == 401 || status == 407) && pending->credentials && answerChallenge(pending, response)) return;
  if (status >= 200) pending->finished = true;
  if (pending->handler) pending->handler(status, &response);
}

// Returns true when another attempt has been posted, false when the challenge should go to the
// caller. All checks come before the first change, so a declined challenge leaves the original and
// the counters untouched.
bool SipAgent::answerChallenge(const std::shared_ptr<Pending>& pending, const Message& response) {
  int status = response.status();
  Message& original = *pending->original;
  const Credentials& credentials = *pending->credentials;
  std::string from = receiving_ ? receiving_->ip : std::string();
  auto refuse = [&](const char* why) {
    STACK_WARN("Not answering the %d to %s from %s: %s", status, original.method().c_str(),
               from.empty() ? "?" : from.c_str(), why);
    return false;
  };
  // Our password is only for the server the request went to: a response
  // from elsewhere, or a user agent's 401 inside a dialog (the far end of
  // a call), gets no answer.
  if (!receiving_ || !sameHost(from, pending->dest.host)) return refuse("not the server the request went to");
  // A To tag marks a request inside a dialog, and proxyOnly has the same effect. Only the 401 is
  // declined then; a proxy's 407 can still be answered.
  bool inDialog = credentials.proxyOnly || original.headerParamValue("To", "tag").has_value();
  if (inDialog && status == 401) return refuse("a challenge from the far end of a dialog");

  std::vector<DigestChallenge> challenges;
  // A response may carry several challenges, for example one per algorithm. Those that do not
  // parse are skipped and the rest are kept for the choice below.
  for (const std::string& value : response.headerValues(status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate")) {
    std::optional<DigestChallenge> parsed = parseDigestChallenge(value);
    if (!parsed) continue;
    // An empty realm list accepts any realm; otherwise one of the listed realms must match,
    // ignoring case.
    bool ours = credentials.realms.empty();
    for (const std::string& realm : credentials.realms) {
      ours = ours || strcasecmp(realm.c_str(), parsed->realm.c_str()) == 0;
    }
    if (ours) challenges.push_back(std::move(*parsed));
  }
  std::optional<size_t> chosen = strongestChallenge(challenges);
  if (!chosen) return refuse("no digest challenge of the account's realm that can be answered");
  const DigestChallenge& challenge = challenges[*chosen];

  // A second challenge of the same kind is answered only when the server
  // calls the nonce stale and gives a new one; anything else is a wrong
  // password, or a loop, and ends here.
  int& rounds = status == 401 ? pending->rounds401 : pending->rounds407;
  // The first challenge (rounds 0) is always let through here, the second (rounds 1) only if
  // stale, and the third (rounds 2) not even then, so a server that keeps saying "stale" cannot
  // keep the request going.
  if (rounds > 0 && !(challenge.stale && rounds < 2)) return false;
  for (const std::string& nonce : pending->answeredNonces) {
    if (nonce == challenge.nonce) return refuse("the nonce was answered before");
  }
  std::optional<std::string> cnonce = secureRandomHex(16);
  if (!cnonce) return refuse("no random source for the cnonce");
  std::optional<std::string> answer =
      digestAnswer(challenge, original.method(), original.requestUri(), credentials, 1, *cnonce);
  if (!answer) return refuse("the challenge cannot be answered");

  ++rounds;
  pending->answeredNonces.push_back(challenge.nonce);
  const char* answerHeader = status == 401 ? "Authorization" : "Proxy-Authorization";
  // An answer from an earlier round has to go first, as addHeader() appends and the request would
  // carry both.
  original.removeHeaders(answerHeader);
  original.addHeader(answerHeader, *answer);
  osip_cseq_t* cseq = original.raw()->cseq;
  if (cseq && cseq->number) {
    // A request sent again needs a higher CSeq in the same Call-ID: "1 REGISTER" goes out as "2
    // REGISTER". The number is a string owned by libosip2, so it is freed and replaced with its
    // own allocator, and touched() makes serialisation use the new value.
    unsigned long next = std::strtoul(cseq->number, nullptr, 10) + 1;
    osip_free(cseq->number);
    cseq->number = osip_strdup(std::to_string(next).c_str());
    original.touched();
  }
  // Not from inside the transaction machinery that reported this.
  loop_.post([this, pending] {
    // Checked again because the request may have ended between the post and this run.
    if (pending->finished) return;
    if (pending->onAnswered) pending->onAnswered();
    if (!sendPending(pending) && !pending->finished) {
      pending->finished = true;
      if (pending->handler) pending->handler(503, nullptr);
    }
  });
  return true;
}

// Returns true when a reply was sent and false when the text allows none; the reason for dropping
// it is then in `why` and goes to the log.
bool SipAgent::onUnparsed(std::string_view text, const ParseError& error, const Source& source) {
  std::string why;
  std::optional<BadRequestReply> answer = badRequestReply(text, error, randomToken(), &why);
  if (!answer) {
    STACK_WARN("Dropping a malformed message from %s %s:%u (%s): %s", transportName(source.kind), source.ip.c_str(),
               source.port, error.reason.c_str(), why.c_str());
    return false;
  }
  // RFC 3261 18.2.2 with RFC 3581: back to the source address; over UDP to
  // the Via's port unless it asked for rport.
  Endpoint dest{source.ip, source.port, source.kind};
  // A UDP request from port 40000 whose Via says 5070 is answered at 5070, or at 40000 if it asked
  // for rport. A Via without a port means 5060, the SIP default. On a stream the source's port
  // stands.
  if (source.kind == TransportKind::kUdp && !answer->rport) dest.port = answer->viaPort ? answer->viaPort : 5060;
  STACK_WARN("Answering a malformed request from %s %s:%u: %d %s", transportName(source.kind), source.ip.c_str(),
             source.port, error.status, error.reason.c_str());
  transport_.sendRaw(answer->text, dest, source.connection);
  return true;
}

void SipAgent::setRequestHandler(TransactionLayer::RequestHandler handler) {
  // The guard answers 416 itself, so the caller's handler sees only sip, sips and tel requests. It
  // is installed even around an empty handler.
  TransactionLayer::RequestHandler guarded = [this, handler = std::move(handler)](int id, const Message& request,
                                                                                  const Source& source) {
    if (!knownScheme(request)) {
      reply(id, request, 416, "Unsupported URI Scheme");
      return;
    }
    if (handler) handler(id, request, source);
  };
  // The transaction layer reads the handler on the signalling thread.
  auto install = [&] { transactions_.setRequestHandler(std::move(guarded)); };
  // With the loop stopped no signalling thread can be reading the handler, so it is set directly.
  if (!loop_.running() || !loop_.runSync(install)) install();
}

bool SipAgent::reply(int id, const Message& request, int status, const std::string& phrase, const std::string& body,
                     const std::string& contentType) {
  std::unique_ptr<Message> response = Message::newResponse(request, status, phrase);
  if (!response) return false;
  // RFC 3261 wants a To tag on responses other than 100. A request inside a dialog brings its tag
  // along in the copied To, and that one must stay.
  if (status > 100 && response->raw()->to) {
    osip_generic_param_t* tag = nullptr;
    osip_generic_param_get_byname(&response->raw()->to->gen_params, const_cast<char*>("tag"), &tag);
    // The header keeps the pointer it is given, hence a copy from libosip2's allocator.
    if (!tag) osip_to_set_tag(response->raw()->to, osip_strdup(randomToken().c_str()));
  }
  if (!config_.userAgent.empty()) response->addHeader("Server", config_.userAgent);
  if (!body.empty()) response->setBody(body, contentType);
  response->setCompartment(config_.compartment);
  // The tag was set on the raw structure, past Message's own methods, so the text has to be marked
  // for rebuilding before it is sent.
  response->touched();
  return transactions_.respond(id, std::move(response));
}

}  // namespace stack
