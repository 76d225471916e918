/*
 * Keeps room records and the list of joined rooms in the user defaults, mostly as flat text. A
 * room's participants are one string of "id,name" entries joined by ";"; changing it means
 * reading, editing and storing the whole text, so those steps share recordsMutex(). The joined
 * rooms exist twice: in joinedRooms_, guarded by joinedRoomsMutex_, and as comma-separated ids
 * under a key given by the caller. loadSavedRooms fills the first from the second, and adding or
 * removing a room updates both.
 */
#include "messaging/xmpp/XMPPServiceRecords.h"

#include <algorithm>

#include "messaging/xmpp/XMPPElement.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// A value that is not text reads as empty, so callers cannot tell a missing record from an empty
// one.
std::string storedString(const std::string& key) {
  platform::Value v = defaults().objectForKey(key);
  const std::string* s = v.string();
  return s ? *s : std::string();
}

void storeString(const std::string& key, const std::string& value) {
  defaults().set(key, platform::Value(value));
  defaults().synchronize();
}

// Keeps empty pieces: "a;;b" gives three entries, and empty text gives one empty entry. Callers
// that want real ids must skip the empty ones.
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
bool isListableId(const std::string& id) { return !id.empty() && id.find_first_of(";,") == std::string::npos; }

// The separators around the id prevent partial matches: "2" is not found in "12,Ann". The last two
// tests accept an id without a name, at the end of the list or as its whole text.
bool presentForEdit(const std::string& t, const std::string& id) {
  return startsWith(t, id + ",") || contains(t, ";" + id + ",") || endsWith(t, ";" + id) || t == id;
}

// Stricter than presentForEdit: an id counts only when a comma follows it, so a bare id at the end
// is not seen as present.
bool presentForMerge(const std::string& t, const std::string& id) {
  return startsWith(t, id + ",") || contains(t, ";" + id + ",");
}

}  // namespace

// One mutex for all instances, since they edit the same stored texts. It is created on first use.
std::recursive_mutex& XMPPServiceRecords::recordsMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::string XMPPServiceRecords::roomNameOf(const std::string& roomId) {
  auto jid = XMPPJID::parse(roomId);
  return jid ? jid->user : std::string();
}

// Separators in the name become spaces, so that "Ann;Lee" stays one entry: "7,Ann Lee". The user
// id is not changed and must hold no separator itself.
std::string XMPPServiceRecords::participantEntry(const std::string& userId, const std::string& name) {
  std::string clean = name;
  std::replace_if(
      clean.begin(), clean.end(), [](char c) { return c == ';' || c == ','; }, ' ');
  return userId + "," + clean;
}

std::string XMPPServiceRecords::participantsName(const std::string& roomId) const {
  std::string name = roomNameOf(roomId);
  return name.empty() ? std::string() : storedString(name + "_participant");
}

