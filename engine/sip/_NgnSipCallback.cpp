/*
 * Turns the SIP stack's events into state on the engine's sessions and into notices posted for the
 * main thread. A dialog event is matched by session id, first against the registration, then
 * calls, messages, subscriptions, publications and options, and the first match handles it. Calls
 * also compete for the line: admitted_, guarded by callsMutex_, holds the ids of calls that have a
 * place, which admit() gives and release() takes back. Incoming requests arrive with a binding
 * that the handler takes over, wraps in a session and answers. When a stack stops, its sessions
 * are ended here, because no dialog events will do it.
 */
#include "engine/sip/_NgnSipCallback.h"

#include <strings.h>

#include <algorithm>
#include <chrono>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryAVCallEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnMessagingSession.h"
#include "engine/sip/NgnOptionsSession.h"
#include "engine/sip/NgnPublicationSession.h"
#include "engine/sip/NgnRegistrationSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipLog.h"
#include "engine/sip/NgnSipService.h"
#include "engine/sip/NgnSipStack.h"
#include "engine/sip/NgnSubscriptionSession.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/SipEvent.h"
#include "stack/binding/SipSession.h"
#include "engine/services/impl/NgnLog.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace {

// The answer to a MESSAGE that could not be stored: its sender is told it
// did not arrive (and may send it again), rather than left waiting.
constexpr short kNotStoredCode = 500;
constexpr char kNotStoredPhrase[] = "Message Not Stored";

template <class Args>
void post(const char* name, std::shared_ptr<Args> args) {
  NgnNotificationCenter::postNotificationOnMainThreadWithName(name, std::move(args));
}

// The status of the event's message when it is a response, else the event
// code.
short sipCodeOf(const SipEvent* e) {
  const SipMessage* m = e->getSipMessage();
  // A request has no status, so a peer's BYE falls back to the event's code, just as an event
  // without a message does.
  return m && m->isResponse() ? m->getResponseCode() : e->getCode();
}

// A missing message and an empty body both give nullopt, so callers need a single test;
// OnMessagingEvent refuses a MESSAGE on that ground.
NgnData bodyOf(const SipMessage* m) {
  if (!m || m->getSipContentLength() == 0) return std::nullopt;
  return m->getSipContent();
}

// A null message counts as one without the header, so callers can chain value_or. The one-letter
// names used below are SIP's compact forms: "f" is From and "c" is Content-Type.
std::optional<std::string> header(const SipMessage* m, const char* name) {
  return m ? m->getSipHeaderValue(name) : std::nullopt;
}

// The sender's id of an incoming MESSAGE (its kMessageIdHeader), when it is one
// the history can keep: at most 128 printable characters.
std::optional<std::string> messageIdOf(const SipMessage* m) {
  auto id = header(m, NgnMessagingSession::kMessageIdHeader);
  // An id that breaks a limit is dropped whole rather than cut, since a shortened id could match
  // another message. 128 characters pass, 129 do not.
  if (!id || id->empty() || id->size() > 128) return std::nullopt;
  // The space (0x20), control characters and everything from 0x7f up disqualify the id. The casts
  // make bytes above 0x7f compare as large values whether or not char is signed, so a UTF-8 letter
  // is refused on every platform.
  for (char c : *id)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
  return id;
}

// What a MESSAGE still waiting for its answer when its stack stops is told:
// the answer will never come, so it failed (and may be sent again).
constexpr short kStoppedCode = 503;
constexpr char kStoppedPhrase[] = "Stack Stopped Before the Answer";

// This overwrites the previous connection state. Whoever needs it to tell an asked-for end from a
// failure has to read it before calling.
void dialogUpdate(NgnSipSession& s, NgnConnectionState state, short code, const std::string& phrase) {
  s.setConnectionState(state);
  s.setLastSipCode(code, phrase);
}

}  // namespace

// ---- Dialogs ---------------------------------------------------------------

