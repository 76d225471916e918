/*
 * Rewrites and forwards SIP messages, one UDP datagram at a time, and moves media between TCP and
 * UDP descriptions on the way. loop() reads the socket on the relay's thread and gives each
 * message to handle(), which splits it into start line, headers and body, edits those, joins them
 * again and sends the result to one next hop. The rewriting of descriptions goes through
 * moveSections(), with a callback that opens a bridge for an offer or tells it its far end for an
 * answer. Between messages, moved_ links an offer to its 2xx answer.
 */
#include "tools/media-proxy/SipRelay.h"

#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "stack/media/SocketUtil.h"
#include "tools/media-proxy/MediaProxy.h"

namespace tools {

namespace {

constexpr size_t kMaxDatagram = 65535;

// ---- message text --------------------------------------------------------------

struct Message {
  std::string start;
  std::vector<std::string> headers;
  std::string body;
  bool isRequest() const { return start.compare(0, 8, "SIP/2.0 ") != 0; }
};

// False when there is no blank line or the start line is empty. The body is the rest of the
// datagram, without a look at Content-Length.
bool split(const std::string& text, Message* out) {
  size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::istringstream head(text.substr(0, end));
  std::string line;
  bool first = true;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      out->start = line;
      first = false;
    } else if (!line.empty()) {
      out->headers.push_back(line);
    }
  }
  out->body = text.substr(end + 4);
  return !out->start.empty();
}

std::string trim(std::string s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The header's name in its long form, lower case.
std::string nameOf(const std::string& line) {
  std::string n = trim(line.substr(0, line.find(':')));
  for (char& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Peers may send the one-letter forms, so a search for "via" has to find "v: ..." too. Only the
  // names listed are widened.
  static const std::pair<const char*, const char*> kCompact[] = {
      {"v", "via"}, {"i", "call-id"}, {"l", "content-length"}, {"t", "to"}, {"f", "from"}, {"c", "content-type"}};
  for (auto [shortName, longName] : kCompact)
    if (n == shortName) return longName;
  return n;
}

std::string valueOf(const std::string& line) {
  size_t colon = line.find(':');
  return colon == std::string::npos ? std::string() : trim(line.substr(colon + 1));
}

// The name must be given long and in lower case. The index holds only until a line is inserted or
// erased.
int findHeader(const Message& m, const std::string& name) {
  for (size_t i = 0; i < m.headers.size(); ++i)
    if (nameOf(m.headers[i]) == name) return int(i);
  return -1;
}

std::string header(const Message& m, const std::string& name) {
  int i = findHeader(m, name);
  return i < 0 ? std::string() : valueOf(m.headers[size_t(i)]);
}

// The first of a header's comma-separated values, and the rest (empty when
// none), commas inside <> left alone.
std::pair<std::string, std::string> firstValue(const std::string& value) {
  // In "<sip:a,b>, <sip:c>" the first comma is at depth 1 and is passed over; the second splits
  // the value into "<sip:a,b>" and "<sip:c>".
  int depth = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '<') ++depth;
    if (value[i] == '>') --depth;
    if (value[i] == ',' && depth == 0) return {trim(value.substr(0, i)), trim(value.substr(i + 1))};
  }
  return {trim(value), {}};
}

// Drops the first value of header `i`, or the whole line when it had one.
void dropFirstValue(Message& m, size_t i) {
  // "Route: <sip:a>, <sip:b>" becomes "Route: <sip:b>"; a second call erases the line, and the
  // lines after it move down by one index.
  std::string name = m.headers[i].substr(0, m.headers[i].find(':'));
  auto [first, rest] = firstValue(valueOf(m.headers[i]));
  if (rest.empty())
    m.headers.erase(m.headers.begin() + long(i));
  else
    m.headers[i] = name + ": " + rest;
}

// Content-Length is left out of the copied headers and written anew, in bytes, because the body
// may have been rewritten since it was received.
std::string join(const Message& m) {
  std::string out = m.start + "\r\n";
  for (const auto& h : m.headers)
    if (nameOf(h) != "content-length") out += h + "\r\n";
  out += "Content-Length: " + std::to_string(m.body.size()) + "\r\n\r\n" + m.body;
  return out;
}

