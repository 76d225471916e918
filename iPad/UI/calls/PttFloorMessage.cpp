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
const Word* wholeFieldWord(const std::string& field, const Word (&words)[N]) {
  for (const Word& word : words)
    if (field == word.text) return &word;
  return nullptr;
}

// The command of a body split into its "-" fields. Member and room ids share
// the body with the command, so a word inside an id ("PUSHPA", "RELEASER")
// must not decide: the body's own layout puts the command alone in the
// first field, and that field is read first; then any field that is a word
// on its own, in the list's order. Only a body with no such field is read by
// the word found anywhere in it, in the list's order, which the service's
// other texts may rely on ("PUSHCHAIRMAN-room" names this user chairman).
template <size_t N>
const Word* findWord(const std::string& body, const std::vector<std::string>& fields, const Word (&words)[N]) {
  if (const Word* first = wholeFieldWord(fields.front(), words)) return first;
  for (const Word& word : words)
    for (const auto& field : fields)
      if (field == word.text) return &word;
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
  auto f = split(body, '-');
  const Word* word = floor.fromService ? findWord(body, f, kServiceWords) : findWord(body, f, kRoomWords);
  if (!word) return std::nullopt;
  const char* source = floor.fromService ? "the service" : "the room";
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
