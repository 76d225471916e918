// The event-arguments classes of the SIP layer. Each is the object of the
// notification named after its class plus "_Name" (the k..._Name
// constants), posted through NgnNotificationCenter. Values are fixed at
// construction except the few setters named; extras (NgnEventArgs) are
// thread-safe.
// Ownership: made by the poster (shared), carried by the notification and kept
// by observers as long as they like; immutable once posted.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/services/impl/NgnDeliveryConfirmation.h"
#include "engine/services/impl/NgnEventArgs.h"
#include "engine/sip/NgnSipTypes.h"

inline constexpr char kNgnStackEventArgs_Name[] = "NgnStackEventArgs_Name";
inline constexpr char kNgnRegistrationEventArgs_Name[] = "NgnRegistrationEventArgs_Name";
inline constexpr char kNgnInviteEventArgs_Name[] = "NgnInviteEventArgs_Name";
// The phrase of a call ended by a stack that stopped under it (no code):
// no request or answer ended it, so its peer may not know yet.
inline constexpr char kNgnCallEndUntold[] = "the other side could not be told";
// A call missed without ringing: its caller gave up while this process was
// stopped (its INVITE waited unread, answered 408). The object is an
// NgnInviteEventArgs of no session, terminated with that code, its caller's
// URI in the extra "from"; its Recents entry is written already.
inline constexpr char kNgnStaleCallMissed_Name[] = "NgnStaleCallMissed_Name";
inline constexpr char kNgnMessagingEventArgs_Name[] = "NgnMessagingEventArgs_Name";
inline constexpr char kNgnOptionEventArgs_Name[] = "NgnOptionEventArgs_Name";
inline constexpr char kNgnSubscriptionEventArgs_Name[] = "NgnSubscriptionEventArgs_Name";
inline constexpr char kNgnPublicationEventArgs_Name[] = "NgnPublicationEventArgs_Name";

// Bytes of a body; nullopt when there is none.
using NgnData = std::optional<std::string>;

class NgnStackEventArgs : public NgnEventArgs {
 public:
  NgnStackEventArgs(NgnStackEventType type, std::string phrase) : eventType_(type), phrase_(std::move(phrase)) {}
  NgnStackEventType eventType() const { return eventType_; }
  const std::string& phrase() const { return phrase_; }

 private:
  NgnStackEventType eventType_;
  std::string phrase_;
};

class NgnRegistrationEventArgs : public NgnEventArgs {
 public:
  NgnRegistrationEventArgs(NgnSessionId id, NgnRegistrationEventType type, short code, std::string phrase)
      : sessionId_(id), eventType_(type), sipCode_(code), sipPhrase_(std::move(phrase)) {}
  NgnSessionId sessionId() const { return sessionId_; }
  NgnRegistrationEventType eventType() const { return eventType_; }
  short sipCode() const { return sipCode_; }
  const std::string& sipPhrase() const { return sipPhrase_; }

 private:
  NgnSessionId sessionId_;
  NgnRegistrationEventType eventType_;
  short sipCode_;
  std::string sipPhrase_;
};

class NgnInviteEventArgs : public NgnEventArgs {
 public:
  NgnInviteEventArgs(NgnSessionId id, NgnInviteEventType type, NgnMediaType media, std::string phrase, short code = 0)
      : sessionId_(id), eventType_(type), mediaType_(media), sipPhrase_(std::move(phrase)), sipCode_(code) {}
  NgnSessionId sessionId() const { return sessionId_; }
  NgnInviteEventType eventType() const { return eventType_; }
  NgnMediaType mediaType() const { return mediaType_; }
  const std::string& sipPhrase() const { return sipPhrase_; }
  short sipCode() const { return sipCode_; }

 private:
  NgnSessionId sessionId_;
  NgnInviteEventType eventType_;
  NgnMediaType mediaType_;
  std::string sipPhrase_;
  short sipCode_;
};

