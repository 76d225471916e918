// The numberings shared by the engine's SIP sessions and their events.
#pragma once

#include <cstdint>

#include "engine/services/impl/NgnHistoryEvent.h"

// Session ids are the stack's ids, kept whole.
using NgnSessionId = int64_t;

// Kept by NgnSipStack, which starts at STACK_STATE_NONE. setState() accepts any value, so the
// order of the steps is up to its callers.
enum NgnStackState {
  STACK_STATE_NONE = 0,
  STACK_STATE_STARTING = 1,
  STACK_STATE_STARTED = 2,
  STACK_STATE_STOPPING = 3,
  STACK_STATE_STOPPED = 4
};

// Kept by each session. isConnected() is true for CONN_STATE_CONNECTED alone, so a terminating
// session already counts as not connected.
enum NgnConnectionState {
  CONN_STATE_NONE = 0,
  CONN_STATE_CONNECTING = 1,
  CONN_STATE_CONNECTED = 2,
  CONN_STATE_TERMINATING = 3,
  CONN_STATE_TERMINATED = 4
};

// A call's media: 1 audio, 2 video, 3 audio and video (the history's
// numbering), and 4 for a message-session call.
inline constexpr NgnMediaType MediaType_Msrp = static_cast<NgnMediaType>(4);

// Tells ringing and early media apart, for which NgnConnectionState has no value.
enum NgnInviteState {
  INVITE_STATE_NONE = 0,
  INVITE_STATE_INCOMING = 1,
  INVITE_STATE_INPROGRESS = 2,
  INVITE_STATE_REMOTE_RINGING = 3,
  INVITE_STATE_EARLY_MEDIA = 4,
  INVITE_STATE_INCALL = 5,
  INVITE_STATE_TERMINATING = 6,
  INVITE_STATE_TERMINATED = 7
};

// Outcomes rather than states: a failed start has its own event here but no counterpart in
// NgnStackState.
enum NgnStackEventType {
  STACK_EVENT_NONE = 0,
  STACK_START_OK = 1,
  STACK_START_NOK = 2,
  STACK_STOP_OK = 3,
  STACK_STOP_NOK = 4
};

// The unregistration values are the registration ones plus 3: REGISTRATION_NOK is 1 and
// UNREGISTRATION_NOK is 4.
enum NgnRegistrationEventType {
  REGISTRATION_OK = 0,
  REGISTRATION_NOK = 1,
  REGISTRATION_INPROGRESS = 2,
  UNREGISTRATION_OK = 3,
  UNREGISTRATION_NOK = 4,
  UNREGISTRATION_INPROGRESS = 5,
  REGISTRATION_REPLACED = 6
};

// Not interchangeable with NgnInviteState: 4 means connected here and early media there. 15 is
// unused.
enum NgnInviteEventType {
  INVITE_EVENT_INCOMING = 0,
  INVITE_EVENT_INPROGRESS = 1,
  INVITE_EVENT_RINGING = 2,
  INVITE_EVENT_EARLY_MEDIA = 3,
  INVITE_EVENT_CONNECTED = 4,
  INVITE_EVENT_MEDIA_UPDATING = 5,
  INVITE_EVENT_MEDIA_UPDATED = 6,
  INVITE_EVENT_TERMINATING = 7,
  INVITE_EVENT_TERMINATED = 8,
  INVITE_EVENT_LOCAL_HOLD_OK = 9,
  INVITE_EVENT_LOCAL_HOLD_NOK = 10,
  INVITE_EVENT_LOCAL_RESUME_OK = 11,
  INVITE_EVENT_LOCAL_RESUME_NOK = 12,
  INVITE_EVENT_REMOTE_HOLD = 13,
  INVITE_EVENT_REMOTE_RESUME = 14,
  INVITE_EVENT_MEDIA_TRANSPORT_FAILED = 16,
  INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED = 17
};

// 5 is unused; the explicit numbers keep the later values in place.
enum NgnMessagingEventType {
  MESSAGING_EVENT_CONNECTING = 0,
  MESSAGING_EVENT_CONNECTED = 1,
  MESSAGING_EVENT_TERMINATING = 2,
  MESSAGING_EVENT_TERMINATED = 3,
  MESSAGING_EVENT_INCOMING = 4,
  MESSAGING_EVENT_SUCCESS = 6,
  MESSAGING_EVENT_FAILURE = 7
};

// Also the numbering of publication events (no NOTIFY there).
enum NgnSubscriptionEventType {
  SUBSCRIPTION_OK = 0,
  SUBSCRIPTION_NOK = 1,
  SUBSCRIPTION_INPROGRESS = 2,
  UNSUBSCRIPTION_OK = 3,
  // 5 rather than 4, in line with UNREGISTRATION_INPROGRESS.
  UNSUBSCRIPTION_INPROGRESS = 5,
  INCOMING_NOTIFY = 6
};
enum NgnPublicationEventType {
  PUBLICATION_OK = 0,
  PUBLICATION_NOK = 1,
  PUBLICATION_INPROGRESS = 2,
  UNPUBLICATION_OK = 3,
  UNPUBLICATION_INPROGRESS = 5
};

// headersFor() gives EventPackage_None the same headers as presence.
enum NgnEventPackage {
  EventPackage_None = 0,
  EventPackage_Conference = 1,
  EventPackage_Dialog = 2,
  EventPackage_MessageSummary = 3,
  EventPackage_Presence = 4,
  EventPackage_PresenceList = 5,
  EventPackage_RegInfo = 6,
  EventPackage_SipProfile = 7,
  EventPackage_UAProfile = 8,
  EventPackage_WInfo = 9,
  EventPackage_XcapDiff = 10
};
