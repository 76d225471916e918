// The stack's transports: one UDP socket, a TCP listener on the same port,
// and outbound TCP and TLS connections made on demand and kept for reuse.
// Requests that arrive on an outbound connection are handled like any
// other. Streams are cut into messages by StreamFramer; a connection whose
// buffer overflows, that fails, that carries a message that cannot be parsed
// or whose keep-alive goes unanswered is closed and reported.
//
// Addresses: the sockets listen on every interface unless one address is
// configured. What Via and Contact announce is the address of the local
// interface that routes to the peer (a connected UDP socket's name), looked
// up again when the network changes (onNetworkChanged).
//
// Keep-alives on outbound TCP and TLS connections to the primary peer (the
// registrar or outbound proxy), as RFC 5626 says: a double CRLF ping every
// half interval that must be answered by a single CRLF pong within the
// other half (10 s at most), plus the kernel's keep-alive with a user
// time-out of one interval; a peer that stops answering is noticed within
// one interval.
// Pings from any peer are answered with a pong.
//
// Extensions plug in through TransportHook (message compression, logging).
//
// Thread safety: everything runs on the stack's signalling thread (the
// EventLoop's), including the handlers and the hook.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <netinet/in.h>

#include "stack/sip/EventLoop.h"
#include "stack/sip/Message.h"
#include "stack/sip/StreamFramer.h"
#include "stack/sip/TlsContext.h"

namespace stack {

enum class TransportKind { kUdp, kTcp, kTls };

// "UDP", "TCP" or "TLS", as written in a Via.
const char* transportName(TransportKind kind);
// Parses "udp", "tcp" or "tls" (any case); false for anything else.
bool parseTransportName(std::string_view name, TransportKind* kind);
inline bool isReliable(TransportKind kind) { return kind != TransportKind::kUdp; }

// Where a message goes: a host name or address, a port and a transport.
struct Endpoint {
  std::string host;
  uint16_t port = 0;
  TransportKind kind = TransportKind::kUdp;
  // AF_INET or AF_INET6: only an address of that family is used for
  // `host` (the account's IP version); 0 (AF_UNSPEC): either.
  int family = 0;
};

// Where a received message came from. `connection` names the stream
// connection it arrived on (0 for datagrams); answers go back on it.
struct Source {
  TransportKind kind = TransportKind::kUdp;
  std::string ip;
  uint16_t port = 0;
  uint64_t connection = 0;
  // A stream connection we opened (to an address we chose), not one a peer
  // opened to our listener: only such a connection speaks for the server
  // at its address.
  bool outbound = false;
  // When the kernel took the message in ({} when unknown); for a stream,
  // its latest read, so a message never seems older than it is.
  std::chrono::system_clock::time_point arrived{};
};

// Extension points of the transports. Every call runs on the signalling
// thread; the defaults change nothing.
class TransportHook {
 public:
  enum class Verdict { kPass, kDecoded, kDrop };

  virtual ~TransportHook() = default;
  // A request about to be sent for the first time on `kind`; may add
  // parameters to its top Via and its Contact.
  virtual void prepareRequest(Message& request, TransportKind kind) {
    (void)request;
    (void)kind;
  }
  // The serialised `message` about to be written on `kind`; may replace
  // `wire` (e.g. with a compressed frame).
  virtual void beforeSend(const Message& message, TransportKind kind, std::string& wire) {
    (void)message;
    (void)kind;
    (void)wire;
  }
  // A received datagram, before parsing. kDecoded: `decoded` holds the
  // message text; kDrop: the datagram is discarded.
  virtual Verdict onDatagram(std::string_view wire, std::string& decoded) {
    (void)wire;
    (void)decoded;
    return Verdict::kPass;
  }
  // The text of a received datagram message, just before it is parsed.
  virtual void onDatagramMessage(std::string_view text) { (void)text; }
  // The buffer of a stream connection: `complete` when it holds a whole
  // header block and is about to be parsed, otherwise while it waits for
  // more data.
  virtual void onStreamBuffer(std::string_view buffer, bool complete) {
    (void)buffer;
    (void)complete;
  }
  // A stream connection failed or was closed by the peer.
  virtual void onStreamError(const Source& source) { (void)source; }
};

struct TransportConfig {
  // Address bound; empty: every interface (IPv6 and IPv4 where the host
  // has IPv6). A specific address is also the one announced.
  std::string localIp;
  uint16_t localPort = 0;  // 0: any free port
  // The peer most traffic goes to (the outbound proxy or registrar): the
  // interface routing to it gives localIp(). Empty: the default route.
  std::string primaryPeer;
  // The address family used towards primaryPeer (as Endpoint::family).
  int primaryFamily = 0;
  // Keep-alive interval of outbound stream connections to the primary
  // peer; 0: none.
  int keepAliveMs = 0;
  bool listenTcp = true;  // a TCP listener on the UDP port
  TlsSettings tls;
  size_t maxStreamBuffer = 65536;
  int connectTimeoutMs = 8000;
};

class TransportLayer {
 public:
  using MessageHandler = std::function<void(std::unique_ptr<Message>, const Source&)>;
  using ErrorHandler = std::function<void(const Source&)>;
  // Received bytes that are not a message we accept (`text` is only valid
  // during the call); without a handler they are logged and dropped. True
  // when they were answered: a stream connection then goes on, otherwise
  // nothing after them on it can be trusted and it is closed.
  using RejectHandler = std::function<bool(std::string_view text, const ParseError& error, const Source&)>;
  // A STUN message (RFC 5389) that came on the SIP UDP socket: the
  // answers to the binding requests that keep a UDP flow alive.
  using StunHandler = std::function<void(const uint8_t* data, size_t size, const Source&)>;

