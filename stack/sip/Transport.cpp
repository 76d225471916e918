/*
 * Carries SIP messages over one UDP socket, an optional TCP listener and a set of TCP and TLS
 * connections, all driven by the event loop. Received bytes pass through handleDatagram or the
 * framing in readConnection to dispatch, which parses them and calls the handlers; outgoing bytes
 * pass through writeTo, which sends a datagram or queues on a connection. connections_ owns the
 * connections by id and byPeer_ finds one by peer. Callbacks and timers hold ids rather than
 * pointers, because a handler may close a connection at any time. The functions that drive a
 * Connection return false when it has failed and leave the closing to their caller.
 */
#include "stack/sip/Transport.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <osipparser2/osip_parser.h>

#include "stack/sip/LocalAddress.h"
#include "stack/sip/ReceiveTime.h"
#include "stack/sip/StackLog.h"

namespace stack {

// One stream from accept or connect to close. `connected` says that TCP is up and `handshaken`
// that messages may flow; plain TCP has the latter set from the start.
struct TransportLayer::Connection {
  uint64_t id = 0;
  int fd = -1;
  TransportKind kind = TransportKind::kTcp;
  std::string key;   // entry in byPeer_
  std::string host;  // dialled name (TLS verification)
  Source source;
  bool connected = false;
  bool handshaken = false;
  SSL* ssl = nullptr;
  bool wantWrite = false;  // TLS asked for writability
  bool outbound = false;
  // Bytes accepted for sending but not yet taken by the socket. They also wait here while the
  // connection is being set up.
  std::string out;
  StreamFramer framer;
  // For both timers 0 means none is pending, so a timer that fires must reset its field.
  EventLoop::TimerId connectTimer = 0;
  EventLoop::TimerId keepAliveTimer = 0;
  int keepAliveMs = 0;
  bool awaitingPong = false;
  bool inPongWait = false;  // the keep-alive timer ends the wait for a pong
  std::string failure;      // why the handshake failed

  explicit Connection(size_t maxBuffer) : framer(maxBuffer) {}
  // The TLS session goes first because it still refers to the descriptor.
  ~Connection() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) close(fd);
  }
};

namespace {

// The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
constexpr size_t kMaxDatagram = 65507;
// RFC 5626 4.4.1: a pong not received within 10 s means the flow failed,
// whatever the interval between pings.
constexpr int kPongWaitMs = 10000;

// The transport name keeps a TCP and a TLS connection to the same address and port apart, as in
// "TCP|::1|5060" and "TLS|::1|5060".
std::string peerKey(TransportKind kind, const std::string& ip, uint16_t port) {
  return std::string(transportName(kind)) + "|" + ip + "|" + std::to_string(port);
}

// RFC 3261 18.2.1 and RFC 3581: the top Via of a received request learns the
// address and port the request really came from.
void stampReceived(Message& request, const Source& source) {
  osip_via_t* via = static_cast<osip_via_t*>(osip_list_get(&request.raw()->vias, 0));
  if (!via) return;
  // Compared as text, so a Via that carries a host name gets `received` even if that name resolves
  // to the source address.
  if (!via->host || source.ip != via->host) {
    osip_generic_param_t* received = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
    // A value the sender put there itself is replaced. The strings come from osip_strdup and go to
    // osip_free because libosip2 frees them with the message.
    if (received) {
      osip_free(received->gvalue);
      received->gvalue = osip_strdup(source.ip.c_str());
    } else {
      osip_via_set_received(via, osip_strdup(source.ip.c_str()));
    }
  }
  osip_generic_param_t* rport = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
  // Filled in only if the sender asked for it by including the parameter; a value it already
  // carries is overwritten.
  if (rport) {
    osip_free(rport->gvalue);
    rport->gvalue = osip_strdup(std::to_string(source.port).c_str());
  }
  request.touched();
}

}  // namespace

const char* transportName(TransportKind kind) {
  switch (kind) {
    case TransportKind::kUdp:
      return "UDP";
    case TransportKind::kTcp:
      return "TCP";
    case TransportKind::kTls:
      return "TLS";
  }
  return "UDP";
}

// Case does not matter. On an unknown name *kind keeps its old value.
bool parseTransportName(std::string_view name, TransportKind* kind) {
  // Copied because strcasecmp needs a terminating null, which a string_view does not promise.
  std::string text(name);
  if (strcasecmp(text.c_str(), "udp") == 0)
    *kind = TransportKind::kUdp;
  else if (strcasecmp(text.c_str(), "tcp") == 0)
    *kind = TransportKind::kTcp;
  else if (strcasecmp(text.c_str(), "tls") == 0)
    *kind = TransportKind::kTls;
  else
    return false;
  return true;
}

