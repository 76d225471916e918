// tulvex-service-component: an XMPP component (XEP-0114, plain sockets and
// the libxml2 push parser) that plays the operator's "service.sip" for
// local tests.
//
//   tulvex-service-component --port N --secret S --log FILE [--host H] [--domain D]
//
// It understands:
//  - push registration: a chat message holding "register" or "unregister"
//    ("app-id", "token", "type"); on a registration it sends the user the
//    offline point: a message with an "x" in "jabber:x:delay" and a
//    "timestamp" (microseconds since 1970) of the user's previous sign-in;
//  - scheduled messages: "x" in "jabber:x:schedule_event" with "action"
//    "set" (answered {"code":1,"id":...}; when due, {"code":2,"id":...} goes
//    to the sender and the message to a one-to-one addressee), "get"
//    (answered {"list":[...]}, each item's "type" "message" for a text, else
//    the file's type) and "delete" of "ids" (answered with the list);
//  - "kd:group" leave notices forwarded by the server's kd_group module.
// Every request is appended to FILE as one JSON object a line, so tests can
// see what arrived. Runs until killed, following the server through
// restarts.
#include <arpa/inet.h>
#include <libxml/parser.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// One received stanza; the namespace of each element is its "xmlns".
struct Node {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;
  std::vector<std::unique_ptr<Node>> kids;
  Node* parent = nullptr;

  const Node* child(const std::string& n, const char* ns = nullptr) const {
    for (const auto& k : kids) {
      if (k->name == n && (ns == nullptr || k->attr("xmlns") == ns)) return k.get();
    }
    return nullptr;
  }
  std::string attr(const std::string& n) const {
    auto it = attrs.find(n);
    return it == attrs.end() ? std::string() : it->second;
  }
  std::string childText(const std::string& n) const {
    const Node* c = child(n);
    return c ? c->text : std::string();
  }
};

struct Scheduled {
  std::string id, messageId, from, to, type, body;
  long long timestamp = 0;  // microseconds since 1970
};

struct Component {
  std::string domain = "service.sip";
  std::string secret;
  std::string logPath;
  std::vector<Scheduled> schedules;
  std::map<std::string, long long> lastSignIn;  // bare user -> microseconds
  int nextId = 1;

  // The connection.
  int fd = -1;
  bool online = false;
  bool failed = false;
  std::string streamId;
  int depth = 0;
  std::unique_ptr<Node> current;
  Node* cursor = nullptr;
};

