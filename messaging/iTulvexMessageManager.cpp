#include "messaging/iTulvexMessageManager.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnJson.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/sip/NgnMessagingSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnSMS.h"
#include "messaging/UploadService.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/xmpp/XMPPMessageManager.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "stack/binding/ActionConfig.h"

namespace {

std::mutex gMutex;
iTulvexMessageManager::SipSender gSipSender;
iTulvexAppDelegate* gAppDelegate = nullptr;

NgnHistoryService* history();

// The answer of a registrar that stores a MESSAGE for a user who is away.
constexpr int64_t kStoredByServer = 202;

// Where a MESSAGE stands once sendSip returns.
enum class SipOutcome { kFailed, kPending, kAccepted };

// The entry of a MESSAGE that got its answer. Only the far end's 2xx (the
// message is stored there) shows it "Delivered"; the registrar's 202 keeps
// it for a user who is away ("Sent", delivered at the next sign-in); a
// failure (refused, no answer at all, as while the registrar is away, the
// stack stopped under it) shows "Send failed" with the way to send it again.
void settle(NgnHistorySMSEvent& entry, SipOutcome outcome, bool stored = false) {
  if (outcome == SipOutcome::kAccepted && stored) {
    entry.setStatus(HistoryEventStatus_Stored);
    entry.setMessageStatus(MessageStatus_StoredByServer);
  } else if (outcome == SipOutcome::kAccepted) {
    entry.setStatus(HistoryEventStatus_Delivered);
    entry.setMessageStatus(MessageStatus_Done);
  } else if (outcome == SipOutcome::kFailed) {
    entry.setStatus(HistoryEventStatus_Failed);
    entry.setMessageStatus(MessageStatus_UploadFailed);  // 3: the bubble's "Send failed"
  } else {
    entry.setStatus(HistoryEventStatus_Outgoing);
    entry.setMessageStatus(MessageStatus_SentToServer);  // 4: "Sending..." until its answer
  }
}

// Follows the MESSAGE of `session` to its answer and settles `entry` by it.
uint64_t watchOutcome(NgnSessionId session, const std::shared_ptr<NgnHistorySMSEvent>& entry) {
  auto& center = platform::NotificationCenter::defaultCenter();
  auto token = std::make_shared<uint64_t>(0);
  *token = center.addObserver(token.get(), kNgnMessagingEventArgs_Name,
                              [session, entry, token](const platform::Notification& n) {
                                auto args = n.objectAs<NgnMessagingEventArgs>();
                                if (!args || args->sessionId() != session) return;
                                const bool ok = args->eventType() == MESSAGING_EVENT_SUCCESS;
                                if (!ok && args->eventType() != MESSAGING_EVENT_FAILURE) return;
                                platform::NotificationCenter::defaultCenter().removeObserverToken(*token);
                                // Settled meanwhile (read, as the chat server's
                                // receipt told) or sent again (its new attempt
                                // settles it): this answer changes nothing.
                                if (entry->status() != HistoryEventStatus_Outgoing ||
                                    entry->messageStatus() != MessageStatus_SentToServer)
                                  return;
                                settle(*entry, ok ? SipOutcome::kAccepted : SipOutcome::kFailed,
                                       ok && args->getExtraWithKey("code").asInteger() == kStoredByServer);
                                if (auto* h = history()) h->updateEvent(entry);
                              });
  return *token;
}

// Sends a MESSAGE. With `entry`, it carries the entry's id (a copy that
// comes twice is known by it) and its answer settles the entry later: the
// result is then kPending, or kFailed when the stack did not take it. A
// stand-in sender (tests) answers at once.
SipOutcome sendSip(const std::string& uri, const std::string& text, const std::string& contentType,
                   const std::shared_ptr<NgnHistorySMSEvent>& entry = nullptr) {
  iTulvexMessageManager::SipSender sender;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    sender = gSipSender;
  }
  if (sender) return sender(uri, text, contentType) ? SipOutcome::kAccepted : SipOutcome::kFailed;
  auto* sip = NgnEngine::getInstance()->getSipService();
  auto stack = sip ? sip->getSipStack() : nullptr;
  auto session = stack ? NgnMessagingSession::createOutgoingSessionWithStack(stack, uri) : nullptr;
  if (!session) return SipOutcome::kFailed;
  // Watched before sending: the answer is posted to the main loop, but a
  // sender on another thread could see it come first.
  uint64_t watch = entry ? watchOutcome(session->getId(), entry) : 0;
  ActionConfig config;
  if (entry) config.addHeader(NgnMessagingSession::kMessageIdHeader, entry->msgId().c_str());
  bool sent = session->sendTextMessage(text, contentType, entry ? &config : nullptr);
  if (!sent && watch) platform::NotificationCenter::defaultCenter().removeObserverToken(watch);
  return sent ? SipOutcome::kPending : SipOutcome::kFailed;
}

