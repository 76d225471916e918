/*
 * Arbitrates who may speak in each room's push-to-talk, keeping one Room record per room id that
 * is driven from two sides: chat stanzas and reports of members coming and going. An invitation or
 * an arriving member makes the record and asks for a seat through take(). The room's presence for
 * that seat reaches seated(), which sends what toRoom() had queued until then. Floor requests pass
 * through request() to grant() and release(), which change the speaker and the waiting line and
 * announce it. The public operations lock mutex_; the private ones rely on it being held already,
 * since it is not recursive.
 */
#include "tools/room-standin/PttFloor.h"

#include <algorithm>
#include <cstdio>

#include "tools/xmpp/ComponentStream.h"

namespace rooms {

namespace {

constexpr char kNick[] = "pushtt";
constexpr char kMucUser[] = "http://jabber.org/protocol/muc#user";
constexpr char kRoomDomain[] = "conference.sip";
constexpr char kUserDomain[] = "sip";

using xmppcomponent::bareOf;
using xmppcomponent::escape;

std::string userOf(const std::string& jid) {
  size_t at = jid.find('@');
  return at == std::string::npos ? std::string() : jid.substr(0, at);
}

void say(const std::string& line) {
  std::printf("room_standin: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

PttFloor::PttFloor(Send send, std::string domain) : send_(std::move(send)), service_("pushtt@" + domain) {}

PttFloor::Room& PttFloor::room(const std::string& id) {
  Room& r = rooms_[id];
  if (r.address.empty()) r.address = id + "@" + kRoomDomain;
  return r;
}

void PttFloor::stanza(const xmppcomponent::Node& s) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string from = s.attr("from");
  if (s.name == "message") {
    const xmppcomponent::Node* x = s.child("x", kMucUser);
    const xmppcomponent::Node* invite = x ? x->child("invite") : nullptr;
    if (invite) {
      invited(bareOf(from), invite->attr("from"));
      return;
    }
    // Our own room messages come back from the rooms: only members ask.
    if (s.attr("type") != "groupchat" && from.find("@" + std::string(kRoomDomain)) == std::string::npos)
      request(from, s.childText("body"));
    return;
  }
  // The seat's own presence is known by the nick that ends the address, so presences of other
  // occupants are passed over. The 7 is the length of "/pushtt".
  if (s.name == "presence" && from.size() > 7 && from.compare(from.size() - 7, 7, "/pushtt") == 0) {
    if (s.attr("type").empty()) {
      seated(bareOf(from));
    } else if (s.attr("type") == "error") {
      say("the room " + bareOf(from) + " refused the floor service's seat");
    }
  }
}

void PttFloor::online() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A new connection holds no seats, so both flags are cleared first. Otherwise take() would
  // return at once and toRoom() would send instead of queueing.
  for (auto& [id, r] : rooms_) {
    r.joining = r.seated = false;
    if (!r.members.empty()) take(r);
  }
}

void PttFloor::invited(const std::string& roomAddress, const std::string& inviter) {
  std::string id = userOf(roomAddress);
  if (id.empty()) return;
  Room& r = room(id);
  r.address = roomAddress;
  // The inviter may be named by its seat in the room ("room@host/nick").
  std::string who = inviter.find("@" + std::string(kRoomDomain)) != std::string::npos
                        ? inviter.substr(inviter.find('/') + 1)
                        : userOf(inviter);
  // The first chairman stands: a later invitation into the same room updates the address but not
  // the chairman.
  if (r.chairman.empty() && !who.empty()) {
    r.chairman = who;
    if (inviter.find("@" + std::string(kRoomDomain)) == std::string::npos) userAddress_[who] = bareOf(inviter);
  }
  say("invited into " + roomAddress + " by " + (who.empty() ? "?" : who));
  take(r);
}

void PttFloor::take(Room& r) {
  // Invitations and arriving members all lead here, and these flags keep the seat from being asked
  // for twice.
  if (r.joining || r.seated) return;
  r.joining = true;
  send_("<presence from=\"" + escape(service_) + "/floor\" to=\"" + escape(r.address) + "/" + kNick +
        "\"><x xmlns=\"http://jabber.org/protocol/muc\"><history maxstanzas=\"0\"/></x></presence>");
}

void PttFloor::seated(const std::string& roomAddress) {
  auto it = rooms_.find(userOf(roomAddress));
  if (it == rooms_.end() || it->second.seated) return;
  Room& r = it->second;
  // Set before the sends below, because toRoom() queues while it is false. INVITE thus goes out
  // ahead of the JOIN and PUSH messages that were waiting.
  r.seated = true;
  r.joining = false;
  say("floor service seated in " + roomAddress);
  toRoom(r, "INVITE");
  std::vector<std::string> pending = std::move(r.pending);
  r.pending.clear();
  for (const auto& body : pending) toRoom(r, body);
  // Tells a chairman who joined before the seat was given; memberJoined() tells him when the seat
  // came first.
  if (!r.chairman.empty() && std::count(r.members.begin(), r.members.end(), r.chairman))
    toMember(r.chairman, "CHAIRMAN-" + r.address);
}

void PttFloor::memberJoined(const std::string& id, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  Room& r = room(id);
  if (std::find(r.members.begin(), r.members.end(), user) == r.members.end()) r.members.push_back(user);
  if (r.chairman.empty()) r.chairman = user;
  say(user + " joined the push-to-talk of " + r.address);
  take(r);
  // CHAIRMAN before PARTICIPANTS: the chairman's screen then knows the room
  // was just made.
  if (user == r.chairman && r.seated) toMember(user, "CHAIRMAN-" + r.address);
  toMember(user, "PARTICIPANTS-[" + memberList(r) + "]-" + r.address + "-" + r.chairman);
  toRoom(r, "JOIN-" + user + "-" + memberList(r));
}

void PttFloor::memberLeft(const std::string& id, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = rooms_.find(id);
  if (it == rooms_.end()) return;
  Room& r = it->second;
  // He leaves the member list and the waiting line before release() runs, which could otherwise
  // hand the floor back to him.
  r.members.erase(std::remove(r.members.begin(), r.members.end(), user), r.members.end());
  r.waiting.erase(std::remove(r.waiting.begin(), r.waiting.end(), user), r.waiting.end());
  say(user + " left the push-to-talk of " + r.address);
  if (r.speaker == user) release(r, user);
  if (!r.members.empty()) {
    toRoom(r, "LEAVE-" + user + "-" + memberList(r));
    return;
  }
  // The last one gone: the room's push-to-talk ends.
  if (r.seated) {
    toRoom(r, "DISCARD");
    send_("<presence from=\"" + escape(service_) + "/floor\" to=\"" + escape(r.address) + "/" + kNick +
          "\" type=\"unavailable\"/>");
  }
  say("push-to-talk of " + r.address + " ended");
  // r refers into this entry, so nothing may use it after the erase.
  rooms_.erase(it);
}

void PttFloor::request(const std::string& from, const std::string& body) {
  std::string user = userOf(from);
  size_t dash = body.find('-');
  if (user.empty() || dash == std::string::npos) return;
  std::string command = body.substr(0, dash);
  std::string id = userOf(body.substr(dash + 1));
  auto it = rooms_.find(id);
  if (it == rooms_.end()) {
    say("floor request " + body + " from " + user + " for a room without push-to-talk");
    return;
  }
  userAddress_[user] = bareOf(from);
  Room& r = it->second;
  if (command == "PUSHCHAIRMAN" && user == r.chairman) {
    // The chairman takes the floor even while another speaks. That speaker is neither queued nor
    // announced as released, and his own later RELEASE leaves the new holder alone.
    grant(r, user);
  } else if (command == "PUSH" || command == "PUSHCHAIRMAN") {
    if (r.speaker.empty() || r.speaker == user)
      grant(r, user);
    else if (std::find(r.waiting.begin(), r.waiting.end(), user) == r.waiting.end())
      r.waiting.push_back(user);
  } else if (command == "RELEASE") {
    r.waiting.erase(std::remove(r.waiting.begin(), r.waiting.end(), user), r.waiting.end());
    if (r.speaker == user) release(r, user);
  }
}

void PttFloor::grant(Room& r, const std::string& user) {
  r.speaker = user;
  r.waiting.erase(std::remove(r.waiting.begin(), r.waiting.end(), user), r.waiting.end());
  say("floor of " + r.address + " to " + user);
  toRoom(r, "PUSH-" + user);
}

void PttFloor::release(Room& r, const std::string& user) {
  r.speaker.clear();
  say("floor of " + r.address + " released by " + user);
  toRoom(r, "RELEASE-" + user);
  // Waiting ids that are not members are dropped on the way: with ann and bob waiting and only bob
  // a member, bob is granted. When nobody qualifies the floor stays free.
  while (!r.waiting.empty()) {
    std::string next = r.waiting.front();
    r.waiting.pop_front();
    if (std::find(r.members.begin(), r.members.end(), next) != r.members.end()) {
      grant(r, next);
      break;
    }
  }
}

void PttFloor::toRoom(Room& r, const std::string& body) {
  if (!r.seated) {
    r.pending.push_back(body);
    return;
  }
  send_("<message from=\"" + escape(service_) + "/floor\" to=\"" + escape(r.address) +
        "\" type=\"groupchat\" id=\"" + nextId() + "\"><body>" + escape(body) +
        "</body><extension><type>ptt</type></extension></message>");
}

void PttFloor::toMember(const std::string& user, const std::string& body) {
  auto known = userAddress_.find(user);
  std::string to = known != userAddress_.end() ? known->second : user + "@" + kUserDomain;
  send_("<message from=\"" + escape(service_) + "\" to=\"" + escape(to) + "\" type=\"chat\" id=\"" + nextId() +
        "\"><body>" + escape(body) + "</body><extension><type>ptt</type></extension></message>");
}

// Joins the ids in order of arrival, as in "ann;bob".
std::string PttFloor::memberList(const Room& r) const {
  std::string out;
  for (const auto& m : r.members) out += (out.empty() ? "" : ";") + m;
  return out;
}

std::string PttFloor::nextId() { return "ptt-" + std::to_string(nextId_++); }

std::string PttFloor::speaker(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = rooms_.find(id);
  return it == rooms_.end() ? std::string() : it->second.speaker;
}

std::vector<std::string> PttFloor::members(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = rooms_.find(id);
  return it == rooms_.end() ? std::vector<std::string>() : it->second.members;
}

}  // namespace rooms
