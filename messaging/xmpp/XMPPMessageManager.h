// The system's chat-message stanza: builds room and one-to-one chat messages
// (text or media, optionally scheduled through "service.sip") and answers
// questions about incoming message stanzas. Class operations only, no state:
// any thread may call them.
// Ownership: not instantiated (class operations); XMPPLocation is a value type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messaging/xmpp/XMPPElement.h"

struct XMPPLocation {
  double latitude = 0;
  double longitude = 0;
};

class XMPPMessageManager {
 public:
  XMPPMessageManager() = delete;

  // The operator's component: scheduler, push registration, offline point.
  static constexpr const char* kServiceJID = "service.sip";

  // Builds a "message" stanza. `mediaType` is one of "photo", "video",
  // "audio", "vcard", "location" or empty (text); `coordinate` is
  // "latitude,longitude" for locations; `scheduledTime` is seconds since 1970
  // (0 = send now; otherwise the message goes to "service.sip" with the
  // scheduling extension naming the real addressee).
  static XMPPElementPtr packedMessage(std::string_view text, std::string_view mediaUrl, std::string_view mediaType,
                                      bool isGroup, std::string_view to, std::string_view messageId,
                                      std::string_view coordinate, double scheduledTime);
  static XMPPElementPtr packedDataMessage(std::string_view mediaUrl, std::string_view mediaType, bool isGroup,
                                          std::string_view to, std::string_view messageId, std::string_view coordinate);

  static bool isMediaMessage(const XMPPElement& m);
  static bool isPTTMessage(const XMPPElement& m);
  static bool isInviteMessage(const XMPPElement& m);
  static bool isFriendRequestMessage(const XMPPElement& m);
  static bool isComposingState(const XMPPElement& m);
  static bool isPausedState(const XMPPElement& m);
  // The invitation's reason; nullopt when there is none.
  static std::optional<std::string> getMessageReason(const XMPPElement& m);
  static bool isTextMessage(const XMPPElement& m);
  static bool isResponseMessage(const XMPPElement& m);
  static bool isSubjectMessage(const XMPPElement& m);
  static bool isOfflineMessage(const XMPPElement& m);
  static bool isServerMessage(const XMPPElement& m);
  // Whether the chat server itself sent M: no sender (the server speaking
  // for the user's own account), or an address without a user part on the
  // system's domain "sip" or one of its components (rooms, service). Other
  // users cannot send from such addresses; the server stamps theirs.
  static bool isFromChatServer(const XMPPElement& m);
  // Whether M comes from `party`, the party a message was sent to: a room
  // ("...@conference.sip", whose messages come from its occupants'
  // addresses in it) or a user id, written with or without "@sip".
  static bool isFromParty(const XMPPElement& m, std::string_view party);
  // Microseconds since 1970 from the "timestamp" child; 0 when missing or
  // not a number.
  static double getOfflineTime(const XMPPElement& m);
  // The time a delayed message (urn:xmpp:delay) was sent: its own
  // "timestamp" child, else the delay's "stamp" (a room's history, a
  // message the server kept while the user was away) as seconds since 1970;
  // empty for a live message or a stamp that cannot be read.
  static std::string getMessageTime(const XMPPElement& m);
  // Seconds since 1970 of an XEP-0082 date and time ("2026-12-15T17:42:05Z",
  // with fractions or a "+01:00" offset); nullopt when it is none.
  static std::optional<double> parseDateTime(std::string_view text);
  static std::string getMediaType(const XMPPElement& m);
  static std::string getGroupID(const XMPPElement& m);
  static std::string getSenderID(const XMPPElement& m);
  static std::string getMediaLink(const XMPPElement& m);
  static std::string getRoomSubject(const XMPPElement& m);
  // Latitude and longitude of a location message; nullopt when the
  // "location" text is missing, lacks a field or is not numeric.
  static std::optional<XMPPLocation> getLocation(const XMPPElement& m);
  static std::string getUserFromRosterItem(const XMPPElement& item);
  static std::string getRoomFromRosterItem(const XMPPElement& item);

  // The tests the system adds to a message.
  static bool isGroupChatMessageWithBody(const XMPPElement& m);  // room text
  static bool isServerReceipt(const XMPPElement& m);
  static bool isScheduleMessage(const XMPPElement& m);
  static bool isDeliveryReceipt(const XMPPElement& m);
  static bool isDisplayedReceipt(const XMPPElement& m);
  static bool isChatMessageWithBody(const XMPPElement& m);

  // An "iq" with the given attributes (each only when not empty) and child.
  static XMPPElementPtr iqWithType(std::string_view type, std::string_view from, std::string_view to,
                                   std::string_view id, XMPPElementPtr child);
};

// Namespaces of the system's message extensions.
namespace xmppns {
inline constexpr const char* kEvent = "jabber:x:event";
inline constexpr const char* kServerEvent = "jabber:x:sevent";
inline constexpr const char* kSchedule = "jabber:x:schedule_event";
inline constexpr const char* kCommand = "jabber:x:tulvex:command";
inline constexpr const char* kDelay = "jabber:x:delay";
inline constexpr const char* kUrnDelay = "urn:xmpp:delay";
inline constexpr const char* kMucUser = "http://jabber.org/protocol/muc#user";
inline constexpr const char* kMucAdmin = "http://jabber.org/protocol/muc#admin";
inline constexpr const char* kMucOwner = "http://jabber.org/protocol/muc#owner";
inline constexpr const char* kMuc = "http://jabber.org/protocol/muc";
inline constexpr const char* kConference = "jabber:x:conference";
inline constexpr const char* kChatStates = "http://jabber.org/protocol/chatstates";
inline constexpr const char* kData = "jabber:x:data";
inline constexpr const char* kPrivate = "jabber:iq:private";
inline constexpr const char* kRooms = "tulvex/rooms";
inline constexpr const char* kGroup = "kd:group";
inline constexpr const char* kRoster = "jabber:iq:roster";
inline constexpr const char* kStanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";
}  // namespace xmppns
