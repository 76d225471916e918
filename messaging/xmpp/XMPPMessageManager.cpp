/*
 * Builds the message and iq stanzas the chat code sends and reads facts back out of stanzas that
 * arrive. Each function works only on its arguments, so there is no shared state and no order of
 * calls to keep. The readers are yes/no tests, which look for marker children or check the sender,
 * and getters, which give an empty string, 0 or nullopt when the wanted part is absent. Building
 * and reading mirror each other: what packedMessage writes under "file" is what getMediaType,
 * getMediaLink and getLocation look up.
 */
#include "messaging/xmpp/XMPPMessageManager.h"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// The system's chat domain: users are "<id>@sip", its components "*.sip".
constexpr std::string_view kDomain = "sip";

// The "x" child in the namespace, or null.
XMPPElementPtr xChild(const XMPPElement& m, const char* ns) { return m.elementForName("x", ns); }

// The whole text must be one finite number, with only trailing spaces allowed after it: "1.5 "
// gives 1.5, "1.5x" fails. On failure `out` is left untouched, so callers keep the default they
// put there.
bool parseDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  // strtod reports overflow only through errno and never clears it, so an old value would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str()) return false;
  while (*end == ' ') ++end;
  // strtod also accepts "inf" and "nan", which must not get through as a time or a coordinate.
  if (*end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Text made only of blanks gives an empty string, which parseDouble then refuses.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

XMPPElementPtr XMPPMessageManager::packedMessage(std::string_view text, std::string_view mediaUrl,
                                                 std::string_view mediaType, bool isGroup, std::string_view to,
                                                 std::string_view messageId, std::string_view coordinate,
                                                 double scheduledTime) {
  auto m = XMPPElement::make("message");
  m->setAttribute("type", isGroup ? "groupchat" : "chat");
  XMPPElementPtr schedule;
  // A scheduled message is addressed to the service, and the real addressee moves into the
  // extension's "to" child. The "type" attribute still follows isGroup, so it describes the final
  // chat and not the service.
  if (scheduledTime != 0) {
    m->setAttribute("to", kServiceJID);
    // The scheduling extension declares its namespace as a plain attribute.
    schedule = XMPPElement::make("x");
    schedule->setAttribute("xmlns", xmppns::kSchedule);
    schedule->addTextChild("action", "set");
    char stamp[32];
    // Seconds become whole microseconds, rounded down: 1.5 is written as "1500000".
    std::snprintf(stamp, sizeof stamp, "%lli", static_cast<long long>(std::floor(scheduledTime * 1000000.0)));
    schedule->addTextChild("timestamp", stamp);
    schedule->addTextChild("to", to);
  } else {
    m->setAttribute("to", to);
  }
  m->setAttribute("id", messageId);
  if (schedule) m->addChild(schedule);
  m->addTextChild("body", text);
  // The media type decides whether there is a "file" part at all. With an empty type, mediaUrl and
  // coordinate are ignored.
  if (!mediaType.empty()) {
    m->addChild("extension")->addTextChild("type", "media");
    auto file = m->addChild("file");
    file->addTextChild("type", mediaType);
    file->addTextChild("src", mediaUrl);
    if (!coordinate.empty()) file->addTextChild("location", coordinate);
  }
  // Asks for offline and delivery events in one-to-one chats. Room messages get the same request
  // from XMPPRoom::sendMessageWithId instead, so adding it here for groups would double it.
  if (!isGroup) {
    auto x = m->addChild("x", xmppns::kEvent);
    x->addChild("offline");
    x->addChild("delivered");
  }
  return m;
}

XMPPElementPtr XMPPMessageManager::packedDataMessage(std::string_view mediaUrl, std::string_view mediaType,
                                                     bool isGroup, std::string_view to, std::string_view messageId,
                                                     std::string_view coordinate) {
  // The empty text still goes through addTextChild as the body, and the 0 means it is sent at
  // once, without the scheduling extension.
  return packedMessage("", mediaUrl, mediaType, isGroup, to, messageId, coordinate, 0);
}

bool XMPPMessageManager::isMediaMessage(const XMPPElement& m) {
  auto file = m.elementForName("file");
  return file && file->elementForName("type");
}

bool XMPPMessageManager::isPTTMessage(const XMPPElement& m) {
  auto ext = m.elementForName("extension");
  return ext && ext->childText("type") == "ptt";
}

// Accepts both forms of invitation: an "invite" inside the muc#user element, as
// XMPPRoom::inviteUser sends it, or a bare conference element.
bool XMPPMessageManager::isInviteMessage(const XMPPElement& m) {
  auto x = xChild(m, xmppns::kMucUser);
  return (x && x->elementForName("invite")) || xChild(m, xmppns::kConference);
}

bool XMPPMessageManager::isFriendRequestMessage(const XMPPElement& m) {
  auto x = xChild(m, xmppns::kMucUser);
  return (x && x->elementForName("add_contact")) || xChild(m, xmppns::kCommand);
}

bool XMPPMessageManager::isComposingState(const XMPPElement& m) {
  return m.elementForName("composing", xmppns::kChatStates) != nullptr;
}

bool XMPPMessageManager::isPausedState(const XMPPElement& m) {
  return m.elementForName("paused", xmppns::kChatStates) != nullptr;
}

// Reads only the muc#user form, so an invitation recognised by its conference element alone has no
// reason here.
std::optional<std::string> XMPPMessageManager::getMessageReason(const XMPPElement& m) {
  auto x = xChild(m, xmppns::kMucUser);
  auto invite = x ? x->elementForName("invite") : nullptr;
  return invite ? invite->childText("reason") : std::nullopt;
}

// The two tests differ on an empty body: a room message needs some text in it, while a one-to-one
// message only needs the "body" element to be present.
bool XMPPMessageManager::isTextMessage(const XMPPElement& m) {
  return isGroupChatMessageWithBody(m) || isChatMessageWithBody(m);
}

bool XMPPMessageManager::isResponseMessage(const XMPPElement& m) {
  return isServerReceipt(m) || isDeliveryReceipt(m) || isScheduleMessage(m) || isDisplayedReceipt(m);
}

bool XMPPMessageManager::isSubjectMessage(const XMPPElement& m) { return m.elementForName("subject") != nullptr; }

// Both conditions are needed: a delay element on a message from any other sender, such as a room,
// does not count.
bool XMPPMessageManager::isOfflineMessage(const XMPPElement& m) {
  return xChild(m, xmppns::kDelay) && isServerMessage(m);
}

bool XMPPMessageManager::isServerMessage(const XMPPElement& m) { return m.attributeString("from") == kServiceJID; }

bool XMPPMessageManager::isFromChatServer(const XMPPElement& m) {
  if (!m.hasAttribute("from")) return true;
  auto jid = XMPPJID::parse(m.attributeString("from"));
  if (!jid || !jid->user.empty()) return false;
  const std::string_view domain = jid->domain;
  // The character before the suffix must be a dot. "conference.sip" passes because position 14 - 3
  // - 1 = 10 holds one, while "gossip" also ends in "sip" but has an "s" at position 2 and is
  // refused.
  return domain == kDomain || (domain.size() > kDomain.size() && domain.ends_with(kDomain) &&
                               domain[domain.size() - kDomain.size() - 1] == '.');
}

bool XMPPMessageManager::isFromParty(const XMPPElement& m, std::string_view party) {
  auto jid = XMPPJID::parse(m.attributeString("from"));
  if (!jid || party.empty()) return false;
  if (party.find("@conference.sip") != std::string_view::npos) return jid->bare() == party;
  const std::string_view user = party.substr(0, party.find('@'));
  // A party with some other domain is refused outright. Without this, "42@other" would be cut to
  // "42" and match a message from "42@sip".
  if (party.size() > user.size() && party.substr(user.size()) != "@sip") return false;
  return jid->user == user && jid->domain == kDomain;
}

double XMPPMessageManager::getOfflineTime(const XMPPElement& m) {
  double v = 0;
  auto text = m.childText("timestamp");
  // parseDouble writes v only on success, and the 0 covers both a missing and an unreadable
  // timestamp.
  return text && parseDouble(trimmed(*text), &v) ? v : 0;
}

std::string XMPPMessageManager::getMessageTime(const XMPPElement& m) {
  auto delay = m.elementForName("delay", xmppns::kUrnDelay);
  if (!delay) return {};
  // The sender's own timestamp is returned exactly as written, without a check or a change of
  // unit. Only the fallback below is formatted here.
  if (auto own = m.childText("timestamp"); own && !own->empty()) return *own;
  // Without it, the server's stamp: a room's history re-sent at a join, or
  // a message kept while the user was away, keeps the time it was written.
  auto seconds = parseDateTime(delay->attributeString("stamp"));
  if (!seconds) return {};
  char text[32];
  // Three decimals keep the milliseconds: a stamp one minute after the epoch gives "60.000".
  std::snprintf(text, sizeof text, "%.3f", *seconds);
  return text;
}

// Splits the text into date and time, optional fraction and zone, and refuses it if any part is
// malformed. For "1970-01-02T01:00:00.25+01:00" the first 19 characters give 90000 s, the fraction
// 0.25 and the zone 3600 s, so the result is 90000 - 3600 + 0.25 = 86400.25.
std::optional<double> XMPPMessageManager::parseDateTime(std::string_view text) {
  std::string t(trimmed(std::string(text)));
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  // %n stores how many characters were read but is not counted in the result, so a full match
  // returns 6 and not 7.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6)
    return std::nullopt;
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1970)
    return std::nullopt;
  std::string_view rest = std::string_view(t).substr(size_t(used));
  double fraction = 0;
  if (!rest.empty() && rest.front() == '.') {
    size_t digits = 1;
    double scale = 0.1;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
      fraction += (rest[digits] - '0') * scale;
      scale /= 10;
      ++digits;
    }
    rest.remove_prefix(digits);
  }
  // A zone is required: text that ends after the seconds or the fraction falls to the last branch
  // and is refused, since its instant would be unknown.
  int offset = 0;  // seconds east of UTC
  if (rest == "Z") {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &oh, &om) != 2 || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (rest[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC. mktime would apply the device's own time zone and shift the
  // result.
  time_t utc = timegm(&tm);
  if (utc == time_t(-1)) return std::nullopt;
  // Local time east of UTC is ahead of it, so the offset is subtracted.
  return double(utc) - offset + fraction;
}

// "photo" becomes "img" and the other known types keep their name. An unknown type gives the same
// empty string as a message without a file.
std::string XMPPMessageManager::getMediaType(const XMPPElement& m) {
  auto file = m.elementForName("file");
  std::string type = file ? file->childText("type").value_or("") : "";
  if (type == "photo") return "img";
  if (type == "video" || type == "audio" || type == "vcard" || type == "location") return type;
  return {};
}

// Drops the part after the slash. With no slash, find returns npos and substr keeps the whole
// address.
std::string XMPPMessageManager::getGroupID(const XMPPElement& m) {
  std::string from = m.attributeString("from");
  return from.substr(0, from.find('/'));
}

std::string XMPPMessageManager::getSenderID(const XMPPElement& m) {
  std::string from = m.attributeString("from");
  size_t slash = from.find('/');
  if (from.find("@sip") != std::string::npos) return from.substr(0, slash);
  if (slash != std::string::npos) return from.substr(slash + 1);
  return from;
}

std::string XMPPMessageManager::getMediaLink(const XMPPElement& m) {
  auto file = m.elementForName("file");
  std::string src = file ? file->childText("src").value_or("") : "";
  // Removes backslashes left by escaped slashes: "a\/b" becomes "a/b".
  std::erase(src, '\\');
  return src;
}

std::string XMPPMessageManager::getRoomSubject(const XMPPElement& m) { return m.childText("subject").value_or(""); }

std::optional<XMPPLocation> XMPPMessageManager::getLocation(const XMPPElement& m) {
  auto file = m.elementForName("file");
  auto text = file ? file->childText("location") : std::nullopt;
  if (!text) return std::nullopt;
  size_t comma = text->find(',');
  if (comma == std::string::npos) return std::nullopt;
  XMPPLocation loc;
  // Each half is trimmed on its own, so "1.5, 2.5" works. A second comma stays in the longitude
  // text and makes it fail.
  if (!parseDouble(trimmed(text->substr(0, comma)), &loc.latitude) ||
      !parseDouble(trimmed(text->substr(comma + 1)), &loc.longitude)) {
    return std::nullopt;
  }
  return loc;
}

std::string XMPPMessageManager::getUserFromRosterItem(const XMPPElement& item) {
  std::string jid = item.attributeString("jid");
  // Without "@sip" in the address, the whole of it is returned.
  return jid.substr(0, jid.find("@sip"));
}

std::string XMPPMessageManager::getRoomFromRosterItem(const XMPPElement& item) {
  return item.childText("group").value_or("");
}

bool XMPPMessageManager::isGroupChatMessageWithBody(const XMPPElement& m) {
  return m.attributeString("type") == "groupchat" && !m.childText("body").value_or("").empty();
}

bool XMPPMessageManager::isChatMessageWithBody(const XMPPElement& m) {
  return m.attributeString("type") == "chat" && m.elementForName("body");
}

bool XMPPMessageManager::isServerReceipt(const XMPPElement& m) {
  auto x = xChild(m, xmppns::kServerEvent);
  return x && x->elementForName("sent");
}

bool XMPPMessageManager::isScheduleMessage(const XMPPElement& m) { return xChild(m, xmppns::kSchedule) != nullptr; }

// The "id" child tells a receipt from a request: packedMessage also puts "delivered" under this
// namespace, but without an id, so an ordinary message is not taken for a receipt.
bool XMPPMessageManager::isDeliveryReceipt(const XMPPElement& m) {
  auto x = xChild(m, xmppns::kEvent);
  return x && x->elementForName("delivered") && x->elementForName("id");
}

bool XMPPMessageManager::isDisplayedReceipt(const XMPPElement& m) {
  auto x = xChild(m, xmppns::kEvent);
  return x && x->elementForName("displayed") && x->elementForName("id");
}

// Empty arguments leave their attribute out rather than writing it empty; XMPPRoom passes an empty
// `from` this way. A null child gives an iq with no content.
XMPPElementPtr XMPPMessageManager::iqWithType(std::string_view type, std::string_view from, std::string_view to,
                                              std::string_view id, XMPPElementPtr child) {
  auto iq = XMPPElement::make("iq");
  if (!type.empty()) iq->setAttribute("type", type);
  if (!from.empty()) iq->setAttribute("from", from);
  if (!to.empty()) iq->setAttribute("to", to);
  if (!id.empty()) iq->setAttribute("id", id);
  if (child) iq->addChild(child);
  return iq;
}
