// The chat service's stanzas that must reach the server (delivery and read
// receipts): each waits here until the server has read it, so one sent
// while the stream is down (or whose connection dies under it) goes out
// when the stream is back instead of being dropped. A receipt that comes
// twice does no harm (a message's state only moves forward).
//
// Threads: any thread may send; flush and the stream's answers run on the
// main thread; one lock guards the queue.
// Ownership: one per XMPPService, owned by it; the stream's answers hold it
// weakly.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "messaging/xmpp/XMPPElement.h"

class XMPPStream;

class XMPPServiceOutbox : public std::enable_shared_from_this<XMPPServiceOutbox> {
 public:
  // At most this many wait; beyond it the oldest is given up (logged).
  static constexpr size_t kMaxWaiting = 2000;

  // `currentStream`: the service's stream now (the one a stanza that did
  // not arrive is written on again, once signed in).
  explicit XMPPServiceOutbox(std::function<std::shared_ptr<XMPPStream>()> currentStream)
      : currentStream_(std::move(currentStream)) {}

  // Queues the stanza and writes it at once when `stream` is signed in.
  void send(const XMPPElementPtr& stanza, const std::shared_ptr<XMPPStream>& stream);
  // Writes what waits and is not on its way (the stream is signed in again).
  void flush(const std::shared_ptr<XMPPStream>& stream);
  // Forgets everything (another account signs in).
  void clear();
  size_t waiting() const;

 private:
  struct Item {
    XMPPElementPtr stanza;
    bool onItsWay = false;
  };
  void write(const std::shared_ptr<Item>& item, const std::shared_ptr<XMPPStream>& stream);

  std::function<std::shared_ptr<XMPPStream>()> currentStream_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Item>> items_;
};