int _NgnSipCallback::OnDialogEvent(const DialogEvent* e) {
  const SipSession* base = e->getBaseSession();
  short code = e->getCode();
  if (!base) {
    // A dialog may end after its session has gone, so that event without a session is ordinary;
    // with another code it is reported as an error.
    if (code == tsip_event_code_dialog_terminated) return 0;
    NGN_ERROR("Null Sip session");
    return -1;
  }
  NgnSessionId id = base->getId();
  std::string phrase = e->getPhrase();
  // Two codes are in play from here on: code is the stack's event and picks the branch, while
  // sipCode is the status of the response, when there is one, and goes into the session's record.
  short sipCode = sipCodeOf(e);

  auto reg = service_->sipRegSession();
  if (reg && reg->getId() == id) {
    // onRegistrationDialog fetches the session again and may have the service release it. A
    // reference kept here would hold the old session alive beyond that.
    reg.reset();
    onRegistrationDialog(e, sipCode);
    return 0;
  }
  reg.reset();
  // The pointer held here keeps the call alive while onCallDialog runs, which goes on reading the
  // call after its keepAlive(false).
  if (auto call = NgnAVSession::getSessionWithId(id)) {
    onCallDialog(e, *call, sipCode);
    return 0;
  }

  if (auto s = NgnMessagingSession::getSessionWithId(id)) {
    switch (code) {
      case tsip_event_code_dialog_connecting:
        dialogUpdate(*s, CONN_STATE_CONNECTING, sipCode, phrase);
        post(kNgnMessagingEventArgs_Name,
             std::make_shared<NgnMessagingEventArgs>(id, MESSAGING_EVENT_CONNECTING, phrase, std::nullopt));
        break;
      case tsip_event_code_dialog_connected:
        dialogUpdate(*s, CONN_STATE_CONNECTED, sipCode, phrase);
        post(kNgnMessagingEventArgs_Name,
             std::make_shared<NgnMessagingEventArgs>(id, MESSAGING_EVENT_CONNECTED, phrase, std::nullopt));
        break;
      case tsip_event_code_dialog_terminating:
        dialogUpdate(*s, CONN_STATE_TERMINATING, sipCode, phrase);
        post(kNgnMessagingEventArgs_Name,
             std::make_shared<NgnMessagingEventArgs>(id, MESSAGING_EVENT_TERMINATING, phrase, std::nullopt));
        break;
      case tsip_event_code_dialog_terminated:
        dialogUpdate(*s, CONN_STATE_TERMINATED, sipCode, phrase);
        post(kNgnMessagingEventArgs_Name,
             std::make_shared<NgnMessagingEventArgs>(id, MESSAGING_EVENT_TERMINATED, phrase, std::nullopt));
        s->keepAlive(false);
        break;
      default:
        break;
    }
    return 0;
  }

  // Subscriptions and publications share their numbering.
  auto subscriptionLike = [&](NgnSipSession& s, auto post1) {
    // post1 builds the notice of the particular session kind. Progress events pass the stack's
    // event code; only the end passes the SIP code, as that says why it ended.
    switch (code) {
      case tsip_event_code_dialog_connecting:
        s.setConnectionState(CONN_STATE_CONNECTING);
        post1(SUBSCRIPTION_INPROGRESS, code);
        break;
      case tsip_event_code_dialog_connected:
        s.setConnectionState(CONN_STATE_CONNECTED);
        post1(SUBSCRIPTION_OK, code);
        break;
      case tsip_event_code_dialog_terminating:
        s.setConnectionState(CONN_STATE_TERMINATING);
        post1(UNSUBSCRIPTION_INPROGRESS, code);
        break;
      case tsip_event_code_dialog_terminated: {
        // Read before TERMINATED is written below, because the previous state decides the outcome.
        // A dialog that went through terminating gives UNSUBSCRIPTION_OK; one that goes from
        // connecting straight to terminated with a 403 gives SUBSCRIPTION_NOK with 403, and so
        // does a connected one that drops without a terminating event.
        bool wasTerminating = s.getConnectionState() == CONN_STATE_TERMINATING;
        post1(wasTerminating ? UNSUBSCRIPTION_OK : SUBSCRIPTION_NOK, sipCode);
        s.setConnectionState(CONN_STATE_TERMINATED);
        // From here the session lives only as long as somebody else holds it; without this an
        // ended session would stay in its table.
        s.keepAlive(false);
        break;
      }
      default:
        break;
    }
  };
  if (auto s = NgnSubscriptionSession::getSessionWithId(id)) {
    NgnEventPackage package = s->eventPackage();
    subscriptionLike(*s, [&](NgnSubscriptionEventType type, short c) {
      post(kNgnSubscriptionEventArgs_Name, std::make_shared<NgnSubscriptionEventArgs>(id, type, c, phrase, package));
    });
    return 0;
  }
  if (auto s = NgnPublicationSession::getSessionWithId(id)) {
    subscriptionLike(*s, [&](NgnSubscriptionEventType type, short c) {
      // A publication's progress carries the SIP code.
      if (code == tsip_event_code_dialog_connecting) c = sipCode;
      // The cast needs both enums to keep the same values for the same steps. A value inserted in
      // just one of them would turn publication notices into wrong ones without a compile error.
      post(kNgnPublicationEventArgs_Name,
           std::make_shared<NgnPublicationEventArgs>(id, static_cast<NgnPublicationEventType>(type), c, phrase));
    });
    return 0;
  }
  // Options sessions only have their state tracked here and post no notice; the answer itself is
  // reported by OnOptionsEvent.
  if (auto s = NgnOptionsSession::getSessionWithId(id)) {
    if (code == tsip_event_code_dialog_connecting) {
      s->setConnectionState(CONN_STATE_CONNECTING);
    } else if (code == tsip_event_code_dialog_terminated) {
      s->setConnectionState(CONN_STATE_TERMINATED);
      s->keepAlive(false);
    }
  }
  return 0;
}

void _NgnSipCallback::onRegistrationDialog(const DialogEvent* e, short sipCode) {
  auto reg = service_->sipRegSession();
  // The session is fetched anew, so it may have been released since OnDialogEvent compared its id.
  if (!reg) return;
  NgnSessionId id = reg->getId();
  std::string phrase = e->getPhrase();
  short code = e->getCode();
  switch (code) {
    case tsip_event_code_dialog_connecting:
      dialogUpdate(*reg, CONN_STATE_CONNECTING, sipCode, phrase);
      post(kNgnRegistrationEventArgs_Name,
           std::make_shared<NgnRegistrationEventArgs>(id, REGISTRATION_INPROGRESS, code, phrase));
      break;
    case tsip_event_code_dialog_connected: {
      dialogUpdate(*reg, CONN_STATE_CONNECTED, sipCode, phrase);
      if (auto stack = service_->getSipStack()) {
        auto identity = stack->getPreferredIdentity();
        // The identity the stack registered with becomes the default one. ownUser() and the entity
        // of the presence NOTIFY are derived from it, so it also bears on which of two crossing
        // calls stays. An empty one leaves the former identity in place.
        if (identity && !identity->empty()) service_->setDefaultIdentity(identity);
      }
      service_->setRegisteredByUser(true);
      post(kNgnRegistrationEventArgs_Name,
           std::make_shared<NgnRegistrationEventArgs>(id, REGISTRATION_OK, code, phrase));
      break;
    }
    case tsip_event_code_dialog_terminating:
      dialogUpdate(*reg, CONN_STATE_TERMINATING, sipCode, phrase);
      post(kNgnRegistrationEventArgs_Name,
           std::make_shared<NgnRegistrationEventArgs>(id, UNREGISTRATION_INPROGRESS, code, phrase));
      break;
    case tsip_event_code_dialog_terminated: {
      // Has to be read before dialogUpdate below writes TERMINATED. With a previous state of
      // TERMINATING the end was under way and counts as UNREGISTRATION_OK; from any other state,
      // such as a 403 while connecting, it is REGISTRATION_NOK.
      bool wasTerminating = reg->getConnectionState() == CONN_STATE_TERMINATING;
      auto args = std::make_shared<NgnRegistrationEventArgs>(id, wasTerminating ? UNREGISTRATION_OK : REGISTRATION_NOK,
                                                             sipCode, phrase);
      const SipMessage* m = e->getSipMessage();
      // Only a 503 hands its waiting time on, as the raw text of the header; observers have to
      // parse it themselves.
      if (m && sipCode == 503) {
        if (auto retry = m->getSipHeaderValue("retry-after")) args->putExtraWithKey("retry-after", *retry);
      }
      if (m && sipCode == 302) {
        auto tag = m->getSipHeaderValue("X-Tag");
        // A redirect without a tag, or with an empty one, leaves the session's tag and the stored
        // second servers as they were.
        if (tag && !tag->empty()) {
          reg->setMXTag(*tag);
          if (NgnEngine* engine = service_->engine()) {
            engine->putSecondServers(service_->configuration()->getStringWithKey(NETWORK_REALM),
                                     service_->getSecondServers());
          }
        }
      }
      // Cleared only when the end was under way already. A registration that failed or was lost
      // leaves the flag as it was.
      if (wasTerminating) service_->setRegisteredByUser(false);
      dialogUpdate(*reg, CONN_STATE_TERMINATED, sipCode, phrase);
      // The service lets go of the session before the notice is posted, so an observer does not
      // meet the ended one there. The local reference keeps it valid until this method returns.
      service_->releaseSipRegSession();
      post(kNgnRegistrationEventArgs_Name, args);
      service_->registrationChanged();
      break;
    }
    case tsip_event_code_dialog_transport_error:
      // Dropped first, so that this method does not keep the old session alive while the service
      // registers anew. Neither state nor notice is set here.
      reg.reset();
      service_->reRegisterAfterTransportError();
      break;
    default:
      break;
  }
}

