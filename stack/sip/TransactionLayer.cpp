/*
 * Pairs each libosip2 transaction with a Context that contexts_ owns under the transaction's id,
 * and leads the library's C callbacks back to that Context. Requests, responses and received
 * messages are queued as events; executeAll then steps the state machines, which call the static
 * callbacks to send, to report to the owner or to announce their end. A finished transaction is
 * parked in dead_ by killCallback and freed by reap after the machines have returned, because
 * libosip2 is still using it when it reports the end. init must succeed before anything can be
 * sent or received.
 */
#include "stack/sip/TransactionLayer.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <osip2/osip.h>

#include "stack/sip/Osip.h"
#include "stack/sip/StackLog.h"

namespace stack {

// Our half of a transaction. The osip transaction holds a raw pointer to it as its "instance", so
// the pointer must be cleared, or the transaction freed, when the Context goes.
struct TransactionLayer::Context {
  int id = 0;
  bool server = false;
  Endpoint dest;  // client: where the request goes
  Source source;  // server: where the request came from
  std::string compartment;
  ClientEvents events;
  osip_transaction_t* tr = nullptr;
  bool failed = false;  // reported as a transport error; later events are dropped
};

namespace {

// Where a response goes (RFC 3261 18.2.2, RFC 3581): back on the request's
// connection when it came over a stream; otherwise to the received/rport
// address of the top Via.
Endpoint responseTarget(osip_message_t* response, const Source& source) {
  // On a stream this address is the fallback: sendCallback also passes the connection id, which
  // the transport tries first.
  Endpoint target{source.ip, source.port, source.kind};
  if (isReliable(source.kind)) return target;
  osip_via_t* via = static_cast<osip_via_t*>(osip_list_get(&response->vias, 0));
  if (!via) return target;
  osip_generic_param_t* received = nullptr;
  osip_generic_param_t* rport = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
  osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
  // A `received` value wins over the Via host, and the packet's source address is the last resort.
  // For the port, a Via with port 5062 and rport=40112 is answered at 40112; if rport has no value
  // the answer goes to 5062, and with neither to 5060.
  target.host = received && received->gvalue ? received->gvalue : (via->host ? via->host : source.ip);
  if (rport && rport->gvalue) {
    target.port = static_cast<uint16_t>(std::atoi(rport->gvalue));
  } else if (via->port) {
    target.port = static_cast<uint16_t>(std::atoi(via->port));
  } else {
    target.port = 5060;
  }
  return target;
}

// The event libosip2 builds for a received message, around our parse.
osip_event_t* newIncomingEvent(osip_message_t* message) {
  // Taken from osip_malloc because libosip2 frees the event itself once a transaction has consumed
  // it.
  auto* event = static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)));
  if (!event) return nullptr;
  event->transactionid = 0;
  event->sip = message;
  // The state machines choose their transition by this type: a 180 becomes RCV_STATUS_1XX, a 200
  // RCV_STATUS_2XX and a 486 RCV_STATUS_3456XX.
  if (MSG_IS_REQUEST(message)) {
    if (MSG_IS_INVITE(message))
      event->type = RCV_REQINVITE;
    else if (MSG_IS_ACK(message))
      event->type = RCV_REQACK;
    else
      event->type = RCV_REQUEST;
  } else if (MSG_IS_STATUS_1XX(message)) {
    event->type = RCV_STATUS_1XX;
  } else if (MSG_IS_STATUS_2XX(message)) {
    event->type = RCV_STATUS_2XX;
  } else {
    event->type = RCV_STATUS_3456XX;
  }
  return event;
}

}  // namespace

TransactionLayer::TransactionLayer(TransportLayer& transport) : transport_(transport) {}

// Instance pointers are cleared first so that nothing run while freeing can reach a Context. osip_
// is released last, since freeing a transaction still takes it off that instance's lists.
TransactionLayer::~TransactionLayer() {
  if (!osip_) return;
  for (auto& entry : contexts_) {
    osip_transaction_t* tr = entry.second->tr;
    if (tr) {
      osip_transaction_set_your_instance(tr, nullptr);
      osip_transaction_free(tr);
    }
  }
  contexts_.clear();
  reap();
  osip_release(osip_);
}

// A second call does nothing and returns true. One function serves all slots of a callback family,
// and its `type` argument tells the cases apart.
bool TransactionLayer::init() {
  if (osip_) return true;
  initOsip();
  if (osip_init(&osip_) != 0) {
    STACK_ERROR("Failed to initialise the transaction layer");
    return false;
  }
  osip_set_application_context(osip_, this);
  osip_set_cb_send_message(osip_, &TransactionLayer::sendCallback);
  for (int type = 0; type < OSIP_MESSAGE_CALLBACK_COUNT; ++type) {
    osip_set_message_callback(osip_, type, &TransactionLayer::messageCallback);
  }
  for (int type = 0; type < OSIP_KILL_CALLBACK_COUNT; ++type) {
    osip_set_kill_transaction_callback(osip_, type, &TransactionLayer::killCallback);
  }
  for (int type = 0; type < OSIP_TRANSPORT_ERROR_CALLBACK_COUNT; ++type) {
    osip_set_transport_error_callback(osip_, type, &TransactionLayer::transportErrorCallback);
  }
  return true;
}

