// Reading of the floor messages a push-to-talk room receives: which of them
// concern the room, who sent them (the push-to-talk service or the room),
// the command they carry and the fields that command reads. PTT_Room applies
// the result to its floor. Messages come from other users and the server, so
// every field is checked here and nothing is indexed past the body's end.
//
// Threads: pure functions, no state; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "messaging/xmpp/XMPPElement.h"

namespace ptt {

// The push-to-talk service's own address: floor requests go there and its
// one-to-one messages come from there.
inline constexpr const char* kServiceAddress = "pushtt@ptt";

enum class FloorCommand { Chairman, Participants, Push, Join, Leave, Release, Discard };

struct FloorMessage {
  FloorCommand command = FloorCommand::Discard;
  // Sent one-to-one by the service (else broadcast by the room).
  bool fromService = false;
  // Push: the member granted the floor; Join, Leave, Release: the member
  // concerned. Never empty for those commands.
  std::string member;
  // Participants, Join, Leave: the members now, in order, no empty id.
  std::vector<std::string> members;
  // Participants: the chairman named in the fourth field; empty when none.
  std::string chairman;
};

// What a floor message tells the room `roomId` (the user part of the room's
// address), or nullopt when the room must ignore it: a late copy (it holds a
// `delay` element), no room set, a sender that is neither the service nor
// this room, a room field that names another room, no known command word,
// too few fields for the command, or a member field that names nobody.
//
// The command words, in a fixed order per sender: the service's CHAIRMAN,
// PARTICIPANTS, PUSH, the room's PUSH, JOIN, LEAVE, RELEASE, DISCARD. A word
// standing as a whole "-" field decides, the first field before the others,
// so ids holding a word ("PUSHPA") stay ids; a body with no such field is
// read by the first word found anywhere in it ("PUSHCHAIRMAN" from the
// service counts as CHAIRMAN).
std::optional<FloorMessage> readFloorMessage(const XMPPElement& message, const std::string& roomId);

}  // namespace ptt