// ---- Calls -------------------------------------------------------------------

namespace {

ActionConfig busyHere() {
  ActionConfig config;
  config.setResponseLine(486, "Busy Here");
  return config;
}

// A code of 0 means that the notice carries none; OnInviteEvent passes it for the events whose
// code is of no use to observers.
void postInvite(NgnSessionId id, NgnInviteEventType type, NgnMediaType media, const std::string& phrase,
                short code = 0) {
  post(kNgnInviteEventArgs_Name, std::make_shared<NgnInviteEventArgs>(id, type, media, phrase, code));
}

}  // namespace

void _NgnSipCallback::onCallDialog(const DialogEvent* e, NgnAVSession& call, short sipCode) {
  NgnSessionId id = call.getId();
  std::string phrase = e->getPhrase();
  switch (e->getCode()) {
    case tsip_event_code_dialog_connecting: {
      // The party we call is calling us at the same moment: one of the two
      // calls stays. Ours: theirs is refused and its place is ours; theirs:
      // ours goes on beside it until their side refuses it.
      std::string callee = NgnUriUtils::getUserName(call.getRemotePartyUri());
      bool beside = false;
      if (auto theirs = call.isOutgoing() && !isAdmitted(id) ? ringingCallFrom(callee) : nullptr) {
        // Both ends apply the same rule with the roles swapped. If we are "1001" and call "1002",
        // "1001" < "1002" holds and ours stays, while the other end asks whether "1002" < "1001"
        // and gives way.
        if (survivesCrossing(ownUser(), callee)) {
          platform::log::linef("%sOur call to %s crossed theirs: theirs is refused", kNgnSipServiceTag, callee.c_str());
          ActionConfig busy = busyHere();
          theirs->hangUpCall(&busy);
          // Their place must be free before admit() runs below. Without beside, admit() takes a
          // call only into an empty list, so waiting for their dialog to end would get our own
          // call hung up as well.
          release(theirs->getId());
        } else {
          platform::log::linef("%sOur call to %s crossed theirs: ours gives way", kNgnSipServiceTag, callee.c_str());
          call.setGaveWay(true);
          beside = true;
        }
      }
      // Our own call started while another call is up is hung up at once.
      if (!admit(id, beside)) {
        ActionConfig busy = busyHere();
        // This call got no place and is not announced as in progress. A later release() of its id
        // finds nothing to remove, which does no harm.
        if (CallSession* binding = call.getCallSession()) binding->hangup(&busy);
        return;
      }
      dialogUpdate(call, CONN_STATE_CONNECTING, sipCode, phrase);
      call.setState(INVITE_STATE_INPROGRESS);
      postInvite(id, INVITE_EVENT_INPROGRESS, call.getMediaType(), phrase);
      break;
    }
    case tsip_event_code_dialog_connected:
      dialogUpdate(call, CONN_STATE_CONNECTED, sipCode, phrase);
      call.setState(INVITE_STATE_INCALL);
      postInvite(id, INVITE_EVENT_CONNECTED, call.getMediaType(), phrase);
      break;
    case tsip_event_code_dialog_terminating: {
      // The place is given back as soon as the call begins to end, so a new call need not wait for
      // the last event. The release at terminated covers dialogs that end without this step.
      release(id);
      dialogUpdate(call, CONN_STATE_TERMINATING, sipCode, phrase);
      call.setState(INVITE_STATE_TERMINATING);
      postInvite(id, INVITE_EVENT_TERMINATING, call.getMediaType(), phrase);
      break;
    }
    case tsip_event_code_dialog_terminated: {
      release(id);
      dialogUpdate(call, CONN_STATE_TERMINATED, sipCode, phrase);
      call.setState(INVITE_STATE_TERMINATED);
      // Let go before the notice, so its observers find the call released.
      call.keepAlive(false);
      auto args = std::make_shared<NgnInviteEventArgs>(id, INVITE_EVENT_TERMINATED, call.getMediaType(), phrase, sipCode);
      // A request of the peer's that ended the call ("BYE", "CANCEL"):
      // whoever words the end tells it from a time-out of our own.
      if (const SipMessage* m = e->getSipMessage(); m && !m->isResponse())
        args->putExtraWithKey("request", platform::Value(m->getRequestMethod()));
      post(kNgnInviteEventArgs_Name, args);
      break;
    }
    default:
      break;
  }
}

void _NgnSipCallback::endCallsOfStoppedStack() {
  // Ends every call not yet terminated and posts a notice for each, with code 0 because no SIP
  // answer explains the end. Testing the invite state keeps a call whose end was already told from
  // being told twice.
  for (auto& call : NgnAVSession::getAllSessions().all()) {
    if (!call || call->getState() == INVITE_STATE_TERMINATED) continue;
    NgnSessionId id = call->getId();
    platform::log::linef("%sThe stack stopped under call %lld: it ends here", kNgnSipServiceTag,
                         static_cast<long long>(id));
    const std::string phrase = kNgnCallEndUntold;
    release(id);
    dialogUpdate(*call, CONN_STATE_TERMINATED, 0, phrase);
    call->setState(INVITE_STATE_TERMINATED);
    call->keepAlive(false);
    postInvite(id, INVITE_EVENT_TERMINATED, call->getMediaType(), phrase);
  }
}