std::string peerUri(const std::string& party) {
  return NgnUriUtils::makeValidSipUri(NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(party)));
}

std::shared_ptr<XMPPService> chatService() {
  auto* app = iTulvexAppDelegate::sharedInstance();
  return app ? app->xmppService() : nullptr;
}

NgnHistoryService* history() { return NgnEngine::getInstance()->getHistoryService(); }

// The confirmation of a chat message the stream is delivering (main thread,
// within the delivery): once the message is stored, its "delivered" receipt
// goes to `party` (when `receipt`) and the stream acknowledges it to the
// server. Never confirmed, neither happens: the server keeps the message and
// delivers it again on the next connection.
std::shared_ptr<NgnDeliveryConfirmation> receiptAfterStore(const std::shared_ptr<XMPPService>& service,
                                                           const std::string& id, const std::string& party,
                                                           bool receipt) {
  auto stream = service ? service->xmppStream() : nullptr;
  auto hold = stream ? stream->holdIncoming() : nullptr;
  std::weak_ptr<XMPPService> weak = service;
  return NgnDeliveryConfirmation::make(
      [weak, hold, id, party, receipt] {
        if (auto s = weak.lock(); s && receipt) s->sendResponseMessage(id, party, "delivered");
        if (hold) hold->done();
      },
      nullptr, false);
}

// Where uploads go, and the final links of uploaded attachments ("?f=...").
constexpr char kUploadPath[] = "/m2/x.php";

// Whether the receipt M comes from the party `entry` was sent to, or from
// the chat server (which users cannot speak for) relaying it. Message ids
// are the send time, easy to guess: without this any user could mark
// another's messages stored, delivered or read.
bool fromRightfulSender(const XMPPElement& m, const NgnHistorySMSEvent& entry) {
  if (XMPPMessageManager::isFromChatServer(m)) return true;
  const std::string party = entry.remoteParty();
  if (iTulvexMessageManager::isRoom(party)) return XMPPMessageManager::isFromParty(m, party);
  return XMPPMessageManager::isFromParty(m, NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(party)));
}

// A receipt naming a message that does not act for its rightful sender is
// dropped, once in the log.
void refused(const char* what, const XMPPElement& m) {
  platform::log::line(std::string(what) + " from " + platform::log::excerpt(m.attributeString("from")) +
                      " refused: not its sender");
}

