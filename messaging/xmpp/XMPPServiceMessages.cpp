// Message traffic of the chat service: sorting incoming messages into
// notifications, and the room, receipt, friend-request, floor and schedule
// stanzas it sends.
#include <algorithm>
#include <chrono>

#include "messaging/xmpp/XMPPMessageManager.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "messaging/xmpp/XMPPServiceOutbox.h"
#include "messaging/xmpp/XMPPServiceRoomList.h"
#include "messaging/xmpp/XMPPServiceSchedules.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"
#include "platform/UserDefaults.h"

namespace {

// The account comes first, so two accounts on one device keep separate floors for the same room:
// "7" and "r@conf" give "7_r@conf_history_floor".
std::string historyFloorKey(const std::string& account, const std::string& roomId) {
  return account + "_" + roomId + "_history_floor";
}

}  // namespace

// Sorts by the first kind that matches, so the order of the tests matters: most branches return,
// and what is left falls through to the general notification at the end.
void XMPPService::xmppStreamDidReceiveMessage(XMPPStream&, const XMPPElementPtr& m) {
  using MM = XMPPMessageManager;
  // Tested before the history floor: a room's subject is passed on even when it comes with an old
  // stamp.
  if (MM::isSubjectMessage(*m)) {
    post(xmppnotif::kGroupMessageIncoming, m);
    return;
  }
  if (isBeforeHistoryFloor(*m)) {
    platform::log::line("room history from before the user came back dropped, from " +
                        platform::log::excerpt(m->attributeString("from")));
    return;
  }
  if (MM::isScheduleMessage(*m)) {
    // Only the scheduler speaks for the schedule: any user can send a
    // message with this extension, which would replace the user's list or
    // rename and mark the user's messages.
    if (!MM::isServerMessage(*m)) {
      platform::log::line("schedule answer not from " + std::string(XMPPMessageManager::kServiceJID) +
                          " dropped, from " + platform::log::excerpt(m->attributeString("from")));
      return;
    }
    // The list is posted apart from the message itself, which goes out below in either case. A
    // null list is posted as a null object, so observers of the list must accept one.
    if (auto body = m->childText("body")) {
      if (auto list = schedules_->takeListFrom(*body)) {
        post(xmppnotif::kReceiveScheduleList, list->isNull() ? nullptr : std::make_shared<XMPPValueObject>(*list));
      }
    }
    post(xmppnotif::kGroupMessageIncoming, m);
    return;
  }
  // The invitation is read as coming from the room, so the sender's address is the room id; the
  // inviter is named inside the extension. It is handled here completely and not posted on.
  if (MM::isInviteMessage(*m)) {
    std::string roomId = m->attributeString("from");
    auto x = m->elementForName("x", xmppns::kMucUser);
    auto invite = x ? x->elementForName("invite") : nullptr;
    if (invite && !invite->attributeString("from").empty()) {
      // Servers may name the inviter by its occupant address in the room
      // ("room@conference.sip/nick"); the nickname is the user's id there.
      if (auto inviter = XMPPJID::parse(invite->attributeString("from")); inviter && !inviter->user.empty()) {
        addParticipantReplaceOld(roomId, isMUCChat(inviter->bare()) ? inviter->resource : inviter->user);
      }
    }
    (void)MM::getMessageReason(*m);
    // A delayed invitation was kept by the server while the client was
    // away: its stamp says when the user was asked back.
    std::optional<double> invitedAt;
    // A stamp that cannot be read leaves invitedAt empty, and the invitation is then treated like
    // a live one, dated now.
    if (auto delay = m->elementForName("delay", xmppns::kUrnDelay))
      invitedAt = XMPPMessageManager::parseDateTime(delay->attributeString("stamp"));
    const double now =
        std::chrono::duration<double>(platform::RunLoop::main().clock().wallNow().time_since_epoch()).count();
    // Capped at the local time, in case the server's clock runs ahead: with a stamp of 1000 and a
    // local time of 990, takenOutWhileAway gets 990, while joinRoom gets the stamp itself, 1000. A
    // live invitation skips the first call and joins with the present time.
    if (invitedAt) takenOutWhileAway(roomId, std::min(*invitedAt, now));
    joinRoom(roomId, invitedAt.value_or(now));
    return;
  }
  // A change of membership has an item but no body; errors are left out because they may carry the
  // same extension. There is no return here, so the message is also tested against the kinds below
  // and posted.
  if (auto x = m->elementForName("x", xmppns::kMucUser);
      x && x->elementForName("item") && !m->elementForName("body") && m->attributeString("type") != "error") {
    roomAffiliationChanged(*m);
  }
  if (MM::isFriendRequestMessage(*m)) {
    post(xmppnotif::kGroupMessageIncoming, m);
    return;
  }
  if (MM::isPTTMessage(*m)) {
    std::string body = m->childText("body").value_or("");
    std::string room = MM::getGroupID(*m);
    // A floor message from the room's history (it carries a delay) tells
    // what was, not what is: the push-to-talk member's presence tells that.
    bool fromHistory = m->elementForName("delay", xmppns::kUrnDelay) || m->elementForName("x", xmppns::kDelay);
    // The empty branch leaves the room's flag as it is for history. A live body other than the two
    // words does not change it either; the notification is posted in all these cases.
    if (fromHistory) {
    } else if (body == "INVITE")
      setRoomPTTFlag(room, true);
    else if (body == "DISCARD")
      setRoomPTTFlag(room, false);
    post(xmppnotif::kReceivePTTMessage, m);
    return;
  }
  // Only logs typing states. They are still posted below, as is a message of no known kind.
  if (!MM::isTextMessage(*m) && !MM::isServerReceipt(*m) && !MM::isDeliveryReceipt(*m)) {
    if (MM::isComposingState(*m))
      platform::log::line("isTyping state ");
    else if (MM::isPausedState(*m))
      platform::log::line("pause state ");
  }
  post(xmppnotif::kGroupMessageIncoming, m);
}

