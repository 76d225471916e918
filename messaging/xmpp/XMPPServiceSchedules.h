// The schedule side of the chat service: the last schedule list the
// "service.sip" component sent, the stanzas that ask for it or delete from
// it, and the offline point that sets how much room history a join asks for.
//
// Threads: any thread; the list has a lock of its own and the offline point
// is atomic. Owned by XMPPService, which it lives and dies with.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "messaging/xmpp/XMPPElement.h"
#include "platform/Value.h"

class XMPPServiceSchedules {
 public:
  // The last list received; null before the first answer.
  platform::Value list() const;
  // Reads the list from a schedule message's JSON body and keeps it (null
  // when the body carries none). Nothing when the body is not a JSON object;
  // the kept list is left as it was.
  std::optional<platform::Value> takeListFrom(const std::string& body);

  double offlinePoint() const { return offlinePoint_.load(); }
  void setOfflinePoint(double microseconds) { offlinePoint_.store(microseconds); }

  // The stanzas to the component: ask for the list, delete the given ids.
  static XMPPElementPtr listRequest();
  static XMPPElementPtr deleteRequest(const std::string& ids);

 private:
  mutable std::mutex mutex_;
  platform::Value list_;
  std::atomic<double> offlinePoint_{0};
};