int _NgnSipCallback::OnInviteEvent(const InviteEvent* e) {
  // New and stale calls are split off first because the lookup below needs a known session. A new
  // call has none yet, and a stale one never gets one.
  if (e->getType() == tsip_i_newcall) {
    onIncomingCall(e);
    return 0;
  }
  if (e->getType() == tsip_i_stale_call) {
    onStaleCall(e);
    return 0;
  }
  const InviteSession* session = e->getSession();
  if (!session) return 0;
  auto call = NgnAVSession::getSessionWithId(session->getId());
  if (!call) return 0;
  std::string phrase = e->getPhrase();
  const SipMessage* m = e->getSipMessage();
  short code = e->getCode();
  // Stays empty when an event changes nothing observers need to hear of, such as the 200 below;
  // the notice is then skipped at the end.
  std::optional<NgnInviteEventType> type;
  switch (e->getType()) {
    case tsip_invite_ao_request:
      // A 183 depends on its body: with SDP there is media before the answer, without it the call
      // is merely in progress. The latter sets the state back to INPROGRESS even if a 180 had
      // already made it REMOTE_RINGING.
      if (code == 180) {
        call->setState(INVITE_STATE_REMOTE_RINGING);
        type = INVITE_EVENT_RINGING;
      } else if (code == 183 && m && m->hasSdp()) {
        call->setState(INVITE_STATE_EARLY_MEDIA);
        type = INVITE_EVENT_EARLY_MEDIA;
      } else if (code == 183) {
        call->setState(INVITE_STATE_INPROGRESS);
        type = INVITE_EVENT_INPROGRESS;
      } else if (code == 200) {
        // Connected comes with the dialog event; the answer only updates
        // what the call knows of the other side.
        call->modifySessionInfo(m);
      }
      break;
    case tsip_m_early_media:
      type = INVITE_EVENT_EARLY_MEDIA;
      break;
    case tsip_m_updating:
      // 180: the other side asks to add video and waits for the answer;
      // a refusal's code: that ask ended without video.
      if (code == 180) call->setVideoAsked(true);
      // Codes between the two tests leave the flag alone: 180 sets it, a 488 clears it, a 200
      // changes nothing. The notice goes out in each case.
      if (code >= 300) call->setVideoAsked(false);
      type = INVITE_EVENT_MEDIA_UPDATING;
      break;
    case tsip_m_updated: {
      // The event's media type is a plain int that may hold other values. Only the three audio and
      // video ones are taken over; with anything else the call keeps its type, yet the notice is
      // still posted.
      int media = e->getMediaType();
      if (media == MediaType_Audio || media == MediaType_Video || media == MediaType_AudioVideo) {
        call->setMediaType(static_cast<NgnMediaType>(media));
      }
      type = INVITE_EVENT_MEDIA_UPDATED;
      break;
    }
    case tsip_m_local_hold_ok:
      call->setLocalHold(true);
      type = INVITE_EVENT_LOCAL_HOLD_OK;
      break;
    case tsip_m_local_hold_nok:
      // A refused hold means the call goes on, so the flag is cleared.
      call->setLocalHold(false);
      type = INVITE_EVENT_LOCAL_HOLD_NOK;
      break;
    case tsip_m_local_resume_ok:
      call->setLocalHold(false);
      type = INVITE_EVENT_LOCAL_RESUME_OK;
      break;
    case tsip_m_local_resume_nok:
      // A refused resume leaves the hold as it was, so the flag is deliberately not touched.
      type = INVITE_EVENT_LOCAL_RESUME_NOK;
      break;
    case tsip_m_remote_hold:
      call->setRemoteHold(true);
      type = INVITE_EVENT_REMOTE_HOLD;
      break;
    case tsip_m_remote_resume:
      call->setRemoteHold(false);
      type = INVITE_EVENT_REMOTE_RESUME;
      break;
    case tsip_m_transport:
      if (code == 954) {
        // The answer to our re-INVITE is applied: the stack announces no
        // separate "media updated", so the call takes the dialog's media
        // types here (a call moved to video finds its camera and display).
        int media = e->getMediaType();
        if ((media == MediaType_Audio || media == MediaType_Video || media == MediaType_AudioVideo) &&
            media != call->getMediaType()) {
          call->setMediaType(static_cast<NgnMediaType>(media));
        }
        type = INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED;
      }
      // A media transport that failed (702), or a move to the other
      // transport the peer refused or answered with nothing usable (the
      // refusal's code): the switch is over.
      if (code == tsip_event_code_dialog_transport_error || (code >= 300 && code < 700)) {
        // For example a 488 to the offered switch lands here. The 954 handled above lies outside
        // both tests, so this cannot overwrite its type.
        type = INVITE_EVENT_MEDIA_TRANSPORT_FAILED;
      }
      break;
    default:
      break;
  }
  // A failed switch and a media update the stack decided (video not
  // agreed: 488) carry their code.
  bool coded = type == INVITE_EVENT_MEDIA_TRANSPORT_FAILED || type == INVITE_EVENT_MEDIA_UPDATED ||
               type == INVITE_EVENT_MEDIA_UPDATING;
  // The media type is read after the switch, so the notice carries the type just set and not the
  // one before the event.
  if (type) postInvite(call->getId(), *type, call->getMediaType(), phrase, coded ? code : 0);
  return 0;
}

