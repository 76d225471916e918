/*
 * Keeps a set of bare addresses that mirrors the account's roster on the server. Signing in sends
 * a roster query; its result replaces the whole set, and later pushes edit it item by item.
 * Subscription requests are then answered from that set. The mutex covers only the set, so
 * fetchId_ belongs to the stream's thread.
 */
#include "messaging/xmpp/XMPPRoster.h"

#include "messaging/xmpp/XMPPMessageManager.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"

bool XMPPRoster::contains(const std::string& bareJID) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.count(bareJID) != 0;
}

void XMPPRoster::xmppModuleDidAuthenticate(XMPPStream& stream) {
  fetchId_ = stream.generateUUID();
  stream.sendElement(
      *XMPPMessageManager::iqWithType("get", "", "", fetchId_, XMPPElement::make("query", xmppns::kRoster)));
}

void XMPPRoster::applyItems(const XMPPElement& query, bool replace) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clearing and refilling share one lock, so contains never sees a half-filled roster.
  if (replace) items_.clear();
  for (const auto& item : query.elementsForName("item")) {
    auto jid = XMPPJID::parse(item->attributeString("jid"));
    if (!jid) continue;
    if (item->attributeString("subscription") == "remove")
      items_.erase(jid->bare());
    else
      items_.insert(jid->bare());
  }
}

void XMPPRoster::xmppModuleDidReceiveIQ(XMPPStream& stream, const XMPPElementPtr& iq) {
  auto query = iq->elementForName("query", xmppns::kRoster);
  if (!query) return;
  // Membership decides which subscriptions are accepted, so another sender must not be able to add
  // itself.
  if (!stream.isFromOwnAccount(iq->attributeString("from"))) {
    platform::log::linef("XMPPService: roster data from %s ignored",
                         platform::log::excerpt(iq->attributeString("from")).c_str());
    return;
  }
  std::string type = iq->attributeString("type");
  // The id ties the full replacement to the latest query; other results change nothing.
  if (type == "result" && iq->attributeString("id") == fetchId_)
    applyItems(*query, true);
  else if (type == "set")
    applyItems(*query, false);  // a push; the stream has acknowledged it
}

void XMPPRoster::xmppModuleDidReceivePresence(XMPPStream& stream, const XMPPElementPtr& presence) {
  if (presence->attributeString("type") != "subscribe") return;
  auto from = XMPPJID::parse(presence->attributeString("from"));
  if (!from) return;
  if (contains(from->bare())) {
    auto answer = XMPPElement::make("presence");
    answer->setAttribute("to", from->bare());
    answer->setAttribute("type", "subscribed");
    stream.sendElement(*answer);
  } else {
    platform::log::linef("XMPPService: buddy request from %s", from->bare().c_str());
  }
}
