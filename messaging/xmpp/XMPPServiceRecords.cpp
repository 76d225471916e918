// Room records of the chat service in the user defaults (participants,
// subject, owner, kicked and banned flags) and the saved-room backup kept in
// memory, in the user defaults and in the server's private storage.
#include <algorithm>

#include "messaging/xmpp/XMPPMessageManager.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

std::string storedString(const std::string& key) {
  platform::Value v = defaults().objectForKey(key);
  const std::string* s = v.string();
  return s ? *s : std::string();
}

void storeString(const std::string& key, const std::string& value) {
  defaults().set(key, platform::Value(value));
  defaults().synchronize();
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Ids are separated by ";" and "," in the lists; an id holding either would
// split into other entries.
bool isListableId(const std::string& id) {
  return !id.empty() && id.find_first_of(";,") == std::string::npos;
}

bool presentForEdit(const std::string& t, const std::string& id) {
  return startsWith(t, id + ",") || contains(t, ";" + id + ",") || endsWith(t, ";" + id) || t == id;
}

bool presentForMerge(const std::string& t, const std::string& id) {
  return startsWith(t, id + ",") || contains(t, ";" + id + ",");
}

}  // namespace

std::string XMPPService::roomNameOf(const std::string& roomId) const {
  auto jid = XMPPJID::parse(roomId);
  return jid ? jid->user : std::string();
}

std::string XMPPService::participantEntry(const std::string& userId, const std::string& name) {
  std::string clean = name;
  std::replace_if(clean.begin(), clean.end(), [](char c) { return c == ';' || c == ','; }, ' ');
  return userId + "," + clean;
}

std::string XMPPService::getParticipantsName(const std::string& roomId) const {
  std::string name = roomNameOf(roomId);
  return name.empty() ? std::string() : storedString(name + "_participant");
}

