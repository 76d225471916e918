// The records the chat service keeps per room in the user defaults
// (participants as "id,name;id,name", subject, owner, kicked and banned
// flags) and the saved-room backup: the rooms to rejoin, in memory and in the
// user defaults under a key the service names per user and server.
//
// Threads: any thread. Edits of a participant list are serialised by a
// process-wide lock of their own; the saved-room list has another. Owned by XMPPService, which
// it lives and dies with.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

class XMPPServiceRecords {
 public:
  // The user part of a room id ("room@conference.sip" → "room"); empty when
  // the id does not parse.
  static std::string roomNameOf(const std::string& roomId);
  static std::string participantEntry(const std::string& userId, const std::string& name);

  std::string participantsName(const std::string& roomId) const;
  void addParticipantsName(const std::string& roomId, const std::string& list);
  void addParticipantReplaceOld(const std::string& roomId, const std::string& userId);
  void removeParticipantReplaceOld(const std::string& roomId, const std::string& userId);
  void setParticipantsName(const std::string& roomId, const std::optional<std::string>& text);
  bool hasParticipant(const std::string& roomId, const std::string& userId) const;
  bool isRoomCreatedByMe(const std::string& roomId, const std::string& userId) const;
  int participantsCount(const std::string& roomId) const;
  std::string storedSubject(const std::string& roomId) const;
  void saveRoomSubject(const std::string& roomId, const std::optional<std::string>& subject);
  std::string roomAdmin(const std::string& roomId) const;
  void saveRoomAdmin(const std::string& roomId, const std::optional<std::string>& ownerId);
  bool isKickedFromRoom(const std::string& roomName) const;
  // `at`: when the kick came (seconds since 1970), kept with it.
  void saveKickedByAdmin(const std::string& roomName, bool flag, double at = 0);
  // When the user was kicked from the room, 0 when not known.
  double kickedAt(const std::string& roomName) const;
  bool isBannedFromRoom(const std::string& roomName) const;
  // When the user last left the room (seconds since 1970; 0: never).
  double roomLeftAt(const std::string& roomId) const;
  void saveRoomLeftAt(const std::string& roomId, double seconds);
  void saveBannedByAdmin(const std::string& roomName, bool flag);

  // ---- Saved-room backup; key: the user-defaults key of the list ----
  void loadSavedRooms(const std::string& key);
  // Puts the room first and answers the list to store on the server;
  // nothing when the room is saved already.
  std::optional<std::string> addJoinedRoom(const std::string& roomId, const std::string& key);
  // Takes the room out and answers the list to store on the server.
  std::string removeJoinedRoom(const std::string& roomId, const std::string& key);
  // Appends the server's saved rooms that are not saved here.
  void mergeJoinedRooms(const std::string& ids, const std::string& key);
  // Takes the server's list when none is saved here; false when one is.
  bool keepOldSavedRooms(const std::string& ids, const std::string& key);
  bool hasJoinedRoom(const std::string& roomId) const;
  std::vector<std::string> joinedRoomsSnapshot() const;
  // The ids of the list as stored under the key, in order.
  static std::vector<std::string> storedRoomIds(const std::string& key);

 private:
  void writeSavedRoomsLocked(const std::string& key, const std::string& list);

  // Read-modify-write of the participant lists. One for the process, as the
  // store is: every service's records edit the same room's list.
  static std::recursive_mutex& recordsMutex();
  // The saved-room backup, in the order of the stored list.
  mutable std::recursive_mutex joinedRoomsMutex_;
  std::vector<std::string> joinedRooms_;
};