// Gets from a C callback back to the object: the transaction's config is its osip instance, whose
// application context init set to `this`.
TransactionLayer* TransactionLayer::self(osip_transaction* tr) {
  return tr && tr->config
             ? static_cast<TransactionLayer*>(osip_get_application_context(static_cast<osip_t*>(tr->config)))
             : nullptr;
}

int TransactionLayer::sendRequest(std::unique_ptr<Message> request, const Endpoint& dest, ClientEvents events) {
  if (!osip_ || !request || !request->isRequest()) return 0;
  osip_transaction_t* tr = nullptr;
  bool invite = request->method() == "INVITE";
  // INVITE runs on the ICT machine, other methods on NICT. The message is only lent here; it
  // changes owner at release() below, so a failure at this point still frees it with `request`.
  if (osip_transaction_init(&tr, invite ? ICT : NICT, osip_, request->raw()) != 0) {
    STACK_ERROR("Cannot start a transaction for %s", request->method().c_str());
    return 0;
  }
  auto context = std::make_unique<Context>();
  context->id = tr->transactionid;
  context->dest = dest;
  context->compartment = request->compartment();
  context->events = std::move(events);
  context->tr = tr;
  // Must be set before executeAll: sendCallback refuses to send for a transaction without a
  // Context.
  osip_transaction_set_your_instance(tr, context.get());
  // Kept apart because the Context moves into the map and reap may have erased it by the return.
  // The owner's events can run inside executeAll, so before the caller has even seen the id.
  int id = context->id;
  contexts_[id] = std::move(context);
  osip_transaction_add_event(tr, osip_new_outgoing_sipmessage(request->release()));
  executeAll();
  reap();
  return id;
}

// Also false for a client transaction's id or a null response. True means that the response was
// handed to the state machine, not that it reached the network.
bool TransactionLayer::respond(int id, std::unique_ptr<Message> response) {
  auto it = contexts_.find(id);
  if (it == contexts_.end() || !it->second->server || !response) return false;
  if (response->compartment().empty()) response->setCompartment(it->second->compartment);
  osip_transaction_add_event(it->second->tr, osip_new_outgoing_sipmessage(response->release()));
  executeAll();
  reap();
  return true;
}

// Looks for a home in three steps: a running transaction, the stray handler, then a new server
// transaction. The osip message leaves `message` through release() just where a transaction has
// taken it; elsewhere the smart pointer still frees it.
void TransactionLayer::onMessage(std::unique_ptr<Message> message, const Source& source) {
  if (!osip_ || !message) return;
  bool request = message->isRequest();
  std::string method = message->method();
  std::string compartment = message->compartment();
  osip_message_t* raw = message->raw();
  osip_event_t* event = newIncomingEvent(raw);
  if (!event) return;
  // The event now refers to the message; on a match the transaction owns it.
  if (osip_find_transaction_and_add_event(osip_, event) == 0) {
    message->release();
    executeAll();
    reap();
    return;
  }
  // Neither may open a server transaction: a response belongs to a client, and an ACK is not
  // answered.
  if (!request || method == "ACK") {
    osip_free(event);  // the message itself stays with `message`
    if (onStray_) onStray_(std::move(message), source);
    return;
  }
  // This creates the transaction without queueing the event, which is why the event is added by
  // hand once the Context is in place.
  osip_transaction_t* tr = osip_create_transaction(osip_, event);
  if (!tr) {
    osip_free(event);
    STACK_WARN("Cannot create a server transaction for %s", method.c_str());
    return;
  }
  auto context = std::make_unique<Context>();
  context->id = tr->transactionid;
  context->server = true;
  context->source = source;
  context->compartment = compartment;
  context->tr = tr;
  osip_transaction_set_your_instance(tr, context.get());
  int id = context->id;
  contexts_[id] = std::move(context);
  message->release();
  osip_transaction_add_event(tr, event);
  // Has to run before the handler, because the machine stores the request as orig_request here and
  // the view below borrows it.
  executeAll();
  // The owner answers now or later with respond(id, ...).
  auto it = contexts_.find(id);
  // Looked up by id again, as callbacks run by executeAll may have changed contexts_.
  if (it != contexts_.end() && onRequest_) {
    Message view = Message::borrow(tr->orig_request);
    onRequest_(id, view, source);
  }
  reap();
}

void TransactionLayer::onConnectionFailed(const Source& source) {
  // Ids are collected first because a handler may start or end transactions, which would disturb a
  // loop over contexts_.
  std::vector<int> ids;
  for (const auto& [id, context] : contexts_) {
    if (!context->server && !context->failed && context->dest.kind == source.kind &&
        context->dest.port == source.port && context->dest.host == source.ip) {
      ids.push_back(id);
    }
  }
  // The osip transaction runs on to its own end; its owner hears no more.
  for (int id : ids) {
    auto it = contexts_.find(id);
    if (it == contexts_.end()) continue;
    // Set before the call so that a later timeout or response stays silent. The handlers are
    // copied because the Context may be erased while one of them runs.
    it->second->failed = true;
    ClientEvents events = it->second->events;
    if (events.onTransportError) events.onTransportError();
  }
}

