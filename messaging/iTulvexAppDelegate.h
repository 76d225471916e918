// What the application delegate gives the messaging services: the
// process's XMPP chat service. The application shell implements it.
//
// Threads: sharedInstance from any thread; the shell installs itself once at
// start-up, before any message is sent.
// Ownership: the shell owns its delegate and keeps it for the process's
// life; this header only points at it.
#pragma once

#include <memory>

class XMPPService;

class iTulvexAppDelegate {
 public:
  virtual ~iTulvexAppDelegate() = default;
  // The installed delegate, or null; never creates one.
  static iTulvexAppDelegate* sharedInstance();
  static void setSharedInstance(iTulvexAppDelegate* delegate);
  // The one XMPPService, or null before the start routine ran.
  virtual std::shared_ptr<XMPPService> xmppService() = 0;
};
