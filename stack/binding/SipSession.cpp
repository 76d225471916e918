/*
 * Turns the calls an application makes on its session objects into work on the stack's signalling
 * thread. Each object shares a SessionState with the core; its methods copy their arguments first,
 * then pass a task to withCore, which runs it through StackCore::exec. Constructors pick the
 * dialog class, and later calls cast the state back to it. Methods that start traffic succeed only
 * if the task ran and the core was running, so true means the request was handed to the dialog,
 * not that the peer accepted it.
 */
#include "stack/binding/SipSession.h"

#include <strings.h>

#include "stack/binding/OneShotRequest.h"
#include "stack/binding/RegistrationDialog.h"
#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "stack/binding/SubscriptionDialog.h"
#include "stack/sip/StackLog.h"

using binding::Kind;
using binding::OneShotRequest;
using binding::Pairs;
using binding::RegistrationDialog;
using binding::SessionState;
using binding::StackCore;
using binding::SubscriptionDialog;

namespace {

// The dialog of a session, as the class its binding object made it with.
template <class Dialog>
Dialog& dialogOf(const std::shared_ptr<SessionState>& state) {
  // The cast is unchecked: a session may only ask for the class its constructor passed to
  // make_shared.
  return static_cast<Dialog&>(*state);
}

Pairs configHeaders(const ActionConfig* config) { return config ? config->headers() : Pairs{}; }

}  // namespace

SipSession::SipSession(SipStack* stack, std::shared_ptr<SessionState> state) : stack_(stack), state_(std::move(state)) {
  if (stack) core_ = stack->core();
  // The owner is set before the core can see the state, so the signalling thread does not find a
  // listed session without one.
  state_->owner = this;
  withCore([this](StackCore& core) { core.add(state_); });
}

SipSession::~SipSession() { detach(); }

// Cuts the link between this object and the shared state, which may live on in the core's table or
// in a running task. The flag makes a second call do nothing, so the destructor may follow an
// earlier detach.
void SipSession::detach() {
  if (detached_) return;
  detached_ = true;
  auto state = state_;
  // Clearing the owner on the signalling thread, in one task with the removal, keeps other tasks
  // there from seeing a half-detached session. The task holds its own reference to the state.
  bool done = withCore([state](StackCore& core) {
    state->owner = nullptr;
    core.remove(state->id);
  });
  if (!done) state->owner = nullptr;  // no signalling thread any more
}

// Runs the task on the core's signalling thread and returns false when the core is gone. The
// locked pointer keeps the core alive during the call. Tasks capture the caller's locals by
// reference, so this relies on exec not returning before the task has finished.
bool SipSession::withCore(const std::function<void(StackCore&)>& task) const {
  std::shared_ptr<StackCore> core = core_.lock();
  if (!core) {
    STACK_ERROR("Null embedded SipStack");
    return false;
  }
  return core->exec([&] { task(*core); });
}

// Sets a header rather than adding a second one: names compare without regard to case, so
// "expires" replaces "Expires" and moves to the end of the list. A null value is stored as an
// empty string.
bool SipSession::addHeader(const char* name, const char* value) {
  if (!name || !*name) return false;
  std::string n = name, v = value ? value : "";
  return withCore([&](StackCore&) {
    std::erase_if(state_->headers, [&](const auto& h) { return strcasecmp(h.first.c_str(), n.c_str()) == 0; });
    state_->headers.emplace_back(n, v);
  });
}

// Removing a name that is not in the list still returns true.
bool SipSession::removeHeader(const char* name) {
  if (!name) return false;
  std::string n = name;
  return withCore([&](StackCore&) {
    std::erase_if(state_->headers, [&](const auto& h) { return strcasecmp(h.first.c_str(), n.c_str()) == 0; });
  });
}

bool SipSession::addCaps(const char* name, const char* value) {
  if (!name || !*name) return false;
  std::string n = name, v = value ? value : "";
  return withCore([&](StackCore&) {
    std::erase_if(state_->caps, [&](const auto& c) { return strcasecmp(c.first.c_str(), n.c_str()) == 0; });
    state_->caps.emplace_back(n, v);
  });
}

bool SipSession::removeCaps(const char* name) {
  if (!name) return false;
  std::string n = name;
  return withCore([&](StackCore&) {
    std::erase_if(state_->caps, [&](const auto& c) { return strcasecmp(c.first.c_str(), n.c_str()) == 0; });
  });
}

// Zero goes back to the default of the session's kind.
bool SipSession::setExpires(unsigned seconds) {
  return withCore([&](StackCore&) { state_->expires = seconds; });
}

bool SipSession::setFromUri(const char* uri) {
  // An invalid URI is refused before any task is queued, so the previous address stays in place.
  if (!uri || !stack::Uri::isValid(uri)) return false;
  std::string u = uri;
  return withCore([&](StackCore&) { state_->from = u; });
}

bool SipSession::setToUri(const char* uri) {
  if (!uri || !stack::Uri::isValid(uri)) return false;
  std::string u = uri;
  return withCore([&](StackCore&) { state_->to = u; });
}

bool SipSession::setSilentHangup(bool silent) {
  return withCore([&](StackCore&) { state_->silentHangup = silent; });
}

bool SipSession::addSigCompCompartment(const char* id) {
  if (!id) return false;
  std::string c = id;
  return withCore([&](StackCore&) { state_->compartment = c; });
}

// With no compartment of its own, the session's answers use the one from the core's snapshot.
bool SipSession::removeSigCompCompartment() {
  return withCore([&](StackCore&) { state_->compartment.clear(); });
}

