// One XMPP component connection (XEP-0114) for the local peers: connects to
// the server's component port, answers the stream with the handshake of the
// shared secret and hands every stanza, read with the libxml2 push parser,
// to the caller. Plain sockets; the server is on loopback.
//
// Threads: `serve` runs on the caller's thread and calls the handlers there;
// `send` may be called from any thread (a lock keeps stanzas whole).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace xmppcomponent {

// One received element; the namespace of each element is its "xmlns".
struct Node {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;
  std::vector<std::unique_ptr<Node>> kids;
  Node* parent = nullptr;

  // The first child of that name (and namespace, when given); null when none.
  const Node* child(const std::string& n, const char* ns = nullptr) const;
  // The attribute's value; "" when absent.
  std::string attr(const std::string& n) const;
  // The text of the first child of that name; "" when none.
  std::string childText(const std::string& n) const;
};

// The text with &, <, > and " escaped for XML.
std::string escape(const std::string& s);
// The address without its resource.
std::string bareOf(const std::string& jid);

class ComponentStream {
 public:
  struct Handlers {
    std::function<void()> online;                   // the handshake was accepted
    std::function<void(const Node&)> stanza;        // a message, presence or iq
    std::function<void(const std::string&)> streamError;  // the server's stream error, with its text
    std::function<void()> unreadable;                      // the stream is not XML the parser can read
    std::function<void()> idle;                     // about every 200 ms while connected
  };

  ComponentStream(std::string domain, std::string secret);
  ~ComponentStream();
  ComponentStream(const ComponentStream&) = delete;
  ComponentStream& operator=(const ComponentStream&) = delete;

  const std::string& domain() const { return domain_; }
  // Connects to host:port and serves the connection until the server closes
  // it or it fails. Returns whether the handshake was accepted.
  bool serve(const std::string& host, int port, const Handlers& handlers);
  // Sends raw XML on the connection; false when there is none or it failed.
  bool send(const std::string& xml);
  bool online() const;

 private:
  struct Parser;

  std::string domain_;
  std::string secret_;
  mutable std::mutex mutex_;  // fd_, online_ and whole sends
  int fd_ = -1;
  bool online_ = false;
  bool failed_ = false;
};

}  // namespace xmppcomponent
