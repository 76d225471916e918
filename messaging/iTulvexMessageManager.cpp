#include "messaging/iTulvexMessageManager.h"

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/sip/NgnMessagingSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "messaging/NgnSMS.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/xmpp/XMPPMessageManager.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Log.h"

namespace {

std::mutex gMutex;
iTulvexMessageManager::SipSender gSipSender;
iTulvexAppDelegate* gAppDelegate = nullptr;

bool sendSip(const std::string& uri, const std::string& text, const std::string& contentType) {
  iTulvexMessageManager::SipSender sender;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    sender = gSipSender;
  }
  if (sender) return sender(uri, text, contentType);
  auto* sip = NgnEngine::getInstance()->getSipService();
  auto stack = sip ? sip->getSipStack() : nullptr;
  auto session = stack ? NgnMessagingSession::createOutgoingSessionWithStack(stack, uri) : nullptr;
  return session && session->sendTextMessage(text, contentType);
}

std::string peerUri(const std::string& party) {
  return NgnUriUtils::makeValidSipUri(NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(party)));
}

std::shared_ptr<XMPPService> chatService() {
  auto* app = iTulvexAppDelegate::sharedInstance();
  return app ? app->xmppService() : nullptr;
}

NgnHistoryService* history() { return NgnEngine::getInstance()->getHistoryService(); }

}  // namespace

iTulvexAppDelegate* iTulvexAppDelegate::sharedInstance() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gAppDelegate;
}

void iTulvexAppDelegate::setSharedInstance(iTulvexAppDelegate* delegate) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAppDelegate = delegate;
}

std::shared_ptr<iTulvexMessageManager> iTulvexMessageManager::sharedInstance() {
  static auto instance = std::make_shared<iTulvexMessageManager>();
  return instance;
}

void iTulvexMessageManager::setSipSender(SipSender sender) {
  std::lock_guard<std::mutex> lock(gMutex);
  gSipSender = std::move(sender);
}

bool iTulvexMessageManager::isRoom(const std::string& party) { return XMPPService::isMUCChat(party); }

void iTulvexMessageManager::sendMessage(const std::shared_ptr<NgnHistorySMSEvent>& entry) {
  if (!entry) return;
  const std::string party = entry->remoteParty();
  auto sms = entry->getSMSParser();
  if (!isRoom(party)) {
    bool ok = sendSip(peerUri(party), entry->getContentAsString(), sms ? sms->contentType() : "text/plain");
    entry->setStatus(ok ? HistoryEventStatus_Outgoing : HistoryEventStatus_Failed);
    entry->setMessageStatus(6);
    return;
  }
  entry->setMessageStatus(4);
  entry->setSender("Me");
  auto service = chatService();
  if (!service || !sms) return;  // stays at 4 until a receipt arrives
  NgnSMSKind kind = sms->smsKind();
  std::string type, coordinate;
  if (kind & NgnSMSKindImage) type = "photo";
  else if (kind & NgnSMSKindVCard) type = "vcard";
  else if (kind & NgnSMSKindLocation) { type = "location"; coordinate = sms->location(); }
  else if (kind & NgnSMSKindVideo) type = "video";
  else if (kind & NgnSMSKindAudio) type = "audio";
  auto stanza = XMPPMessageManager::packedMessage(sms->text(), entry->getMediaUrl().value_or(""), type, true, party,
                                                  entry->msgId(), coordinate, entry->schedule());
  service->sendRoomMessage(stanza, party, entry->msgId());
}

void iTulvexMessageManager::sendSipMessage(const std::string& text, const std::string& party) {
  if (text.empty() || isRoom(party)) {
    platform::log::line("SendSipMessage error: content length = " + std::to_string(text.size()) + " to " + party);
    return;
  }
  std::string user = NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(party));
  auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, user, text, "text/plain");
  bool ok = sendSip(peerUri(party), text, "text/plain");
  entry->setStatus(ok ? HistoryEventStatus_Outgoing : HistoryEventStatus_Failed);
  entry->setMessageStatus(6);
  if (auto* h = history()) h->addEvent(entry);
}

