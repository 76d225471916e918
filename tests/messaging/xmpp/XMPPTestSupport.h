// Shared helpers of the chat-service tests: a recorder of the service's
// notifications (posted from the main and background threads) and of the
// stanzas it hands to its stream.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPRoom.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

namespace xmpptest {

// One notification as it looked when it was posted. The text is worked out at that moment, so a
// later change to the object doesn't alter it, while the shared pointer keeps the object itself
// alive for closer checks.
struct Posted {
  std::string name;
  std::string text;  // the object's text, the room's address, or the stanza's XML
  bool hasObject = false;
  bool onMainThread = false;
  std::shared_ptr<platform::Object> object;
};

// The observer callback holds this, so a recorder has to stay at one address while it is
// registered; its mutex member already rules out copying.
class Recorder {
 public:
  explicit Recorder(const XMPPService* service) {
    platform::NotificationCenter::defaultCenter().addObserver(
        this, "",
        [this](const platform::Notification& n) {
          // The thread is noted inside the callback, because whoever reads the list later does so
          // from a thread of its own.
          Posted p{n.name, "", n.object != nullptr, platform::dispatch::isMainThread(), n.object};
          // The casts are tried in turn and the first match supplies the text. An object of
          // another type leaves the text empty, though hasObject is still true.
          if (auto t = n.objectAs<XMPPTextObject>())
            p.text = t->text();
          else if (auto r = n.objectAs<XMPPRoom>())
            p.text = r->roomId();
          else if (auto e = n.objectAs<XMPPElement>())
            p.text = e->XMLString();
          else if (auto v = n.objectAs<XMPPValueObject>())
            p.text = v->value().debugDescription();
          // The lock covers only the append: the text is built before it is taken, so no object's
          // code runs while the mutex is held.
          std::lock_guard<std::mutex> lock(mutex_);
          posted_.push_back(std::move(p));
        },
        service);
  }
  // Unregistering comes before the members are destroyed, so later posts don't reach a dead list.
  ~Recorder() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

  // Hands out a copy made under the lock, so callers can walk it while other threads go on
  // posting. The other readers build on this one and must not hold the mutex themselves, as it is
  // not recursive.
  std::vector<Posted> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& p : all()) out.push_back(p.name);
    return out;
  }
  // "name" or "name:text" entries, in posting order.
  std::vector<std::string> summary() const {
    std::vector<std::string> out;
    for (const auto& p : all()) out.push_back(p.text.empty() ? p.name : p.name + ":" + p.text);
    return out;
  }
  // An empty text matches any text. After posts of a:x and a bare a, count("a") is 2 and
  // count("a", "x") is 1; posts without text can't be counted apart this way.
  int count(const std::string& name, const std::string& text = "") const {
    auto a = all();
    return static_cast<int>(std::count_if(
        a.begin(), a.end(), [&](const Posted& p) { return p.name == name && (text.empty() || p.text == text); }));
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.clear();
  }
  // The first stanza posted under the name whose body is `body`.
  XMPPElementPtr stanzaWithBody(const std::string& name, const std::string& body) const {
    for (const auto& p : all()) {
      auto e = std::dynamic_pointer_cast<XMPPElement>(p.object);
      // The returned pointer shares ownership, so the stanza outlives both this copy of the list
      // and a later clear().
      if (p.name == name && e && e->childText("body") == body) return e;
    }
    return nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Posted> posted_;
};

// Holds a share of the stream so that the destructor can still unset the observer, whose callback
// captures this. A copy would unset it too when destroyed, under the one still recording.
class SentStanzas {
 public:
  explicit SentStanzas(std::shared_ptr<XMPPStream> stream) : stream_(std::move(stream)) {
    stream_->setSendObserver([this](const XMPPElementPtr& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(e);
    });
  }
  ~SentStanzas() { stream_->setSendObserver(nullptr); }
  SentStanzas(const SentStanzas&) = delete;
  SentStanzas& operator=(const SentStanzas&) = delete;
  std::vector<XMPPElementPtr> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<std::string> xml() const {
    std::vector<std::string> out;
    // The XML is written when asked for, not when the stanza was sent, so a stanza changed in
    // between shows its later form.
    for (const auto& e : all()) out.push_back(e->XMLString());
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
  }

 private:
  std::shared_ptr<XMPPStream> stream_;
  mutable std::mutex mutex_;
  std::vector<XMPPElementPtr> sent_;
};

// A failed parse marks the test as failed but doesn't stop it: the null is returned, and a caller
// that goes on must check for it.
inline XMPPElementPtr parse(const std::string& xml) {
  std::string error;
  auto e = XMPPElement::parse(xml, &error);
  EXPECT_NE(e, nullptr) << error << " in " << xml;
  return e;
}

}  // namespace xmpptest