// A room message carries the time it was written (seconds since 1970), as a
// message kept for later does: however late a copy reaches a member (queued
// while the chat server was away, or in the room's history at a join), every
// member places it where its sender did.
void addWriteTime(XMPPElement& stanza, double start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", start);
  stanza.addTextChild("timestamp", text);
}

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
  const bool room = isRoom(party);
  // A one-to-one message with a time goes to the chat server's scheduler,
  // which delivers it then; SIP has no way to hold a message back.
  if (!room && entry->schedule() <= 0) {
    // Pending first: a stand-in sender's answer (tests) comes at once.
    settle(*entry, SipOutcome::kPending);
    SipOutcome outcome =
        sendSip(peerUri(party), entry->getContentAsString(), sms ? sms->contentType() : "text/plain", entry);
    if (outcome != SipOutcome::kPending) settle(*entry, outcome);
    return;
  }
  entry->setSender("Me");
  auto service = chatService();
  // A room that is not joined (the chat server is away, or we are signed
  // out) takes nothing, nor does the scheduler while the chat server is
  // away: the message is not queued, so it shows as failed, to be sent
  // again, never as on its way.
  auto notSent = [&] {
    entry->setStatus(HistoryEventStatus_Failed);
    entry->setMessageStatus(MessageStatus_UploadFailed);  // 3: the bubble's "Send failed"
  };
  if (!service || !sms) return notSent();
  NgnSMSKind kind = sms->smsKind();
  std::string type, coordinate;
  if (kind & NgnSMSKindImage)
    type = "photo";
  else if (kind & NgnSMSKindVCard)
    type = "vcard";
  else if (kind & NgnSMSKindLocation) {
    type = "location";
    coordinate = sms->location();
  } else if (kind & NgnSMSKindVideo)
    type = "video";
  else if (kind & NgnSMSKindAudio)
    type = "audio";
  if (!room) {
    if (!service->connected()) return notSent();
    entry->setStatus(HistoryEventStatus_Outgoing);
    entry->setMessageStatus(MessageStatus_SentToServer);  // "scheduled" until the scheduler answers
    const std::string to = NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(party)) + "@sip";
    auto stanza = XMPPMessageManager::packedMessage(sms->text(), entry->getMediaUrl().value_or(""), type, false, to,
                                                    entry->msgId(), coordinate, entry->schedule());
    service->sendPTPMessage(stanza, "", "");
    return;
  }
  entry->setMessageStatus(MessageStatus_SentToServer);  // until a receipt arrives
  auto stanza = XMPPMessageManager::packedMessage(sms->text(), entry->getMediaUrl().value_or(""), type, true, party,
                                                  entry->msgId(), coordinate, entry->schedule());
  addWriteTime(*stanza, entry->start());
  if (!service->sendRoomMessage(stanza, party, entry->msgId())) notSent();
}

void iTulvexMessageManager::sendSipMessage(const std::string& text, const std::string& party) {
  if (text.empty() || isRoom(party)) {
    LOG_ERROR("SendSipMessage error: content length = %zu to %s", text.size(), party.c_str());
    return;
  }
  std::string user = NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(party));
  auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, user, text, "text/plain");
  settle(*entry, SipOutcome::kPending);
  SipOutcome outcome = sendSip(peerUri(party), text, "text/plain", entry);
  if (outcome != SipOutcome::kPending) settle(*entry, outcome);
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
      entry->setMessageStatus(MessageStatus_SentToServer);
      auto stanza = XMPPElement::make("message");
      stanza->addTextChild("body", text);
      addWriteTime(*stanza, entry->start());
      service->sendRoomMessage(stanza, party, entry->msgId());
    } else {
      entry->setStatus(HistoryEventStatus_Failed);  // not queued while offline
    }
  } else {
    settle(*entry, SipOutcome::kPending);
    SipOutcome outcome = sendSip(peerUri(party), text, "text/plain", entry);
    if (outcome != SipOutcome::kPending) settle(*entry, outcome);
  }
  if (auto* h = history()) h->addEvent(entry);
}

float iTulvexMessageManager::uploadMediaMessage(const std::shared_ptr<NgnHistorySMSEvent>& entry) {
  return UploadService::sharedInstance().upload(entry, sharedInstance());
}

namespace {

// The scheduler's ids of the messages this account took back, kept per
// account: the history keeps no delivery state of its own.
std::string cancelledSchedulesKey() {
  return "cancelledSchedules_" + NgnEngine::getInstance()->profile().value_or("");
}

bool isCancelledSchedule(const std::string& id) {
  if (id.empty()) return false;
  // Ids joined by ","; the scheduler's ids hold none.
  std::string list = "," + platform::UserDefaults::standard().stringForKey(cancelledSchedulesKey()).value_or("") + ",";
  return list.find("," + id + ",") != std::string::npos;
}

}  // namespace