// Checks the event, takes over its binding, settles a crossing with our own call, claims a place
// on the line and only then makes the session. Claiming comes first so that a refused call gets no
// session, timer or notice.
void _NgnSipCallback::onIncomingCall(const InviteEvent* e) {
  ActionConfig busy = busyHere();
  if (const InviteSession* session = e->getSession()) {
    NGN_ERROR("Invalid incoming session");
    const_cast<InviteSession*>(session)->reject(&busy);
    return;
  }
  const SipMessage* m = e->getSipMessage();
  if (!m) {
    NGN_ERROR("Invalid message");
    return;
  }
  int media = e->getMediaType();
  if (media == MediaType_Msrp) return;
  if (media != MediaType_Audio && media != MediaType_Video && media != MediaType_AudioVideo) {
    NGN_ERROR("Invalid media type");
    return;
  }
  // Until here nothing is taken from the event. From now on the unique_ptr owns the binding, until
  // its address is handed to takeIncomingSessionWithSipStack.
  std::unique_ptr<CallSession> binding(e->takeCallSessionOwnership());
  if (!binding) {
    NGN_ERROR("Failed to take audio/video session ownership");
    return;
  }
  NgnSessionId id = binding->getId();
  // While the person's own call is being placed, nobody else rings in; the
  // callee calling back at the same moment is the crossing of two calls.
  std::string caller = NgnUriUtils::getUserName(NgnSipBareUri(header(m, "f").value_or("")));
  bool beside = false;
  // This finds our call only once its connecting event has been admitted. If theirs comes in
  // before that, it rings normally and the crossing is settled in onCallDialog instead.
  if (auto placing = placingCall()) {
    bool crossing = NgnUriUtils::getUserName(placing->getRemotePartyUri()) == caller;
    // Say we are "1003" and call "1002", who calls us: "1002" < "1003", so theirs rings and ours
    // gives way. If we were "1001", theirs would be refused. A call from "1005" is no crossing and
    // is refused whatever the order. Only user names are compared, not domains.
    if (!crossing || !survivesCrossing(caller, ownUser())) {
      platform::log::linef("%sA call of %s while ours is being placed: refused with 486", kNgnSipServiceTag,
                           caller.c_str());
      binding->reject(&busy);
      return;
    }
    platform::log::linef("%sOur call to %s crossed theirs: ours gives way", kNgnSipServiceTag, caller.c_str());
    placing->setGaveWay(true);
    // Both calls are up for a while, so this one needs a place next to ours; without it admit()
    // would refuse the call that was just chosen to stay.
    beside = true;
  }
  // A call up (ringing or connected) keeps the line: nothing rings over it.
  if (!admit(id, beside)) {
    NGN_ERROR("You are in the conference");
    binding->reject(&busy);
    return;
  }
  auto call = NgnAVSession::takeIncomingSessionWithSipStack(service_->getSipStack(), &binding, media, m);
  if (!call) {
    // No session exists whose dialog end could give the place back, so it is returned here.
    release(id);
    return;
  }
  // Set before the timer and the notice: the timer acts only on a call still in this state, and
  // ringingCallFrom() recognises a ringing call by it.
  call->setState(INVITE_STATE_INCOMING);
  armRingingTimeout(call);
  postInvite(call->getId(), INVITE_EVENT_INCOMING, call->getMediaType(), e->getPhrase());
}

void _NgnSipCallback::onStaleCall(const InviteEvent* e) {
  const SipMessage* m = e->getSipMessage();
  auto from = m ? header(m, "f") : std::nullopt;
  int media = e->getMediaType();
  // Without a caller or a usable media type there is nothing worth listing, so the event is
  // dropped without a trace in the history.
  if (!from || (media != MediaType_Audio && media != MediaType_Video && media != MediaType_AudioVideo)) return;
  std::string caller = NgnSipBareUri(*from);
  platform::log::linef("%sA call of %s whose caller gave up while we were stopped: a missed call", kNgnSipServiceTag,
                       caller.c_str());
  // Listed as any call missed: unseen, counted in the Recents badge, at
  // the time it came rather than when it was read.
  auto entry = NgnHistoryEvent::createAudioVideoEventWithRemoteParty("", (media & MediaType_Video) != 0);
  entry->setRemotePartyWithValidUri(caller);
  // The clock's zero point marks an unknown arrival; the entry then keeps the times it was created
  // with. Otherwise start and end are the same moment, in seconds since the epoch, which makes a
  // call of no duration.
  if (e->arrived() != std::chrono::system_clock::time_point{}) {
    double came = std::chrono::duration<double>(e->arrived().time_since_epoch()).count();
    entry->setStart(came);
    entry->setEnd(came);
  }
  if (NgnHistoryService* history = NgnEngine::getInstance()->getHistoryService()) history->addEvent(entry);
  // The id is 0 because no session was made. The notice has a name of its own, so observers of the
  // ordinary invite notice are not told of the end of a call they never saw.
  auto args = std::make_shared<NgnInviteEventArgs>(0, INVITE_EVENT_TERMINATED, static_cast<NgnMediaType>(media),
                                                   e->getPhrase(), e->getCode());
  args->putExtraWithKey("from", caller);
  post(kNgnStaleCallMissed_Name, args);
}

// Gives the call a place on the line, or returns false when there is none. Check and insertion
// share one lock, so two calls arriving together cannot both take the last place.
bool _NgnSipCallback::admit(NgnSessionId id, bool beside) {
  std::lock_guard lock(callsMutex_);
  // Asking again for an id that has a place succeeds without adding it twice. A repeated
  // connecting event relies on this, as would one for an incoming call that onIncomingCall already
  // admitted.
  if (std::find(admitted_.begin(), admitted_.end(), id) != admitted_.end()) return true;
  // A call whose session has gone without its dialog's end (its stack
  // stopped under it) holds no place.
  admitted_.erase(std::remove_if(admitted_.begin(), admitted_.end(),
                                 [](NgnSessionId other) { return !NgnAVSession::hasSessionWithId(other); }),
                  admitted_.end());
  // Normally one id in the list is enough to refuse. Only a call crossing with another may join
  // it, up to kMaxCalls in all. The purge above comes first so that ids of vanished sessions do
  // not count.
  if (admitted_.size() >= (beside ? kMaxCalls : 1)) return false;
  admitted_.push_back(id);
  return true;
}

// Finds an outgoing call that is placed but not yet answered, skipping the id in except. It walks
// a copy of the list, so callsMutex_ is not held while the sessions are queried.
std::shared_ptr<NgnAVSession> _NgnSipCallback::placingCall(NgnSessionId except) const {
  for (NgnSessionId id : admittedCalls()) {
    if (id == except) continue;
    auto call = NgnAVSession::getSessionWithId(id);
    if (!call || !call->isOutgoing() || call->isConnected()) continue;
    NgnInviteState state = call->getState();
    if (state == INVITE_STATE_INPROGRESS || state == INVITE_STATE_REMOTE_RINGING || state == INVITE_STATE_EARLY_MEDIA)
      return call;
  }
  return nullptr;
}