long long nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string esc(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string bareOf(const std::string& jid) { return jid.substr(0, jid.find('/')); }

void record(Component& c, const json& event) {
  std::ofstream out(c.logPath, std::ios::app);
  out << event.dump() << "\n";
}

void sendRaw(Component& c, const std::string& text) {
  size_t done = 0;
  while (done < text.size() && c.fd >= 0) {
    ssize_t n = ::send(c.fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      c.failed = true;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void sendScheduleAnswer(Component& c, const std::string& to, const std::string& id, const json& body) {
  sendRaw(c, "<message from=\"" + esc(c.domain) + "\" to=\"" + esc(to) + "\" type=\"chat\" id=\"" + esc(id) +
                 "\"><body>" + esc(body.dump()) + "</body><x xmlns=\"jabber:x:schedule_event\"/></message>");
}

json listFor(const Component& c, const std::string& user) {
  json list = json::array();
  for (const auto& s : c.schedules) {
    if (bareOf(s.from) != user) continue;
    list.push_back({{"id", s.id},
                    {"to", s.to},
                    {"type", s.type},
                    {"message", s.body},
                    {"timestamp", std::to_string(s.timestamp)}});
  }
  return json{{"list", list}};
}

void handleSchedule(Component& c, const Node& m, const Node& x) {
  std::string from = m.attr("from"), id = m.attr("id");
  std::string action = x.childText("action");
  record(c, {{"event", "schedule"},
             {"action", action},
             {"from", from},
             {"id", id},
             {"to", x.childText("to")},
             {"timestamp", x.childText("timestamp")},
             {"ids", x.childText("ids")}});
  if (action == "set") {
    Scheduled s;
    s.id = "sched" + std::to_string(c.nextId++);
    s.messageId = id;
    s.from = from;
    s.to = x.childText("to");
    s.body = m.childText("body");
    const Node* file = m.child("file");
    // The list names a text "message"; media carry their file's type.
    s.type = file ? file->childText("type") : "message";
    s.timestamp = std::atoll(x.childText("timestamp").c_str());
    c.schedules.push_back(s);
    sendScheduleAnswer(c, from, id, {{"code", 1}, {"id", s.id}});
  } else if (action == "get") {
    sendScheduleAnswer(c, from, id, listFor(c, bareOf(from)));
  } else if (action == "delete") {
    std::string ids = "," + x.childText("ids") + ",";
    std::erase_if(c.schedules, [&](const Scheduled& s) {
      return bareOf(s.from) == bareOf(from) && ids.find("," + s.id + ",") != std::string::npos;
    });
    sendScheduleAnswer(c, from, id, listFor(c, bareOf(from)));
  }
}

void handleMessage(Component& c, const Node& m) {
  std::string from = m.attr("from");
  for (const char* verb : {"register", "unregister"}) {
    if (const Node* r = m.child(verb)) {
      record(c, {{"event", verb},
                 {"from", from},
                 {"app-id", r->childText("app-id")},
                 {"token", r->childText("token")},
                 {"type", r->childText("type")}});
      if (std::strcmp(verb, "register") == 0) {
        long long previous = c.lastSignIn.count(bareOf(from)) ? c.lastSignIn[bareOf(from)] : 0;
        c.lastSignIn[bareOf(from)] = nowMicros();
        if (previous != 0) {
          sendRaw(c, "<message from=\"" + esc(c.domain) + "\" to=\"" + esc(from) +
                         "\"><x xmlns=\"jabber:x:delay\"/><timestamp>" + std::to_string(previous) +
                         "</timestamp></message>");
        }
      }
      return;
    }
  }
  if (const Node* x = m.child("x", "jabber:x:schedule_event")) {
    handleSchedule(c, m, *x);
    return;
  }
  record(c, {{"event", "message"}, {"from", from}, {"body", m.childText("body")}});
}

void handleIQ(Component& c, const Node& iq) {
  std::string type = iq.attr("type");
  if (type != "get" && type != "set") return;
  std::string head =
      "<iq from=\"" + esc(c.domain) + "\" to=\"" + esc(iq.attr("from")) + "\" id=\"" + esc(iq.attr("id")) + "\"";
  if (const Node* q = iq.child("query", "kd:group")) {
    const Node* item = q->child("item");
    record(c, {{"event", "leave"},
               {"owner", iq.attr("owner")},
               {"from", iq.attr("sender")},
               {"room", item ? item->attr("jid") : ""},
               {"affiliation", item ? item->attr("affiliation") : ""}});
    sendRaw(c, head + " type=\"result\"/>");
    return;
  }
  sendRaw(c, head +
                 " type=\"error\"><error type=\"cancel\"><service-unavailable "
                 "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>");
}

void deliverDue(Component& c) {
  long long now = nowMicros();
  std::vector<Scheduled> due;
  std::erase_if(c.schedules, [&](const Scheduled& s) {
    if (s.timestamp > now) return false;
    due.push_back(s);
    return true;
  });
  for (const auto& s : due) {
    sendScheduleAnswer(c, s.from, s.messageId, {{"code", 2}, {"id", s.id}});
    // Rooms would need the component as an occupant; one-to-one only.
    if (s.to.find("@conference.") == std::string::npos) {
      sendRaw(c, "<message from=\"" + esc(c.domain) + "\" to=\"" + esc(s.to) + "\" type=\"chat\" id=\"" + esc(s.id) +
                     "\"><body>" + esc(s.body) + "</body></message>");
    }
    record(c, {{"event", "delivered"}, {"id", s.id}, {"to", s.to}});
  }
}

std::string sha1Hex(const std::string& text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out;
  char buf[3];
  for (unsigned char b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// ---- The stream, read with the libxml2 push parser ----

const char* str(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

void onStart(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar* uri, int, const xmlChar**,
             int nbAttributes, int, const xmlChar** attributes) {
  auto& c = *static_cast<Component*>(ctx);
  std::map<std::string, std::string> attrs;
  for (int i = 0; i < nbAttributes; ++i) {
    const xmlChar** a = attributes + i * 5;
    attrs[str(a[0])] = std::string(str(a[3]), static_cast<size_t>(a[4] - a[3]));
  }
  if (c.depth++ == 0) {  // <stream:stream>: answer with the handshake
    c.streamId = attrs["id"];
    sendRaw(c, "<handshake>" + sha1Hex(c.streamId + c.secret) + "</handshake>");
    return;
  }
  auto node = std::make_unique<Node>();
  node->name = str(localname);
  node->attrs = std::move(attrs);
  if (uri) node->attrs["xmlns"] = str(uri);
  if (c.depth == 2) {
    c.current = std::move(node);
    c.cursor = c.current.get();
  } else if (c.cursor) {
    node->parent = c.cursor;
    c.cursor->kids.push_back(std::move(node));
    c.cursor = c.cursor->kids.back().get();
  }
}

void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto& c = *static_cast<Component*>(ctx);
  if (--c.depth == 0) {
    c.failed = true;  // the server closed the stream
    return;
  }
  if (c.depth > 1) {
    if (c.cursor) c.cursor = c.cursor->parent;
    return;
  }
  std::unique_ptr<Node> stanza = std::move(c.current);
  c.cursor = nullptr;
  if (!stanza) return;
  if (stanza->name == "handshake") {
    c.online = true;
    record(c, {{"event", "online"}});
  } else if (stanza->name == "message") {
    handleMessage(c, *stanza);
  } else if (stanza->name == "iq") {
    handleIQ(c, *stanza);
  } else if (stanza->name == "error") {
    record(c, {{"event", "stream-error"}, {"text", stanza->childText("text")}});
    c.failed = true;
  }
}

void onText(void* ctx, const xmlChar* text, int len) {
  auto& c = *static_cast<Component*>(ctx);
  if (c.cursor) c.cursor->text.append(str(text), static_cast<size_t>(len));
}

// One connection: handshake, then stanzas until the server goes away.
void serve(Component& c, const std::string& host, int port) {
  c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (c.fd < 0 || ::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    return;
  }
  c.online = c.failed = false;
  c.depth = 0;
  c.current.reset();
  c.cursor = nullptr;
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = onStart;
  sax.endElementNs = onEnd;
  sax.characters = onText;
  xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&sax, &c, nullptr, 0, nullptr);
  sendRaw(c,
          "<stream:stream xmlns=\"jabber:component:accept\" "
          "xmlns:stream=\"http://etherx.jabber.org/streams\" to=\"" +
              esc(c.domain) + "\">");
  char buf[16384];
  while (!c.failed) {
    pollfd p{c.fd, POLLIN, 0};
    int r = ::poll(&p, 1, 200);
    if (r > 0) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (xmlParseChunk(parser, buf, static_cast<int>(n), 0) != 0) {
        record(c, {{"event", "parse-error"}});
        break;
      }
    } else if (r < 0) {
      break;
    }
    if (c.online) deliverDue(c);
  }
  xmlFreeParserCtxt(parser);
  ::close(c.fd);
  c.fd = -1;
  if (c.online) record(c, {{"event", "offline"}});
}

}  // namespace

int main(int argc, char** argv) {
  Component c;
  std::string host = "127.0.0.1";
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--host")
      host = v;
    else if (k == "--port")
      port = std::atoi(v.c_str());
    else if (k == "--secret")
      c.secret = v;
    else if (k == "--log")
      c.logPath = v;
    else if (k == "--domain")
      c.domain = v;
  }
  if (port <= 0 || c.secret.empty() || c.logPath.empty()) {
    std::fprintf(stderr, "usage: %s --port N --secret S --log FILE [--host H] [--domain D]\n", argv[0]);
    return 2;
  }
  // Follows the server through restarts; gives up after 30 s without one.
  auto lastOnline = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - lastOnline < std::chrono::seconds(30)) {
    serve(c, host, port);
    if (c.online) lastOnline = std::chrono::steady_clock::now();
    c.online = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::fprintf(stderr, "no server at %s:%d\n", host.c_str(), port);
  return 1;
}
