// Group-chat rooms in the shell: creating a room with its first members,
// inviting more, a room's title, forwarding into a new group, and the chat
// service's room notifications (incoming XMPP messages, the first join,
// push-to-talk, kick and ban presences as "System" lines).
#include <utility>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPRoom.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace app {

namespace {

// The session id every system line carries.
constexpr NgnSessionId kSystemLineSession = 100;
constexpr char kInviteeSuffix[] = "@sip";

NgnEngine* roomsEngine() { return NgnEngine::getInstance(); }

using ui_text::localized;

std::string ownId() {
  auto me = roomsEngine()->myContact();
  return me ? me->zevriId().value_or("") : std::string();
}

std::string ownName() {
  auto me = roomsEngine()->myContact();
  return me ? me->displayName().value_or("") : std::string();
}

// The room a notification names: a room object's bare address, or the text
// the presence notifications carry. Empty when there is none.
std::string roomIdOf(const platform::Notification& n) {
  if (auto room = n.objectAs<XMPPRoom>()) return room->roomId();
  if (auto text = n.objectAs<XMPPTextObject>()) return text->text();
  return {};
}

// A synthetic incoming message from "System" into the room's conversation,
// stored and shown by the one road every incoming message takes.
void postSystemLine(const std::string& roomId, const std::string& text) {
  auto args = std::make_shared<NgnMessagingEventArgs>(kSystemLineSession, MESSAGING_EVENT_INCOMING, "Incoming Request.",
                                                      NgnData(localized(text)));
  args->putExtraWithKey("contentType", "text/plain");
  args->putExtraWithKey("username", roomId);
  args->putExtraWithKey("from", "System");
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnMessagingEventArgs_Name, args);
}

// Ids compare in the platform's form ("1003" and "01003" are one user).
bool sameUser(const std::string& a, const std::string& b) {
  return NgnContact::covertToZEVRIId(a) == NgnContact::covertToZEVRIId(b);
}