// Takes the first address the resolver offers; AF_UNSPEC accepts either family. A host name may
// mean a DNS query, which blocks the calling thread. On failure the outputs are left untouched.
bool resolveEndpoint(const std::string& host, uint16_t port, sockaddr_storage* out, socklen_t* length, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* result = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || !result) return false;
  std::memcpy(out, result->ai_addr, result->ai_addrlen);
  *length = result->ai_addrlen;
  freeaddrinfo(result);
  return true;
}

namespace {

// Resolves `dest` in its family; logs why it cannot, naming the family
// when `dest` has addresses of the other one only.
bool resolveLogged(const Endpoint& dest, sockaddr_storage* addr, socklen_t* length) {
  if (resolveEndpoint(dest.host, dest.port, addr, length, dest.family)) return true;
  sockaddr_storage other{};
  socklen_t otherLength = 0;
  // This second lookup serves the log text alone: it tells a name without an address of the wanted
  // family from one that does not resolve at all.
  if (dest.family != AF_UNSPEC && resolveEndpoint(dest.host, dest.port, &other, &otherLength)) {
    bool v4 = dest.family == AF_INET;
    STACK_ERROR("'%s' has no %s address (the IP version is %s)", dest.host.c_str(), v4 ? "IPv4" : "IPv6",
                v4 ? "ipv4" : "ipv6");
  } else {
    STACK_ERROR("Cannot resolve '%s'", dest.host.c_str());
  }
  return false;
}

}  // namespace

// An IPv6 literal needs brackets to keep its colons apart from the port: "::1" and 5060 give
// "[::1]:5060". Names, IPv4 addresses and text already in brackets pass unchanged.
std::string hostPortText(const std::string& host, uint16_t port) {
  bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// `port` may be null. For a family other than IPv4 or IPv6 the text is empty and *port is not set.
std::string addressText(const sockaddr_storage& addr, uint16_t* port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    // A dual-stack socket reports IPv4 peers as mapped IPv6 addresses, with the IPv4 address in
    // the last four of 16 bytes. Written as plain IPv4, such a peer has the same text, and so the
    // same peerKey, as on an IPv4 socket.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
      if (port) *port = ntohs(in6->sin6_port);
      return text;
    }
  }
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    if (port) *port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    if (port) *port = ntohs(in6->sin6_port);
  }
  return text;
}

TransportLayer::TransportLayer(EventLoop& loop, TransportConfig config) : loop_(loop), config_(std::move(config)) {}

TransportLayer::~TransportLayer() { stop(); }

bool TransportLayer::start() {
  // With default TLS settings the context is not built here; openConnection builds it at the first
  // TLS connection.
  if (!config_.tls.caFile.empty() || !config_.tls.certFile.empty() || !config_.tls.verifyPeer) {
    if (!tls_.init(config_.tls)) return false;
  }
  // Without a configured address, "::" is preferred where the host has IPv6, since openUdp and
  // openListener let that socket carry IPv4 as well.
  bindIp_ = !config_.localIp.empty() ? config_.localIp : hostHasIpv6() ? "::" : "0.0.0.0";
  routeCache_.clear();
  // A wildcard can be bound but not announced to a peer, so it does not count as fixed. The
  // announced address then comes from the route to the primary peer or, failing that, from the
  // first interface.
  fixedAddress_ = !config_.localIp.empty() && config_.localIp != "0.0.0.0" && config_.localIp != "::";
  if (fixedAddress_) {
    localIp_ = config_.localIp;
  } else {
    localIp_ = config_.primaryPeer.empty() ? std::string() : routeAddressTo(config_.primaryPeer, config_.primaryFamily);
    if (localIp_.empty()) localIp_ = firstInterfaceAddress();
  }
  // The TCP listener shares the UDP port; when a random UDP port is taken
  // for TCP, try another.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!openUdp(config_.localPort)) return false;
    if (!config_.listenTcp || openListener()) {
      STACK_INFO("SIP transport on %s (announcing %s)", hostPortText(bindIp_, port_).c_str(), localIp_.c_str());
      return true;
    }
    // The UDP socket is given up before the next attempt, so that with port 0 openUdp can be given
    // a different one. A configured port would be the same again, hence the break after one
    // attempt.
    loop_.removeFd(udpFd_);
    close(udpFd_);
    udpFd_ = -1;
    if (config_.localPort != 0) break;
  }
  STACK_ERROR("Failed to bind the TCP listener on %s:%u", bindIp_.c_str(), config_.localPort);
  return false;
}

// Can be called repeatedly, as closed descriptors are set to -1. Connections are closed without an
// error, so the error handlers stay silent.
void TransportLayer::stop() {
  // The ids are copied because closeConnection erases from connections_.
  std::vector<uint64_t> ids;
  for (const auto& entry : connections_) ids.push_back(entry.first);
  for (uint64_t id : ids) closeConnection(id, false);
  if (udpFd_ >= 0) {
    if (loop_.running()) loop_.removeFd(udpFd_);
    close(udpFd_);
    udpFd_ = -1;
  }
  if (listenFd_ >= 0) {
    if (loop_.running()) loop_.removeFd(listenFd_);
    close(listenFd_);
    listenFd_ = -1;
  }
}

