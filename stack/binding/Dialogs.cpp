// The dialogs other than REGISTER: one-shot MESSAGE, OPTIONS and INFO,
// SUBSCRIBE with its NOTIFY both ways, PUBLISH, and the hand-over of
// incoming requests to the application (answered when it accepts or
// rejects them).
#include <algorithm>
#include <cstdlib>
#include <strings.h>

#include "stack/binding/SipSession.h"
#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "stack/sip/StackLog.h"

namespace binding {
namespace {

std::string bareUri(const std::string& value) {
  stack::Uri uri(value);
  return uri.isValid() ? uri.uri() : value;
}

std::string tagOf(const stack::Message& message, const char* header) {
  return message.headerParamValue(header, "tag").value_or("");
}

// Applies extra headers and the body with the Content-Type the headers name.
void finishRequest(stack::Message& request, const Pairs& extra, const std::string& body, const char* defaultType) {
  // Each pair replaces what is there, so the last of two pairs with the same name wins. answerNow
  // relies on this to let the headers of one answer override those of the session.
  for (const auto& [name, value] : extra) {
    request.removeHeaders(name);
    request.addHeader(name, value);
  }
  // The type is read before its header is removed, because it goes to setBody as an argument. With
  // an empty body the header stays off, even when `extra` named one.
  std::string type = request.headerValue("Content-Type").value_or(defaultType ? defaultType : "");
  request.removeHeaders("Content-Type");
  if (!body.empty()) request.setBody(body, type.empty() ? "application/octet-stream" : type);
}

// Used where the handler got no response: 408 is read as a timeout, every other status as a
// transport failure.
const char* defaultPhrase(int status) { return status == 408 ? "Request Timeout" : "Transport error"; }

unsigned expiresOf(const stack::Message* message, unsigned fallback) {
  if (!message) return fallback;
  auto value = message->headerValue("Expires");
  // strtoul stops at the first character that is not a digit, so "600;x" gives 600. Text without a
  // leading number gives 0, not `fallback`, which applies when the header is absent.
  return value ? static_cast<unsigned>(std::strtoul(value->c_str(), nullptr, 10)) : fallback;
}

}  // namespace

std::unique_ptr<stack::Message> StackCore::newInDialogRequest(SessionState& s, const std::string& method) {
  // Until a Contact has been learned, the address the session was opened to stands in for the
  // remote target.
  InDialogRoute route = routeRequest(s.routeSet, s.remoteTarget.empty() ? bareUri(s.to) : s.remoteTarget);
  auto request = newRequest(s, method, route.requestUri);
  if (request) addRoutes(*request, route);
  return request;
}

// Picks the next hop in order of precedence: the recorded route, then the peer's own address when
// no proxy is configured, then the normal outbound choice for the URI.
stack::Endpoint StackCore::inDialogHop(SessionState& s, const std::string& requestUri) {
  Settings settings = snapshot();
  if (!s.routeSet.empty()) {
    return firstHop(s.routeSet, settings.proxyHost, settings.proxyPort, settings.proxyTransport);
  }
  // For sessions made by onNewRequest, `peer` is the address the request came from, so requests go
  // back there whatever host the Contact names.
  if (settings.proxyHost.empty() && !s.peer.host.empty()) return s.peer;
  return outbound(requestUri);
}

void StackCore::sendInDialog(SessionState& s, std::unique_ptr<stack::Message> request, stack::ResponseHandler handler) {
  // The hop is worked out first because the request is moved away in the call below and its URI
  // can't be read afterwards.
  stack::Endpoint dest = inDialogHop(s, request->requestUri());
  // Inside the dialog only a proxy of ours may ask for the password.
  std::optional<stack::Credentials> account = credentials(dest);
  if (account) account->proxyOnly = true;
  agent_->sendRequest(std::move(request), dest, std::move(handler), std::move(account));
}

void StackCore::sendOneShot(const std::shared_ptr<SessionState>& s, const std::string& method, const std::string& body,
                            const Pairs& extra) {
  // Pager mode: every request is a transaction of its own.
  s->callId.clear();
  // Tags, route set and CSeq of an earlier send on this session are dropped too, so a reused
  // session does not continue the old exchange.
  s->localTag.clear();
  s->remoteTag.clear();
  s->routeSet.clear();
  s->cseq = 0;
  // Without a recipient the request is addressed to the realm itself.
  std::string target = s->to.empty() ? realmUri() : bareUri(s->to);
  auto request = newRequest(*s, method, target);
  if (!request) return;
  finishRequest(*request, extra, body, method == "MESSAGE" ? "text/plain" : nullptr);
  s->phase = Phase::kConnecting;
  // Raised before sending, so the application sees "connecting" ahead of any event the response
  // handler raises.
  emitDialog(*s, tsip_event_code_dialog_connecting, "Connecting...", nullptr);
  // The handler holds the session weakly: a pending transaction does not keep it alive, and an
  // answer that arrives after it is gone is dropped.
  std::weak_ptr<SessionState> weak = s;
  agent_->sendRequest(
      std::move(request), outbound(target),
      [this, weak](int status, const stack::Message* response) {
        auto state = weak.lock();
        // Provisional answers are ignored; the handler acts on the final status.
        if (!state || status < 200) return;
        std::string phrase = response ? response->phrase() : defaultPhrase(status);
        emitKind(*state, tsip_ao_request, static_cast<short>(status), phrase, response);
        // A 200 raises the request event, then connected, then terminated. A 404 skips connected,
        // but still ends in terminated.
        if (status < 300) emitDialog(*state, tsip_event_code_dialog_connected, phrase, response);
        state->phase = Phase::kTerminated;
        emitDialog(*state, tsip_event_code_dialog_terminated, phrase, response);
      },
      credentials(outbound(target)));
}

// Serves the first SUBSCRIBE, each refresh and the unsubscribe. Whether `remoteTarget` is set
// decides between a request that opens a dialog and one sent inside it.
void StackCore::subscribeNow(const std::shared_ptr<SessionState>& s, bool unsubscribe) {
  // A new or ended session starts from nothing. Clearing `remoteTarget` matters most: left over
  // from the old dialog, it would make the test below send this request inside that dialog.
  if (s->phase == Phase::kNone || s->phase == Phase::kTerminated) {
    s->callId.clear();
    s->localTag.clear();
    s->remoteTag.clear();
    s->remoteTarget.clear();
    s->routeSet.clear();
    s->cseq = 0;
    s->phase = Phase::kConnecting;
    emitDialog(*s, tsip_event_code_dialog_connecting, "Connecting...", nullptr);
  }
  if (unsubscribe) {
    s->phase = Phase::kTerminating;
    // Stopped before the request goes out, so that no refresh fires while the subscription is
    // being ended.
    stopRegistrationTimers(*s);
    emitDialog(*s, tsip_event_code_dialog_terminating, "Terminating...", nullptr);
  }
  // A refresh goes inside the dialog the first 2xx made.
  bool inDialog = !s->remoteTarget.empty();
  std::string target = inDialog ? s->remoteTarget : bareUri(s->to);
  auto request = inDialog ? newInDialogRequest(*s, "SUBSCRIBE") : newRequest(*s, "SUBSCRIBE", target);
  if (!request) return;
  // Zero seconds is how SUBSCRIBE asks for the end of a subscription. Otherwise the session's own
  // value counts, with 300 when it has none.
  unsigned expires = unsubscribe ? 0 : (s->expires ? s->expires : 300);
  request->removeHeaders("Expires");
  request->addHeader("Expires", std::to_string(expires));
  request->addHeader("Contact",
                     contactUri(stack::Uri(bareUri(s->from.empty() ? snapshot().impu : s->from)).getUserName(),
                                outbound(target).kind));
  std::weak_ptr<SessionState> weak = s;
  auto handler = [this, weak, unsubscribe, expires](int status, const stack::Message* response) {
    auto state = weak.lock();
    if (!state || status < 200) return;
    std::string phrase = response ? response->phrase() : defaultPhrase(status);
    emitKind(*state, unsubscribe ? tsip_ao_unsubscribe : tsip_ao_subscribe, static_cast<short>(status), phrase,
             response);
    bool success = status < 300;
    if (success && response) {
      if (state->remoteTag.empty()) {
        // The dialog starts here (unless a NOTIFY started it already).
        state->remoteTag = tagOf(*response, "To");
        // Reversed because this side sent the SUBSCRIBE. onNotify builds the same set unreversed,
        // as there this side is the receiver.
        state->routeSet = routeSetFrom(*response, true);
      }
      // Once this is set, the next subscribeNow goes inside the dialog. A later 2xx with a new
      // Contact moves the target.
      if (auto contact = response->headerValue("Contact")) state->remoteTarget = bareUri(*contact);
    }
    // A refused refresh ends the subscription just as a refused first request does. With the phase
    // at kTerminated, the next subscribeNow resets the state and opens a new dialog.
    if (!success || unsubscribe) {
      state->phase = Phase::kTerminated;
      stopRegistrationTimers(*state);
      emitDialog(*state, tsip_event_code_dialog_terminated, phrase, response);
      return;
    }
    // The 2xx to a refresh finds the phase already at kConnected, so the application gets the
    // connected event once per dialog.
    if (state->phase != Phase::kConnected) {
      state->phase = Phase::kConnected;
      emitDialog(*state, tsip_event_code_dialog_connected, phrase, response);
    }
    unsigned granted = expiresOf(response, expires);
    // The old timer goes before a new one is set, so a session has at most one refresh pending.
    if (state->refreshTimer) agent_->loop().cancelTimer(state->refreshTimer);
    // Refreshes at 85% of the granted time: 300 seconds give 255000 ms. The floor of 500 ms keeps
    // a grant of 0 from causing an immediate loop, and the wide type keeps grants above about five
    // million seconds from overflowing 32 bits.
    auto delay = std::chrono::milliseconds(std::max<long long>(500, static_cast<long long>(granted) * 850));
    state->refreshTimer = agent_->loop().addTimer(delay, [this, weak] {
      auto again = weak.lock();
      if (!again || again->phase != Phase::kConnected) return;
      // This timer has fired, so its id is forgotten before the refresh; otherwise the next
      // response would cancel an id that is no longer ours.
      again->refreshTimer = 0;
      subscribeNow(again, false);
    });
  };
  if (inDialog) {
    sendInDialog(*s, std::move(request), handler);
  } else {
    agent_->sendRequest(std::move(request), outbound(target), handler, credentials(outbound(target)));
  }
}

// Publishes, refreshes or removes state at the server. The entity tag kept in `etag` links one
// call to the next, and no refresh timer is set here.
void StackCore::publishNow(const std::shared_ptr<SessionState>& s, const std::string& body, const Pairs& extra,
                           bool unpublish) {
  // Without an explicit target the user publishes for their own public identity.
  std::string target = bareUri(s->to.empty() ? snapshot().impu : s->to);
  if (s->phase == Phase::kNone || s->phase == Phase::kTerminated) {
    s->phase = Phase::kConnecting;
    emitDialog(*s, tsip_event_code_dialog_connecting, "Connecting...", nullptr);
  }
  if (unpublish) {
    s->phase = Phase::kTerminating;
    emitDialog(*s, tsip_event_code_dialog_terminating, "Terminating...", nullptr);
  }
  // PUBLISH sets up no dialog, so this is a plain request even when the session is connected,
  // without Route headers from a route set.
  auto request = newRequest(*s, "PUBLISH", target);
  if (!request) return;
  finishRequest(*request, extra, body, "application/pidf+xml");
  // Done after finishRequest, so the lifetime decided here replaces any Expires header that came
  // in `extra`.
  request->removeHeaders("Expires");
  request->addHeader("Expires", std::to_string(unpublish ? 0 : (s->expires ? s->expires : 3600)));
  // The first PUBLISH has no tag and creates the state. Later ones name the tag of the last 2xx,
  // so the server changes that state instead of adding another.
  if (!s->etag.empty()) request->addHeader("SIP-If-Match", s->etag);
  std::weak_ptr<SessionState> weak = s;
  agent_->sendRequest(
      std::move(request), outbound(target),
      [this, weak, unpublish](int status, const stack::Message* response) {
        auto state = weak.lock();
        if (!state || status < 200) return;
        std::string phrase = response ? response->phrase() : defaultPhrase(status);
        emitKind(*state, unpublish ? tsip_ao_unpublish : tsip_ao_publish, static_cast<short>(status), phrase, response);
        bool success = status < 300;
        // Each 2xx brings the tag for the next request. If it names none, the old one is dropped
        // and the next PUBLISH counts as a first one.
        if (success && response) state->etag = response->headerValue("SIP-ETag").value_or("");
        if (!success || unpublish) {
          state->phase = Phase::kTerminated;
          // After a failure, such as 412 for a tag the server no longer knows, the tag must not be
          // sent again. The next publishNow then starts afresh with a connecting event.
          state->etag.clear();
          emitDialog(*state, tsip_event_code_dialog_terminated, phrase, response);
        } else if (state->phase != Phase::kConnected) {
          state->phase = Phase::kConnected;
          emitDialog(*state, tsip_event_code_dialog_connected, phrase, response);
        }
      },
      credentials(outbound(target)));
}

// Sends a NOTIFY inside a dialog, with the tags, remote target and route set already held in the
// session. For an incoming subscription onNewRequest stored the peer's part of these.
void StackCore::notifyNow(const std::shared_ptr<SessionState>& s, const std::string& body, const Pairs& extra) {
  auto request = newInDialogRequest(*s, "NOTIFY");
  if (!request) return;
  finishRequest(*request, extra, body, nullptr);
  request->addHeader("Contact", contactUri(stack::Uri(bareUri(s->from)).getUserName(), s->peer.kind));
  std::weak_ptr<SessionState> weak = s;
  sendInDialog(*s, std::move(request), [this, weak](int status, const stack::Message* response) {
    auto state = weak.lock();
    if (!state || status < 200) return;
    // The outcome is reported to the application and nothing more: a failed NOTIFY leaves the
    // phase as it was.
    emitKind(*state, tsip_ao_notify, static_cast<short>(status), response ? response->phrase() : defaultPhrase(status),
             response);
  });
}

// Answers the request kept by onNewRequest. Gives false when a final answer already went out, when
// there is no request, when the agent is not running or when the response could not be sent.
// Provisional codes may be sent repeatedly before the final one.
bool StackCore::answerNow(SessionState& s, int code, const std::string& phrase, const Pairs& headers,
                          const std::string& body) {
  if (s.answered || !s.request || !agent_ || !agent_->running()) return false;
  auto response = stack::Message::newResponse(*s.request, code, phrase);
  if (!response) return false;
  // Any answer above 100 must carry a To tag. It is made once and kept in the session, so a 180
  // and the 200 after it show the peer the same dialog.
  if (code > 100 && tagOf(*response, "To").empty()) {
    if (s.localTag.empty()) s.localTag = stack::randomToken();
    // osip takes ownership of the string and frees it with the message, hence a copy made by its
    // own allocator.
    osip_to_set_tag(response->raw()->to, osip_strdup(s.localTag.c_str()));
  }
  // The session's headers go first, so that those given for this answer win in finishRequest.
  Pairs all = s.headers;
  all.insert(all.end(), headers.begin(), headers.end());
  finishRequest(*response, all, body, nullptr);
  bool subscribe = s.request->method() == "SUBSCRIBE";
  bool success = code >= 200 && code < 300;
  if (subscribe && code > 100 && code < 300) copyRecordRoute(*s.request, *response);
  if (subscribe && success) {
    // The session's own lifetime overrides the one the subscriber asked for; 300 applies when
    // neither names one.
    unsigned expires = s.expires ? s.expires : expiresOf(s.request.get(), 300);
    response->removeHeaders("Expires");
    response->addHeader("Expires", std::to_string(expires));
    response->addHeader("Contact", contactUri(stack::Uri(bareUri(s.from)).getUserName(), s.source.kind));
  }
  response->setCompartment(s.compartment.empty() ? snapshot().compartment : s.compartment);
  response->touched();
  // The session changes after this succeeds, so a failed send leaves `answered` false and the call
  // can be repeated.
  if (!agent_->transactions().respond(s.serverTransaction, std::move(response))) return false;
  if (code >= 200) s.answered = true;
  if (subscribe && code >= 200) {
    if (success) {
      s.phase = Phase::kConnected;
      emitDialog(s, tsip_event_code_dialog_connected, phrase, nullptr);
    } else {
      // A refused subscription changes phase silently; the accepting branch is the one that raises
      // an event.
      s.phase = Phase::kTerminated;
    }
  }
  return true;
}

// Sorts requests in a fixed order: call handling gets the first look, then NOTIFY and SUBSCRIBE
// refreshes go to their existing sessions, and what remains opens a new session or is refused. A
// To tag marks a request as belonging to a dialog.
void StackCore::onIncomingRequest(int transaction, const stack::Message& request, const stack::Source& source) {
  if (onCallRequest(transaction, request, source)) return;
  std::string method = request.method();
  bool inDialog = !tagOf(request, "To").empty();
  if (method == "NOTIFY") {
    onNotify(transaction, request);
    return;
  }
  if (method == "SUBSCRIBE" && inDialog) {
    onSubscriptionRefresh(transaction, request);
    return;
  }
  // SIP allows no response to an ACK, so one that no call claimed is dropped without a reply.
  if (method == "ACK") return;
  Kind kind;
  if (method == "MESSAGE")
    kind = Kind::kMessaging;
  else if (method == "OPTIONS")
    kind = Kind::kOptions;
  else if (method == "INFO" && !inDialog)
    kind = Kind::kInfo;
  else if (method == "SUBSCRIBE")
    kind = Kind::kSubscription;
  else if (method == "BYE" || method == "CANCEL" || method == "INFO") {
    // Call handling has already declined these, so there is no call they could belong to. An INFO
    // gets here when it has a To tag; without one it opened a session above.
    agent_->reply(transaction, request, 481, "Call/Transaction Does Not Exist");
    return;
  } else {
    agent_->reply(transaction, request, 501, "Not Implemented");
    return;
  }
  onNewRequest(kind, transaction, request, source);
}

// Finds the outgoing subscription by Call-ID alone, because the tags may not be known yet when the
// NOTIFY overtakes the 2xx. The first match takes the request.
void StackCore::onNotify(int transaction, const stack::Message& request) {
  std::string callId = request.headerValue("Call-ID").value_or("");
  for (auto& [id, state] : sessions_) {
    if (state->kind != Kind::kSubscription || !state->outgoing || state->callId != callId) continue;
    // A NOTIFY ahead of the SUBSCRIBE's 2xx starts the dialog; every
    // NOTIFY refreshes its remote target.
    if (state->remoteTag.empty()) {
      // The peer sent this request, so its tag is in From; in the 2xx that subscribeNow handles it
      // is in To.
      state->remoteTag = tagOf(request, "From");
      state->routeSet = routeSetFrom(request, false);
    }
    if (auto contact = request.headerValue("Contact")) state->remoteTarget = bareUri(*contact);
    // The reply goes out before the event is raised, so it does not wait for whatever the event
    // sets off.
    agent_->reply(transaction, request, 200, "OK");
    emitKind(*state, tsip_i_notify, 200, "OK", &request);
    std::string subscription = request.headerValue("Subscription-State").value_or("");
    // Compares the first ten characters, so "terminated;reason=timeout" matches too. The phase
    // check avoids a second terminated event when the answer to our unsubscribe has already ended
    // the session.
    if (strncasecmp(subscription.c_str(), "terminated", 10) == 0 && state->phase != Phase::kTerminated) {
      state->phase = Phase::kTerminated;
      stopRegistrationTimers(*state);
      emitDialog(*state, tsip_event_code_dialog_terminated, "Subscription terminated", &request);
    }
    return;
  }
  agent_->reply(transaction, request, 481, "Subscription Does Not Exist");
}

// Answers refreshes and unsubscribes of a subscription the application accepted earlier. The stack
// replies by itself; a plain refresh raises no event, while one with Expires 0 ends the session.
void StackCore::onSubscriptionRefresh(int transaction, const stack::Message& request) {
  std::string callId = request.headerValue("Call-ID").value_or("");
  for (auto& [id, state] : sessions_) {
    if (state->kind != Kind::kSubscription || state->outgoing || state->callId != callId) continue;
    unsigned expires = expiresOf(&request, 300);
    if (auto contact = request.headerValue("Contact")) state->remoteTarget = bareUri(*contact);
    auto response = stack::Message::newResponse(request, 200, "OK");
    copyRecordRoute(request, *response);
    response->addHeader("Expires", std::to_string(expires));
    agent_->transactions().respond(transaction, std::move(response));
    if (expires == 0) {
      emitKind(*state, tsip_i_unsubscribe, 200, "OK", &request);
      state->phase = Phase::kTerminated;
      emitDialog(*state, tsip_event_code_dialog_terminated, "Unsubscribed", &request);
    }
    return;
  }
  agent_->reply(transaction, request, 481, "Call/Transaction Does Not Exist");
}

// Builds a session around an incoming request and offers it to the application. No reply is sent
// here: the transaction stays open until answerNow is called for this state.
void StackCore::onNewRequest(Kind kind, int transaction, const stack::Message& request, const stack::Source& source) {
  auto state = std::make_shared<SessionState>();
  state->id = nextId();
  state->kind = kind;
  state->outgoing = false;
  // The answer may come after this call has returned, so the session keeps its own copy of the
  // request.
  state->request = request.clone();
  state->serverTransaction = transaction;
  state->source = source;
  state->answered = false;
  state->callId = request.headerValue("Call-ID").value_or("");
  state->remoteTag = tagOf(request, "From");
  // The two sides are swapped: our address, the request's To, becomes `from`, and the sender
  // becomes `to`, so that requests sent later from this session point the right way.
  state->from = bareUri(request.headerValue("To").value_or(""));
  state->to = bareUri(request.headerValue("From").value_or(""));
  state->remoteTarget = bareUri(request.headerValue("Contact").value_or(""));
  // Not reversed, since this side received the request and the hop nearest to us is already first.
  if (kind == Kind::kSubscription) state->routeSet = routeSetFrom(request, false);
  state->peer = {source.ip, source.port, source.kind};
  state->keepAliveMs = keepAliveIntervalMs();
  add(state);
  // The event gets a copy of its own, separate from the one the session answers with.
  auto message = [&request] { return std::make_unique<SipMessage>(request.clone()); };
  const char* phrase = "Incoming request";
  switch (kind) {
    case Kind::kMessaging: {
      MessagingEvent e(0, phrase, nullptr, message(), stack_, tsip_i_request,
                       std::make_unique<MessagingSession>(stack_, state));
      if (callback_) callback_->OnMessagingEvent(&e);
      break;
    }
    case Kind::kOptions: {
      OptionsEvent e(0, phrase, nullptr, message(), stack_, tsip_i_request,
                     std::make_unique<OptionsSession>(stack_, state));
      if (callback_) callback_->OnOptionsEvent(&e);
      break;
    }
    case Kind::kInfo: {
      InfoEvent e(0, phrase, nullptr, message(), stack_, tsip_i_request, std::make_unique<InfoSession>(stack_, state));
      if (callback_) callback_->OnInfoEvent(&e);
      break;
    }
    case Kind::kSubscription: {
      // A SUBSCRIBE outside a dialog with Expires 0 is announced as an unsubscribe. Without the
      // header 300 is assumed, so it counts as a subscribe.
      auto type = expiresOf(&request, 300) == 0 ? tsip_i_unsubscribe : tsip_i_subscribe;
      SubscriptionEvent e(0, phrase, nullptr, message(), stack_, type,
                          std::make_unique<SubscriptionSession>(stack_, state));
      if (callback_) callback_->OnSubscriptionEvent(&e);
      break;
    }
    default:
      break;
  }
}

}  // namespace binding