std::string format1(const std::string& format, const std::string& value) {
  std::string out = format;
  if (size_t at = out.find("%@"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

// ---- Services for the chat screens ------------------------------------------

std::string iTulvexAppDelegate::createAndShowChatRoom(const std::vector<RoomMember>& members) {
  std::string roomId = XMPPService::genRandGroupId(ownId());
  createChatRoom(roomId, members);
  showChatWindow(roomId, nullptr, false, false);
  return roomId;
}

void iTulvexAppDelegate::createChatRoom(const std::string& roomId,
                                        const std::optional<std::vector<RoomMember>>& members) {
  if (!xmppService_) {
    platform::log::linef("iTulvex: no chat service for room %s", roomId.c_str());
    return;
  }
  if (members) {
    std::string participants = XMPPService::participantEntry(ownId(), ownName());
    std::vector<std::string> invitees;
    for (const RoomMember& member : *members) {
      std::string id, name;
      if (const auto* text = std::get_if<std::string>(&member)) {
        id = name = *text;
      } else if (const auto& contact = std::get<std::shared_ptr<NgnContact>>(member)) {
        id = contact->zevriId().value_or("");
        name = contact->displayName().value_or("");
      } else {
        continue;
      }
      invitees.push_back(id + kInviteeSuffix);
      participants += ";" + XMPPService::participantEntry(id, name);
    }
    xmppService_->addWillInviteList(roomId, invitees, participants);
  }
  xmppService_->xmppCreateOrJoinRoom(roomId);
}

void iTulvexAppDelegate::roomInviteUsers(const std::string& roomId,
                                         const std::vector<std::shared_ptr<NgnContact>>& contacts) {
  if (!xmppService_) return;
  std::vector<std::string> invitees;
  std::string names;
  for (const auto& contact : contacts) {
    if (!contact) continue;
    std::string id = contact->zevriId().value_or("");
    invitees.push_back(id + kInviteeSuffix);
    names += ";" + XMPPService::participantEntry(id, contact->displayName().value_or(""));
  }
  xmppService_->addWillInviteList(roomId, invitees, names);
  xmppService_->inviteUsersInWillList(roomId);
}

std::string iTulvexAppDelegate::getRoomSubject(const std::string& roomId) {
  if (!xmppService_) return localized("Group chat");
  std::string subject = xmppService_->getRoomSubject(roomId);
  if (!subject.empty()) return subject;
  const std::string me = ownId();
  std::string participants = xmppService_->getParticipantsName(roomId);
  if (participants.empty()) {
    std::string admin = xmppService_->getRoomAdmin(roomId);
    std::string name;
    if (!admin.empty() && sameUser(admin, me)) {
      name = roomsEngine()->getConfigurationService()->getStringWithKey(IDENTITY_DISPLAY_NAME);
    } else {
      auto contact = roomsEngine()->getContactByPhoneNumber(admin);
      name = contact ? contact->displayName().value_or(admin) : admin;
    }
    return format1(localized("%@'s group"), name);
  }
  std::string title;
  size_t start = 0;
  while (start <= participants.size()) {
    size_t semi = participants.find(';', start);
    std::string pair = participants.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    start = semi == std::string::npos ? participants.size() + 1 : semi + 1;
    size_t comma = pair.find(',');
    if (comma == std::string::npos) continue;
    std::string id = pair.substr(0, comma);
    std::string name = pair.substr(comma + 1);
    if (size_t next = name.find(','); next != std::string::npos) name.resize(next);
    if (auto contact = roomsEngine()->getContactByPhoneNumber(id)) name = contact->displayName().value_or(name);
    if (sameUser(id, me)) continue;
    title += (title.empty() ? "" : ",") + (name.empty() ? id : name);
  }
  return title.empty() ? localized("Group chat") : title;
}

// ---- Room notifications ------------------------------------------------------

void iTulvexAppDelegate::streamDidNewJoinRoomNotification(const platform::Notification& n) {
  std::string roomId = roomIdOf(n);
  if (roomId.empty() || !xmppService_) return;
  if (!xmppService_->isRoomCreatedByMe(roomId, ownId())) return;
  if (fwSmsEvent) {
    iTulvexMessageManager::forwardMessage(fwSmsEvent, roomId);
    releaseFWEvent();
  } else if (roomId.find('_') != std::string::npos) {
    postSystemLine(roomId, "You created this group");
  }
  if (messagesViewController_) messagesViewController_->refeshGroupCreate();
}

// The chat screen does not hold a room object yet, so a room joined again
// has nothing to hand it.
void iTulvexAppDelegate::streamDidOldJoinRoomNotification(const platform::Notification&) {}

void iTulvexAppDelegate::streamDidJoinRoomNotification(const platform::Notification&) {}

void iTulvexAppDelegate::streamDidLeaveRoomNotification(const platform::Notification&) {}

void iTulvexAppDelegate::streamDidCreateRoomNotification(const platform::Notification& n) {
  platform::log::linef("streamDidCreateRoonNotification %s", roomIdOf(n).c_str());
}

void iTulvexAppDelegate::chatMessageIncomming(const platform::Notification& n) {
  if (auto message = n.objectAs<XMPPElement>()) iTulvexMessageManager::xmppChatMessageIncoming(*message);
}

void iTulvexAppDelegate::chatReceivePTTPresenseNotification(const platform::Notification& n) {
  std::string roomId = roomIdOf(n);
  if (roomId.empty() || !xmppService_ || xmppService_->getRoomPTTFlag(roomId)) return;
  postSystemLine(roomId, "Push to talk session ended.");
}

void iTulvexAppDelegate::chatReceivePresenseNotification(const platform::Notification&) {}

// Posted from the chat service's threads: the line itself reaches the main
// thread through the notification centre.
void iTulvexAppDelegate::chatReceiveKickedPresenseNotification(const platform::Notification& n) {
  std::string roomId = roomIdOf(n);
  if (!roomId.empty()) postSystemLine(roomId, "You have been kicked from this room.");
}

void iTulvexAppDelegate::chatReceiveBannedPresenseNotification(const platform::Notification& n) {
  std::string roomId = roomIdOf(n);
  if (!roomId.empty()) postSystemLine(roomId, "You have been banned from this room.");
}

void iTulvexAppDelegate::groupChatDisconnect(const platform::Notification&) {}

// Posted from the chat service's threads: the refresh runs on the main one.
void iTulvexAppDelegate::groupChatUpdatePaticipant(const platform::Notification&) {
  platform::dispatch::mainAsync([] {
    // The seam forgets a shell that has gone; the application may not.
    auto* shell = dynamic_cast<iTulvexAppDelegate*>(::iTulvexAppDelegate::sharedInstance());
    if (!shell) return;
    auto list = shell->messagesViewController_;
    if (list && list->isViewLoaded() && list->view()->window()) list->refeshGroupCreate();
  });
}

}  // namespace app