bool TransportLayer::openUdp(uint16_t port) {
  sockaddr_storage addr{};
  socklen_t length = 0;
  if (!resolveEndpoint(bindIp_, port, &addr, &length)) {
    STACK_ERROR("Invalid local address '%s'", bindIp_.c_str());
    return false;
  }
  int fd = socket(addr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int off = 0;
  // Turning V6ONLY off lets a socket bound to "::" exchange IPv4 packets too, under mapped
  // addresses.
  if (fd >= 0 && addr.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    STACK_ERROR("Failed to bind UDP %s:%u: %s", bindIp_.c_str(), port, std::strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  // Port 0 lets the kernel choose, so the real port is read back; openListener then binds TCP to
  // that number.
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  addressText(bound, &port_);
  stampReceives(fd);
  udpFd_ = fd;
  udpFamily_ = addr.ss_family;
  return loop_.addFd(fd, EPOLLIN, [this](uint32_t) { onUdpReadable(); });
}

// Fails without a log line because start may still succeed with another port.
bool TransportLayer::openListener() {
  sockaddr_storage addr{};
  socklen_t length = 0;
  if (!resolveEndpoint(bindIp_, port_, &addr, &length)) return false;
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  int off = 0;
  // Allows binding while connections from an earlier run linger in TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd >= 0 && addr.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(fd, 16) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  listenFd_ = fd;
  return loop_.addFd(fd, EPOLLIN, [this](uint32_t) { onListenerReadable(); });
}

void TransportLayer::onUdpReadable() {
  char buffer[kMaxDatagram + 1];
  // Bounded so that a flood of datagrams cannot keep the loop from its other sockets and timers.
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    ArrivalTime arrived{};
    ssize_t got = receiveStamped(udpFd_, buffer, kMaxDatagram, &from, &fromLength, &arrived);
    if (got < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // ICMP errors surface here; the transaction timers handle the loss.
        STACK_WARN("UDP receive failed: %s", std::strerror(errno));
      }
      return;
    }
    Source source;
    source.kind = TransportKind::kUdp;
    source.ip = addressText(from, &source.port);
    source.arrived = arrived;
    handleDatagram(buffer, static_cast<size_t>(got), source);
  }
}

namespace {

// A STUN message: the two top bits of its type clear, a length that is the
// rest of the datagram in whole words, and the magic cookie. No SIP message
// starts with such bytes.
bool isStun(const char* data, size_t size) {
  const auto* b = reinterpret_cast<const uint8_t*>(data);
  // The size test must come first, as bytes up to b[7] are read after it. A SIP request starting
  // with 'I' (0x49) fails the mask, since 0x49 & 0xC0 is 0x40.
  if (size < 20 || (b[0] & 0xC0) != 0) return false;
  // The length is big-endian and leaves out the 20-byte header: a field of 8 fits a 28-byte
  // datagram and no other.
  size_t length = static_cast<size_t>(b[2]) << 8 | b[3];
  return length + 20 == size && length % 4 == 0 && b[4] == 0x21 && b[5] == 0x12 && b[6] == 0xA4 && b[7] == 0x42;
}

}  // namespace

void TransportLayer::handleDatagram(const char* data, size_t size, const Source& source) {
  if (size == 0) return;
  if (isStun(data, size)) {
    if (onStun_) onStun_(reinterpret_cast<const uint8_t*>(data), size, source);
    return;
  }
  // Keep-alive pings ("\r\n\r\n") carry no message.
  size_t lead = 0;
  while (lead < size && (data[lead] == '\r' || data[lead] == '\n')) ++lead;
  if (lead == size) return;
  // Lives outside the switch because `text` may point into it until dispatch has finished.
  std::string decoded;
  std::string_view text(data, size);
  if (hook_) {
    switch (hook_->onDatagram(text, decoded)) {
      case TransportHook::Verdict::kDrop:
        return;
      case TransportHook::Verdict::kDecoded:
        text = decoded;
        break;
      case TransportHook::Verdict::kPass:
        break;
    }
    hook_->onDatagramMessage(text);
  }
  dispatch(text.data(), text.size(), source);
}

// The result matters to streams: false tells readConnection to close, while handleDatagram ignores
// it. A parsed message counts as true even with no handler set.
bool TransportLayer::dispatch(const char* data, size_t size, const Source& source) {
  ParseError error;
  std::unique_ptr<Message> message = Message::parse(data, size, &error);
  if (!message) {
    if (onReject_) {
      return onReject_(std::string_view(data, size), error, source);
    }
    STACK_WARN("Dropping a message from %s %s:%u: %s", transportName(source.kind), source.ip.c_str(), source.port,
               error.reason.c_str());
    return false;
  }
  // Done before the handler runs because responses over UDP are addressed from these Via
  // parameters. Responses are left alone, as their top Via is the one our side wrote.
  if (message->isRequest()) stampReceived(*message, source);
  if (onMessage_) onMessage_(std::move(message), source);
  return true;
}

void TransportLayer::onListenerReadable() {
  for (int i = 0; i < 16; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Usually this just means that no connection is waiting. Later ones wake the listener again.
    if (fd < 0) return;
    if (!adoptConnection(fd, TransportKind::kTcp, peer, false)) close(fd);
  }
}

// Takes over `fd` on success. On a null return the descriptor still belongs to the caller, who
// must close it.
TransportLayer::Connection* TransportLayer::adoptConnection(int fd, TransportKind kind, const sockaddr_storage& peer,
                                                            bool outbound) {
  auto c = std::make_unique<Connection>(config_.maxStreamBuffer);
  c->id = nextConnectionId_++;
  c->fd = fd;
  stampReceives(fd);
  c->kind = kind;
  c->source.kind = kind;
  c->source.ip = addressText(peer, &c->source.port);
  c->source.connection = c->id;
  c->source.outbound = outbound;
  // An accepted stream is already up. A dialled one becomes connected when the first EPOLLOUT
  // without an error arrives.
  c->connected = !outbound;
  c->outbound = outbound;
  c->handshaken = kind != TransportKind::kTls;
  c->key = peerKey(kind, c->source.ip, c->source.port);
  uint64_t id = c->id;
  uint32_t events = EPOLLIN | EPOLLRDHUP;
  if (outbound) events |= EPOLLOUT;
  // The callback captures the id, so an event delivered after the close finds no entry and is
  // dropped.
  if (!loop_.addFd(fd, events, [this, id](uint32_t ev) { onConnectionEvent(id, ev); })) {
    c->fd = -1;  // the caller closes it
    return nullptr;
  }
  Connection* raw = c.get();
  // The newest connection takes over the peer's entry. An older one to the same peer stays usable
  // by its id until it closes.
  byPeer_[c->key] = id;
  connections_[id] = std::move(c);
  return raw;
}

// Returns before the connection is up; writeTo queues meanwhile. Null means that nothing was left
// open.
TransportLayer::Connection* TransportLayer::openConnection(const Endpoint& dest) {
  if (dest.kind == TransportKind::kTls && !tls_.ready() && !tls_.init(config_.tls)) return nullptr;
  sockaddr_storage addr{};
  socklen_t length = 0;
  if (!resolveLogged(dest, &addr, &length)) return nullptr;
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    STACK_ERROR("socket() failed: %s", std::strerror(errno));
    return nullptr;
  }
  int one = 1;
  // Sends small messages at once instead of holding them back to be merged with later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // EINPROGRESS is the normal answer of a non-blocking connect; onConnectionEvent learns the
  // outcome.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 && errno != EINPROGRESS) {
    STACK_ERROR("connect to %s:%u failed: %s", dest.host.c_str(), dest.port, std::strerror(errno));
    close(fd);
    return nullptr;
  }
  Connection* c = adoptConnection(fd, dest.kind, addr, true);
  if (!c) {
    close(fd);
    return nullptr;
  }
  c->host = dest.host;
  if (dest.kind == TransportKind::kTls) {
    c->ssl = tls_.newClient(fd, dest.host);
    if (!c->ssl) {
      STACK_ERROR("Cannot start TLS towards %s: %s", dest.host.c_str(), TlsContext::lastError().c_str());
      // From adoptConnection on, the descriptor belongs to the connection, so it is closed through
      // it. No error is reported, because the null result already tells the caller.
      closeConnection(c->id, false);
      return nullptr;
    }
  }
  uint64_t id = c->id;
  c->connectTimer = loop_.addTimer(std::chrono::milliseconds(config_.connectTimeoutMs), [this, id] {
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second->handshaken) return;
    // The timer has fired, so closeConnection must not try to cancel it.
    it->second->connectTimer = 0;
    STACK_WARN("Connection to %s:%u timed out", it->second->source.ip.c_str(), it->second->source.port);
    closeConnection(id, true, "no connection within " + std::to_string(config_.connectTimeoutMs / 1000) + " s");
  });
  return c;
}

