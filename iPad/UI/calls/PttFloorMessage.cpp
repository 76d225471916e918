#include "iPad/UI/calls/PttFloorMessage.h"

#include <utility>

#include "engine/services/impl/NgnStringUtils.h"
#include "platform/Log.h"

namespace ptt {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

std::vector<std::string> memberList(const std::string& text) {
  std::vector<std::string> members;
  for (auto& id : split(text, ';'))
    if (!id.empty()) members.push_back(std::move(id));
  return members;
}

struct Word {
  const char* text;
  FloorCommand command;
  size_t fields;  // the fewest fields the command reads
};

constexpr Word kServiceWords[] = {
    {"CHAIRMAN", FloorCommand::Chairman, 2},
    {"PARTICIPANTS", FloorCommand::Participants, 3},
    {"PUSH", FloorCommand::Push, 2},
};

constexpr Word kRoomWords[] = {
    {"PUSH", FloorCommand::Push, 2},       {"JOIN", FloorCommand::Join, 3},       {"LEAVE", FloorCommand::Leave, 3},
    {"RELEASE", FloorCommand::Release, 2}, {"DISCARD", FloorCommand::Discard, 1},
};

template <size_t N>
const Word* findWord(const std::string& body, const Word (&words)[N]) {
  for (const Word& word : words)
    if (body.find(word.text) != std::string::npos) return &word;
  return nullptr;
}

// Exact match of the room's id, written alone or as the room address: "ab"
// must not take the floor of room "abc". The user part is read as the chat
// service reads it (XMPPService::getUserFromUri), without its library.
bool namesRoom(const std::string& field, const std::string& roomId) {
  auto jid = XMPPJID::parse(field);
  return (jid && !jid->user.empty() ? jid->user : field) == roomId;
}

}  // namespace

std::optional<FloorMessage> readFloorMessage(const XMPPElement& message, const std::string& roomId) {
  if (message.elementForName("delay")) return std::nullopt;  // a late copy, e.g. the room's history
  if (roomId.empty()) return std::nullopt;
  const std::string* from = message.attribute("from");
  auto sender = from ? XMPPJID::parse(*from) : std::nullopt;
  FloorMessage floor;
  floor.fromService = !from || (sender && sender->bare() == kServiceAddress);
  if (!floor.fromService && (!sender || sender->user != roomId)) return std::nullopt;

  std::string body = message.childText("body").value_or("");
  const Word* word = floor.fromService ? findWord(body, kServiceWords) : findWord(body, kRoomWords);
  if (!word) return std::nullopt;
  const char* source = floor.fromService ? "the service" : "the room";
  auto f = split(body, '-');
  if (f.size() < word->fields) {
    platform::log::linef("PTT_Room: %s from %s with too few fields, refused", word->text, source);
    return std::nullopt;
  }
  floor.command = word->command;
  switch (word->command) {
    case FloorCommand::Chairman:
      if (!namesRoom(f.back(), roomId)) return std::nullopt;
      break;
    case FloorCommand::Participants:
      if (!namesRoom(f[2], roomId)) return std::nullopt;
      floor.members = memberList(NgnStringUtils::stringBetweenString(f[1], "[", "]").value_or(""));
      if (f.size() >= 4) floor.chairman = f[3];
      break;
    case FloorCommand::Push:
      if (floor.fromService && !namesRoom(f.back(), roomId)) return std::nullopt;
      floor.member = f[1];
      break;
    case FloorCommand::Join:
    case FloorCommand::Leave:
      floor.member = f[1];
      floor.members = memberList(f.back());
      break;
    case FloorCommand::Release:
      floor.member = f[1];
      break;
    case FloorCommand::Discard:
      break;
  }
  bool readsMember = word->command == FloorCommand::Push || word->command == FloorCommand::Join ||
                     word->command == FloorCommand::Leave || word->command == FloorCommand::Release;
  if (readsMember && floor.member.empty()) {
    // "PUSH-" would hand the floor to nobody: the room would wait for a
    // speaker that does not exist (or, before sign-in, take it as this user's).
    platform::log::linef("PTT_Room: %s from %s names no member, refused", word->text, source);
    return std::nullopt;
  }
  return floor;
}

}  // namespace ptt