void iTulvexMessageManager::scheduledMessageCancelled(const std::string& scheduleId) {
  if (scheduleId.empty() || scheduleId.find(',') != std::string::npos) return;
  auto& defaults = platform::UserDefaults::standard();
  if (!isCancelledSchedule(scheduleId)) {
    std::string list = defaults.stringForKey(cancelledSchedulesKey()).value_or("");
    defaults.set(cancelledSchedulesKey(), platform::Value(list.empty() ? scheduleId : list + "," + scheduleId));
  }
  auto* h = history();
  auto e = h ? std::dynamic_pointer_cast<NgnHistorySMSEvent>(h->eventWithMsgId(scheduleId)) : nullptr;
  if (!e || e->schedule() <= 0) return;
  e->setMessageStatus(MessageStatus_Failed);  // the bubble's "Canceled"
  h->updateEvent(e);
}

void iTulvexMessageManager::restoreScheduledState(NgnHistorySMSEvent& entry) {
  if (entry.schedule() <= 0 || entry.messageStatus() != MessageStatus_None) return;
  switch (entry.status()) {
    case HistoryEventStatus_Outgoing:
    case HistoryEventStatus_Stored:
      entry.setMessageStatus(isCancelledSchedule(entry.msgId()) ? MessageStatus_Failed
                                                                : MessageStatus_SentToServer);
      break;
    case HistoryEventStatus_Delivered:
    case HistoryEventStatus_Read:
      entry.setMessageStatus(MessageStatus_Done);
      break;
    default:
      break;
  }
}

void iTulvexMessageManager::restoreInterruptedUpload(const std::shared_ptr<NgnHistorySMSEvent>& entry) {
  if (!entry || entry->status() != HistoryEventStatus_Outgoing || entry->messageStatus() != MessageStatus_None) return;
  if (!entry->getMediaUrl() || attachmentUploaded(entry)) return;
  // Waiting or running in this process's queue (-2: unknown to it).
  if (UploadService::sharedInstance().uploading(entry->id()) > -2.0f) {
    entry->setMessageStatus(MessageStatus_UploadWaiting);
    return;
  }
  entry->setStatus(HistoryEventStatus_Failed);
  entry->setMessageStatus(MessageStatus_UploadFailed);
}

bool iTulvexMessageManager::attachmentUploaded(const std::shared_ptr<NgnHistorySMSEvent>& entry) {
  std::optional<std::string> url = entry ? entry->getMediaUrl() : std::nullopt;
  return url && url->find(std::string(kUploadPath) + "?f=") != std::string::npos;
}

void iTulvexMessageManager::finishUpload(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>& entry, bool ok,
                                         const std::optional<std::string>& reply) {
  if (!entry) return;
  bool sent = false;
  if (ok && reply) {
    platform::log::line("finishUpload " + platform::log::excerpt(*reply));
    auto json = NgnJson::parse(*reply);
    auto sms = entry->getSMSParser();
    auto local = entry->getLocalMediaFile();
    if (sms && local && json.is_object() && json.contains("i") && json["i"].is_string() && json["i"] == "Done" &&
        json.contains("f") && json["f"].is_string()) {
      auto env = NgnWebServiceUtils::environment();
      std::string base = env.webUrl ? env.webUrl(kUploadPath) : std::string(kUploadPath);
      // Both values are escaped: a name with "&" or a space must not change
      // the link's meaning.
      std::string url = base + "?f=" + NgnStringUtils::urlEncodedString(json["f"].get<std::string>()) +
                        "&filename=" + NgnStringUtils::urlEncodedString(local->filename().string());
      sms->setImage(url);
      sms->setUrl(url);
      entry->resetContent();
      // The file now belongs to the final link: where every later reading of
      // the row (which knows only that link) looks for it.
      if (NgnFileUtils::moveAttachment(*local, NgnFileUtils::attachmentFolder(NgnHistorySMSEvent::mediaFolder(), url)))
        sms->setUrlLocal("");
      sendMessage(entry);
      sent = true;
    }
  }
  if (!sent) {
    entry->setMessageStatus(MessageStatus_UploadFailed);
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
    if (e && !fromRightfulSender(m, *e)) return refused("server receipt", m);
    if (e && e->status() == HistoryEventStatus_Outgoing) {
      e->setStatus(HistoryEventStatus_Stored);
      e->setMessageStatus(MessageStatus_StoredByServer);
      h->updateEvent(e);
    }
    return;
  }
  if (auto x = m.elementForName("x", "jabber:x:event"); x && x->elementForName("id")) {
    auto e = entryOf(x->childText("id").value_or(""));
    if (!e) return;
    if (!fromRightfulSender(m, *e)) return refused("receipt", m);
    int s = e->status();
    // A message shown failed (its SIP answer never came) that the other side
    // then received or read did arrive: the receipt settles it like any other
    // and takes the resend away. Receipts only ever move a message forward.
    const bool failed = s == HistoryEventStatus_Failed;
    if (x->elementForName("delivered")) {
      if (s == HistoryEventStatus_Outgoing || s == HistoryEventStatus_Stored || failed) {
        e->setStatus(HistoryEventStatus_Delivered);
        e->setMessageStatus(MessageStatus_Done);
        h->updateEvent(e);
      }
    } else if (x->elementForName("displayed")) {
      if (s == HistoryEventStatus_Outgoing || s == HistoryEventStatus_Stored || s == HistoryEventStatus_Delivered ||
          failed) {
        e->setStatus(HistoryEventStatus_Read);
        e->setMessageStatus(MessageStatus_Done);
        h->updateEvent(e);
      }
    }
    return;
  }
  if (!m.elementForName("x", xmppns::kSchedule)) return;
  // The scheduler's answers rename and mark messages: only its own count.
  if (!XMPPMessageManager::isServerMessage(m)) return refused("schedule answer", m);
  scheduleAnswer(m, *h);
}