// Tries the connection the caller names (0 for none), then one already open to the same peer, then
// dials. If the named one has closed, a response can thus still go out on another.
TransportLayer::Connection* TransportLayer::connectionFor(const Endpoint& dest, uint64_t preferred) {
  if (preferred) {
    auto it = connections_.find(preferred);
    if (it != connections_.end()) return it->second.get();
  }
  sockaddr_storage addr{};
  socklen_t length = 0;
  // Resolved first so that a name and its numeric address lead to the same entry. A connection
  // still being set up is found as well, so a second message joins its queue instead of dialling
  // again.
  if (resolveEndpoint(dest.host, dest.port, &addr, &length, dest.family)) {
    uint16_t port = 0;
    std::string ip = addressText(addr, &port);
    auto it = byPeer_.find(peerKey(dest.kind, ip, port));
    if (it != byPeer_.end() && connections_.count(it->second)) return connections_[it->second].get();
  }
  return openConnection(dest);
}

bool TransportLayer::send(const Message& message, const Endpoint& dest, uint64_t connection) {
  std::string wire;
  if (!message.toString(wire)) {
    STACK_ERROR("Failed to serialise a %s message", message.method().c_str());
    return false;
  }
  if (hook_) hook_->beforeSend(message, dest.kind, wire);
  return writeTo(wire, dest, connection);
}