unsigned SipSession::getId() const { return state_->id; }

bool SipSession::config(const ActionConfig* config) {
  Pairs params = configHeaders(config);
  return withCore([&](StackCore&) {
    // Only a registration takes these parameters; for the other kinds the result just tells
    // whether the task ran.
    if (state_->kind == Kind::kRegistration) dialogOf<RegistrationDialog>(state_).configure(params);
  });
}

bool SipSession::answer(int defaultCode, const char* defaultPhrase, const ActionConfig* config) {
  // Code and phrase come from the same place. With a default of 200, a config holding 486 sends
  // 486 with its own phrase, while a config whose code is 0 keeps the default pair but still adds
  // its headers and body.
  int code = config && config->responseCode() ? config->responseCode() : defaultCode;
  std::string phrase = config && config->responseCode() ? config->responsePhrase() : defaultPhrase;
  Pairs headers = configHeaders(config);
  std::string body = config ? config->payload() : std::string();
  bool ok = false;
  bool ran = withCore([&](StackCore&) { ok = state_->answer(code, phrase, headers, body); });
  // Both flags matter: the task may run and the answer still be refused, for instance because a
  // final one went out before.
  return ran && ok;
}

bool SipSession::sendRequest(const char* method, const void* payload, unsigned size, const ActionConfig* config) {
  // A non-null payload wins over the config's, even with size 0, which gives an empty body.
  std::string body =
      payload ? std::string(static_cast<const char*>(payload), size) : (config ? config->payload() : std::string());
  Pairs extra = configHeaders(config);
  std::string m = method;
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    // Tested inside the task, so the state cannot have changed between a check on the caller's
    // thread and the send.
    if (!core.running()) return;
    dialogOf<OneShotRequest>(state_).send(m, body, extra);
    ok = true;
  });
  return ran && ok;
}

RegistrationSession::RegistrationSession(SipStack* stack) : SipSession(stack, std::make_shared<RegistrationDialog>()) {}

bool RegistrationSession::register_(const ActionConfig* config) {
  Pairs extra = configHeaders(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    if (!core.running()) return;
    for (const auto& header : extra) state_->headers.push_back(header);
    dialogOf<RegistrationDialog>(state_).registerNow();
    ok = true;
  });
  return ran && ok;
}

bool RegistrationSession::unRegister(const ActionConfig*) {
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    if (!core.running()) return;
    dialogOf<RegistrationDialog>(state_).unregisterNow();
    ok = true;
  });
  return ran && ok;
}

MessagingSession::MessagingSession(SipStack* stack)
    : SipSession(stack, std::make_shared<OneShotRequest>(Kind::kMessaging)) {}
OptionsSession::OptionsSession(SipStack* stack) : SipSession(stack, std::make_shared<OneShotRequest>(Kind::kOptions)) {}
InfoSession::InfoSession(SipStack* stack) : SipSession(stack, std::make_shared<OneShotRequest>(Kind::kInfo)) {}
// Publications and subscriptions share one dialog class; the kind passed here tells them apart.
PublicationSession::PublicationSession(SipStack* stack)
    : SipSession(stack, std::make_shared<SubscriptionDialog>(Kind::kPublication)) {}
SubscriptionSession::SubscriptionSession(SipStack* stack)
    : SipSession(stack, std::make_shared<SubscriptionDialog>(Kind::kSubscription)) {}

bool PublicationSession::publish(const void* payload, unsigned size, const ActionConfig* config) {
  // A publication needs content from one of the two sources. This check also lets the next line
  // use config without testing it, since a null payload gets past only with a config.
  if (!payload && !(config && !config->payload().empty())) return false;
  std::string body = payload ? std::string(static_cast<const char*>(payload), size) : config->payload();
  Pairs extra = configHeaders(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    if (!core.running()) return;
    dialogOf<SubscriptionDialog>(state_).publish(body, extra, false);
    ok = true;
  });
  return ran && ok;
}

bool PublicationSession::unPublish(const ActionConfig* config) {
  Pairs extra = configHeaders(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    auto& publication = dialogOf<SubscriptionDialog>(state_);
    // Withdrawing needs an earlier publication; without one nothing is sent and the result is
    // false.
    if (!core.running() || !publication.published()) return;
    publication.publish({}, extra, true);
    ok = true;
  });
  return ran && ok;
}

bool SubscriptionSession::subscribe() {
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    if (!core.running()) return;
    dialogOf<SubscriptionDialog>(state_).subscribe(false);
    ok = true;
  });
  return ran && ok;
}

bool SubscriptionSession::unSubscribe() {
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    // The phase belongs to the signalling thread, so it is read in the task. Only an established
    // subscription can be ended.
    if (!core.running() || state_->phase != binding::Phase::kConnected) return;
    dialogOf<SubscriptionDialog>(state_).subscribe(true);
    ok = true;
  });
  return ran && ok;
}

bool SubscriptionSession::sendNotify(const void* payload, unsigned size, const ActionConfig* config) {
  std::string body =
      payload ? std::string(static_cast<const char*>(payload), size) : (config ? config->payload() : std::string());
  Pairs extra = configHeaders(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    // Notifications travel within the subscription's dialog, so before it is connected, or after
    // it ended, this returns false.
    if (!core.running() || state_->phase != binding::Phase::kConnected) return;
    dialogOf<SubscriptionDialog>(state_).notify(body, extra);
    ok = true;
  });
  return ran && ok;
}
