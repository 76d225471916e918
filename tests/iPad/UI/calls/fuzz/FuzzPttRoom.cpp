// A push-to-talk room reading the floor messages other users and the server
// send it. The input is three lines: the room's id (it comes from a room
// invitation, so it is not trusted either), the message's "from" ("*" for
// none; a leading "~" adds a `delay` element), then the body to the end.
// Whatever the bytes, a message the room accepts is one it can apply: it
// came from the service or from this very room, the command's word is in
// the body (a field of its own whenever some field is a word, the first
// field when that one is), every member named is a non-empty id of one field (and of one
// entry in a member list), and late copies or messages without a room are
// never accepted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "iPad/UI/calls/PttFloorMessage.h"
#include "messaging/xmpp/XMPPElement.h"
#include "platform/Log.h"

namespace {

std::string_view takeLine(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// A member named in a field of its own: not empty, no field separator.
bool isMember(const std::string& id) { return !id.empty() && id.find('-') == std::string::npos; }
// One id of a list: a member without the list separator either.
bool isListedId(const std::string& id) { return isMember(id) && id.find(';') == std::string::npos; }

const std::vector<std::string> kServiceWords = {"CHAIRMAN", "PARTICIPANTS", "PUSH"};
const std::vector<std::string> kRoomWords = {"PUSH", "JOIN", "LEAVE", "RELEASE", "DISCARD"};

const char* wordOf(ptt::FloorCommand command) {
  switch (command) {
    case ptt::FloorCommand::Chairman:
      return "CHAIRMAN";
    case ptt::FloorCommand::Participants:
      return "PARTICIPANTS";
    case ptt::FloorCommand::Push:
      return "PUSH";
    case ptt::FloorCommand::Join:
      return "JOIN";
    case ptt::FloorCommand::Leave:
      return "LEAVE";
    case ptt::FloorCommand::Release:
      return "RELEASE";
    case ptt::FloorCommand::Discard:
      return "DISCARD";
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    platform::log::setSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string roomId(takeLine(rest));
  std::string_view from = takeLine(rest);
  const std::string body(rest);

  auto message = XMPPElement::make("message");
  const bool delayed = !from.empty() && from.front() == '~';
  if (delayed) from.remove_prefix(1);
  const bool hasFrom = from != "*";
  if (hasFrom) message->setAttribute("from", from);
  message->setAttribute("type", "groupchat");
  message->addTextChild("body", body);
  message->addChild("extension")->addTextChild("type", "ptt");
  if (delayed) message->addChild("delay", "urn:xmpp:delay");

  auto floor = ptt::readFloorMessage(*message, roomId);
  if (!floor) return 0;
  if (delayed || roomId.empty()) std::abort();

  auto sender = hasFrom ? XMPPJID::parse(from) : std::nullopt;
  if (floor->fromService) {
    if (hasFrom && (!sender || sender->bare() != ptt::kServiceAddress)) std::abort();
  } else if (!sender || sender->user != roomId) {
    std::abort();
  }
  using ptt::FloorCommand;
  const FloorCommand command = floor->command;
  const bool serviceOnly = command == FloorCommand::Chairman || command == FloorCommand::Participants;
  const bool roomOnly = command == FloorCommand::Join || command == FloorCommand::Leave ||
                        command == FloorCommand::Release || command == FloorCommand::Discard;
  if ((serviceOnly && !floor->fromService) || (roomOnly && floor->fromService)) std::abort();
  if (body.find(wordOf(command)) == std::string::npos) std::abort();
  // A word standing as a field of its own is the command, the first field
  // before the others; ids holding a word never decide over it.
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    size_t end = body.find('-', start);
    fields.push_back(body.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const auto& words = floor->fromService ? kServiceWords : kRoomWords;
  auto isWord = [&](const std::string& field) { return std::find(words.begin(), words.end(), field) != words.end(); };
  if (isWord(fields.front()) && fields.front() != wordOf(command)) std::abort();
  if (std::any_of(fields.begin(), fields.end(), isWord) &&
      std::find(fields.begin(), fields.end(), wordOf(command)) == fields.end())
    std::abort();

  const bool namesMember = command == FloorCommand::Push || command == FloorCommand::Join ||
                           command == FloorCommand::Leave || command == FloorCommand::Release;
  if (namesMember ? !isMember(floor->member) : !floor->member.empty()) std::abort();
  for (const auto& id : floor->members)
    if (!isListedId(id)) std::abort();
  if (!floor->chairman.empty() && !isMember(floor->chairman)) std::abort();
  return 0;
}
