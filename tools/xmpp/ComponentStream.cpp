/*
 * Keeps a single TCP connection to an XMPP server going and turns its byte stream into Node trees,
 * one per stanza. `serve` connects, sends the stream header and feeds what it receives to libxml2,
 * whose SAX callbacks in Parser answer with the handshake, build the current stanza and pass it to
 * the handlers. The socket and the online and failed flags are shared with `send` under mutex_,
 * which is not recursive, so the lock is never held while the parser or a handler runs.
 */
#include "tools/xmpp/ComponentStream.h"

#include <arpa/inet.h>
#include <libxml/parser.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace xmppcomponent {

namespace {

// The component handshake wants the digest in lower-case hex, hence %02x; buf holds two digits and
// the terminating zero.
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

const char* str(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

}  // namespace

// A null ns matches a child in whatever namespace; the search covers direct children only, in
// document order.
const Node* Node::child(const std::string& n, const char* ns) const {
  for (const auto& k : kids) {
    if (k->name == n && (ns == nullptr || k->attr("xmlns") == ns)) return k.get();
  }
  return nullptr;
}

std::string Node::attr(const std::string& n) const {
  auto it = attrs.find(n);
  return it == attrs.end() ? std::string() : it->second;
}

std::string Node::childText(const std::string& n) const {
  const Node* c = child(n);
  return c ? c->text : std::string();
}

// Apostrophes pass unchanged, so an escaped value belongs between double quotes when used as an
// attribute.
std::string escape(const std::string& s) {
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

// Without a slash, find gives npos and substr returns the whole address: "a@b/c" becomes "a@b",
// "a@b" stays as it is.
std::string bareOf(const std::string& jid) { return jid.substr(0, jid.find('/')); }

// The state of one connection's parse: the stanza being built.
struct ComponentStream::Parser {
  Parser(ComponentStream& s, const Handlers& h) : stream(s), handlers(h) {}

  ComponentStream& stream;
  const Handlers& handlers;
  // Open elements: 1 is the stream itself, 2 a stanza, more a child inside a stanza.
  int depth = 0;
  std::unique_ptr<Node> current;
  // The innermost open element of `current`, which owns it; null between stanzas.
  Node* cursor = nullptr;

  static void onStart(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar* uri, int,
                      const xmlChar**, int nbAttributes, int, const xmlChar** attributes) {
    auto& p = *static_cast<Parser*>(ctx);
    std::map<std::string, std::string> attrs;
    for (int i = 0; i < nbAttributes; ++i) {
      // libxml2 passes five pointers per attribute: local name, prefix, URI, value start and value
      // end. The value is not zero-terminated, so its length comes from the last two. The prefix
      // is dropped: xml:lang is stored as "lang".
      const xmlChar** a = attributes + i * 5;
      attrs[str(a[0])] = std::string(str(a[3]), static_cast<size_t>(a[4] - a[3]));
    }
    if (p.depth++ == 0) {  // <stream:stream>: answer with the handshake
      p.stream.send("<handshake>" + sha1Hex(attrs["id"] + p.stream.secret_) + "</handshake>");
      return;
    }
    auto node = std::make_unique<Node>();
    node->name = str(localname);
    node->attrs = std::move(attrs);
    // SAX2 reports namespace declarations apart from the attributes, so the resolved namespace is
    // stored here, also when the element inherits it from a parent.
    if (uri) node->attrs["xmlns"] = str(uri);
    if (p.depth == 2) {
      p.current = std::move(node);
      p.cursor = p.current.get();
    } else if (p.cursor) {
      node->parent = p.cursor;
      p.cursor->kids.push_back(std::move(node));
      p.cursor = p.cursor->kids.back().get();
    }
  }

  static void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto& p = *static_cast<Parser*>(ctx);
    if (--p.depth == 0) {  // the server closed the stream
      std::lock_guard<std::mutex> lock(p.stream.mutex_);
      p.stream.failed_ = true;
      return;
    }
    if (p.depth > 1) {
      if (p.cursor) p.cursor = p.cursor->parent;
      return;
    }
    // Depth is back at 1, so the stanza is complete. It is moved out first, which leaves the
    // parser ready for the next one, and is freed when this callback returns; handlers must copy
    // what they keep.
    std::unique_ptr<Node> stanza = std::move(p.current);
    p.cursor = nullptr;
    if (!stanza) return;
    if (stanza->name == "handshake") {
      {
        // The inner scope releases the lock before the handler runs, since a handler calling
        // `send` or `online` would otherwise deadlock.
        std::lock_guard<std::mutex> lock(p.stream.mutex_);
        p.stream.online_ = true;
      }
      if (p.handlers.online) p.handlers.online();
    } else if (stanza->name == "error") {
      {
        std::lock_guard<std::mutex> lock(p.stream.mutex_);
        p.stream.failed_ = true;
      }
      if (p.handlers.streamError) p.handlers.streamError(stanza->childText("text"));
    } else if (p.handlers.stanza) {
      p.handlers.stanza(*stanza);
    }
  }

  static void onText(void* ctx, const xmlChar* text, int len) {
    auto& p = *static_cast<Parser*>(ctx);
    // The parser may deliver one text in several pieces, so they are appended. Whitespace between
    // stanzas finds no cursor and is ignored.
    if (p.cursor) p.cursor->text.append(str(text), static_cast<size_t>(len));
  }
};

ComponentStream::ComponentStream(std::string domain, std::string secret)
    : domain_(std::move(domain)), secret_(std::move(secret)) {}

ComponentStream::~ComponentStream() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
}

