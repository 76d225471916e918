/*
 * Queues receipts and takes each off only when the stream confirms that it arrived. send and flush
 * both write through write(), which marks an item as on its way so that it is not written twice at
 * once; a failed write clears the mark and tries the current stream again. The mutex is never held
 * while the stream is called, since its answer takes the same lock.
 */
#include "messaging/xmpp/XMPPServiceOutbox.h"

#include <algorithm>

#include "messaging/xmpp/XMPPStream.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"

void XMPPServiceOutbox::send(const XMPPElementPtr& stanza, const std::shared_ptr<XMPPStream>& stream) {
  if (!stanza) return;
  auto item = std::make_shared<Item>();
  item->stanza = stanza;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At 2000 waiting, the next stanza pushes out the front one, so the size stays at the limit.
    if (items_.size() >= kMaxWaiting) {
      LOG_ERROR("XMPPService: %zu receipts wait for the chat server; the oldest (id \"%s\") is given up", items_.size(),
                platform::log::excerpt(items_.front()->stanza->attributeString("id")).c_str());
      items_.pop_front();
    }
    items_.push_back(item);
  }
  if (!stream || !stream->isAuthenticated())
    platform::log::line("XMPPService: the chat server is away; receipt \"" +
                        platform::log::excerpt(stanza->attributeString("id")) + "\" waits for it");
  // Handed to the stream even then: it says at once that it did not go.
  if (stream) write(item, stream);
}

void XMPPServiceOutbox::flush(const std::shared_ptr<XMPPStream>& stream) {
  if (!stream || !stream->isAuthenticated()) return;
  std::deque<std::shared_ptr<Item>> items;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, because write() locks the same non-recursive mutex and the queue may change
    // meanwhile.
    items = items_;
  }
  size_t count = 0;
  for (const auto& item : items) {
    if (item->onItsWay) continue;
    write(item, stream);
    ++count;
  }
  if (count > 0) platform::log::linef("XMPPService: %zu receipts that waited for the chat server sent", count);
}

void XMPPServiceOutbox::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.clear();
}

size_t XMPPServiceOutbox::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.size();
}

void XMPPServiceOutbox::write(const std::shared_ptr<Item>& item, const std::shared_ptr<XMPPStream>& stream) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (item->onItsWay) return;
    // Set before the stream is called: the answer may come within that call, and its reset to
    // false must not be overwritten.
    item->onItsWay = true;
  }
  std::weak_ptr<XMPPServiceOutbox> weak = weak_from_this();
  stream->sendElementConfirmed(*item->stanza, [weak, item](bool arrived) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (arrived) {
        self->items_.erase(std::remove(self->items_.begin(), self->items_.end(), item), self->items_.end());
        return;
      }
      item->onItsWay = false;
    }
    // Its connection ended: written again on the stream signed in since,
    // else when one is.
    if (self->currentStream_) self->flush(self->currentStream_());
  });
}
