// The rooms the chat service holds: the joined rooms in join order, the rooms
// asked to join and not yet joined, the joined rooms whose member list is
// still to be asked for, the users to invite once a room is joined, and the
// push-to-talk flag of each room. The service runs the rooms; this keeps
// them.
//
// Threads: the joined rooms, the will-invite lists and the push-to-talk flags
// may be used from any thread, each under a recursive lock of its own; the
// pending and queued rooms are main thread only. Owned by XMPPService, which
// it lives and dies with.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "messaging/xmpp/XMPPRoom.h"

class XMPPServiceRoomList {
 public:
  // ---- Joined rooms ----
  std::vector<XMPPRoomPtr> joined() const;
  XMPPRoomPtr find(const std::string& roomId) const;
  // Runs work on the joined room of that id with the list locked, so the
  // room is not dropped meanwhile; false when there is none.
  bool withJoined(const std::string& roomId, const std::function<void(XMPPRoom&)>& work);
  void addJoined(const XMPPRoomPtr& room);
  void removeJoined(const XMPPRoomPtr& room);
  std::vector<XMPPRoomPtr> takeJoined();

  // ---- Rooms whose join the server refused since the sign-in ----
  // Kept so the join of the saved rooms one after another passes over them
  // instead of asking again; an invitation still joins. Any thread.
  bool isRefused(const std::string& roomId) const;
  void setRefused(const std::string& roomId, bool refused);
  void clearRefused();

  // ---- Pending and queued rooms (main thread) ----
  bool isPending(const std::string& roomId) const;
  void addPending(const XMPPRoomPtr& room);
  void removePending(const XMPPRoomPtr& room);
  std::vector<XMPPRoomPtr> takePending();
  // True for the room or another object of the same occupant address.
  bool isQueued(const XMPPRoomPtr& room) const;
  void queueFirst(const XMPPRoomPtr& room);
  // The first queued room, taken off the queue; null when it is empty.
  XMPPRoomPtr takeFirstQueued();
  void removeQueued(const XMPPRoomPtr& room);
  void clearQueue();

  // ---- Users to invite once joined ----
  void addWillInvite(const std::string& roomId, const std::vector<std::string>& users);
  // Takes the room's list; false when there is none.
  bool takeWillInvite(const std::string& roomId, std::vector<std::string>* users);

  // ---- Push-to-talk flags ----
  // Sets the flag and, when it changed, runs then with the flag's lock held.
  void setPTTFlag(const std::string& roomId, bool flag, const std::function<void()>& then);
  bool pttFlag(const std::string& roomId) const;

 private:
  mutable std::recursive_mutex chatRoomsMutex_;
  std::vector<XMPPRoomPtr> xmppChatRooms_;
  std::vector<XMPPRoomPtr> pendingRooms_;
  std::set<std::string> refusedRooms_;  // under chatRoomsMutex_
  std::deque<XMPPRoomPtr> queueRooms_;
  mutable std::recursive_mutex willInviteMutex_;
  std::map<std::string, std::vector<std::string>> willInviteList_;
  mutable std::recursive_mutex pttMutex_;
  std::map<std::string, bool> pttFlags_;
};