// Owners' handlers run from inside these calls, so contexts_ may differ afterwards.
void TransactionLayer::executeAll() {
  osip_ict_execute(osip_);
  osip_ist_execute(osip_);
  osip_nict_execute(osip_);
  osip_nist_execute(osip_);
}

std::chrono::milliseconds TransactionLayer::runPending() {
  if (!osip_) return std::chrono::milliseconds::max();
  // Queued events go first, so a response that has already arrived can stop its timer. Expired
  // timers only queue events, which the second executeAll then carries out.
  executeAll();
  osip_timers_ict_execute(osip_);
  osip_timers_ist_execute(osip_);
  osip_timers_nict_execute(osip_);
  osip_timers_nist_execute(osip_);
  osip_retransmissions_execute(osip_);
  executeAll();
  reap();
  timeval next{};
  // The result is a span from now, not a clock time: 0 s and 1500 µs give (1500 + 999) / 1000 = 2
  // ms.
  osip_timers_gettimeout(osip_, &next);
  // With no transaction libosip2 answers a year away: the loop then sleeps
  // until a socket or a post wakes it. Rounded up, so a timer is not polled
  // in a busy loop for its last fraction of a millisecond.
  long long ms = static_cast<long long>(next.tv_sec) * 1000 + (next.tv_usec + 999) / 1000;
  if (ms < 0) ms = 0;
  return std::chrono::milliseconds(ms);
}

void TransactionLayer::reap() {
  std::vector<osip_transaction_t*> dead;
  // Swapping first means that a nested reap cannot free the same entries twice.
  dead.swap(dead_);
  for (osip_transaction_t* tr : dead) {
    auto* context = static_cast<Context*>(osip_transaction_get_your_instance(tr));
    if (context) contexts_.erase(context->id);
    osip_transaction_free(tr);
  }
}

// The host and port libosip2 proposes are ignored; the Context knows the real target. Returning -1
// makes libosip2 treat the send as a transport error.
int TransactionLayer::sendCallback(osip_transaction* tr, osip_message_t* message, char*, int, int) {
  TransactionLayer* layer = self(tr);
  auto* context = static_cast<Context*>(osip_transaction_get_your_instance(tr));
  if (!layer || !context) return -1;
  Message view = Message::borrow(message);
  // The view wraps a bare osip message, so the compartment has to come from the Context, for
  // retransmissions too.
  view.setCompartment(context->compartment);
  bool sent = context->server
                  ? layer->transport_.send(view, responseTarget(message, context->source), context->source.connection)
                  : layer->transport_.send(view, context->dest);
  return sent ? 0 : -1;
}

void TransactionLayer::messageCallback(int type, osip_transaction* tr, osip_message_t* message) {
  auto* context = static_cast<Context*>(osip_transaction_get_your_instance(tr));
  if (!context || context->server || context->failed) return;
  switch (type) {
    case OSIP_ICT_STATUS_1XX_RECEIVED:
    case OSIP_ICT_STATUS_2XX_RECEIVED:
    case OSIP_ICT_STATUS_3XX_RECEIVED:
    case OSIP_ICT_STATUS_4XX_RECEIVED:
    case OSIP_ICT_STATUS_5XX_RECEIVED:
    case OSIP_ICT_STATUS_6XX_RECEIVED:
    case OSIP_NICT_STATUS_1XX_RECEIVED:
    case OSIP_NICT_STATUS_2XX_RECEIVED:
    case OSIP_NICT_STATUS_3XX_RECEIVED:
    case OSIP_NICT_STATUS_4XX_RECEIVED:
    case OSIP_NICT_STATUS_5XX_RECEIVED:
    case OSIP_NICT_STATUS_6XX_RECEIVED:
      // libosip2 keeps the response, so the handler must copy whatever it needs after it returns.
      if (context->events.onResponse && message) {
        Message view = Message::borrow(message);
        context->events.onResponse(view);
      }
      break;
    case OSIP_ICT_STATUS_TIMEOUT:
    case OSIP_NICT_STATUS_TIMEOUT:
      if (context->events.onTimeout) context->events.onTimeout();
      break;
    default:
      break;
  }
}

void TransactionLayer::killCallback(int, osip_transaction* tr) {
  TransactionLayer* layer = self(tr);
  if (!layer) return;
  // Taken off libosip2's lists at once so that it is not matched or stepped again; the memory
  // stays until reap.
  osip_remove_transaction(layer->osip_, tr);
  layer->dead_.push_back(tr);
}

void TransactionLayer::transportErrorCallback(int, osip_transaction* tr, int) {
  auto* context = static_cast<Context*>(osip_transaction_get_your_instance(tr));
  if (context && !context->server && !context->failed && context->events.onTransportError) {
    // Marked before the call, so the owner hears of the failure once and gets no timeout after it.
    context->failed = true;
    context->events.onTransportError();
  }
}

}  // namespace stack
