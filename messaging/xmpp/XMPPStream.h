// One XMPP client stream over libstrophe: TCP, mandatory TLS verified against
// a certificate authority, SASL password authentication and resource binding,
// then stanzas both ways. Where the server offers stream management, what it
// sends is acknowledged once handled (XMPPStreamManagement.h): a stanza
// read but not yet handled when the connection dies is the server's to
// deliver again.
//
// Threads: the stream owns one worker thread that runs libstrophe; nothing
// else touches the library. Configuration, connect, disconnect, the delegate,
// the modules and holdIncoming belong to the main thread. sendElement, generateUUID,
// isDisconnected, isAuthenticated and myJID may be called from any thread.
// Every delegate and module call arrives on the main run loop, in the order
// the worker saw the events. Signed in, the worker sleeps on the socket until
// the server sends, a stanza is queued (which wakes it at once) or a ping is
// due: an idle stream costs no wake-ups.
// Ownership: shared; made and held by XMPPServiceConnection (rooms hold it
// while active); rebuilt when the server changes, lives until the last holder
// lets go, and its worker stops with it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPStreamManagement.h"
#include "platform/Clock.h"

class XMPPStream;

class XMPPStreamDelegate {
 public:
  virtual ~XMPPStreamDelegate() = default;
  virtual void xmppStreamSocketDidConnect(XMPPStream&) {}
  virtual void xmppStreamDidSecure(XMPPStream&) {}
  // The stream is open; libstrophe authenticates with the password given
  // before connect, so xmppStreamDidAuthenticate or a failure follows.
  virtual void xmppStreamDidConnect(XMPPStream&) {}
  virtual void xmppStreamDidAuthenticate(XMPPStream&) {}
  // The server refused the credentials; the stream is disconnected again.
  virtual void xmppStreamDidNotAuthenticate(XMPPStream&, const std::string& /*error*/) {}
  virtual void xmppStreamDidReceiveIQ(XMPPStream&, const XMPPElementPtr&) {}
  virtual void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPElementPtr&) {}
  virtual void xmppStreamDidReceivePresence(XMPPStream&, const XMPPElementPtr&) {}
  virtual void xmppStreamDidReceiveError(XMPPStream&, const XMPPElementPtr&) {}
  virtual void xmppStreamDidDisconnect(XMPPStream&, const std::string& /*error*/) {}
};

// Extensions that see every incoming stanza before the delegate (rooms,
// roster). Main thread.
class XMPPModule {
 public:
  virtual ~XMPPModule() = default;
  virtual void xmppModuleDidReceiveIQ(XMPPStream&, const XMPPElementPtr&) {}
  virtual void xmppModuleDidReceiveMessage(XMPPStream&, const XMPPElementPtr&) {}
  virtual void xmppModuleDidReceivePresence(XMPPStream&, const XMPPElementPtr&) {}
  virtual void xmppModuleDidAuthenticate(XMPPStream&) {}
};

class XMPPStream {
 public:
  XMPPStream();
  ~XMPPStream();  // disconnects (as disconnect) and joins the worker
  XMPPStream(const XMPPStream&) = delete;
  XMPPStream& operator=(const XMPPStream&) = delete;

  void setHostName(std::string host);
  std::string hostName() const;
  void setHostPort(int port);
  int hostPort() const;
  void setMyJID(std::optional<XMPPJID> jid);
  std::optional<XMPPJID> myJID() const;
  // True for a stanza's "from" that is the server speaking for the account:
  // none, or exactly our bare address (the only senders of roster pushes).
  bool isFromOwnAccount(const std::string& from) const;
  void setPassword(std::string password);
  // PEM file of the authorities the server's certificate must chain to;
  // empty uses the system's store. The certificate must name the domain of
  // myJID.
  void setCertificateAuthorityFile(std::filesystem::path file);
  // How long the server may say nothing before it is pinged (30 s; 0 never
  // pings). An unanswered ping (10 s, or the interval when shorter) closes
  // the stream, reported as a disconnect: a frozen server leaves the
  // socket open, and nothing else would notice.
  void setPingInterval(platform::Duration interval);

  void setDelegate(XMPPStreamDelegate* delegate);
  void addModule(const std::shared_ptr<XMPPModule>& module);
  void removeModule(const XMPPModule* module);

  // Starts connecting to hostName:hostPort as myJID. Answers false (with the
  // reason in `error`) when no JID is set, the stream is not disconnected or
  // the attempt cannot start. An attempt that is not authenticated within
  // `timeout` is abandoned and reported as a disconnect.
  bool connectWithTimeout(platform::Duration timeout, std::string* error = nullptr);
  bool isDisconnected() const;
  bool isAuthenticated() const;
  // Closes the stream after the stanzas queued before it. A sign-in under
  // way ends first (at most 10 s, and not past its time-out): its
  // authentication is then not reported, only the disconnect.
  void disconnect();

  // Main thread, while a delegate or module handles an incoming stanza: the
  // stanza is acknowledged to the server (stream management) only at the
  // hold's done(), not when the handling returns. Null outside such a call.
  std::shared_ptr<XMPPIncomingHold> holdIncoming();

  // Queues the stanza; it is written only while authenticated (else logged
  // and dropped).
  void sendElement(const XMPPElement& element);
  // For a stanza that must reach the server (a receipt): writes it with a
  // ping after it, and tells `settled` on the main thread whether the server
  // answered that ping (so it read the stanza), or false when the stream is
  // not signed in or its connection ended first: the stanza is then the
  // caller's to send again.
  void sendElementConfirmed(const XMPPElement& element, std::function<void(bool arrived)> settled);
  std::string generateUUID();

  // Tests: sees every stanza given to sendElement, on the sending thread.
  void setSendObserver(std::function<void(const XMPPElementPtr&)> observer);
  // Tests: delivers a stanza as if the server had sent it.
  void injectIncoming(const XMPPElementPtr& stanza);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