bool TransportLayer::sendRaw(std::string_view bytes, const Endpoint& dest, uint64_t connection) {
  checkRoute();  // raw sends are keep-alives
  return writeTo(bytes, dest, connection);
}

// Notices that packets to the primary peer would now leave from another address than the announced
// one. It only reports this: localIp_ stays as it is until onNetworkChanged updates it.
void TransportLayer::checkRoute() {
  if (!onRouteChange_ || routeChangePosted_ || config_.primaryPeer.empty() || fixedAddress_) return;
  std::string now = routeAddressTo(config_.primaryPeer, config_.primaryFamily);
  // No route at all is not reported, since there is no new address to announce.
  if (now.empty() || now == localIp_) return;
  // Holds back further reports until the posted one has run, so several keep-alives in a row cause
  // one.
  routeChangePosted_ = true;
  // Reported after the send under way, not in the middle of it.
  loop_.post([this] {
    routeChangePosted_ = false;
    if (onRouteChange_) onRouteChange_();
  });
}

// For a stream, true means queued or written, not delivered; a later failure is reported through
// onError_. For UDP it means that the kernel took the datagram.
bool TransportLayer::writeTo(std::string_view bytes, const Endpoint& dest, uint64_t connection) {
  if (dest.kind == TransportKind::kUdp) {
    if (udpFd_ < 0) return false;
    if (bytes.size() > kMaxDatagram) {
      STACK_ERROR("A %zu-byte message does not fit in a datagram", bytes.size());
      return false;
    }
    sockaddr_storage addr{};
    socklen_t length = 0;
    if (!resolveLogged(dest, &addr, &length)) return false;
    // sendto needs an address of the socket's own family: on an IPv6 socket an IPv4 peer has to be
    // given in mapped form.
    matchFamily(udpFamily_, &addr, &length);
    if (sendto(udpFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), length) < 0) {
      STACK_ERROR("UDP send to %s:%u failed: %s", dest.host.c_str(), dest.port, std::strerror(errno));
      return false;
    }
    return true;
  }
  Connection* c = connectionFor(dest, connection);
  if (!c) return false;
  // Checked before appending, so a message is queued whole or not at all; half a message would
  // ruin the framing for those after it. With maxStreamBuffer at 65536 the queue may hold 262144
  // bytes.
  if (c->out.size() + bytes.size() > config_.maxStreamBuffer * 4) {
    STACK_ERROR("Send queue towards %s:%u is full", c->source.ip.c_str(), c->source.port);
    return false;
  }
  c->out.append(bytes);
  if (c->connected && c->handshaken) {
    uint64_t id = c->id;
    if (!flushConnection(*c)) {
      // onError_ runs inside this call, before the sender sees false. `c` is destroyed by it and
      // must not be used afterwards.
      closeConnection(id, true);
      return false;
    }
  }
  return true;
}

// Asks for EPOLLOUT just while there is a use for it, because an idle socket is nearly always
// writable and would keep waking the loop. Bytes queued during a TLS handshake do not count, as
// they cannot be written yet.
void TransportLayer::updateInterest(Connection& c) {
  uint32_t events = EPOLLIN | EPOLLRDHUP;
  if (!c.connected || c.wantWrite || (!c.out.empty() && c.handshaken)) events |= EPOLLOUT;
  loop_.modifyFd(c.fd, events);
}

bool TransportLayer::driveHandshake(Connection& c) {
  // SSL_get_error also consults this thread's error queue, so an entry left by an earlier call
  // could make a harmless result look fatal.
  ERR_clear_error();
  int result = SSL_do_handshake(c.ssl);
  if (result == 1) {
    c.handshaken = true;
    c.wantWrite = false;
    if (c.connectTimer) loop_.cancelTimer(c.connectTimer);
    c.connectTimer = 0;
    // Keep-alive starts and queued messages leave only now, when the session can carry data.
    startKeepAlive(c);
    return flushConnection(c);
  }
  int error = SSL_get_error(c.ssl, result);
  // Not a failure: the handshake goes on when the socket is ready in the direction asked for, and
  // onConnectionEvent calls here again.
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    c.wantWrite = error == SSL_ERROR_WANT_WRITE;
    updateInterest(c);
    return true;
  }
  // Read now because closing the connection frees the session. The text travels in c.failure to
  // closeConnection, which stores it as lastFailure_.
  long verify = SSL_get_verify_result(c.ssl);
  std::string reason = TlsContext::lastError();
  if (verify != X509_V_OK) {
    STACK_ERROR(
        "TLS handshake with %s:%u failed: %s / the server's certificate is not trusted (%s); "
        "the CA that signed it must be given",
        c.source.ip.c_str(), c.source.port, reason.c_str(), X509_verify_cert_error_string(verify));
    c.failure = std::string("the server's certificate is not trusted (") + X509_verify_cert_error_string(verify) + ")";
  } else {
    STACK_ERROR("TLS handshake with %s:%u failed: %s", c.source.ip.c_str(), c.source.port, reason.c_str());
    c.failure = "the TLS handshake failed (" + reason + ")";
  }
  return false;
}

