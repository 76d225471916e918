// The presence of one party (status, note, entity) and its PIDF document.
//
// Threads: a plain value object; one thread at a time per object.
// Ownership: shared; held by the presence service's table and the callers
// it hands it to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/services/impl/NgnEventArgs.h"

enum NgnPresenceStatus : int32_t {
  NgnPresenceStatus_Offline = 0,
  NgnPresenceStatus_Online = 1,
  NgnPresenceStatus_Busy = 2,
  NgnPresenceStatus_Away = 3,
  NgnPresenceStatus_Vacation = 4,
  NgnPresenceStatus_OnThePhone = 5,
  NgnPresenceStatus_Invisible = 7,
  NgnPresenceStatus_253 = 8,  // what the server reports as "253"
};

class NgnFriendPresence {
 public:
  // Status 0, a tuple id unique to the object, a person id from a process
  // counter.
  NgnFriendPresence();
  // "pres:" in the entity becomes "sip:".
  static std::shared_ptr<NgnFriendPresence> initWithEntity(const std::string& entity, NgnPresenceStatus status,
                                                           const std::string& note);
  // Reads a PIDF document; another root leaves status 0 and no entity.
  static std::shared_ptr<NgnFriendPresence> initWithXMLData(std::string_view data);
  static std::shared_ptr<NgnFriendPresence> initWithXMLString(const std::string& text) { return initWithXMLData(text); }

  // The PIDF document; "" (logged) without an entity or a tuple id.
  std::string getXML() const;
  // Same entity text and same status; notes are not compared.
  bool isSamePresence(const NgnFriendPresence& other) const;

  static NgnPresenceStatus getPresenceStatus(const std::string& activity, const std::string& basic);
  static std::string GetActivities(NgnPresenceStatus status);
  static std::string GetNote(NgnPresenceStatus status);

  NgnPresenceStatus presenceStatus() const { return m_status; }
  void setPresenceStatus(NgnPresenceStatus s) { m_status = s; }
  const std::string& user() const { return m_user; }
  void setUser(std::string user) { m_user = std::move(user); }
  const std::string& entity() const { return m_entity; }
  // Also sets `user` to the entity's user part.
  void setEntity(const std::string& entity);
  const std::string& note() const { return m_note; }
  void setNote(std::string note) { m_note = std::move(note); }
  const std::string& target() const { return m_target; }
  void setTarget(std::string target) { m_target = std::move(target); }
  const std::string& personId() const { return m_personId; }
  void setPersonId(std::string id) { m_personId = std::move(id); }

 private:
  NgnPresenceStatus m_status = NgnPresenceStatus_Offline;
  std::string m_user, m_entity, m_note, m_target, m_tupleId, m_personId;
};

inline constexpr char kNgnPresenceEventArgs_Name[] = "NgnPresenceEventArgs_Name";

enum NgnPresenceEventType : int32_t {
  PRESENCE_EVENT_CHANGED = 0,      // one party changed
  PRESENCE_EVENT_ALL_CHANGED = 1,  // the whole list was replaced
};

class NgnPresenceEventArgs : public NgnEventArgs {
 public:
  static std::shared_ptr<NgnPresenceEventArgs> initWithPresence(NgnPresenceEventType type,
                                                                std::shared_ptr<NgnFriendPresence> presence) {
    return std::make_shared<NgnPresenceEventArgs>(type, std::move(presence));
  }
  NgnPresenceEventArgs(NgnPresenceEventType type, std::shared_ptr<NgnFriendPresence> presence)
      : eventType_(type), presence_(std::move(presence)) {}
  NgnPresenceEventType eventType() const { return eventType_; }
  const std::shared_ptr<NgnFriendPresence>& presence() const { return presence_; }

 private:
  NgnPresenceEventType eventType_;
  std::shared_ptr<NgnFriendPresence> presence_;
};
