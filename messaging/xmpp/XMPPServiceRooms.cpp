// Group rooms of the chat service: join and create, configure, invite and
// grant, kick and ban, subject, leave, the presence and IQ handlers that
// keep the room records current, and the saved-room backup.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "messaging/xmpp/XMPPMessageManager.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "messaging/xmpp/XMPPServiceConnection.h"
#include "messaging/xmpp/XMPPServiceRecords.h"
#include "messaging/xmpp/XMPPServiceRoomList.h"
#include "messaging/xmpp/XMPPServiceSchedules.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace {

constexpr const char* kPushToTalkNick = "pushtt";

double nowSeconds() {
  return std::chrono::duration<double>(platform::RunLoop::main().clock().wallNow().time_since_epoch()).count();
}

// The room configuration the creator submits. FORM_TYPE comes first: servers
// refuse a room-configuration form without it and would keep the new room
// locked.
XMPPElementPtr roomConfigurationForm() {
  auto x = XMPPElement::make("x", xmppns::kData);
  x->setAttribute("type", "submit");
  auto addField = [&](const char* var, const char* value, const char* type = nullptr) {
    auto field = x->addChild("field");
    field->setAttribute("var", var);
    if (type) field->setAttribute("type", type);
    field->addTextChild("value", value);
  };
  addField("FORM_TYPE", "http://jabber.org/protocol/muc#roomconfig", "hidden");
  addField("muc#roomconfig_publicroom", "1");
  addField("muc#roomconfig_allowinvites", "1");
  addField("muc#roomconfig_persistentroom", "1");
  addField("muc#roomconfig_membersonly", "0");
  return x;
}

}  // namespace

XMPPRoomPtr XMPPService::sharedRoom(XMPPRoom& room) const {
  try {
    return room.shared_from_this();
  } catch (const std::bad_weak_ptr&) {
    return nullptr;
  }
}

void XMPPService::xmppCreateOrJoinRoom(const std::string& roomId) { joinRoom(roomId, std::nullopt); }