bool XMPPService::sendRoomMessage(const XMPPElementPtr& message, const std::string& roomId,
                                  const std::string& messageId) {
  if (!message) return false;
  // The callback holds its arguments by reference, so it is valid only during this call and must
  // not be kept for later. The result is that of withJoined, and a null message counts as not
  // sent.
  return rooms_->withJoined(roomId, [&](XMPPRoom& room) { room.sendMessageWithId(message, messageId); });
}

bool XMPPService::sendRoomTextMessage(const std::string& text, const std::string& roomId,
                                      const std::string& messageId) {
  auto message = XMPPElement::make("message");
  message->addTextChild("body", text);
  return sendRoomMessage(message, roomId, messageId);
}

// Goes through the outbox and not straight to the stream, so a receipt made while the stream is
// down waits instead of being lost. The id is written twice: as the attribute, which the outbox
// uses in its log lines, and inside the extension, next to an empty element named by the type,
// such as "delivered". The user's own messages get no receipt.
void XMPPService::sendResponseMessage(const std::string& messageId, const std::string& userId,
                                      const std::string& type) {
  if (userId == myJID()) return;
  auto message = XMPPElement::make("message");
  message->setAttribute("id", messageId);
  message->setAttribute("to", *makeValidPTPUri(userId));
  auto x = message->addChild("x", xmppns::kEvent);
  x->addTextChild("id", messageId);
  x->addChild(type);
  outbox_->send(message, xmppStream());
}

size_t XMPPService::receiptsWaiting() const { return outbox_->waiting(); }

void XMPPService::sendAddContactSMS(const std::string& from, const std::string& to, const std::string& messageId,
                                    const std::string& value) {
  auto stream = xmppStream();
  // Without a stream the request is dropped silently; unlike receipts, it is not queued. The same
  // holds for the direct messages below.
  if (!stream) return;
  auto message = XMPPElement::make("message");
  message->setAttribute("type", "chat");
  message->setAttribute("to", to);
  message->setAttribute("from", from);
  message->setAttribute("id", messageId);
  message->addChild("x", xmppns::kCommand)->addTextChild("add_contact", value);
  stream->sendElement(*message);
}

