// The roster module of the chat service's stream: fetches the roster after
// sign-in, follows roster pushes, accepts presence subscriptions from
// contacts already in the roster and logs the others (buddy requests).
//
// Threads: a module of the stream, so it runs on the main thread; contains
// may be called from any thread.
// Ownership: made with each stream by XMPPServiceConnection, which holds it
// beside the stream; lives as long as that stream is the service's.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "messaging/xmpp/XMPPStream.h"

class XMPPRoster : public XMPPModule {
 public:
  // True when the bare address is in the roster.
  bool contains(const std::string& bareJID) const;

  void xmppModuleDidAuthenticate(XMPPStream&) override;
  void xmppModuleDidReceiveIQ(XMPPStream&, const XMPPElementPtr&) override;
  void xmppModuleDidReceivePresence(XMPPStream&, const XMPPElementPtr&) override;

 private:
  void applyItems(const XMPPElement& query, bool replace);

  mutable std::mutex mutex_;
  std::set<std::string> items_;
  std::string fetchId_;
};
