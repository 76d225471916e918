// How the terminal words a received chat message: who sent it, by the
// name the company directory gives (the same person reads the same however
// the message came: "0101", "sip:0101@host", "0101@sip" or a room's
// member address), where (a room, by its name) and what: the text, or what
// the message is ("a picture", "a contact card") rather than its XML.
// Control traffic (commands between clients, push-to-talk floor messages)
// is no line at all.
//
// Threads: any (pure functions).
#pragma once

#include <functional>
#include <optional>
#include <string>

struct ReceivedMessage {
  std::string username;  // the conversation: a user, or a room's address
  std::string from;      // the sender (differs from `username` in rooms)
  std::string body;      // the payload as received
  std::string contentType;
};

struct MessageNames {
  // The directory's name of a user id ("" when it has none).
  std::function<std::string(const std::string& id)> person;
  // The name a room is shown by.
  std::function<std::string(const std::string& room)> room;
};

// A message's text as one line: at most 200 bytes of it (then "..."),
// control characters as blanks.
std::string messagePreview(std::string text);

// The user id in a sender's address: "sip:0101@host", "0101@sip/res",
// "room@conference.sip/0101" all give "0101".
std::string senderId(const std::string& address);

// The line's text after "message from ", or nullopt for control traffic.
// The room server's word of who is in a meeting is no message: see
// meetingRosterLine.
std::optional<std::string> messageLine(const ReceivedMessage& message, const MessageNames& names);

// For the room server's word of who is in a meeting's room: the meeting's
// id and the whole line ("meeting 42: in the room Alice Archer (0101), Bob
// Baker (0102)"); nullopt for any other message.
struct RosterLine {
  std::string meeting;
  std::string line;
};
std::optional<RosterLine> meetingRosterLine(const ReceivedMessage& message, const MessageNames& names);