// Writes until the queue is empty or the socket takes no more. True with bytes left over is
// normal: updateInterest then asks for EPOLLOUT and the next event resumes here.
bool TransportLayer::flushConnection(Connection& c) {
  while (!c.out.empty()) {
    if (c.ssl) {
      ERR_clear_error();
      int wrote = SSL_write(c.ssl, c.out.data(), static_cast<int>(c.out.size()));
      if (wrote <= 0) {
        int error = SSL_get_error(c.ssl, wrote);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
          c.wantWrite = error == SSL_ERROR_WANT_WRITE;
          break;
        }
        if (error == SSL_ERROR_SYSCALL && (errno == EPIPE || errno == ECONNRESET)) {
          STACK_WARN("TLS connection to %s:%u was closed by the peer", c.source.ip.c_str(), c.source.port);
        } else {
          STACK_ERROR("TLS write failed: %s", TlsContext::lastError().c_str());
        }
        return false;
      }
      c.out.erase(0, static_cast<size_t>(wrote));
    } else {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, where the default would be a
      // signal that ends the process.
      ssize_t wrote = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (wrote < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        if (errno == EPIPE || errno == ECONNRESET) {
          STACK_WARN("TCP connection to %s:%u was closed by the peer", c.source.ip.c_str(), c.source.port);
          return false;
        }
        STACK_ERROR("TCP write to %s:%u failed: %s", c.source.ip.c_str(), c.source.port, std::strerror(errno));
        return false;
      }
      // A short write is normal: if 3000 of 5000 bytes are taken, 2000 stay at the front and the
      // loop tries again.
      c.out.erase(0, static_cast<size_t>(wrote));
    }
  }
  if (c.out.empty()) c.wantWrite = false;
  updateInterest(c);
  return true;
}

// Works in two passes: first it drains the socket into the framer, then it cuts the buffer into
// messages and dispatches them. False asks the caller to close the connection.
bool TransportLayer::readConnection(Connection& c) {
  char buffer[16384];
  bool ended = false;  // the peer closed or the read failed
  ArrivalTime arrived{};  // of the latest bytes read
  // Reads until nothing is left. For TLS this is needed because decrypted bytes held inside the
  // session do not make the socket readable again.
  while (!ended) {
    ssize_t got;
    if (c.ssl) {
      ERR_clear_error();
      // Cleared so that a time found after SSL_read belongs to this read. A read served from bytes
      // already held sets none, and the previous time is kept.
      lastTlsArrival() = {};
      int n = SSL_read(c.ssl, buffer, sizeof buffer);
      if (lastTlsArrival() != ArrivalTime{}) arrived = lastTlsArrival();
      if (n <= 0) {
        int error = SSL_get_error(c.ssl, n);
        if (error == SSL_ERROR_WANT_READ) break;
        if (error == SSL_ERROR_WANT_WRITE) {
          c.wantWrite = true;
          updateInterest(c);
          break;
        }
        // Remembered rather than returned, so that messages received just before the peer closed
        // are still handled.
        ended = true;
        break;
      }
      got = n;
    } else {
      ArrivalTime at{};
      got = receiveStamped(c.fd, buffer, sizeof buffer, nullptr, nullptr, &at);
      if (got > 0 && at != ArrivalTime{}) arrived = at;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      if (got <= 0) {
        ended = true;
        break;
      }
    }
    if (!c.framer.append(buffer, static_cast<size_t>(got))) {
      STACK_WARN("Stream from %s:%u exceeds %zu bytes without a complete message; closing", c.source.ip.c_str(),
                 c.source.port, config_.maxStreamBuffer);
      return false;
    }
  }
  // Cut the buffer into messages; a handler may close this connection, so
  // look it up again after each one.
  uint64_t id = c.id;
  // Copied because a handler below may destroy the connection; `c` is not touched after this
  // point.
  Source source = c.source;
  source.arrived = arrived;
  while (true) {
    auto it = connections_.find(id);
    // A handler has already closed the connection, so there is nothing left for the caller to
    // close.
    if (it == connections_.end()) return true;
    if (it->second->framer.buffer().empty()) return !ended;
    StreamFramer& framer = it->second->framer;
    bool complete = framer.hasHeaderBlock();
    if (hook_ && !framer.buffer().empty()) hook_->onStreamBuffer(framer.buffer(), complete);
    std::string message;
    framer.setPongAwaited(it->second->awaitingPong);
    StreamFramer::Result result = framer.next(message);
    // RFC 5626: a double CRLF is a ping to answer, a single one our pong.
    if (framer.takePong()) it->second->awaitingPong = false;
    if (framer.takePing()) {
      // The answer goes to the end of the queue, so it cannot land in the middle of a message that
      // is partly sent.
      it->second->out.append("\r\n");
      if (!flushConnection(*it->second)) return false;
    }
    // The rest of a message may still come, unless the peer has closed; then the incomplete piece
    // is given up with the connection.
    if (result == StreamFramer::Result::kNeedMore) return !ended;
    if (result == StreamFramer::Result::kError) {
      STACK_WARN("Malformed stream from %s:%u; closing", source.ip.c_str(), source.port);
      // The framing is lost, but the header block can still be answered.
      if (onReject_) onReject_(framer.buffer(), ParseError{400, "Bad Content-Length"}, source);
      return false;
    }
    // An unreadable message that could not even be answered leaves nothing
    // after it on the stream to trust: the connection ends here, nothing
    // else does. One answered with 400 had its framing intact.
    if (!dispatch(message.data(), message.size(), source)) return false;
  }
}

