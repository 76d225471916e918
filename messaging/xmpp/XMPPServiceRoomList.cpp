/*
 * Holds rooms as shared pointers in separate containers, one per stage, beside sets and maps keyed
 * by room id. No call here moves a room from one stage to the next: the service pairs
 * removePending with addJoined, and removeJoined with removeQueued. Removals compare pointers
 * while find and isPending compare ids, so a second object with the same id would stay behind.
 */
#include "messaging/xmpp/XMPPServiceRoomList.h"

#include <algorithm>

// Answers a copy, so the caller can walk it without the lock while rooms join or leave.
std::vector<XMPPRoomPtr> XMPPServiceRoomList::joined() const {
  std::lock_guard<std::recursive_mutex> lock(chatRoomsMutex_);
  return xmppChatRooms_;
}

XMPPRoomPtr XMPPServiceRoomList::find(const std::string& roomId) const {
  std::lock_guard<std::recursive_mutex> lock(chatRoomsMutex_);
  for (const auto& room : xmppChatRooms_) {
    if (room->roomId() == roomId) return room;
  }
  return nullptr;
}

bool XMPPServiceRoomList::withJoined(const std::string& roomId, const std::function<void(XMPPRoom&)>& work) {
  std::lock_guard<std::recursive_mutex> lock(chatRoomsMutex_);
  // find locks the same mutex again on this thread, which only a recursive mutex allows.
  XMPPRoomPtr room = find(roomId);
  if (!room) return false;
  work(*room);
  return true;
}

void XMPPServiceRoomList::addJoined(const XMPPRoomPtr& room) {
  std::lock_guard<std::recursive_mutex> lock(chatRoomsMutex_);
  // Duplicates are not checked here; joinRoom looks for the id among the joined and pending rooms
  // before it makes a new object.
  xmppChatRooms_.push_back(room);
}

void XMPPServiceRoomList::removeJoined(const XMPPRoomPtr& room) {
  std::lock_guard<std::recursive_mutex> lock(chatRoomsMutex_);
  std::erase(xmppChatRooms_, room);
}

std::vector<XMPPRoomPtr> XMPPServiceRoomList::takeJoined() {
  std::vector<XMPPRoomPtr> rooms;
  std::lock_guard<std::recursive_mutex> lock(chatRoomsMutex_);
  // The swap leaves the member empty in one step under the lock, so no room is both handed out and
  // still listed.
  rooms.swap(xmppChatRooms_);
  return rooms;
}

bool XMPPServiceRoomList::isRefused(const std::string& roomId) const {
  std::lock_guard<std::recursive_mutex> lock(chatRoomsMutex_);
  return refusedRooms_.count(roomId) != 0;
}

void XMPPServiceRoomList::setRefused(const std::string& roomId, bool refused) {
  std::lock_guard<std::recursive_mutex> lock(chatRoomsMutex_);
  if (refused)
    refusedRooms_.insert(roomId);
  else
    refusedRooms_.erase(roomId);
}

void XMPPServiceRoomList::clearRefused() {
  std::lock_guard<std::recursive_mutex> lock(chatRoomsMutex_);
  refusedRooms_.clear();
}

bool XMPPServiceRoomList::isPending(const std::string& roomId) const {
  return std::any_of(pendingRooms_.begin(), pendingRooms_.end(),
                     [&](const XMPPRoomPtr& pending) { return pending->roomId() == roomId; });
}

void XMPPServiceRoomList::addPending(const XMPPRoomPtr& room) { pendingRooms_.push_back(room); }

void XMPPServiceRoomList::removePending(const XMPPRoomPtr& room) { std::erase(pendingRooms_, room); }

std::vector<XMPPRoomPtr> XMPPServiceRoomList::takePending() {
  std::vector<XMPPRoomPtr> rooms;
  rooms.swap(pendingRooms_);
  return rooms;
}

bool XMPPServiceRoomList::isQueued(const XMPPRoomPtr& room) const {
  if (!room) return false;
  auto mine = room->myRoomJID();
  for (const auto& r : queueRooms_) {
    // Without an address of its own the room matches by pointer only; otherwise two rooms lacking
    // one would count as the same.
    if (r == room || (mine && r->myRoomJID() == mine)) return true;
  }
  return false;
}

// Newest goes first: after queueing A and then B, takeFirstQueued answers B.
void XMPPServiceRoomList::queueFirst(const XMPPRoomPtr& room) { queueRooms_.push_front(room); }

XMPPRoomPtr XMPPServiceRoomList::takeFirstQueued() {
  if (queueRooms_.empty()) return nullptr;
  XMPPRoomPtr room = queueRooms_.front();
  queueRooms_.pop_front();
  return room;
}

void XMPPServiceRoomList::removeQueued(const XMPPRoomPtr& room) { std::erase(queueRooms_, room); }

void XMPPServiceRoomList::clearQueue() { queueRooms_.clear(); }

void XMPPServiceRoomList::addWillInvite(const std::string& roomId, const std::vector<std::string>& users) {
  std::lock_guard<std::recursive_mutex> lock(willInviteMutex_);
  // Creates the entry when absent, even for an empty users list; later calls append and keep
  // repeats.
  auto& list = willInviteList_[roomId];
  list.insert(list.end(), users.begin(), users.end());
}

bool XMPPServiceRoomList::takeWillInvite(const std::string& roomId, std::vector<std::string>* users) {
  std::lock_guard<std::recursive_mutex> lock(willInviteMutex_);
  auto it = willInviteList_.find(roomId);
  if (it == willInviteList_.end()) return false;
  *users = std::move(it->second);
  // With the entry gone a second take answers false, so the same users are not invited twice.
  willInviteList_.erase(it);
  return true;
}

void XMPPServiceRoomList::setPTTFlag(const std::string& roomId, bool flag, const std::function<void()>& then) {
  std::lock_guard<std::recursive_mutex> lock(pttMutex_);
  auto it = pttFlags_.find(roomId);
  // A room without an entry counts as false: a first false runs nothing, a first true runs then,
  // and a repeated true does not.
  bool was = it != pttFlags_.end() && it->second;
  pttFlags_[roomId] = flag;
  // Only a change is news: an end announced for a session nobody saw start
  // (a member's presence again, the room's history) would say it ended.
  if (then && was != flag) then();
}

bool XMPPServiceRoomList::pttFlag(const std::string& roomId) const {
  std::lock_guard<std::recursive_mutex> lock(pttMutex_);
  auto it = pttFlags_.find(roomId);
  return it != pttFlags_.end() && it->second;
}