void XMPPService::addParticipantsName(const std::string& roomId, const std::string& list) {
  std::string name = roomNameOf(roomId);
  if (name.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(recordsMutex_);
  std::string t = storedString(name + "_participant");
  if (t.empty()) {
    t = list;
  } else {
    for (const auto& entry : split(list, ';')) {
      if (entry.empty()) continue;
      std::string id = entry.substr(0, entry.find(','));
      if (!presentForMerge(t, id)) t += ";" + entry;
    }
  }
  storeString(name + "_participant", t);
}

void XMPPService::addParticipantReplaceOld(const std::string& roomId, const std::string& userId) {
  std::string name = roomNameOf(roomId);
  if (name.empty() || !isListableId(userId)) return;
  std::lock_guard<std::recursive_mutex> lock(recordsMutex_);
  std::string t = storedString(name + "_participant");
  if (t.empty()) {
    t = userId + "," + userId;
  } else {
    if (!contains(t, ",")) t += ",";
    if (!presentForEdit(t, userId)) t += ";" + userId + "," + userId;
  }
  storeString(name + "_participant", t);
}

void XMPPService::removeParticipantReplaceOld(const std::string& roomId, const std::string& userId) {
  std::string name = roomNameOf(roomId);
  if (name.empty() || !isListableId(userId)) return;
  std::lock_guard<std::recursive_mutex> lock(recordsMutex_);
  std::string t = storedString(name + "_participant");
  if (t.empty()) return;
  if (!contains(t, ",")) t += ",";
  if (presentForEdit(t, userId)) {
    size_t start = 0;
    for (;;) {
      size_t end = t.find(';', start);
      std::string entry = t.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (entry.substr(0, entry.find(',')) == userId) {
        size_t comma = entry.find(',');
        platform::log::linef("substring1 %s", comma == std::string::npos ? "" : entry.substr(comma + 1).c_str());
        platform::log::linef("removeString removeString removeString %s", entry.c_str());
        t.erase(start, entry.size());
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  storeString(name + "_participant", t);
}

void XMPPService::setParticipantsName(const std::string& roomId, const std::optional<std::string>& text) {
  std::string name = roomNameOf(roomId);
  if (name.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(recordsMutex_);
  storeString(name + "_participant", text.value_or(""));
}

bool XMPPService::hasParticipant(const std::string& roomId, const std::string& userId) const {
  std::string t = getParticipantsName(roomId);
  return !userId.empty() && (startsWith(t, userId + ",") || contains(t, ";" + userId + ","));
}

bool XMPPService::isRoomCreatedByMe(const std::string& roomId, const std::string& userId) const {
  std::string t = getParticipantsName(roomId);
  return !t.empty() && !userId.empty() && (startsWith(t, userId + ",") || startsWith(t, ";" + userId + ","));
}

int XMPPService::getRoomParticipantsCount(const std::string& roomId) const {
  int count = 0;
  for (const auto& entry : split(getParticipantsName(roomId), ';')) count += entry.empty() ? 0 : 1;
  return count;
}

std::string XMPPService::getRoomSubject(const std::string& roomId) const {
  if (XMPPRoomPtr room = searchRoomFromId(roomId)) {
    std::string subject = room->roomSubject();
    if (!subject.empty()) return subject;
  }
  std::string name = roomNameOf(roomId);
  return name.empty() ? std::string() : storedString(name + "_subject");
}

void XMPPService::saveRoomSubject(const std::string& roomId, const std::optional<std::string>& subject) {
  std::string name = roomNameOf(roomId);
  if (!name.empty()) storeString(name + "_subject", subject.value_or(""));
}

std::string XMPPService::getRoomAdmin(const std::string& roomId) const {
  std::string name = roomNameOf(roomId);
  return name.empty() ? std::string() : storedString(name + "_admin");
}

void XMPPService::saveRoomAdmin(const std::string& roomId, const std::optional<std::string>& ownerId) {
  std::string name = roomNameOf(roomId);
  if (!name.empty()) storeString(name + "_admin", ownerId.value_or(""));
}

bool XMPPService::isKickedFromRoom(const std::string& roomName) const {
  return defaults().objectForKey(roomName + "_kicked").asBool(false);
}

void XMPPService::saveKickedByAdmin(const std::string& roomName, bool flag) {
  defaults().set(roomName + "_kicked", platform::Value(flag));
  defaults().synchronize();
}

bool XMPPService::isBannedFromRoom(const std::string& roomName) const {
  return defaults().objectForKey(roomName + "_banned").asBool(false);
}

void XMPPService::saveBannedByAdmin(const std::string& roomName, bool flag) {
  defaults().set(roomName + "_banned", platform::Value(flag));
  defaults().synchronize();
}

// ---- Saved-room backup ----

std::string XMPPService::savedRoomsKey() const {
  std::lock_guard<std::mutex> lock(signInMutex_);
  return myJID_ + "_" + server_ + "_groups";
}

void XMPPService::writeSavedRoomsLocked(const std::string& list) { storeString(savedRoomsKey(), list); }

std::vector<std::string> XMPPService::joinedRoomsSnapshot() const {
  std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
  return joinedRooms_;
}

void XMPPService::loadSavedRooms() {
  std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
  joinedRooms_.clear();
  for (const auto& id : split(storedString(savedRoomsKey()), ',')) {
    if (!id.empty() && std::find(joinedRooms_.begin(), joinedRooms_.end(), id) == joinedRooms_.end()) {
      joinedRooms_.push_back(id);
    }
  }
}

bool XMPPService::addJoinedRoomToBackup(const std::string& roomId) {
  std::string list;
  {
    std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
    if (std::find(joinedRooms_.begin(), joinedRooms_.end(), roomId) != joinedRooms_.end()) return false;
    joinedRooms_.insert(joinedRooms_.begin(), roomId);
    list = roomId + "," + storedString(savedRoomsKey());
    writeSavedRoomsLocked(list);
  }
  storeGroupDataToServer(list);
  return true;
}

void XMPPService::removeJoinedRoomFromBackup(const std::string& roomId) {
  std::string list;
  {
    std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
    std::erase(joinedRooms_, roomId);
    for (const auto& id : joinedRooms_) list += "," + id;
    writeSavedRoomsLocked(list);
  }
  storeGroupDataToServer(list);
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
  for (const auto& id : split(storedString(savedRoomsKey()), ',')) {
    if (!id.empty() && !searchRoomFromId(id)) return id;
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
    if (searchRoomFromId(id) || isKickedFromRoom(roomNameOf(id))) continue;
    // Room objects live on the main thread, where their events arrive.
    platform::dispatch::mainAsync([weak, id] {
      if (auto self = weak.lock()) self->xmppCreateOrJoinRoom(id);
    });
  }
}

bool XMPPService::hasJoinedRoomInBackup(const std::string& roomId) const {
  std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
  return std::find(joinedRooms_.begin(), joinedRooms_.end(), roomId) != joinedRooms_.end();
}

void XMPPService::keepOldSavedRoomsToBackup(const std::string& ids) {
  std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
  if (!joinedRooms_.empty()) return;
  loadSavedRooms();
  for (const auto& id : split(ids, ',')) {
    if (!id.empty() && std::find(joinedRooms_.begin(), joinedRooms_.end(), id) == joinedRooms_.end()) {
      joinedRooms_.push_back(id);
    }
  }
  writeSavedRoomsLocked(ids);
  rejoinRoomsFromBackup();
}