void iTulvexMessageManager::sendTextMessage(const std::string& text, const std::string& party) {
  if (text.empty()) return;
  bool room = isRoom(party);
  std::string target = room ? party : NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(party));
  auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, target, text, "text/plain");
  if (room) {
    entry->setSender("Me");
    auto service = chatService();
    if (service && service->connected()) {
      entry->setMessageStatus(4);
      service->sendRoomTextMessage(text, party, entry->msgId());
    } else {
      entry->setStatus(HistoryEventStatus_Failed);  // not queued while offline
    }
  } else {
    entry->setMessageStatus(6);
    bool ok = sendSip(peerUri(party), text, "text/plain");
    entry->setStatus(ok ? HistoryEventStatus_Outgoing : HistoryEventStatus_Failed);
  }
  if (auto* h = history()) h->addEvent(entry);
}

float iTulvexMessageManager::uploadMediaMessage(const std::shared_ptr<NgnHistorySMSEvent>& entry) {
  return UploadService::sharedInstance().upload(entry, sharedInstance());
}

void iTulvexMessageManager::finishUpload(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>& entry, bool ok,
                                         const std::optional<std::string>& reply) {
  if (!entry) return;
  bool sent = false;
  if (ok && reply) {
    platform::log::line("finishUpload " + *reply);
    auto json = nlohmann::json::parse(*reply, nullptr, false);
    auto sms = entry->getSMSParser();
    auto local = entry->getLocalMediaFile();
    if (sms && local && json.is_object() && json.contains("i") && json["i"].is_string() && json["i"] == "Done" &&
        json.contains("f") && json["f"].is_string()) {
      auto env = NgnWebServiceUtils::environment();
      std::string base = env.webUrl ? env.webUrl("/m2/x.php") : std::string("/m2/x.php");
      std::string url = base + "?f=" + json["f"].get<std::string>() + "&filename=" + local->filename().string();
      sms->setImage(url);
      sms->setUrl(url);
      entry->resetContent();
      sendMessage(entry);
      sent = true;
    }
  }
  if (!sent) {
    entry->setMessageStatus(3);
    entry->setStatus(HistoryEventStatus_Failed);
  }
  if (auto* h = history()) h->updateEvent(entry);
}

void iTulvexMessageManager::updateMessageStatus(const XMPPElement& m) {
  auto* h = history();
  if (!h) return;
  auto entryOf = [h](const std::string& id) {
    return std::dynamic_pointer_cast<NgnHistorySMSEvent>(h->eventWithMsgId(id));
  };
  if (auto x = m.elementForName("x", "jabber:x:sevent"); x && x->elementForName("sent")) {
    auto e = entryOf(m.attributeString("id"));
    if (e && e->status() == HistoryEventStatus_Outgoing) {
      e->setStatus(HistoryEventStatus_Stored);
      e->setMessageStatus(5);
      h->updateEvent(e);
    }
    return;
  }
  if (auto x = m.elementForName("x", "jabber:x:event"); x && x->elementForName("id")) {
    auto e = entryOf(x->childText("id").value_or(""));
    if (!e) return;
    int s = e->status();
    if (x->elementForName("delivered")) {
      if (s == HistoryEventStatus_Outgoing || s == HistoryEventStatus_Stored) {
        e->setStatus(HistoryEventStatus_Delivered);
        e->setMessageStatus(6);
        h->updateEvent(e);
      }
    } else if (x->elementForName("displayed")) {
      if (s == HistoryEventStatus_Outgoing || s == HistoryEventStatus_Stored || s == HistoryEventStatus_Delivered) {
        e->setStatus(HistoryEventStatus_Read);
        e->setMessageStatus(6);
        h->updateEvent(e);
      }
    }
  }
}

void iTulvexMessageManager::xmppChatMessageIncoming(const XMPPElement& m) {
  if (XMPPMessageManager::isResponseMessage(m)) {
    updateMessageStatus(m);
  } else if (XMPPMessageManager::isMediaMessage(m) || XMPPMessageManager::isTextMessage(m)) {
    receivedChatMessage(m);
  } else if (XMPPMessageManager::isComposingState(m) || XMPPMessageManager::isPausedState(m)) {
    NgnNotificationCenter::postNotificationOnMainThreadWithName("kChatStateChanged",
                                                                std::make_shared<XMPPElement>(m));
  }
}