bool ComponentStream::online() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return online_ && !failed_;
}

bool ComponentStream::send(const std::string& xml) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t done = 0;
  while (done < xml.size() && fd_ >= 0 && !failed_) {
    // A send may take only part of the data, so the loop continues from `done`. MSG_NOSIGNAL turns
    // a closed peer into an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd_, xml.data() + done, xml.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0 && !failed_;
}

// The host must be a numeric IPv4 address, as names are not resolved. Blocks until the connection
// ends and can be called again afterwards, because the flags are reset on each connect.
bool ComponentStream::serve(const std::string& host, int port, const Handlers& handlers) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    online_ = failed_ = false;
  }
  Parser parser(*this, handlers);
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = Parser::onStart;
  sax.endElementNs = Parser::onEnd;
  sax.characters = Parser::onText;
  xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&sax, &parser, nullptr, 0, nullptr);
  send("<stream:stream xmlns=\"jabber:component:accept\" "
       "xmlns:stream=\"http://etherx.jabber.org/streams\" to=\"" +
       escape(domain_) + "\">");
  char buf[16384];
  bool wasOnline = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_) break;
      wasOnline = online_;
    }
    pollfd p{fd, POLLIN, 0};
    // The timeout lets the loop notice within about 200 ms that a `send` on another thread has
    // failed.
    int r = ::poll(&p, 1, 200);
    if (r > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (xmlParseChunk(context, buf, static_cast<int>(n), 0) != 0) {
        if (handlers.unreadable) handlers.unreadable();
        break;
      }
    } else if (r < 0) {
      break;
    }
    // Runs after received data as well as after a timeout, so idle work may come more often than
    // every 200 ms.
    if (online() && handlers.idle) handlers.idle();
  }
  xmlFreeParserCtxt(context);
  std::lock_guard<std::mutex> lock(mutex_);
  // The handshake may have been accepted in the last chunk read, after the sample at the top of
  // the loop. The socket is closed under the same lock, so no `send` can use a descriptor already
  // given back.
  wasOnline = wasOnline || online_;
  ::close(fd_);
  fd_ = -1;
  online_ = false;
  return wasOnline;
}

}  // namespace xmppcomponent
