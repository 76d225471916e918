#include "iPad/MessageLine.h"

#include <cctype>
#include <memory>

#include "messaging/NgnSMS.h"

namespace {

constexpr char kRoomDomain[] = "@conference.";

bool equalsNoCase(const std::string& a, const char* b) {
  std::string lower = a;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == b;
}

// What a message of these kinds is, as a person says it; "" for text.
std::string whatItIs(const NgnSMS& sms) {
  NgnSMSKind kind = sms.smsKind();
  if (kind & NgnSMSKindPresentation) {
    if (equalsNoCase(sms.cmdKey(), "gp")) return "the presentation turned to page " + sms.cmdValue();
    if (equalsNoCase(sms.cmdKey(), "dl")) return "a presentation shared";
    return "the presentation changed";
  }
  if (kind & (NgnSMSKindWhiteBoard | NgnSMSKindWhiteBoardOpen)) return "a whiteboard invitation";
  if (kind & NgnSMSKindDocumentOpen) return "an invitation to edit a document";
  if (kind & NgnSMSKindGroupChat) return "an invitation to a group chat";
  if (kind & NgnSMSKindImage) return "a picture";
  if (kind & NgnSMSKindVideo) return "a video";
  if (kind & NgnSMSKindAudio) return "a voice note";
  if (kind & NgnSMSKindVCard) return "a contact card";
  if (kind & NgnSMSKindLocation) return "a location";
  if (kind & NgnSMSKindFile) return "a file";
  return {};
}

// The room server's list of who is in a meeting (its "PT" command).
bool isRoster(const NgnSMS& sms) {
  return (sms.smsKind() & NgnSMSKindPresentation) && equalsNoCase(sms.cmdKey(), "pt");
}

// Commands between the clients (a friend request aside, which a person
// answers) and push-to-talk's floor messages.
bool isControl(const NgnSMS& sms, const ReceivedMessage& message) {
  NgnSMSKind kind = sms.smsKind();
  if (isRoster(sms)) return true;
  if (kind & NgnSMSKindPTT) return true;
  if (message.contentType.find("ptt") != std::string::npos) return true;
  if (kind & NgnSMSKindCommand) return !(equalsNoCase(sms.cmdKey(), "friend"));
  return false;
}

}  // namespace

std::string messagePreview(std::string text) {
  // A bounded, one-line preview: the body is the peer's, not ours to dump.
  constexpr size_t kPreview = 200;
  if (text.size() > kPreview) {
    size_t cut = kPreview;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    text = text.substr(0, cut) + "...";
  }
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

std::string senderId(const std::string& address) {
  std::string id = address;
  for (const char* scheme : {"sip:", "sips:", "xmpp:"})
    if (id.rfind(scheme, 0) == 0) id.erase(0, std::string(scheme).size());
  // A room member: the room's address, "/" and the member's nickname.
  if (size_t room = id.find(kRoomDomain); room != std::string::npos) {
    size_t slash = id.find('/', room);
    return slash == std::string::npos ? std::string() : id.substr(slash + 1);
  }
  if (size_t at = id.find('@'); at != std::string::npos) id.resize(at);
  if (size_t slash = id.find('/'); slash != std::string::npos) id.resize(slash);
  return id;
}

std::optional<std::string> messageLine(const ReceivedMessage& message, const MessageNames& names) {
  std::shared_ptr<NgnSMS> sms = NgnSMS::initWithString(message.body, message.contentType);
  if (!sms || isControl(*sms, message)) return std::nullopt;
  const bool inRoom = message.username.find(kRoomDomain) != std::string::npos;
  std::string id = senderId(message.from.empty() ? message.username : message.from);
  std::string who;
  if (id.empty() || equalsNoCase(id, "system")) {
    who = inRoom ? "" : "an unknown party";
  } else {
    std::string name = names.person ? names.person(id) : std::string();
    who = name.empty() || name == id ? id : name + " (" + id + ")";
  }
  std::string line = who;
  if (inRoom) {
    std::string room = names.room ? names.room(message.username) : std::string();
    if (room.empty()) room = senderId(message.username);
    // The room's own lines ("You created this group") come from the room,
    // said as the room's: a room named after its members would otherwise
    // read as those members' words.
    line = line.empty() ? "the room " + room : line + " in " + room;
  }
  std::string what = whatItIs(*sms);
  if (what.empty()) return line + ": " + messagePreview(sms->text());
  // A picture, video, voice note or card may come with the sender's words
  // (a caption); an invitation's text is the board's address, no words.
  std::string caption;
  const NgnSMSKind captioned = NgnSMSKindImage | NgnSMSKindVideo | NgnSMSKindAudio | NgnSMSKindVCard;
  if ((sms->smsKind() & captioned) && !(sms->smsKind() & ~(captioned | NgnSMSKindFile))) {
    caption = sms->text();
    if (caption.find("://") != std::string::npos || caption == sms->url() || caption == sms->image()) caption.clear();
  }
  return line + ": " + messagePreview("(" + what + ")" + (caption.empty() ? "" : " " + caption));
}

std::optional<RosterLine> meetingRosterLine(const ReceivedMessage& message, const MessageNames& names) {
  std::shared_ptr<NgnSMS> sms = NgnSMS::initWithString(message.body, message.contentType);
  if (!sms || !isRoster(*sms)) return std::nullopt;
  std::string members;
  const std::string list = sms->cmdValue();
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    std::string id = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!id.empty()) {
      std::string name = names.person ? names.person(id) : std::string();
      members += (members.empty() ? "" : ", ") + (name.empty() || name == id ? id : name + " (" + id + ")");
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  RosterLine roster{sms->meetingId(), {}};
  roster.line = messagePreview("meeting " + roster.meeting + ": " +
                               (members.empty() ? std::string("nobody in the room") : "in the room " + members));
  return roster;
}