void iTulvexMessageManager::receivedChatMessage(const XMPPElement& m) {
  auto service = chatService();
  if (XMPPMessageManager::isServerMessage(m)) {
    if (XMPPMessageManager::isOfflineMessage(m) && service)
      service->setOfflinePoint(XMPPMessageManager::getOfflineTime(m));
    return;
  }
  std::string sender = XMPPMessageManager::getSenderID(m);
  if (service) {
    auto own = XMPPJID::parse(service->myJID());
    if (own && !sender.empty() && sender == own->user) return;  // our own echo
  }
  std::string mediaType = XMPPMessageManager::getMediaType(m);
  std::string time = XMPPMessageManager::getMessageTime(m);
  std::string username = XMPPMessageManager::getGroupID(m);
  if (auto at = username.find("@sip"); at != std::string::npos && !isRoom(username)) username.resize(at);
  std::string id = m.attributeString("id");
  if (auto* h = history(); h && !id.empty() && h->eventWithMsgId(id)) return;  // already stored
  std::string body = m.childText("body").value_or("");
  std::string payload, contentType = "text/plain";
  if (mediaType.empty()) {
    payload = body;
  } else {
    contentType = "text/html";
    std::string link = XMPPMessageManager::getMediaLink(m);
    std::string escaped = NgnSMS::makeValidXMLString(body);
    payload = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";
    if (mediaType == "location") {
      auto where = XMPPMessageManager::getLocation(m).value_or(XMPPLocation{});
      char value[80];
      std::snprintf(value, sizeof value, "%.15g,%.15g", where.latitude, where.longitude);
      payload += body.empty() ? "<location value=\"" + std::string(value) + "\" img=\"" + link + "\" />"
                              : "<location value=\"" + std::string(value) + "\" img=\"" + link + "\" >" + escaped +
                                    "</location>";
    } else {
      payload += body.empty() ? "<" + mediaType + " src=\"" + link + "\" />"
                              : "<" + mediaType + " src=\"" + link + "\" >" + escaped + "</" + mediaType + ">";
    }
  }
  auto args = std::make_shared<NgnMessagingEventArgs>(100, MESSAGING_EVENT_INCOMING, "Incoming Request.", payload);
  args->putExtraWithKey("contentType", platform::Value(contentType));
  args->putExtraWithKey("username", platform::Value(username));
  args->putExtraWithKey("from", platform::Value(sender));
  args->putExtraWithKey("time", platform::Value(time));
  args->putExtraWithKey("msgId", platform::Value(id));
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnMessagingEventArgs_Name, args);
  if (m.attributeString("type") != "groupchat" && service) service->sendResponseMessage(id, username, "delivered");
}

void iTulvexMessageManager::forwardMessage(const std::shared_ptr<NgnHistorySMSEvent>& entry, const std::string& party) {
  if (!entry || party.empty()) return;
  auto sms = entry->getSMSParser();
  std::string contentType = sms ? sms->contentType() : std::string("text/plain");
  auto copy = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, party, entry->getContentAsString(),
                                                        contentType);
  if (entry->status() == HistoryEventStatus_Failed && entry->getMediaUrl()) {
    if (auto body = copy->getSMSParser(); body && sms) body->setUrlLocal(sms->urlLocal());
    copy->setMessageStatus(1);
    copy->setSender("Me");
    uploadMediaMessage(copy);
  } else {
    sendMessage(copy);
  }
  if (auto* h = history()) h->addEvent(copy);
}

void iTulvexMessageManager::sendContactMessage(const std::string& command, const std::string& friendId) {
  std::string value = command == "add_contact" ? "invite" : command == "agree_contact" ? "accept" : "";
  auto body = NgnSMS::commandSMS("friend", value, NgnEngine::getInstance()->zevriID().value_or(""));
  sendSip(NgnUriUtils::makeValidSipUri(friendId), body->fullString(), "application/cmd+xml");
}