// Looks for an incoming call of this user that is still unanswered; once answered it is no longer
// INCOMING and so no longer part of a crossing. The domain is ignored.
std::shared_ptr<NgnAVSession> _NgnSipCallback::ringingCallFrom(const std::string& party) const {
  for (NgnSessionId id : admittedCalls()) {
    auto call = NgnAVSession::getSessionWithId(id);
    if (call && !call->isOutgoing() && call->getState() == INVITE_STATE_INCOMING &&
        NgnUriUtils::getUserName(call->getRemotePartyUri()) == party)
      return call;
  }
  return nullptr;
}

// The call whose caller's name sorts first stays. Names are compared as text, not as numbers, so
// "10" comes before "9". Both ends must use the same rule, or they could keep different calls or
// none.
bool _NgnSipCallback::survivesCrossing(const std::string& caller, const std::string& callee) {
  return caller < callee;
}

// Goes through the same getUserName as the remote party's URI, so that survivesCrossing compares
// names of the same form.
std::string _NgnSipCallback::ownUser() const {
  return NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(service_->getDefaultIdentity()));
}

// Removing an id that has no place is fine, and callers count on it: an ordinary end calls this at
// terminating and again at terminated.
void _NgnSipCallback::release(NgnSessionId id) {
  std::lock_guard lock(callsMutex_);
  admitted_.erase(std::remove(admitted_.begin(), admitted_.end(), id), admitted_.end());
}

// Returns a copy, so callers can query sessions without holding the lock. The list may have
// changed by the time they use it, so they look each id up again.
std::vector<NgnSessionId> _NgnSipCallback::admittedCalls() const {
  std::lock_guard lock(callsMutex_);
  return admitted_;
}

bool _NgnSipCallback::isAdmitted(NgnSessionId id) const {
  std::lock_guard lock(callsMutex_);
  return std::find(admitted_.begin(), admitted_.end(), id) != admitted_.end();
}

// Applies to calls that come in afterwards; a timer already running keeps the time it was armed
// with.
void _NgnSipCallback::setRingingTimeout(platform::Duration timeout) {
  std::lock_guard lock(callsMutex_);
  ringingTimeout_ = timeout;
}

void _NgnSipCallback::armRingingTimeout(const std::shared_ptr<NgnAVSession>& call) {
  platform::Duration timeout;
  {
    std::lock_guard lock(callsMutex_);
    timeout = ringingTimeout_;
  }
  // The timer must not own the call: a strong pointer would keep an ended call alive until the
  // time is up.
  std::weak_ptr<NgnAVSession> weak = call;
  platform::dispatch::mainAfter(timeout, [weak] {
    auto ringing = weak.lock();
    // The timer is not cancelled when the call is answered or ends. It fires regardless and finds
    // here that it has nothing left to do.
    if (!ringing || ringing->getState() != INVITE_STATE_INCOMING) return;
    platform::log::linef("%sNobody answered the call of %s: refused with 480", kNgnSipServiceTag,
                         ringing->getRemotePartyUri().c_str());
    ActionConfig unanswered;
    unanswered.setResponseLine(480, "Temporarily Unavailable");
    ringing->hangUpCall(&unanswered);
  });
}

// ---- Stack -----------------------------------------------------------------

int _NgnSipCallback::OnStackEvent(const StackEvent* e) {
  std::string phrase = e->getPhrase();
  auto stack = service_->getSipStack();
  // The event may come from a stack the service has already replaced. Only the current one has its
  // state changed, but the notice at the end is posted for either.
  bool ours = stack && stack->getStack() == e->getStack();
  NgnStackEventType type = STACK_EVENT_NONE;
  switch (e->getCode()) {
    case tsip_event_code_stack_started:
      if (ours) stack->setState(STACK_STATE_STARTED);
      platform::log::linef("%sStack started", kNgnSipServiceTag);
      type = STACK_START_OK;
      break;
    case tsip_event_code_stack_stopped: {
      if (ours) stack->setState(STACK_STATE_STOPPED);
      platform::log::linef("%sStack stopped", kNgnSipServiceTag);
      auto reg = ours ? service_->sipRegSession() : nullptr;
      // The registration's dialog will report no end of its own any more, so it is told here as a
      // normal unregistration. One already TERMINATED is skipped, as its end was told by
      // onRegistrationDialog.
      if (reg && reg->getId() != 0 && reg->getConnectionState() != CONN_STATE_TERMINATED) {
        post(kNgnRegistrationEventArgs_Name,
             std::make_shared<NgnRegistrationEventArgs>(reg->getId(), UNREGISTRATION_OK, 200, ""));
        reg->setConnectionState(CONN_STATE_TERMINATED);
        reg->setLastSipCode(200, "");
      }
      reg.reset();
      // The stack ends no dialog of its own when it stops: the sessions made
      // on it stop keeping themselves, so they leave their tables.
      auto endOn = [&](auto sessions) {
        // The list is taken by value, so sessions leaving their table on keepAlive(false) do not
        // change what is being walked. Sessions made on another stack are left alone.
        for (auto& s : sessions) {
          if (s->getSipStack() && s->getSipStack()->getStack() == e->getStack()) {
            s->setConnectionState(CONN_STATE_TERMINATED);
            s->keepAlive(false);
          }
        }
      };
      // Has to run before endOn, which sets these sessions to TERMINATED: the test for a message
      // still waiting would then match none, and their senders would not hear of the failure.
      for (auto& s : NgnMessagingSession::getAllSessions().all()) {
        if (!s->getSipStack() || s->getSipStack()->getStack() != e->getStack()) continue;
        NgnConnectionState state = s->getConnectionState();
        if (state != CONN_STATE_CONNECTING && state != CONN_STATE_CONNECTED) continue;
        auto failed = std::make_shared<NgnMessagingEventArgs>(s->getId(), MESSAGING_EVENT_FAILURE, kStoppedPhrase,
                                                              std::nullopt);
        failed->putExtraWithKey("code", platform::Value(static_cast<int64_t>(kStoppedCode)));
        post(kNgnMessagingEventArgs_Name, failed);
      }
      endOn(NgnMessagingSession::getAllSessions().all());
      endOn(NgnOptionsSession::getAllSessions().all());
      endOn(NgnSubscriptionSession::getAllSessions().all());
      endOn(NgnPublicationSession::getAllSessions().all());
      for (auto& call : NgnAVSession::getAllSessions().all()) {
        // Frees the places along with the sessions, as no terminating event will. Otherwise the
        // next call could find the line taken.
        if (call->getSipStack() && call->getSipStack()->getStack() == e->getStack()) release(call->getId());
      }
      endOn(NgnAVSession::getAllSessions().all());
      type = STACK_STOP_OK;
      service_->registrationChanged();
      break;
    }
    case tsip_event_code_stack_failed_to_start:
      NGN_ERROR("Failed to start the stack. \nAdditional info:\n%s\n", phrase.c_str());
      type = STACK_START_NOK;
      break;
    case tsip_event_code_stack_failed_to_stop:
      NGN_ERROR("Failed to stop the stack");
      type = STACK_STOP_NOK;
      break;
    default:
      break;
  }
  // Codes without a case above still reach the observers, as STACK_EVENT_NONE.
  post(kNgnStackEventArgs_Name, std::make_shared<NgnStackEventArgs>(type, phrase));
  return 0;
}

