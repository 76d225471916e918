// The push-to-talk floor service of the local peers, "pushtt@ptt": invited
// into a chat room it takes a seat there as "pushtt" and announces the room's
// push-to-talk ("INVITE"); the members of the room's push-to-talk call (the
// room server reports them) are announced as they come and go (JOIN, LEAVE,
// and PARTICIPANTS to the one who came), the member who invited it chairs the
// room (CHAIRMAN), and it grants the floor: PUSH when nobody holds it (later
// requests wait in turn), PUSHCHAIRMAN at once, RELEASE hands it to the next
// one waiting. When the last member leaves it ends the room's push-to-talk
// ("DISCARD") and leaves the room. Floor messages are chat messages whose
// body is a command and its fields separated by "-", marked with an
// "extension" holding "type" "ptt".
//
// Threads: every operation may be called from any thread (one lock); `send`
// is called with that lock held and must not call back.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace xmppcomponent {
struct Node;
}

namespace rooms {

class PttFloor {
 public:
  using Send = std::function<void(const std::string& xml)>;
  // `domain` is the component's ("ptt"); the service is "pushtt@<domain>".
  PttFloor(Send send, std::string domain);

  // A stanza from the chat server: an invitation into a room, a presence of
  // the room about our seat, a floor request of a member.
  void stanza(const xmppcomponent::Node& stanza);
  // The chat connection is (again) up: the rooms with members are taken again.
  void online();
  // A member's call to the room's push-to-talk came or went. `room` is the
  // room's id (the user part of its chat address), `user` the member's id.
  void memberJoined(const std::string& room, const std::string& user);
  void memberLeft(const std::string& room, const std::string& user);

  // The member holding a room's floor ("" for none) and the call's members.
  std::string speaker(const std::string& room) const;
  std::vector<std::string> members(const std::string& room) const;

 private:
  struct Room {
    std::string address;  // bare chat address of the room
    bool joining = false;
    bool seated = false;
    std::string chairman;
    std::vector<std::string> members;
    std::string speaker;
    std::deque<std::string> waiting;
    std::vector<std::string> pending;  // room messages waiting for the seat
  };

  Room& room(const std::string& id);
  void invited(const std::string& roomAddress, const std::string& inviter);
  void seated(const std::string& roomAddress);
  void request(const std::string& from, const std::string& body);
  void take(Room& r);
  void grant(Room& r, const std::string& user);
  void release(Room& r, const std::string& user);
  void toRoom(Room& r, const std::string& body);
  void toMember(const std::string& user, const std::string& body);
  std::string memberList(const Room& r) const;
  std::string nextId();

  Send send_;
  std::string service_;  // "pushtt@<domain>"
  mutable std::mutex mutex_;
  std::map<std::string, Room> rooms_;               // by room id
  std::map<std::string, std::string> userAddress_;  // member id -> bare chat address
  long nextId_ = 1;
};

}  // namespace rooms