void iTulvexMessageManager::scheduleAnswer(const XMPPElement& m, NgnHistoryService& h) {
  auto json = NgnJson::parse(m.childText("body").value_or(""));
  int code = 0;
  if (json.is_object() && json.contains("code") && json["code"].is_number_integer()) code = json["code"].get<int>();
  auto newId = [&]() -> std::optional<std::string> {
    if (json.is_object() && json.contains("id") && json["id"].is_string()) return json["id"].get<std::string>();
    return std::nullopt;
  };
  if (code == 1) {
    // The scheduled message's id: the scheduler writes it as the answer's
    // fourth attribute (from, to, type, id), but servers pass attributes on
    // in an order of their own: it is read by its name.
    std::string id = m.attributeString("id");
    auto e = std::dynamic_pointer_cast<NgnHistorySMSEvent>(h.eventWithMsgId(id));
    if (!e) return;
    int s = e->status();
    if (s != HistoryEventStatus_Outgoing && s != HistoryEventStatus_Stored && s != HistoryEventStatus_Failed &&
        s != HistoryEventStatus_Delivered && s != HistoryEventStatus_Read)
      return;
    if (json.size() < 2) {
      e->setMessageStatus(MessageStatus_Failed);
      e->setStatus(HistoryEventStatus_Failed);
    } else {
      e->setMessageStatus(MessageStatus_SentToServer);
    }
    // Later answers name the message by the server's id.
    if (auto fresh = newId()) e->setMsgId(*fresh);
    h.updateEvent(e);
  } else if (code == 2) {
    auto fresh = newId();
    auto e = fresh ? std::dynamic_pointer_cast<NgnHistorySMSEvent>(h.eventWithMsgId(*fresh)) : nullptr;
    if (!e) return;
    e->setStatus(HistoryEventStatus_Delivered);
    e->setMessageStatus(MessageStatus_Done);
    h.updateEvent(e);
    platform::NotificationCenter::defaultCenter().post(kRefreshScheduleList);
  } else {
    platform::log::line("code : 0 -------" + platform::log::excerpt(m.XMLString()));
  }
}

void iTulvexMessageManager::renameRoomSubject(const XMPPElement& m) {
  std::string groupId = XMPPMessageManager::getGroupID(m);
  std::string subject = XMPPMessageManager::getRoomSubject(m);
  if (auto service = chatService()) {
    service->saveRoomSubject(groupId, subject);
    if (auto room = service->searchRoomFromId(groupId)) room->setLocalSubject(subject);
  }
  platform::NotificationCenter::defaultCenter().post(kRoomDidSubjectChange, nullptr,
                                                     std::make_shared<XMPPTextObject>(groupId));
}