// ---- Registration answers ---------------------------------------------------

int _NgnSipCallback::OnRegistrationEvent(const RegistrationEvent* e) {
  const SipMessage* m = e->getSipMessage();
  const RegistrationSession* session = e->getSession();
  // Only a 200 to a REGISTER carries the values read below; refusals and failures are reported by
  // the dialog events.
  if (e->getType() != tsip_ao_register || !session || !m || !m->isResponse() || m->getResponseCode() != 200) return 0;
  auto reg = service_->sipRegSession();
  // An answer that belongs to an earlier registration session must not overwrite what the current
  // one knows.
  if (!reg || reg->getId() != static_cast<NgnSessionId>(session->getId())) return 0;
  reg->setMXWebUrl(m->getSipHeaderValue("X-Web").value_or(""));
  std::string xid = m->getSipHeaderValue("X-ID").value_or("");
  reg->setMXZEVRIId(xid);
  NgnEngine* engine = service_->engine();
  // A registrar without X-ID (not ours) leaves the engine without an id.
  if (engine) engine->setZevriID(xid);
  // Unlike on a 302, a missing tag clears the session's one here. The second servers the engine
  // was given earlier are not touched by that.
  if (auto tag = m->getSipHeaderValue("X-Tag")) {
    reg->setMXTag(*tag);
    if (engine) {
      engine->putSecondServers(service_->configuration()->getStringWithKey(NETWORK_REALM),
                               service_->getSecondServers());
    }
  } else {
    reg->setMXTag("");
  }
  return 0;
}

// ---- Incoming requests ------------------------------------------------------

int _NgnSipCallback::OnMessagingEvent(const MessagingEvent* e) {
  const SipMessage* m = e->getSipMessage();
  std::string phrase = e->getPhrase();
  if (e->getType() == tsip_ao_request) {
    // A request that got no answer at all (its time-out, a connection that
    // could not be made) has no message but is a failure all the same.
    const MessagingSession* session = e->getSession();
    // Provisional answers are ignored, as the message still waits for its final one. After that
    // 200 to 299 is success and everything above failure: a 202 succeeds, a 404 fails. The code is
    // the event's, because a time-out has no message to read one from.
    if (!session || e->getCode() < 200) return 0;
    auto args = std::make_shared<NgnMessagingEventArgs>(
        session->getId(), e->getCode() < 300 ? MESSAGING_EVENT_SUCCESS : MESSAGING_EVENT_FAILURE, phrase, std::nullopt);
    if (auto from = m ? header(m, "f") : std::nullopt) args->putExtraWithKey("from", NgnSipBareUri(*from));
    // 202: the registrar keeps the message for a user who is away.
    args->putExtraWithKey("code", platform::Value(static_cast<int64_t>(e->getCode())));
    post(kNgnMessagingEventArgs_Name, args);
    return 0;
  }
  if (e->getType() != tsip_i_request) return 0;
  if (e->getSession()) {
    NGN_ERROR("Incoming message cannot contain non-null session");
    return 0;
  }
  if (!m) {
    NGN_ERROR("Null Sip Message");
    return 0;
  }
  std::unique_ptr<MessagingSession> binding(e->takeSessionOwnership());
  if (!binding) {
    NGN_ERROR("Failed to take session ownership");
    return 0;
  }
  auto session = NgnMessagingSession::takeIncomingSessionWithSipStack(service_->getSipStack(), &binding, m);
  if (!session) {
    // If the factory failed before taking the binding, it is still here and the sender gets a
    // refusal rather than silence.
    if (binding) binding->reject();
    NGN_ERROR("Failed to create NGN session base on messaging session");
    return 0;
  }
  std::string from = NgnSipBareUri(header(m, "f").value_or(""));
  std::optional<std::string> contentType = header(m, "c");
  std::optional<std::string> encoding = header(m, "content-transfer-encoding");
  NgnData body = bodyOf(m);
  if (!body) {
    NGN_ERROR("Invalid MESSAGE");
    session->reject();
  } else if (contentType && strcasecmp(contentType->c_str(), "application/vnd.3gpp.sms") == 0) {
    session->accept();
    NGN_ERROR("3GPP SMS Not implemented yet");
  } else {
    auto args = std::make_shared<NgnMessagingEventArgs>(session->getId(), MESSAGING_EVENT_INCOMING, phrase, body);
    args->putExtraWithKey("from", from);
    args->putExtraWithKey("username", NgnUriUtils::getUserName(from));
    args->putExtraWithKey("displayname", NgnUriUtils::getDisplayName(from));
    if (contentType) args->putExtraWithKey("contentType", *contentType);
    if (encoding) args->putExtraWithKey("contentTransferEncoding", *encoding);
    // The sender's own id of the message: a copy of it that comes again
    // (a resend, the registrar's store) is known by it.
    if (auto id = messageIdOf(m)) args->putExtraWithKey("msgId", *id);
    // The 200 waits until the message is stored: a sender told it arrived
    // must find it in the history whatever happens to this process. The
    // session lives as long as its answer is to come; dropped unanswered,
    // the stack answers it 480.
    args->setConfirmation(NgnDeliveryConfirmation::make(
        [session] { session->accept(); },
        [session] {
          ActionConfig refusal;
          refusal.setResponseLine(kNotStoredCode, kNotStoredPhrase);
          session->reject(&refusal);
        },
        true));
    NgnMessagingSession::postIncoming(args);
  }
  // Answered: no dialog follows a one-shot request, so nothing else would
  // release it.
  session->setConnectionState(CONN_STATE_TERMINATED);
  // Ends only the session's own hold on itself. While a message waits to be stored, the two
  // lambdas of its confirmation still hold the session, so the answer can be sent later.
  session->keepAlive(false);
  return 0;
}