// host and port of a SIP URI (in <> or bare); only what follows '@'.
bool uriHostPort(std::string uri, std::string* host, uint16_t* port) {
  size_t lt = uri.find('<');
  if (lt != std::string::npos) uri = uri.substr(lt + 1, uri.find('>', lt) - lt - 1);
  size_t colon = uri.find(':');
  if (colon == std::string::npos) return false;
  std::string rest = uri.substr(colon + 1);
  // The user part goes before a port is looked for, since it may hold a colon itself.
  // "<sip:u@h:5070;lr>" is cut to "u@h:5070;lr", "h:5070;lr" and "h:5070"; without a port it would
  // be 5060.
  size_t at = rest.find('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  rest = rest.substr(0, rest.find_first_of(";?> "));
  size_t p = rest.rfind(':');
  *host = p == std::string::npos ? rest : rest.substr(0, p);
  *port = p == std::string::npos ? 5060 : uint16_t(std::atoi(rest.c_str() + p + 1));
  return !host->empty() && *port != 0;
}

// Where a response to this Via goes: received= and rport= win over sent-by.
bool viaTarget(const std::string& via, std::string* host, uint16_t* port) {
  size_t space = via.find(' ');
  if (space == std::string::npos) return false;
  std::string rest = trim(via.substr(space + 1));
  std::string sentBy = rest.substr(0, rest.find(';'));
  size_t p = sentBy.rfind(':');
  *host = p == std::string::npos ? sentBy : sentBy.substr(0, p);
  *port = p == std::string::npos ? 5060 : uint16_t(std::atoi(sentBy.c_str() + p + 1));
  // "SIP/2.0/UDP a:5060;received=b;rport=40112" gives a and 5060 first, then b and 40112 from the
  // parameters. A bare "rport" has no value and leaves the port alone.
  std::istringstream params(rest.substr(sentBy.size()));
  std::string param;
  while (std::getline(params, param, ';')) {
    param = trim(param);
    if (param.compare(0, 9, "received=") == 0) *host = param.substr(9);
    if (param.compare(0, 6, "rport=") == 0 && std::atoi(param.c_str() + 6) > 0)
      *port = uint16_t(std::atoi(param.c_str() + 6));
  }
  return !host->empty() && *port != 0;
}

// ---- descriptions ------------------------------------------------------------------

std::vector<std::string> lines(const std::string& sdp) {
  std::vector<std::string> out;
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string joinLines(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\r\n";
  return out;
}

// rest keeps its leading space, so it can be appended straight after a new proto.
struct MediaLine {
  std::string media, port, proto, rest;
};
bool parseMediaLine(const std::string& line, MediaLine* m) {
  if (line.compare(0, 2, "m=") != 0) return false;
  std::istringstream in(line.substr(2));
  if (!(in >> m->media >> m->port >> m->proto)) return false;
  std::getline(in, m->rest);
  return true;
}

std::string addressOf(const std::string& cLine) {
  std::istringstream in(cLine.substr(2));
  std::string net, type, ip;
  in >> net >> type >> ip;
  return ip.substr(0, ip.find('/'));
}

}  // namespace

namespace {

// Rewrites the media sections `move` accepts (it gives the new m= line, or
// nothing to leave the section): each moved section gets a c= line of its
// own with `host`, in place of any it had. The other sections, and the
// session's c= line, stay as they were. Empty when nothing moved.
std::string moveSections(const std::string& sdp, const std::string& host,
                         const std::function<std::string(const MediaLine&, const std::string& ip)>& move) {
  auto ls = lines(sdp);
  // Each m= line's address: its own c= line, else the session's.
  std::string sessionIp;
  std::vector<std::string> mediaIps;
  // A section starts with the session's address, and a c= line found inside it replaces that. This
  // needs a pass of its own, because move is called at the m= line, before the section's c= line
  // is reached.
  for (const auto& l : ls) {
    if (l.compare(0, 2, "m=") == 0) mediaIps.push_back(sessionIp);
    if (l.compare(0, 2, "c=") == 0) (mediaIps.empty() ? sessionIp : mediaIps.back()) = addressOf(l);
  }
  std::vector<std::string> out;
  bool moved = false, inMoved = false;
  size_t section = 0;
  for (const auto& l : ls) {
    MediaLine m;
    if (parseMediaLine(l, &m)) {
      std::string line = move(m, mediaIps[section++]);
      // Stays set until the next m= line, so the old c= lines of a moved section are dropped below
      // and its other lines are kept.
      inMoved = !line.empty();
      moved = moved || inMoved;
      out.push_back(inMoved ? line : l);
      if (inMoved) out.push_back("c=IN IP4 " + host);
      continue;
    }
    if (inMoved && l.compare(0, 2, "c=") == 0) continue;
    out.push_back(l);
  }
  return moved ? joinLines(out) : std::string();
}

}  // namespace

// "m=audio 9 tcp/proxy 0 8" with bridge port 40000 becomes "m=audio 40000 RTP/AVP 0 8". Lines of
// another protocol are left without opening a bridge.
std::string SipRelay::offerToUdp(const std::string& sdp, const std::string& host,
                                 const std::function<uint16_t(const std::string&)>& bridgePort) {
  return moveSections(sdp, host, [&](const MediaLine& m, const std::string&) -> std::string {
    if (m.proto != "tcp/proxy") return {};
    uint16_t port = bridgePort(m.media);
    return port == 0 ? std::string() : "m=" + m.media + " " + std::to_string(port) + " RTP/AVP" + m.rest;
  });
}

// "m=audio 7078 RTP/AVP 0" with tcpPort 7000 becomes "m=audio 7000 tcp/proxy 0", once farEnd has
// accepted "audio", the section's address and 7078. A refused section, with port 0, stays as it is
// and farEnd is not asked.
std::string SipRelay::answerToTcp(const std::string& sdp, const std::string& host, uint16_t tcpPort,
                                  const std::function<bool(const std::string&, const std::string&, uint16_t)>& farEnd) {
  return moveSections(sdp, host, [&](const MediaLine& m, const std::string& ip) -> std::string {
    int port = std::atoi(m.port.c_str());
    if (port <= 0 || port > 65535 || !farEnd(m.media, ip, uint16_t(port))) return {};
    return "m=" + m.media + " " + std::to_string(tcpPort) + " tcp/proxy" + m.rest;
  });
}

// ---- the relay -------------------------------------------------------------------------

SipRelay::SipRelay(Options options, MediaProxy& proxy) : options_(std::move(options)), proxy_(proxy) {}

SipRelay::~SipRelay() { stop(); }

bool SipRelay::start(std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  };
  sockaddr_storage addr{};
  socklen_t len;
  if (!media::net::toSockaddr(options_.host, options_.port, &addr, &len)) {
    errno = EINVAL;
    return fail("host is not an IP address");
  }
  fd_ = ::socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return fail("socket");
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) return fail("bind");
  // With port 0 the system chooses one, and the real number is needed because handle() writes it
  // into Via and Record-Route and recognises its own entries by it.
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  port_ = media::net::portOf(bound);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return fail("eventfd");
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