// Takes a connection through its stages: TCP connect, TLS handshake, then traffic. One event can
// complete the connect and go straight on to start the handshake or send the queue.
void TransportLayer::onConnectionEvent(uint64_t id, uint32_t events) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (!c.connected) {
    int error = 0;
    socklen_t length = sizeof error;
    // A non-blocking connect leaves its outcome in SO_ERROR. If the event signals a failure but
    // the code is 0, ECONNREFUSED stands in so that the log and the reason have some text.
    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0 || (events & (EPOLLERR | EPOLLHUP))) {
      STACK_ERROR("connect to %s:%u failed: %s", c.source.ip.c_str(), c.source.port,
                  std::strerror(error ? error : ECONNREFUSED));
      closeConnection(id, true, std::strerror(error ? error : ECONNREFUSED));
      return;
    }
    if (!(events & EPOLLOUT)) return;
    c.connected = true;
    // With TLS the timer keeps running and keep-alive waits, until driveHandshake has finished.
    if (!c.ssl) {
      if (c.connectTimer) loop_.cancelTimer(c.connectTimer);
      c.connectTimer = 0;
      startKeepAlive(c);
    }
  }
  if (!c.handshaken) {
    if (!driveHandshake(c)) closeConnection(id, true, c.failure);
    return;
  }
  if (events & (EPOLLOUT)) {
    if (!flushConnection(c)) {
      closeConnection(id, true);
      return;
    }
  }
  // Hang-ups and errors take the read path too, so the last bytes are handled before the end of
  // the stream closes the connection.
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    if (!readConnection(c)) closeConnection(id, true);
  }
}

// An unknown id is ignored, so closing twice does no harm. Handlers are told only if `error` is
// set.
void TransportLayer::closeConnection(uint64_t id, bool error, std::string why) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // Taken out of the maps before anything else, so a handler that sends or closes from below
  // cannot find the dying connection.
  std::unique_ptr<Connection> c = std::move(it->second);
  connections_.erase(it);
  auto key = byPeer_.find(c->key);
  // The entry may belong to a newer connection to the same peer, which must stay reachable.
  if (key != byPeer_.end() && key->second == id) byPeer_.erase(key);
  if (c->connectTimer && loop_.running()) loop_.cancelTimer(c->connectTimer);
  if (c->keepAliveTimer && loop_.running()) loop_.cancelTimer(c->keepAliveTimer);
  // Unregistered before the descriptor is closed, since the system may give the same number to the
  // next socket.
  if (loop_.running()) loop_.removeFd(c->fd);
  Source source = c->source;
  c.reset();
  if (error) {
    // Stored before the handlers run, so that they can already read the reason.
    lastFailure_ = why.empty() ? std::string("the connection closed") : std::move(why);
    if (hook_) hook_->onStreamError(source);
    if (onError_) onError_(source);
  }
}