void iTulvexMessageManager::receivedAddFriendMessage(const XMPPElement& m) {
  auto x = m.elementForName("x", xmppns::kCommand);
  std::string text = x ? x->childText("add_contact").value_or("") : std::string();
  int value = 0;
  try {
    value = std::stoi(text);
  } catch (const std::exception&) {
    return;
  }
  auto before = [](const std::string& address) { return address.substr(0, address.find('@')); };
  std::string from = before(m.attributeString("from"));
  std::string to = before(m.attributeString("to"));
  std::string own = NgnEngine::getInstance()->zevriID().value_or("");
  std::shared_ptr<NgnSMS> body;
  if (value == -1) {
    auto* friends = NgnEngine::getInstance()->getFriendService();
    auto service = chatService();
    if (friends && service && friends->isMyFriendByUri(from)) {
      auto* config = NgnEngine::getInstance()->getConfigurationService();
      std::string impi = config ? config->getStringWithKey(IDENTITY_IMPI) : std::string();
      service->sendAddContactSMS(impi + "@sip", from + "@sip", m.attributeString("id"), "1");
    }
    body = NgnSMS::commandSMS("friend", "invite", own);
  } else if (value == 1) {
    body = NgnSMS::commandSMS("friend", "accept", own);
  } else {
    return;
  }
  auto args =
      std::make_shared<NgnMessagingEventArgs>(100, MESSAGING_EVENT_INCOMING, "Incoming Request.", body->fullString());
  args->putExtraWithKey("contentType", platform::Value(std::string("text/plain")));
  args->putExtraWithKey("username", platform::Value(from));
  args->putExtraWithKey("from", platform::Value(to));
  args->setConfirmation(receiptAfterStore(chatService(), "", "", false));
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnMessagingEventArgs_Name, args);
}

void iTulvexMessageManager::xmppChatMessageIncoming(const XMPPElement& m) {
  if (XMPPMessageManager::isResponseMessage(m)) {
    updateMessageStatus(m);
  } else if (XMPPMessageManager::isSubjectMessage(m)) {
    renameRoomSubject(m);
  } else if (XMPPMessageManager::isMediaMessage(m) || XMPPMessageManager::isTextMessage(m)) {
    receivedChatMessage(m);
  } else if (XMPPMessageManager::isFriendRequestMessage(m)) {
    receivedAddFriendMessage(m);
  } else if (XMPPMessageManager::isComposingState(m) || XMPPMessageManager::isPausedState(m)) {
    NgnNotificationCenter::postNotificationOnMainThreadWithName("kChatStateChanged", std::make_shared<XMPPElement>(m));
  }
}

std::string iTulvexMessageManager::incomingPayload(const XMPPElement& m, std::string* contentType) {
  std::string mediaType = XMPPMessageManager::getMediaType(m);
  std::string body = m.childText("body").value_or("");
  if (mediaType.empty()) {
    *contentType = "text/plain";
    return body;
  }
  *contentType = "text/html";
  // The link comes from the other party: escaped, it cannot end the
  // attribute and add elements of its own.
  std::string link = NgnSMS::makeValidAttributeUrl(XMPPMessageManager::getMediaLink(m));
  std::string escaped = NgnSMS::makeValidXMLString(body);
  std::string payload = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";
  if (mediaType == "location") {
    auto where = XMPPMessageManager::getLocation(m).value_or(XMPPLocation{});
    char value[80];
    std::snprintf(value, sizeof value, "%.15g,%.15g", where.latitude, where.longitude);
    payload += "<location value=\"" + std::string(value) + "\" img=\"" + link + "\"";
    payload += body.empty() ? " />" : " >" + escaped + "</location>";
  } else {
    payload += "<" + mediaType + " src=\"" + link + "\"";
    payload += body.empty() ? " />" : " >" + escaped + "</" + mediaType + ">";
  }
  return payload;
}