// loop() waits in poll() without a timeout, so the flag alone would not end it: the write to
// wakeFd_ does. The descriptors are closed after the join, when the thread no longer uses them. A
// second call returns at once.
void SipRelay::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(fd_);
  ::close(wakeFd_);
  fd_ = wakeFd_ = -1;
}

void SipRelay::loop() {
  std::vector<char> buf(kMaxDatagram);
  while (!stopping_) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno != EINTR) break;
    if (stopping_) break;
    if (!(fds[1].revents & POLLIN)) continue;
    for (;;) {
      ssize_t got = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (got <= 0) break;
      std::string text(buf.data(), size_t(got));
      // Keep-alives and noise are not relayed.
      if (text.find("\r\n\r\n") == std::string::npos) continue;
      handle(std::move(text));
    }
  }
}

bool SipRelay::handle(std::string text) {
  Message m;
  if (!split(text, &m)) return false;
  std::string me = options_.host + ":" + std::to_string(port_);
  std::string callId = header(m, "call-id");
  std::string cseq = header(m, "cseq");
  std::string cseqNumber = cseq.substr(0, cseq.find(' '));
  std::string host;
  uint16_t port = 0;

  if (!m.isRequest()) {
    // Ours is the top Via; the next one says where the response goes.
    int top = findHeader(m, "via");
    if (top < 0) return false;
    std::string ours = firstValue(valueOf(m.headers[size_t(top)])).first;
    // The ";" in the comparison ends the port, so that a relay on port 506 does not take a Via of
    // port 5060 for its own.
    size_t space = ours.find(' ');
    if (space == std::string::npos || trim(ours.substr(space + 1)).compare(0, me.size() + 1, me + ";") != 0)
      return false;  // not sent by us
    // Ours is dropped before the next one is looked up, since both may stand in one
    // comma-separated line.
    dropFirstValue(m, size_t(top));
    int next = findHeader(m, "via");
    if (next < 0 || !viaTarget(firstValue(valueOf(m.headers[size_t(next)])).first, &host, &port)) return false;
    int status = std::atoi(m.start.c_str() + 8);
    // A response repeats the Call-ID and CSeq number of its request, so the pair finds the offer
    // that was moved. Other responses keep their body.
    if (status >= 200 && status < 300 && moved_.count({callId, cseqNumber}) && !m.body.empty()) {
      std::string answer = answerToTcp(m.body, options_.host, proxy_.port(),
                                       [&](const std::string& media, const std::string& ip, uint16_t farPort) {
                                         return proxy_.setBridgePeer(callId, media, ip, farPort);
                                       });
      if (!answer.empty()) {
        m.body = answer;
        answers_++;
      }
    }
    send(join(m), host, port);
    return true;
  }

  // A request: our Route goes; an initial INVITE records us in its route.
  std::string method = m.start.substr(0, m.start.find(' '));
  bool inDialog = false;
  int route = findHeader(m, "route");
  if (route >= 0) {
    std::string routeHost;
    uint16_t routePort = 0;
    if (uriHostPort(firstValue(valueOf(m.headers[size_t(route)])).first, &routeHost, &routePort) &&
        routeHost + ":" + std::to_string(routePort) == me) {
      // Later requests of a call name this relay in their Route because of the Record-Route added
      // below; the entry has done its work once the request is here.
      dropFirstValue(m, size_t(route));
      inDialog = true;
    }
  }
  bool initial = header(m, "to").find(";tag=") == std::string::npos;
  if (method == "INVITE" && initial) m.headers.insert(m.headers.begin(), "Record-Route: <sip:" + me + ";lr>");
  // Looked up again: the first value may be gone, and an inserted Record-Route has shifted the
  // lines.
  route = findHeader(m, "route");
  if (route >= 0) {
    if (!uriHostPort(firstValue(valueOf(m.headers[size_t(route)])).first, &host, &port)) return false;
  } else if (inDialog) {
    std::string uri = m.start.substr(m.start.find(' ') + 1);
    if (!uriHostPort(uri.substr(0, uri.rfind(' ')), &host, &port)) return false;
  } else {
    host = options_.registrarHost;
    port = options_.registrarPort;
  }
  // A quick search spares other requests the rewriting. When no bridge could be opened, the offer
  // goes on unchanged and is not remembered.
  if (method == "INVITE" && m.body.find("tcp/proxy") != std::string::npos) {
    std::string offer =
        offerToUdp(m.body, options_.host, [&](const std::string& media) { return proxy_.openBridge(callId, media); });
    if (!offer.empty()) {
      m.body = offer;
      moved_.insert({callId, cseqNumber});
      offers_++;
    }
  }
  int top = findHeader(m, "via");
  // The branch is a hash of the sender's top Via, so a retransmission or a CANCEL, which repeat
  // that Via, gets the same branch as the INVITE without anything being stored.
  std::string branch = top < 0 ? text : valueOf(m.headers[size_t(top)]);
  char id[32];
  std::snprintf(id, sizeof id, "%zx", std::hash<std::string>{}(branch));
  m.headers.insert(m.headers.begin(), "Via: SIP/2.0/UDP " + me + ";branch=z9hG4bKrelay" + id);
  send(join(m), host, port);
  return true;
}

void SipRelay::send(const std::string& message, const std::string& ip, uint16_t port) {
  sockaddr_storage addr{};
  socklen_t len;
  if (!media::net::toSockaddr(ip, port, &addr, &len)) return;
  ::sendto(fd_, message.data(), message.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), len);
}

}  // namespace tools