void XMPPService::joinRoom(const std::string& roomId, std::optional<double> invitedAt) {
  if (roomId.empty()) return;
  auto jid = XMPPJID::parse(roomId);
  auto stream = xmppStream();
  if (!jid || jid->user.empty() || !stream) {
    LOG_ERROR("XMPPService: cannot join \"%s\"", roomId.c_str());
    return;
  }
  // A second room object for the same room would see the same presence and
  // be listed twice.
  if (searchRoomFromId(jid->bare())) return;
  if (rooms_->isPending(jid->bare())) return;
  auto room = std::make_shared<XMPPRoom>(*jid);
  const double now = nowSeconds();
  double seconds = (now * 1000000.0 - schedules_->offlinePoint()) / 1000000.0;
  // Back in a room the user was removed from: what was said while he was
  // out is not his to read. Only what comes from his invitation back on (an
  // invitation kept for him while his client was not running was sent
  // earlier than this join, and what was said since is his), else from
  // this join on.
  if (const std::string name = XMPPServiceRecords::roomNameOf(jid->bare()); isKickedFromRoom(name)) {
    // The invitation's stamp is its sender's word: never earlier than the
    // kick, whatever it says.
    const double floor = std::max(invitedAt ? std::min(*invitedAt, now) : now, records_->kickedAt(name));
    seconds = floor < now ? std::ceil(now - floor) + 1 : 0;
    setHistoryFloor(jid->bare(), floor);
  } else if (double floor = historyFloor(jid->bare()); floor > 0) {
    // Nor at a later join: the room is asked for nothing older than the
    // floor.
    seconds = std::max(0.0, std::min(seconds, now - floor));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", seconds);
  auto history = XMPPElement::make("history");
  history->setAttribute("seconds", text);
  room->activate(stream);
  room->setDelegate(this);
  rooms_->addPending(room);
  auto me = stream->myJID();
  room->joinRoomUsingNickname(me ? me->user : myJID(), history);
}

// An invitation the server kept while the client was not running, to a room
// the user still belongs to here: she was taken out while away (no removal
// reached her) and asked back. She is told, and nothing said before the
// invitation is hers.
void XMPPService::takenOutWhileAway(const std::string& roomId, double invitedAt) {
  auto jid = XMPPJID::parse(roomId);
  if (!jid || jid->user.empty() || !isMUCChat(jid->bare())) return;
  const std::string room = jid->bare();
  const std::string name = XMPPServiceRecords::roomNameOf(room);
  // Told already (removed while her client ran, or refused on her return):
  // the join back reads from the invitation on.
  if (isKickedFromRoom(name)) return;
  const bool entering = searchRoomFromId(room) || rooms_->isPending(room);
  const auto saved = XMPPServiceRecords::storedRoomIds(savedRoomsKey());
  if (!entering && !hasJoinedRoomInBackup(room) && std::find(saved.begin(), saved.end(), room) == saved.end()) return;
  platform::log::linef("XMPPService: removed from %s while away, invited back", room.c_str());
  if (entering) {
    // On its way in already, asking for everything since the user was last
    // online: what comes from before the invitation is dropped.
    setHistoryFloor(room, std::max(invitedAt, historyFloor(room)));
  } else {
    records_->saveKickedByAdmin(name, true, invitedAt);
  }
  // No word of a removal: she is a member again, and a "kicked" line would
  // say she is not.
}

void XMPPService::xmppRoomDidCreate(XMPPRoom& room) {
  platform::log::linef("XMPPService: room did create %s", room.roomId().c_str());
  room.fetchConfigurationForm();
  room.submitConfiguration(roomConfigurationForm());
  post(xmppnotif::kRoomDidCreate, sharedRoom(room));
}

void XMPPService::xmppRoomDidJoin(XMPPRoom& roomRef) {
  XMPPRoomPtr room = sharedRoom(roomRef);
  if (!room) return;
  rooms_->removePending(room);
  std::string roomId = room->roomId();
  platform::log::linef("XMPPService: room did join %s", roomId.c_str());
  rooms_->addJoined(room);
  // In again (invited back after a removal): the room is ours once more.
  rooms_->setRefused(roomId, false);
  if (std::string name = XMPPServiceRecords::roomNameOf(roomId); isKickedFromRoom(name)) saveKickedByAdmin(name, false);
  if (std::string subject = room->roomSubject(); !subject.empty()) saveRoomSubject(roomId, subject);
  bool isNew = addJoinedRoomToBackup(roomId);
  inviteUsersInWillList(roomId);
  post(isNew ? xmppnotif::kRoomDidNewJoin : xmppnotif::kRoomDidOldJoin, room);
  post(xmppnotif::kRoomDidJoin, room);
  if (!isRoomInQueue(room)) rooms_->queueFirst(room);
  joinNextSavedRoomLater();
}

// A refused join leaves the room to be asked again, by an invitation or at
// the next sign-in. "forbidden" is the answer to an outcast: the user was
// kicked or banned while her client was away, so no removal presence ever
// reached her; she learns it now, once.
void XMPPService::xmppRoomDidNotJoin(XMPPRoom& roomRef, const XMPPElementPtr& error) {
  XMPPRoomPtr room = sharedRoom(roomRef);
  if (!room) return;
  std::string roomId = room->roomId();
  rooms_->removePending(room);
  room->deactivate();
  rooms_->setRefused(roomId, true);
  auto condition = error->elementForName("error");
  bool outcast = condition && condition->elementForName("forbidden", xmppns::kStanzas);
  platform::log::linef("XMPPService: room did not join %s%s", roomId.c_str(), outcast ? " (removed)" : "");
  std::string name = XMPPServiceRecords::roomNameOf(roomId);
  if (outcast && !isKickedFromRoom(name)) {
    saveKickedByAdmin(name, true);
    removeParticipantReplaceOld(roomId, myJID());
    post(xmppnotif::kAdminUpdate);
    postText(xmppnotif::kReceiveKickedPresence, roomId);
  }
  joinNextSavedRoomLater();
}

void XMPPService::joinNextSavedRoomLater() {
  std::string next = searchRoomNotJoin();
  std::weak_ptr<XMPPService> weak = weak_from_this();
  platform::dispatch::mainAfter(platform::seconds(1.0), [weak, next] {
    if (auto self = weak.lock()) self->xmppCreateOrJoinRoom(next);
  });
}

void XMPPService::xmppRoomDidLeave(XMPPRoom& roomRef) {
  XMPPRoomPtr room = sharedRoom(roomRef);
  if (!room) return;
  platform::log::linef("XMPPService: room did leave %s", room->roomId().c_str());
  rooms_->removeJoined(room);
  rooms_->removeQueued(room);
  room->deactivate();
  post(xmppnotif::kRoomDidLeave, room);
}

void XMPPService::xmppRoomDidDestroy(XMPPRoom& room) {
  platform::log::linef("XMPPService: room did destroy %s", room.roomId().c_str());
}

void XMPPService::xmppRoomOccupantDidLeave(XMPPRoom& room, const std::string& occupant, const XMPPElementPtr& p) {
  platform::log::linef("XMPPService: room %s occupant did leave %s %s", room.roomId().c_str(), occupant.c_str(),
                       p->attributeString("type").c_str());
}

void XMPPService::xmppRoomOccupantDidUpdate(XMPPRoom& room, const std::string& occupant, const XMPPElementPtr& p) {
  platform::log::linef("XMPPService: room %s occupant did update %s %s", room.roomId().c_str(), occupant.c_str(),
                       p->attributeString("type").c_str());
}

void XMPPService::xmppRoomDidReceiveMessage(XMPPRoom& room, const XMPPElementPtr& message, const std::string&) {
  static constexpr std::string_view kNotice = "set the subject to:";
  std::string body = message->childText("body").value_or("");
  size_t at = body.find(kNotice);
  if (at == std::string::npos) return;
  auto from = XMPPJID::parse(message->attributeString("from"));
  std::string name = from ? from->user : room.roomJID().user;
  saveRoomSubject(name + "@" + room.roomJID().domain, body.substr(at + kNotice.size()));
}

void XMPPService::leaveRoom(const XMPPRoomPtr& room) {
  if (!room) return;
  std::string roomId = room->roomId();
  auto presence = XMPPElement::make("presence");
  presence->setAttribute("to", roomId);
  presence->setAttribute("type", "unavailable");
  presence->addTextChild("status", "leaving room");
  if (auto stream = xmppStream()) stream->sendElement(*presence);
  records_->saveRoomLeftAt(roomId, nowSeconds());
  if (getRoomAdmin(roomId).empty()) {
    getAdmin(room);
    std::weak_ptr<XMPPService> weak = weak_from_this();
    platform::Timer::scheduled(platform::seconds(2.0), false, [weak, room](platform::Timer&) {
      if (auto self = weak.lock()) self->leaveRoomWithInfo(room);
    });
  } else {
    setLeaveRoomToServer(roomId);
  }
  removeJoinedRoomFromBackup(roomId);
}

void XMPPService::leaveRoomWithInfo(const XMPPRoomPtr& room) {
  if (room) setLeaveRoomToServer(room->roomId());
}

void XMPPService::setLeaveRoomToServer(const std::string& roomId) {
  std::string owner = getRoomAdmin(roomId);
  // A member may not ask a room for its owners: the maker of the room, the
  // participant list's first entry, stands in for an owner never seen.
  if (owner.empty()) {
    std::string list = getParticipantsName(roomId);
    owner = list.substr(0, std::min(list.find(','), list.find(';')));
  }
  if (owner.empty()) {
    // "@sip" is no account: the notice would only come back as an error.
    LOG_ERROR("XMPPService: owner of %s unknown, no leave notice sent", roomId.c_str());
    return;
  }
  auto stream = xmppStream();
  if (!stream) return;
  auto item = XMPPElement::make("item");
  item->setAttribute("affiliation", "none");
  item->setAttribute("jid", roomId);
  auto query = XMPPElement::make("query", xmppns::kGroup);
  query->addChild(item);
  stream->sendElement(*XMPPMessageManager::iqWithType("set", "", owner + "@sip", stream->generateUUID(), query));
}

XMPPRoomPtr XMPPService::searchRoomFromId(const std::string& roomId) const { return rooms_->find(roomId); }

bool XMPPService::isRoomInQueue(const XMPPRoomPtr& room) const { return rooms_->isQueued(room); }

void XMPPService::addWillInviteList(const std::string& roomId, const std::vector<std::string>& users,
                                    const std::string& participants) {
  rooms_->addWillInvite(roomId, users);
  addParticipantsName(roomId, participants);
}

void XMPPService::inviteUsersInWillList(const std::string& roomId) {
  auto self = shared_from_this();
  platform::dispatch::globalAsync([self, roomId] { self->backgroundInviteUsersInWillList(roomId); });
}

void XMPPService::backgroundInviteUsersInWillList(const std::string& roomId) {
  XMPPRoomPtr room = searchRoomFromId(roomId);
  if (!room) return;
  std::vector<std::string> users;
  if (!rooms_->takeWillInvite(roomId, &users)) return;
  for (const auto& address : users) {
    auto jid = XMPPJID::parse(address);
    if (!jid) {
      LOG_ERROR("XMPPService: not an address, not invited: \"%s\"", address.c_str());
      continue;
    }
    char reason[64];
    std::snprintf(reason, sizeof reason, "{\"time\":\"%.0f\"}", nowSeconds() * 1000.0);
    platform::log::linef("Invite %s into room: %s, reason: %s", jid->bare().c_str(), roomId.c_str(), reason);
    // Granted first: the server applies the grant before it passes the
    // invitation on, so the invitee joins as an administrator. Joined before
    // it, the invitee's presence would say "none", which reads as leaving.
    grantAdminStatus(room, jid->full());
    room->inviteUser(*jid, "");
  }
}

void XMPPService::affiliationQuery(const XMPPRoomPtr& room, const char* ns, const char* affiliation,
                                   const std::string& jid, bool withReason) {
  auto stream = xmppStream();
  if (!room || !stream) return;
  auto query = XMPPElement::make("query", ns);
  auto item = query->addChild("item");
  item->setAttribute("affiliation", affiliation);
  if (!jid.empty()) item->setAttribute("jid", jid);
  if (withReason) item->addChild("reason");
  std::string type = jid.empty() ? "get" : "set";
  stream->sendElement(*XMPPMessageManager::iqWithType(type, "", room->roomId(), stream->generateUUID(), query));
}

// Affiliations are changed in the admin namespace: servers answer an item in
// the owner namespace with service-unavailable.
void XMPPService::grantAdminStatus(const XMPPRoomPtr& room, const std::string& userJID) {
  affiliationQuery(room, xmppns::kMucAdmin, "admin", userJID, false);
}

void XMPPService::kickUser(const XMPPRoomPtr& room, const std::string& userId) {
  if (userId.empty()) return;
  affiliationQuery(room, xmppns::kMucAdmin, "outcast", userId + "@sip", true);
  forgetRemovedMember(room, userId);
}

void XMPPService::banUser(const XMPPRoomPtr& room, const std::string& userId) {
  if (userId.empty()) return;
  affiliationQuery(room, xmppns::kMucAdmin, "outcast", userId + "@sip", true);
  forgetRemovedMember(room, userId);
}

// A member who is not in the room when she is made an outcast gets no
// presence from it: the one who removed her takes her off the list himself.
void XMPPService::forgetRemovedMember(const XMPPRoomPtr& room, const std::string& userId) {
  if (!room || !xmppStream()) return;
  removeParticipantReplaceOld(room->roomId(), userId);
  post(xmppnotif::kAdminUpdate);
}

// The room tells its occupants of an affiliation given or taken while its
// member is not in the room (no presence of hers can carry it) in a message
// from the room: an outcast, or one left with none, is no member any more;
// an administrator is one again.
void XMPPService::roomAffiliationChanged(const XMPPElement& message) {
  auto room = XMPPJID::parse(message.attributeString("from"));
  auto x = message.elementForName("x", xmppns::kMucUser);
  auto item = x ? x->elementForName("item") : nullptr;
  if (!room || !item || !isMUCChat(room->bare())) return;
  auto member = XMPPJID::parse(item->attributeString("jid"));
  if (!member || member->user.empty() || member->domain != "sip" || member->user == kPushToTalkNick) return;
  std::string affiliation = item->attributeString("affiliation");
  if (affiliation == "outcast" || affiliation == "none") {
    removeParticipantReplaceOld(room->bare(), member->user);
  } else if (affiliation == "admin" || affiliation == "owner" || affiliation == "member") {
    addParticipantReplaceOld(room->bare(), member->user);
  } else {
    return;
  }
  post(xmppnotif::kAdminUpdate);
}

void XMPPService::getUserInRoom(const XMPPRoomPtr& room) {
  affiliationQuery(room, xmppns::kMucAdmin, "admin", "", false);
}

void XMPPService::getAdmin(const XMPPRoomPtr& room) { affiliationQuery(room, xmppns::kMucAdmin, "owner", "", false); }

void XMPPService::setGroupSubject(const XMPPRoomPtr& room, const std::string& subject) {
  if (!room) return;
  platform::log::linef("setGroupSubject subject = %s for room = %s", subject.c_str(), room->roomId().c_str());
  room->setLocalSubject(subject);
  auto message = XMPPElement::make("message");
  message->addTextChild("subject", subject);
  room->sendMessage(message);
}

bool XMPPService::isInPushToTalkSession(const XMPPRoomPtr& room) const {
  if (!room) return false;
  for (const auto& jid : room->occupantJIDs()) {
    if (jid.resource == kPushToTalkNick) return true;
  }
  return false;
}

void XMPPService::setRoomPTTFlag(const std::string& roomId, bool flag) {
  // Observers read the flag again while its lock is held: it is recursive.
  rooms_->setPTTFlag(roomId, flag, [&] { postText(xmppnotif::kReceivePTTPresence, roomId); });
}

bool XMPPService::getRoomPTTFlag(const std::string& roomId) const { return rooms_->pttFlag(roomId); }

void XMPPService::iqReceived(const XMPPElementPtr& iq) {
  if (auto query = iq->elementForName("query", xmppns::kMucAdmin)) {
    std::string roomId = iq->attributeString("from");
    bool owners = false;
    for (const auto& item : query->elementsForName("item")) {
      auto jid = XMPPJID::parse(item->attributeString("jid"));
      if (!jid) continue;
      if (item->attributeString("affiliation") == "owner") {
        saveRoomAdmin(roomId, jid->user);
        owners = true;
      }
      if (!jid->user.empty() && jid->user != kPushToTalkNick) addParticipantReplaceOld(roomId, jid->user);
    }
    post(owners ? xmppnotif::kAdminUpdate : xmppnotif::kParticipantChanged);
  }
  if (auto query = iq->elementForName("query", xmppns::kPrivate)) {
    auto groups = query->elementForName("groups", xmppns::kRooms);
    if (!groups) return;
    records_->mergeJoinedRooms(groups->childText("ids").value_or(""), savedRoomsKey());
    std::string next = searchRoomNotJoin();
    std::weak_ptr<XMPPService> weak = weak_from_this();
    platform::dispatch::mainAfter(platform::seconds(1.0), [weak, next] {
      if (auto self = weak.lock()) self->xmppCreateOrJoinRoom(next);
    });
  }
}

void XMPPService::backgroundPresenceReceived(const XMPPElementPtr& presence) { handlePresence(presence, false); }

void XMPPService::updatePresence(const XMPPElementPtr& presence) {
  auto self = shared_from_this();
  platform::dispatch::mainAsync([self, presence] { self->handlePresence(presence, true); });
}

void XMPPService::handlePresence(const XMPPElementPtr& presence, bool rejoinAll) {
  auto from = XMPPJID::parse(presence->attributeString("from"));
  std::string type = presence->attributeString("type");
  bool available = type.empty() || type == "available";
  std::string me = myJID();
  if (from && !me.empty() && from->user == me && from->domain == "sip" && available) {
    if (rejoinAll) {
      rejoinRoomsFromBackup();
    } else {
      std::string next = searchRoomNotJoin();
      std::weak_ptr<XMPPService> weak = weak_from_this();
      // Rooms are joined on the main thread, where their events arrive.
      platform::dispatch::mainAsync([weak, next] {
        if (auto self = weak.lock()) self->xmppCreateOrJoinRoom(next);
      });
    }
  }
  if (from && isMUCChat(from->bare())) {
    auto x = presence->elementForName("x", xmppns::kMucUser);
    auto item = x ? x->elementForName("item") : nullptr;
    std::string status = presence->childText("status").value_or("");
    std::string affiliation = item ? item->attributeString("affiliation") : "";
    std::string from_text = presence->attributeString("from");
    std::string roomId = from_text.substr(0, from_text.find('/'));
    // Leaving: the occupant's unavailable presence, or the client's own
    // "leaving room". An occupant who joins without an affiliation (added
    // back by a member who is not the room's owner, who may not make
    // administrators) is in the room, not leaving it.
    // A member kicked or banned leaves as an outcast, or with 307 or 301
    // among the status codes: out of the list too, or the room's page keeps
    // listing her and the picker will not offer her back.
    bool removedByAdmin = false;
    if (x && !available) {
      removedByAdmin = affiliation == "outcast";
      for (const auto& s : x->elementsForName("status")) {
        std::string code = s->attributeString("code");
        removedByAdmin = removedByAdmin || code == "307" || code == "301";
      }
    }
    if ((!available && affiliation == "none") || status == "leaving room" || removedByAdmin) {
      const std::string* jid = item ? item->attribute("jid") : nullptr;
      if (!(jid && (isMUCChat(*jid) || jid->find("@sip") == std::string::npos))) {
        // Without a jid (a room that hides them) the nickname is the id.
        std::string leaver = jid ? jid->substr(0, jid->find("@sip")) : (removedByAdmin ? from->resource : "");
        if (isMUCChat(roomId)) {
          removeParticipantReplaceOld(roomId, leaver);
          post(xmppnotif::kAdminUpdate);
        }
      }
    }
    const std::string& nick = from->resource;
    if (nick == kPushToTalkNick) {
      if (available) setRoomPTTFlag(from->bare(), true);
    } else if (available && !nick.empty()) {
      addParticipantReplaceOld(roomId, nick);
      // The owner's own presence names it: members may not ask the room
      // for its owners, and every member's window marks the admin.
      if (affiliation == "owner" && getRoomAdmin(roomId) != nick) {
        saveRoomAdmin(roomId, nick);
        post(xmppnotif::kAdminUpdate);
      }
    }
    if (!me.empty() && nick == me && x) {
      // A removal carries 307 (kick) or 301 (ban) among its status codes,
      // beside 110 for ourselves, in no fixed order.
      bool removed = false;
      for (const auto& s : x->elementsForName("status")) {
        std::string code = s->attributeString("code");
        removed = removed || code == "307" || code == "301";
      }
      if (removed) {
        saveKickedByAdmin(from->user, true);
        postText(xmppnotif::kReceiveKickedPresence, from->bare());
      }
    }
  }
  post(xmppnotif::kReceivePresence, presence);
}

// ---- Saved-room backup: the list is kept by the records, copied to the
// server's private storage and rejoined from here ----

std::string XMPPService::savedRoomsKey() const { return connection_->savedRoomsKey(); }

std::vector<std::string> XMPPService::joinedRoomsSnapshot() const { return records_->joinedRoomsSnapshot(); }

void XMPPService::loadSavedRooms() { records_->loadSavedRooms(savedRoomsKey()); }

bool XMPPService::addJoinedRoomToBackup(const std::string& roomId) {
  auto list = records_->addJoinedRoom(roomId, savedRoomsKey());
  if (!list) return false;
  storeGroupDataToServer(*list);
  return true;
}

void XMPPService::removeJoinedRoomFromBackup(const std::string& roomId) {
  storeGroupDataToServer(records_->removeJoinedRoom(roomId, savedRoomsKey()));
}

void XMPPService::storeGroupDataToServer(const std::string& ids) {
  auto stream = xmppStream();
  if (!stream) return;
  auto query = XMPPElement::make("query", xmppns::kPrivate);
  query->addChild("groups", xmppns::kRooms)->addTextChild("ids", ids);
  auto iq = XMPPMessageManager::iqWithType("set", "", "", "1001", query);
  platform::dispatch::globalAsync([stream, iq] { stream->sendElement(*iq); });
}

void XMPPService::getGroupDataFromServer() {
  auto stream = xmppStream();
  if (!stream) return;
  auto query = XMPPElement::make("query", xmppns::kPrivate);
  query->addChild("groups", xmppns::kRooms);
  stream->sendElement(*XMPPMessageManager::iqWithType("get", "", "", "1002", query));
}

std::string XMPPService::searchRoomNotJoin() const {
  for (const auto& id : XMPPServiceRecords::storedRoomIds(savedRoomsKey())) {
    if (!id.empty() && !searchRoomFromId(id) && !rooms_->isRefused(id)) return id;
  }
  return {};
}

void XMPPService::rejoinRoomsFromBackup() {
  auto self = shared_from_this();
  platform::dispatch::globalAsync([self] { self->backgroundRejoinRooms(); });
}

void XMPPService::backgroundRejoinRooms() {
  std::vector<std::string> rooms = joinedRoomsSnapshot();
  std::weak_ptr<XMPPService> weak = weak_from_this();
  for (const auto& id : rooms) {
    if (searchRoomFromId(id) || isKickedFromRoom(XMPPServiceRecords::roomNameOf(id))) continue;
    // Room objects live on the main thread, where their events arrive.
    platform::dispatch::mainAsync([weak, id] {
      if (auto self = weak.lock()) self->xmppCreateOrJoinRoom(id);
    });
  }
}

bool XMPPService::hasJoinedRoomInBackup(const std::string& roomId) const { return records_->hasJoinedRoom(roomId); }

void XMPPService::keepOldSavedRoomsToBackup(const std::string& ids) {
  if (records_->keepOldSavedRooms(ids, savedRoomsKey())) rejoinRoomsFromBackup();
}