void iTulvexMessageManager::receivedChatMessage(const XMPPElement& m) {
  auto service = chatService();
  if (XMPPMessageManager::isServerMessage(m)) {
    if (XMPPMessageManager::isOfflineMessage(m) && service)
      service->setOfflinePoint(XMPPMessageManager::getOfflineTime(m));
    return;
  }
  std::string sender = XMPPMessageManager::getSenderID(m);
  if (service && !sender.empty()) {
    // The stream's address once signed in, else the sign-in id.
    auto stream = service->xmppStream();
    auto jid = stream ? stream->myJID() : std::nullopt;
    std::string own = jid ? jid->user : service->myJID().substr(0, service->myJID().find('@'));
    if (sender == own) return;  // a room hands our own messages back
  }
  std::string time = XMPPMessageManager::getMessageTime(m);
  std::string username = XMPPMessageManager::getGroupID(m);
  if (auto at = username.find("@sip"); at != std::string::npos && !isRoom(username)) username.resize(at);
  std::string id = m.attributeString("id");
  if (auto* h = history(); h && !id.empty()) {
    if (auto taken = h->receivedEventWithMsgId(username, sender, id)) {
      // Already taken (delivered again after a connection died):
      // acknowledged with it, at once when stored, else once it is, and
      // not answered again.
      h->confirmWith(taken, receiptAfterStore(service, "", "", false));
      return;
    }
  }
  std::string contentType;
  std::string payload = incomingPayload(m, &contentType);
  auto args = std::make_shared<NgnMessagingEventArgs>(100, MESSAGING_EVENT_INCOMING, "Incoming Request.", payload);
  args->putExtraWithKey("contentType", platform::Value(contentType));
  args->putExtraWithKey("username", platform::Value(username));
  args->putExtraWithKey("from", platform::Value(sender));
  args->putExtraWithKey("time", platform::Value(time));
  args->putExtraWithKey("msgId", platform::Value(id));
  // A room's history sent again when the user is invited back: what was
  // written before the user left is not new to the user.
  // The room's own lines in that history ("... has just left this group")
  // tell of what the user saw happen, and are not new either.
  if (m.attributeString("type") == "groupchat" && !time.empty() && service) {
    double left = service->roomLeftAt(username);
    const bool had = left > 0 && std::strtod(time.c_str(), nullptr) <= left;
    if (had || (left > 0 && sender == username)) args->putExtraWithKey("seen", platform::Value(true));
  }
  // The "delivered" receipt (one-to-one only) goes once the message is
  // stored. A copy right behind this one is not shown again either.
  args->setConfirmation(receiptAfterStore(service, id, username, m.attributeString("type") != "groupchat"));
  NgnMessagingSession::postIncoming(args);
}

void iTulvexMessageManager::forwardMessage(const std::shared_ptr<NgnHistorySMSEvent>& entry, const std::string& party) {
  if (!entry || party.empty()) return;
  auto sms = entry->getSMSParser();
  std::string contentType = sms ? sms->contentType() : std::string("text/plain");
  auto copy = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, party, entry->getContentAsString(),
                                                        contentType);
  if (entry->status() == HistoryEventStatus_Failed && entry->getMediaUrl() && !attachmentUploaded(entry)) {
    if (auto body = copy->getSMSParser(); body && sms) body->setUrlLocal(sms->urlLocal());
    copy->setMessageStatus(MessageStatus_UploadWaiting);
    copy->setSender("Me");
    // Stored first: uploads are keyed by the history row id, which the copy
    // only has once it is in the history.
    if (auto* h = history()) h->addEvent(copy);
    uploadMediaMessage(copy);
    return;
  }
  sendMessage(copy);
  if (auto* h = history()) h->addEvent(copy);
}

void iTulvexMessageManager::sendContactMessage(const std::string& command, const std::string& friendId) {
  std::string value = command == "add_contact" ? "invite" : command == "agree_contact" ? "accept" : "";
  auto body = NgnSMS::commandSMS("friend", value, NgnEngine::getInstance()->zevriID().value_or(""));
  sendSip(NgnUriUtils::makeValidSipUri(friendId), body->fullString(), "application/cmd+xml");
}