void XMPPServiceRecords::addParticipantsName(const std::string& roomId, const std::string& list) {
  std::string name = roomNameOf(roomId);
  if (name.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(recordsMutex());
  std::string t = storedString(name + "_participant");
  // An empty record takes the list as it is. Otherwise only new ids are appended and known ones
  // keep their stored name: "7,Ann" merged with "7,Anna;8,Bob" gives "7,Ann;8,Bob".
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

void XMPPServiceRecords::addParticipantReplaceOld(const std::string& roomId, const std::string& userId) {
  std::string name = roomNameOf(roomId);
  if (name.empty() || !isListableId(userId)) return;
  std::lock_guard<std::recursive_mutex> lock(recordsMutex());
  std::string t = storedString(name + "_participant");
  if (t.empty()) {
    // No name is known here, so the id stands in for it: user 7 is stored as "7,7".
    t = userId + "," + userId;
  } else {
    // Gives a record that is one bare id the comma the other lookups expect: adding 8 to "7"
    // stores "7,;8,8".
    if (!contains(t, ",")) t += ",";
    if (!presentForEdit(t, userId)) t += ";" + userId + "," + userId;
  }
  storeString(name + "_participant", t);
}

void XMPPServiceRecords::removeParticipantReplaceOld(const std::string& roomId, const std::string& userId) {
  std::string name = roomNameOf(roomId);
  if (name.empty() || !isListableId(userId)) return;
  std::lock_guard<std::recursive_mutex> lock(recordsMutex());
  std::string t = storedString(name + "_participant");
  if (t.empty()) return;
  if (!contains(t, ",")) t += ",";
  if (presentForEdit(t, userId)) {
    size_t start = 0;
    for (;;) {
      size_t end = t.find(';', start);
      std::string entry = t.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Compares the whole id, so removing 8 does not touch "18,Eve".
      if (entry.substr(0, entry.find(',')) == userId) {
        size_t comma = entry.find(',');
        platform::log::linef("substring1 %s", comma == std::string::npos ? "" : entry.substr(comma + 1).c_str());
        platform::log::linef("removeString removeString removeString %s", entry.c_str());
        // Erases the entry but not its separators: taking 8 from "7,Ann;8,Bob;9,Cy" leaves
        // "7,Ann;;9,Cy". Readers of the list therefore have to allow for empty entries. The loop
        // must stop here, since its positions no longer fit the shortened text.
        t.erase(start, entry.size());
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  storeString(name + "_participant", t);
}

void XMPPServiceRecords::setParticipantsName(const std::string& roomId, const std::optional<std::string>& text) {
  std::string name = roomNameOf(roomId);
  if (name.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(recordsMutex());
  storeString(name + "_participant", text.value_or(""));
}

bool XMPPServiceRecords::hasParticipant(const std::string& roomId, const std::string& userId) const {
  std::string t = participantsName(roomId);
  return !userId.empty() && (startsWith(t, userId + ",") || contains(t, ";" + userId + ","));
}

// Decided by position: the user counts as the creator when the first entry is theirs. A leading
// ";" is allowed for, as is left when the first entry is removed.
bool XMPPServiceRecords::isRoomCreatedByMe(const std::string& roomId, const std::string& userId) const {
  std::string t = participantsName(roomId);
  return !t.empty() && !userId.empty() && (startsWith(t, userId + ",") || startsWith(t, ";" + userId + ","));
}

int XMPPServiceRecords::participantsCount(const std::string& roomId) const {
  int count = 0;
  // Empty entries left by a removal are not counted, so "7,Ann;;9,Cy" gives 2.
  for (const auto& entry : split(participantsName(roomId), ';')) count += entry.empty() ? 0 : 1;
  return count;
}

std::string XMPPServiceRecords::storedSubject(const std::string& roomId) const {
  std::string name = roomNameOf(roomId);
  return name.empty() ? std::string() : storedString(name + "_subject");
}

void XMPPServiceRecords::saveRoomSubject(const std::string& roomId, const std::optional<std::string>& subject) {
  std::string name = roomNameOf(roomId);
  if (!name.empty()) storeString(name + "_subject", subject.value_or(""));
}

std::string XMPPServiceRecords::roomAdmin(const std::string& roomId) const {
  std::string name = roomNameOf(roomId);
  return name.empty() ? std::string() : storedString(name + "_admin");
}

void XMPPServiceRecords::saveRoomAdmin(const std::string& roomId, const std::optional<std::string>& ownerId) {
  std::string name = roomNameOf(roomId);
  if (!name.empty()) storeString(name + "_admin", ownerId.value_or(""));
}

bool XMPPServiceRecords::isKickedFromRoom(const std::string& roomName) const {
  return defaults().objectForKey(roomName + "_kicked").asBool(false);
}

// Takes the room's name, not its address, and uses it in the key unchanged; isKickedFromRoom and
// kickedAt must be given the same name. Clearing the flag also sets the time to 0, the value
// kickedAt returns for a room with no record.
void XMPPServiceRecords::saveKickedByAdmin(const std::string& roomName, bool flag, double at) {
  defaults().set(roomName + "_kicked", platform::Value(flag));
  defaults().set(roomName + "_kickedAt", platform::Value(flag ? at : 0.0));
  defaults().synchronize();
}

double XMPPServiceRecords::kickedAt(const std::string& roomName) const {
  return defaults().objectForKey(roomName + "_kickedAt").asReal(0);
}

double XMPPServiceRecords::roomLeftAt(const std::string& roomId) const {
  std::string name = roomNameOf(roomId);
  return name.empty() ? 0 : defaults().objectForKey(name + "_left").asReal(0);
}

void XMPPServiceRecords::saveRoomLeftAt(const std::string& roomId, double seconds) {
  std::string name = roomNameOf(roomId);
  if (name.empty()) return;
  defaults().set(name + "_left", platform::Value(seconds));
  defaults().synchronize();
}

bool XMPPServiceRecords::isBannedFromRoom(const std::string& roomName) const {
  return defaults().objectForKey(roomName + "_banned").asBool(false);
}

void XMPPServiceRecords::saveBannedByAdmin(const std::string& roomName, bool flag) {
  defaults().set(roomName + "_banned", platform::Value(flag));
  defaults().synchronize();
}

// ---- Saved-room backup ----

void XMPPServiceRecords::writeSavedRoomsLocked(const std::string& key, const std::string& list) {
  // The caller must hold joinedRoomsMutex_, so that the stored text and joinedRooms_ change
  // together.
  storeString(key, list);
}

// Returns a copy, so the caller can go through it without the lock and join or leave rooms
// meanwhile.
std::vector<std::string> XMPPServiceRecords::joinedRoomsSnapshot() const {
  std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
  return joinedRooms_;
}

// The raw stored entries, empty and repeated ones included; joinedRooms_ is neither read nor
// changed.
std::vector<std::string> XMPPServiceRecords::storedRoomIds(const std::string& key) {
  return split(storedString(key), ',');
}

// Replaces what is in memory. The stray commas that adding and removing leave behind are skipped
// here, as are repeats: "a,,b,a," loads as a, b.
void XMPPServiceRecords::loadSavedRooms(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
  joinedRooms_.clear();
  for (const auto& id : split(storedString(key), ',')) {
    if (!id.empty() && std::find(joinedRooms_.begin(), joinedRooms_.end(), id) == joinedRooms_.end()) {
      joinedRooms_.push_back(id);
    }
  }
}

// Puts the newest room first. The text is the id in front of what was stored, not a new copy of
// joinedRooms_, so stored ids that were never loaded survive. The first room gives "a,", with a
// trailing comma. Returns nothing when the room is already listed, and then writes nothing.
std::optional<std::string> XMPPServiceRecords::addJoinedRoom(const std::string& roomId, const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
  if (std::find(joinedRooms_.begin(), joinedRooms_.end(), roomId) != joinedRooms_.end()) return std::nullopt;
  joinedRooms_.insert(joinedRooms_.begin(), roomId);
  std::string list = roomId + "," + storedString(key);
  writeSavedRoomsLocked(key, list);
  return list;
}

// Rebuilds the text from memory, so ids that are stored but not loaded are lost from it: load
// first. Each id gets a comma in front, as in ",a,b"; removing the last room stores an empty text.
std::string XMPPServiceRecords::removeJoinedRoom(const std::string& roomId, const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
  std::erase(joinedRooms_, roomId);
  std::string list;
  for (const auto& id : joinedRooms_) list += "," + id;
  writeSavedRoomsLocked(key, list);
  return list;
}

void XMPPServiceRecords::mergeJoinedRooms(const std::string& ids, const std::string& key) {
  size_t start = 0;
  while (start <= ids.size()) {
    size_t comma = ids.find(',', start);
    std::string id = ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Past the last id, start becomes size + 1, which ends the loop: for "a,b" it goes 0, 2, 4.
    start = comma == std::string::npos ? ids.size() + 1 : comma + 1;
    if (id.empty()) continue;
    // Locked for each id, so other threads may change the list between two ids. Memory and store
    // still match after each step, because the text is written again for every room added.
    std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
    if (std::find(joinedRooms_.begin(), joinedRooms_.end(), id) != joinedRooms_.end()) continue;
    joinedRooms_.push_back(id);
    std::string list;
    for (const auto& r : joinedRooms_) list += (list.empty() ? "" : ",") + r;
    writeSavedRoomsLocked(key, list);
  }
}

bool XMPPServiceRecords::hasJoinedRoom(const std::string& roomId) const {
  std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
  return std::find(joinedRooms_.begin(), joinedRooms_.end(), roomId) != joinedRooms_.end();
}

// Works only while no room is in memory; otherwise it returns false and changes nothing.
// loadSavedRooms takes the same mutex again, which is why it has to be recursive.
bool XMPPServiceRecords::keepOldSavedRooms(const std::string& ids, const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(joinedRoomsMutex_);
  if (!joinedRooms_.empty()) return false;
  loadSavedRooms(key);
  for (const auto& id : split(ids, ',')) {
    if (!id.empty() && std::find(joinedRooms_.begin(), joinedRooms_.end(), id) == joinedRooms_.end()) {
      joinedRooms_.push_back(id);
    }
  }
  writeSavedRoomsLocked(key, ids);
  return true;
}