// An INFO outside any session is accepted and its content ignored; the binding is deleted on
// return. One that belongs to a session is left alone.
int _NgnSipCallback::OnInfoEvent(const InfoEvent* e) {
  if (e->getType() == tsip_i_request && !e->getSession()) {
    std::unique_ptr<InfoSession> session(e->takeSessionOwnership());
    if (session) session->accept();
  }
  return 0;
}

int _NgnSipCallback::OnOptionsEvent(const OptionsEvent* e) {
  const SipMessage* m = e->getSipMessage();
  if (e->getType() != tsip_i_request) {
    // An OPTIONS of ours that ended without an answer has no message and gives no notice.
    if (!m) return 0;
    post(kNgnOptionEventArgs_Name, std::make_shared<NgnOptionEventArgs>(bodyOf(m), header(m, "X-Status"), false));
    return 0;
  }
  // Answered before the message is looked at, so that a ping gets its reply whichever of the
  // returns below is taken.
  if (!e->getSession()) {
    std::unique_ptr<OptionsSession> session(e->takeSessionOwnership());
    if (session) session->accept();
  }
  if (!m) return 0;
  if (auto replace = header(m, "X-Replace")) {
    platform::log::linef("%sRegister replaced by %s", kNgnSipServiceTag, replace->c_str());
    // Just the notice goes out, with id 0 as it names no session; the registration session's state
    // is not changed here.
    post(kNgnRegistrationEventArgs_Name, std::make_shared<NgnRegistrationEventArgs>(0, REGISTRATION_REPLACED, 400, ""));
    return 0;
  }
  // The registrar's pings (answered above) carry nothing for the client:
  // they do not wake the main thread.
  if (!header(m, "X-Status")) return 0;
  post(kNgnOptionEventArgs_Name, std::make_shared<NgnOptionEventArgs>(bodyOf(m), header(m, "X-Status"), true));
  return 0;
}

// Nothing to do: the progress of a publication is reported from its dialog events in
// OnDialogEvent.
int _NgnSipCallback::OnPublicationEvent(const PublicationEvent*) { return 0; }

int _NgnSipCallback::OnSubscriptionEvent(const SubscriptionEvent* e) {
  const SipMessage* m = e->getSipMessage();
  auto type = e->getType();
  if (type == tsip_i_notify && e->getSession()) {
    if (!m) {
      NGN_ERROR("Invalid session");
      return 0;
    }
    unsigned id = e->getSession()->getId();
    auto session = NgnSubscriptionSession::getSessionWithId(id);
    if (!session) {
      NGN_ERROR("cannot find session with id=%u", id);
      return 0;
    }
    std::optional<std::string> event = header(m, "Event");
    // Cuts off the parameters: "presence;id=7" becomes "presence". Without a semicolon find()
    // gives npos and substr keeps the whole value.
    if (event) event = event->substr(0, event->find(';'));
    NgnEventPackage package = NgnEventPackageFromName(event);
    NgnData body = bodyOf(m);
    if ((package == EventPackage_Presence || package == EventPackage_PresenceList) && body) {
      // Called directly on the thread that delivered the event, ahead of the notice. The package
      // comes from the NOTIFY's own header, whereas the notice below names the one the session
      // subscribed to.
      if (auto hooks = service_->presenceHooks(); hooks.setPresence) hooks.setPresence(*body);
    }
    post(kNgnSubscriptionEventArgs_Name,
         std::make_shared<NgnSubscriptionEventArgs>(id, INCOMING_NOTIFY, e->getCode(), e->getPhrase(), body,
                                                    header(m, "c"), session->eventPackage()));
    return 0;
  }
  if (type != tsip_i_subscribe && type != tsip_i_unsubscribe) return 0;
  if (e->getSession()) {
    NGN_ERROR("Incoming subscribe cannot contain non-null session");
    return 0;
  }
  std::unique_ptr<SubscriptionSession> binding(e->takeSessionOwnership());
  if (!binding) {
    NGN_ERROR("Failed to take session ownership");
    return 0;
  }
  auto session = NgnSubscriptionSession::takeIncomingSessionWithSipStack(service_->getSipStack(), &binding, m);
  if (!session) {
    // As with messages, a binding the factory did not take is still ours and has to be refused
    // here.
    if (binding) binding->reject();
    NGN_ERROR("Failed to create NGN session base on messaging session");
    return 0;
  }
  NgnEventPackage package = session->eventPackage();
  if (package == EventPackage_Presence || package == EventPackage_PresenceList) {
    // The request is accepted before the NOTIFY is sent, since the presence belongs to the
    // subscription this opens. The session then stays until its dialog's terminated event releases
    // it in OnDialogEvent.
    session->accept();
    NgnSipPresenceHooks hooks = service_->presenceHooks();
    // Each hook may be unset: the status then falls back to 1 and the note is left out, so the
    // subscriber gets a NOTIFY either way.
    int status = hooks.myPresence ? hooks.myPresence() : 1;
    std::optional<std::string> note = hooks.myPresenceNote ? hooks.myPresenceNote() : std::nullopt;
    std::string entity = NgnUriUtils::makeValidSipUri(service_->getDefaultIdentity());
    session->sendPresence(entity, status, note);
  } else {
    session->reject();
    // A refused subscription has no dialog to end it.
    session->setConnectionState(CONN_STATE_TERMINATED);
    session->keepAlive(false);
  }
  return 0;
}