// Writes the address and id into the caller's own element, so the caller sees the change. An empty
// argument leaves the attribute the element already has.
void XMPPService::sendPTPMessage(const XMPPElementPtr& element, const std::string& to, const std::string& messageId) {
  auto stream = xmppStream();
  if (!stream || !element) return;
  if (!to.empty()) element->setAttribute("to", to);
  if (!messageId.empty()) element->setAttribute("id", messageId);
  stream->sendElement(*element);
}

void XMPPService::sendPTPTextMessage(const std::string& text, const std::string& to, const std::string& messageId) {
  auto stream = xmppStream();
  if (!stream) return;
  auto message = XMPPElement::make("message");
  message->setAttribute("type", "chat");
  message->setAttribute("to", to);
  message->setAttribute("id", messageId);
  message->addTextChild("body", text);
  // The extension here lists the events and has no id child; the answer built in
  // sendResponseMessage uses the same extension but names the message in one.
  auto x = message->addChild("x", xmppns::kEvent);
  x->addChild("offline");
  x->addChild("delivered");
  stream->sendElement(*message);
}

XMPPElementPtr XMPPService::chatStateMessage(const std::string& state) {
  auto message = XMPPElement::make("message");
  message->setAttribute("type", "chat");
  message->addChild(state, xmppns::kChatStates);
  return message;
}

// True means the state was handed over, not that it arrived: for a room it is what withJoined
// returns, for a user it needs only a stream.
bool XMPPService::sendChatState(const std::string& state, const std::string& party) {
  if (state.empty() || party.empty()) return false;
  auto message = chatStateMessage(state);
  if (isMUCChat(party)) {
    // Not sendMessageWithId: a typing state carries no id and asks for no receipt.
    return rooms_->withJoined(party, [&](XMPPRoom& room) { room.sendMessage(message); });
  }
  auto stream = xmppStream();
  if (!stream) return false;
  // The party must be a plain user id here: "7" becomes "7@sip", while an id that already had the
  // domain would get it twice.
  message->setAttribute("to", party + "@sip");
  stream->sendElement(*message);
  return true;
}

// Returns nothing: the answer arrives later as a schedule message in xmppStreamDidReceiveMessage,
// which posts the list.
void XMPPService::getScheduleList() {
  if (auto stream = xmppStream()) stream->sendElement(*XMPPServiceSchedules::listRequest());
}

void XMPPService::deleteScheduleSms(const std::string& ids) {
  if (auto stream = xmppStream()) stream->sendElement(*XMPPServiceSchedules::deleteRequest(ids));
}

void XMPPService::setOfflinePoint(double microseconds) { schedules_->setOfflinePoint(microseconds); }

// The room id must be the bare address, because isBeforeHistoryFloor looks the floor up by the
// sender's address without the nickname. The time is in the same unit as parseDateTime gives,
// since the two are compared directly.
void XMPPService::setHistoryFloor(const std::string& roomId, double seconds) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.set(historyFloorKey(myJID(), roomId), platform::Value(seconds));
  defaults.synchronize();
}

double XMPPService::historyFloor(const std::string& roomId) const {
  // A floor that was never set reads as 0, which isBeforeHistoryFloor takes as "no floor".
  return platform::UserDefaults::standard().objectForKey(historyFloorKey(myJID(), roomId)).asReal(0);
}

// Only room messages with a delay can be dropped, so live ones pass whatever the floor is. With a
// floor of 1000, a stamp of 999.5 is dropped and one of exactly 1000 is kept. A sender that cannot
// be parsed lets the message through.
bool XMPPService::isBeforeHistoryFloor(const XMPPElement& m) const {
  if (m.attributeString("type") != "groupchat") return false;
  auto delay = m.elementForName("delay", xmppns::kUrnDelay);
  if (!delay) return false;
  auto from = XMPPJID::parse(m.attributeString("from"));
  if (!from) return false;
  const double floor = historyFloor(from->bare());
  if (floor <= 0) return false;
  auto stamp = XMPPMessageManager::parseDateTime(delay->attributeString("stamp"));
  // A stamp that cannot be read cannot show the line was said while the
  // user was a member.
  return !stamp || *stamp < floor;
}