void TransportLayer::startKeepAlive(Connection& c) {
  // The check on the timer makes a second call harmless.
  if (!c.outbound || config_.keepAliveMs <= 0 || c.keepAliveTimer) return;
  // Only the flow to the registrar must stay up; other peers need not
  // answer pings.
  if (config_.primaryPeer.empty() || (c.host != config_.primaryPeer && c.source.ip != config_.primaryPeer)) return;
  c.keepAliveMs = config_.keepAliveMs;
  // The kernel's keep-alive notices a peer whose host is gone; the user
  // time-out bounds how long sent data may stay unacknowledged.
  int one = 1;
  // These kernel options count in seconds: an interval of 30000 ms gives 15 s. The lower limit is
  // needed below 2000 ms, where the division gives 0, which the kernel rejects.
  int idle = std::max(1, c.keepAliveMs / 2000);
  int count = 2;
  unsigned userTimeout = static_cast<unsigned>(c.keepAliveMs);
  setsockopt(c.fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(c.fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(c.fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
  setsockopt(c.fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(c.fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
  // The first ping goes out after half an interval, the same pace as later ones.
  armKeepAlive(c.id, c.keepAliveMs / 2);
}

// One timer serves both the pause before a ping and the wait for its pong; inPongWait tells which.
// Callers must have no timer pending, because its id is overwritten here.
void TransportLayer::armKeepAlive(uint64_t id, int delayMs) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  it->second->keepAliveTimer =
      loop_.addTimer(std::chrono::milliseconds(std::max(1, delayMs)), [this, id] { onKeepAliveTimer(id); });
}

void TransportLayer::onKeepAliveTimer(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  c.keepAliveTimer = 0;
  // Half an interval between pings; the pong is awaited for that half, or
  // 10 s when the half is longer: a peer that goes silent is noticed
  // within one interval, and within half of one plus 10 s at long ones.
  int half = std::max(1, c.keepAliveMs / 2);
  // At 60000 ms, half is 30000 and the wait 10000: the pong is checked 10 s after the ping and the
  // next ping follows 20 s later. At 12000 ms both are 6000, so the check and the next ping share
  // one call.
  int pongWait = std::min(half, kPongWaitMs);
  if (c.inPongWait) {
    c.inPongWait = false;
    // Still set means that readConnection has seen no pong since the ping.
    if (c.awaitingPong) {
      STACK_WARN("No keep-alive answer from %s %s:%u within %d ms; the connection is dead", transportName(c.kind),
                 c.source.ip.c_str(), c.source.port, pongWait);
      closeConnection(id, true);
      return;
    }
    if (half > pongWait) {
      armKeepAlive(id, half - pongWait);
      return;
    }
  }
  // Each ping is also a chance to notice that the route to the peer has changed.
  checkRoute();
  c.awaitingPong = true;
  c.out.append("\r\n\r\n");
  if (!flushConnection(c)) {
    closeConnection(id, true);
    return;
  }
  c.inPongWait = true;
  armKeepAlive(id, pongWait);
}

// Gives the address to announce to `host`: the fixed one if configured, otherwise the one its
// route uses, with localIp_ as the fallback.
std::string TransportLayer::localAddressFor(const std::string& host, int family) {
  if (fixedAddress_ || host.empty()) return localIp_;
  if (family == AF_UNSPEC && host == config_.primaryPeer) family = config_.primaryFamily;
  // The family is part of the key because one name can have IPv4 and IPv6 addresses with different
  // routes.
  auto key = std::make_pair(host, family);
  auto cached = routeCache_.find(key);
  if (cached != routeCache_.end()) return cached->second;
  std::string local = routeAddressTo(host, family);
  // A failed lookup is not cached, so the next call tries again.
  if (local.empty()) return localIp_;
  routeCache_[key] = local;
  return local;
}

// Returns whether the announced address changed. Connections may be closed even when it did not,
// for example if only the route to one peer moved.
bool TransportLayer::onNetworkChanged() {
  routeCache_.clear();
  bool changed = false;
  if (!fixedAddress_) {
    std::string now =
        config_.primaryPeer.empty() ? std::string() : routeAddressTo(config_.primaryPeer, config_.primaryFamily);
    if (now.empty()) now = firstInterfaceAddress();
    if (now != localIp_) {
      STACK_INFO("Local address changed from %s to %s", localIp_.c_str(), now.c_str());
      localIp_ = now;
      changed = true;
    }
  }
  // A connection keeps the address it was made from: when that no longer
  // routes to its peer, the connection is gone with it.
  std::vector<uint64_t> stale;
  for (const auto& [id, c] : connections_) {
    // Accepted connections and those still connecting are not examined.
    if (!c->outbound || !c->connected) continue;
    sockaddr_storage name{};
    socklen_t nameLength = sizeof name;
    if (getsockname(c->fd, reinterpret_cast<sockaddr*>(&name), &nameLength) != 0) continue;
    std::string from = addressText(name, nullptr);
    std::string route = routeAddressTo(c->source.ip);
    // No route gives an empty string, which differs from the connection's address and so counts as
    // stale too.
    if (route != from) {
      STACK_WARN("Connection to %s:%u left the network (%s, now %s)", c->source.ip.c_str(), c->source.port,
                 from.c_str(), route.empty() ? "no route" : route.c_str());
      stale.push_back(id);
    }
  }
  // Closed after the loop because closing alters connections_, and as errors so that whoever waits
  // on them is told now.
  for (uint64_t id : stale) closeConnection(id, true);
  return changed;
}

}  // namespace stack