  TransportLayer(EventLoop& loop, TransportConfig config);
  ~TransportLayer();
  TransportLayer(const TransportLayer&) = delete;
  TransportLayer& operator=(const TransportLayer&) = delete;

  // Opens the sockets; false (logged) when they cannot be bound.
  bool start();
  // Closes every socket and connection.
  void stop();

  // The hook is borrowed; it must outlive the transport or be reset.
  void setHook(TransportHook* hook) { hook_ = hook; }
  TransportHook* hook() const { return hook_; }
  void setMessageHandler(MessageHandler handler) { onMessage_ = std::move(handler); }
  void setErrorHandler(ErrorHandler handler) { onError_ = std::move(handler); }
  // Why the connection last reported to the error handler failed, as a
  // person reads it ("Connection refused", "the server's certificate is not
  // trusted (self-signed certificate)"); set before the handler runs.
  const std::string& lastFailure() const { return lastFailure_; }
  void setRejectHandler(RejectHandler handler) { onReject_ = std::move(handler); }
  void setStunHandler(StunHandler handler) { onStun_ = std::move(handler); }

  // Serialises `message` and sends it to `dest`; over streams on
  // `connection` when it is still open, otherwise on a connection to `dest`
  // (opened when needed). False when it cannot be sent (logged).
  bool send(const Message& message, const Endpoint& dest, uint64_t connection = 0);
  // Sends bytes as they are (keep-alives).
  bool sendRaw(std::string_view bytes, const Endpoint& dest, uint64_t connection = 0);

  // The address announced by default: the interface that routes to the
  // primary peer (or the configured address).
  const std::string& localIp() const { return localIp_; }
  uint16_t localPort() const { return port_; }
  // The address of the local interface that routes to `host` over
  // `family` (0: whichever address the name gives first), cached until the
  // next network change; localIp() when there is no route.
  std::string localAddressFor(const std::string& host, int family = 0);
  // Looks the routes up again: a new announced address, and outbound
  // connections whose local address is gone or no longer routes to their
  // peer are closed and reported (as any failed connection). True when the
  // announced address changed.
  bool onNetworkChanged();
  // Keep-alive interval of stream connections opened from now on; 0: none.
  void setKeepAliveInterval(int ms) { config_.keepAliveMs = ms; }
  // Called on the signalling thread when a keep-alive finds that another
  // interface now routes to the primary peer (the network moved and nobody
  // said so); the owner then calls onNetworkChanged().
  void setRouteChangeHandler(std::function<void()> handler) { onRouteChange_ = std::move(handler); }
  bool hasConnection(uint64_t id) const { return connections_.count(id) != 0; }

 private:
  struct Connection;

  bool openUdp(uint16_t port);
  bool openListener();
  void onUdpReadable();
  void onListenerReadable();
  void onConnectionEvent(uint64_t id, uint32_t events);
  void handleDatagram(const char* data, size_t size, const Source& source);
  // False when the message cannot be parsed.
  bool dispatch(const char* data, size_t size, const Source& source);
  void checkRoute();
  void startKeepAlive(Connection& c);
  void armKeepAlive(uint64_t id, int delayMs);
  void onKeepAliveTimer(uint64_t id);
  Connection* connectionFor(const Endpoint& dest, uint64_t preferred);
  Connection* openConnection(const Endpoint& dest);
  Connection* adoptConnection(int fd, TransportKind kind, const sockaddr_storage& peer, bool outbound);
  bool readConnection(Connection& c);
  bool flushConnection(Connection& c);
  bool driveHandshake(Connection& c);
  void updateInterest(Connection& c);
  // `why`: the failure's reason for lastFailure() (an error without one
  // reads "the connection closed").
  void closeConnection(uint64_t id, bool error, std::string why = {});
  bool writeTo(std::string_view bytes, const Endpoint& dest, uint64_t connection);

  EventLoop& loop_;
  TransportConfig config_;
  TlsContext tls_;
  TransportHook* hook_ = nullptr;
  MessageHandler onMessage_;
  ErrorHandler onError_;
  RejectHandler onReject_;
  StunHandler onStun_;
  std::function<void()> onRouteChange_;
  bool routeChangePosted_ = false;
  std::string bindIp_;  // what the sockets are bound to ("::" or "0.0.0.0" for all)
  int udpFd_ = -1;
  int udpFamily_ = AF_INET;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::string localIp_;
  bool fixedAddress_ = false;                                      // a configured address, announced as it is
  std::map<std::pair<std::string, int>, std::string> routeCache_;  // (host, family) -> local address
  uint64_t nextConnectionId_ = 1;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::map<std::string, uint64_t> byPeer_;
  std::string lastFailure_;
};

// Fills `out` with the address of `host`:`port` (numeric or resolved),
// of the address family `family` only unless it is 0 (AF_UNSPEC).
bool resolveEndpoint(const std::string& host, uint16_t port, sockaddr_storage* out, socklen_t* length, int family = 0);
// "host:port", with brackets around an IPv6 address.
std::string hostPortText(const std::string& host, uint16_t port);
// "1.2.3.4" (also for an IPv4-mapped IPv6 address) and port of a socket address.
std::string addressText(const sockaddr_storage& addr, uint16_t* port);

}  // namespace stack
