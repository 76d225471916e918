// Events the stack hands to its SipCallback, on the stack's signalling
// thread. An event and what it carries (message, incoming session) live
// only for the duration of the callback, except a session taken over with
// take*SessionOwnership.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "stack/binding/SipMessage.h"

class SipSession;
class SipStack;
class RegistrationSession;
class MessagingSession;
class OptionsSession;
class InfoSession;
class SubscriptionSession;
class PublicationSession;
class InviteSession;
class CallSession;

// Dialog event codes.
constexpr short tsip_event_code_dialog_transport_error = 702;
constexpr short tsip_event_code_dialog_connecting = 900;
constexpr short tsip_event_code_dialog_connected = 901;
constexpr short tsip_event_code_dialog_terminating = 902;
constexpr short tsip_event_code_dialog_terminated = 903;
// Stack event codes.
constexpr short tsip_event_code_stack_started = 950;
constexpr short tsip_event_code_stack_stopped = 951;
constexpr short tsip_event_code_stack_failed_to_start = 952;
constexpr short tsip_event_code_stack_failed_to_stop = 953;

// Messaging, options and info event types.
enum tsip_request_event_type_t { tsip_i_request = 0, tsip_ao_request = 1 };
// Registration event types.
enum tsip_register_event_type_t {
  tsip_i_newreg = 0,
  tsip_i_register = 1,
  tsip_ao_register = 2,
  tsip_i_unregister = 3,
  tsip_ao_unregister = 4,
};
// Subscription event types.
enum tsip_subscribe_event_type_t {
  tsip_i_subscribe = 0,
  tsip_i_unsubscribe = 1,
  tsip_ao_subscribe = 2,
  tsip_ao_unsubscribe = 3,
  tsip_ao_notify = 4,
  tsip_i_notify = 5,
};
// Invite event types. 3 to 12 belong to call transfer, which the stack
// does not offer.
enum tsip_invite_event_type_t {
  tsip_i_newcall = 0,
  tsip_invite_i_request = 1,
  tsip_invite_ao_request = 2,
  tsip_m_early_media = 13,
  tsip_m_updating = 14,
  tsip_m_updated = 15,
  tsip_m_local_hold_ok = 16,
  tsip_m_local_hold_nok = 17,
  tsip_m_local_resume_ok = 18,
  tsip_m_local_resume_nok = 19,
  tsip_m_remote_hold = 20,
  tsip_m_remote_resume = 21,
  // Media transport news: 954 after a re-INVITE's answer was applied, 702
  // when a media session reports a transport error, 300-699 when a move to
  // the other transport failed (the refusal's code; 488 for an answer that
  // could not be applied, the session as it was being offered again).
  tsip_m_transport = 22,
  // A call whose caller gave up before it could ring here: its INVITE
  // waited unread longer than the caller's transaction lives (the process
  // was stopped) and was answered 408. No session: it is only listed as
  // missed; the event's message is the INVITE, arrived() when it came.
  tsip_i_stale_call = 23,
};
// Publication event types.
enum tsip_publish_event_type_t { tsip_i_publish = 0, tsip_ao_publish = 1, tsip_i_unpublish = 2, tsip_ao_unpublish = 3 };

class SipEvent {
 public:
  SipEvent(short code, std::string phrase, SipSession* session, std::unique_ptr<SipMessage> message, SipStack* stack)
      : code_(code), phrase_(std::move(phrase)), session_(session), message_(std::move(message)), stack_(stack) {}
  virtual ~SipEvent();

  short getCode() const { return code_; }
  const char* getPhrase() const { return phrase_.c_str(); }
  // The session the event belongs to; null for a new incoming request.
  const SipSession* getBaseSession() const { return session_; }
  const SipMessage* getSipMessage() const { return message_.get(); }
  SipStack* getStack() const { return stack_; }

 protected:
  short code_;
  std::string phrase_;
  SipSession* session_;
  std::unique_ptr<SipMessage> message_;
  SipStack* stack_;
};

class DialogEvent : public SipEvent {
  using SipEvent::SipEvent;
};

class StackEvent : public SipEvent {
  using SipEvent::SipEvent;
};

// An event of one session kind. `Type` is the kind's event-type numbering;
// an incoming request carries a new session of `Session` that the receiver
// may take over (otherwise it is deleted after the callback).
template <typename Session, typename Type>
class TypedSessionEvent : public SipEvent {
 public:
  TypedSessionEvent(short code, std::string phrase, Session* session, std::unique_ptr<SipMessage> message,
                    SipStack* stack, Type type, std::unique_ptr<Session> incoming = nullptr);
  ~TypedSessionEvent() override;

  Type getType() const { return type_; }
  const Session* getSession() const { return typed_; }
  // The new session of an incoming request, now owned by the caller; null
  // when there is none or it was already taken.
  Session* takeSessionOwnership() const { return incoming_.release(); }

 private:
  Type type_;
  Session* typed_;
  mutable std::unique_ptr<Session> incoming_;
};

using RegistrationEvent = TypedSessionEvent<RegistrationSession, tsip_register_event_type_t>;
using MessagingEvent = TypedSessionEvent<MessagingSession, tsip_request_event_type_t>;
using OptionsEvent = TypedSessionEvent<OptionsSession, tsip_request_event_type_t>;
using InfoEvent = TypedSessionEvent<InfoSession, tsip_request_event_type_t>;
using SubscriptionEvent = TypedSessionEvent<SubscriptionSession, tsip_subscribe_event_type_t>;
using PublicationEvent = TypedSessionEvent<PublicationSession, tsip_publish_event_type_t>;

// An event of a call. A new incoming call carries its CallSession, which
// the receiver may take over (otherwise it is deleted after the callback
// and the call refused).
class InviteEvent : public SipEvent {
 public:
  InviteEvent(short code, std::string phrase, InviteSession* session, std::unique_ptr<SipMessage> message,
              SipStack* stack, tsip_invite_event_type_t type, int mediaType,
              std::unique_ptr<CallSession> incoming = nullptr);
  ~InviteEvent() override;

  tsip_invite_event_type_t getType() const { return type_; }
  // twrap_media_type_t of the call (CallSession.h).
  int getMediaType() const { return mediaType_; }
  const InviteSession* getSession() const { return typed_; }
  CallSession* takeCallSessionOwnership() const;
  // When the INVITE of a tsip_i_stale_call reached this host (the epoch
  // when not known).
  std::chrono::system_clock::time_point arrived() const { return arrived_; }
  void setArrived(std::chrono::system_clock::time_point at) { arrived_ = at; }

 private:
  tsip_invite_event_type_t type_;
  int mediaType_;
  std::chrono::system_clock::time_point arrived_{};
  InviteSession* typed_;
  mutable std::unique_ptr<CallSession> incoming_;
};