class NgnMessagingEventArgs : public NgnEventArgs {
 public:
  NgnMessagingEventArgs(NgnSessionId id, NgnMessagingEventType type, std::string phrase, NgnData payload)
      : sessionId_(id), eventType_(type), sipPhrase_(std::move(phrase)), payload_(std::move(payload)) {}
  NgnSessionId sessionId() const { return sessionId_; }
  NgnMessagingEventType eventType() const { return eventType_; }
  const std::string& sipPhrase() const { return sipPhrase_; }
  const NgnData& payload() const { return payload_; }
  // An incoming message's confirmation to its sender, to be given once the
  // message is stored (NgnHistoryService::addReceivedEvent) or found not to
  // be kept; null when there is nothing to confirm. Set before posting.
  const std::shared_ptr<NgnDeliveryConfirmation>& confirmation() const { return confirmation_; }
  void setConfirmation(std::shared_ptr<NgnDeliveryConfirmation> c) { confirmation_ = std::move(c); }

 private:
  NgnSessionId sessionId_;
  NgnMessagingEventType eventType_;
  std::string sipPhrase_;
  NgnData payload_;
  std::shared_ptr<NgnDeliveryConfirmation> confirmation_;
};

class NgnOptionEventArgs : public NgnEventArgs {
 public:
  // `input`: true for an incoming OPTIONS, false for the answer to ours.
  NgnOptionEventArgs(NgnData content, std::optional<std::string> xStatus, bool input)
      : content_(std::move(content)), xStatus_(std::move(xStatus)), input_(input) {}
  const NgnData& content() const { return content_; }
  void setContent(NgnData content) { content_ = std::move(content); }
  const std::optional<std::string>& xStatus() const { return xStatus_; }
  void setXStatus(std::optional<std::string> value) { xStatus_ = std::move(value); }
  bool input() const { return input_; }

 private:
  NgnData content_;
  std::optional<std::string> xStatus_;
  bool input_;
};

class NgnSubscriptionEventArgs : public NgnEventArgs {
 public:
  NgnSubscriptionEventArgs(NgnSessionId id, NgnSubscriptionEventType type, short code, std::string phrase,
                           NgnData content, std::optional<std::string> contentType, NgnEventPackage package)
      : sessionId_(id),
        eventType_(type),
        sipCode_(code),
        sipPhrase_(std::move(phrase)),
        content_(std::move(content)),
        contentType_(std::move(contentType)),
        eventPackage_(package) {}
  NgnSubscriptionEventArgs(NgnSessionId id, NgnSubscriptionEventType type, short code, std::string phrase,
                           NgnEventPackage package)
      : sessionId_(id), eventType_(type), sipCode_(code), sipPhrase_(std::move(phrase)), eventPackage_(package) {}
  NgnSessionId sessionId() const { return sessionId_; }
  NgnSubscriptionEventType eventType() const { return eventType_; }
  short sipCode() const { return sipCode_; }
  const std::string& sipPhrase() const { return sipPhrase_; }
  const NgnData& content() const { return content_; }
  const std::optional<std::string>& contentType() const { return contentType_; }
  NgnEventPackage eventPackage() const { return eventPackage_; }

 private:
  NgnSessionId sessionId_;
  NgnSubscriptionEventType eventType_;
  short sipCode_;
  std::string sipPhrase_;
  NgnData content_;
  std::optional<std::string> contentType_;
  NgnEventPackage eventPackage_;
};

class NgnPublicationEventArgs : public NgnEventArgs {
 public:
  NgnPublicationEventArgs(NgnSessionId id, NgnPublicationEventType type, short code, std::string phrase)
      : sessionId_(id), eventType_(type), sipCode_(code), sipPhrase_(std::move(phrase)) {}
  NgnSessionId sessionId() const { return sessionId_; }
  NgnPublicationEventType eventType() const { return eventType_; }
  short sipCode() const { return sipCode_; }
  const std::string& sipPhrase() const { return sipPhrase_; }

 private:
  NgnSessionId sessionId_;
  NgnPublicationEventType eventType_;
  short sipCode_;
  std::string sipPhrase_;
};
