/*
 * Holds what the session kinds share and answers the incoming request a session was made for.
 * takeRequest stores a copy of the request and opens it for answering; answer builds responses
 * from that copy, calling the kind's hooks before and after sending; release closes a still open
 * request with 480.
 */
#include "stack/binding/SessionState.h"

#include <atomic>

#include "stack/binding/StackCore.h"

namespace binding {
namespace {

unsigned nextId() {
  // Sessions are constructed on their callers' threads, so the counter is atomic.
  static std::atomic<unsigned> next{1};
  return next.fetch_add(1);
}

}  // namespace

SessionState::SessionState(Kind kind) : id(nextId()), kind(kind) {}

void SessionState::takeRequest(int transaction, const stack::Message& message, const stack::Source& origin) {
  outgoing = false;
  request = message.clone();
  serverTransaction = transaction;
  source = origin;
  answered = false;
  callId = message.headerValue("Call-ID").value_or("");
  remoteTag = tagOf(message, "From");
  // Roles swap on this side: the request's To is our address, its From the peer's.
  from = bareUri(message.headerValue("To").value_or(""));
  to = bareUri(message.headerValue("From").value_or(""));
  remoteTarget = bareUri(message.headerValue("Contact").value_or(""));
  peer = {origin.ip, origin.port, origin.kind};
}

bool SessionState::answer(int code, const std::string& phrase, const Pairs& extra, const std::string& body) {
  stack::SipAgent* agent = core_ ? core_->agent() : nullptr;
  if (answered || !request || !agent || !agent->running()) return false;
  auto response = stack::Message::newResponse(*request, code, phrase);
  if (!response) return false;
  // The tag is kept in localTag, so a 180 and the 200 after it carry the same one; a 100 adds
  // none.
  if (code > 100 && tagOf(*response, "To").empty()) {
    if (localTag.empty()) localTag = stack::randomToken();
    osip_to_set_tag(response->raw()->to, osip_strdup(localTag.c_str()));
  }
  Pairs all = headers;
  all.insert(all.end(), extra.begin(), extra.end());
  setHeadersAndBody(*response, all, body, nullptr);
  prepareAnswer(*response, code);
  response->setCompartment(compartment.empty() ? core_->snapshot().compartment : compartment);
  response->touched();
  if (!agent->transactions().respond(serverTransaction, std::move(response))) return false;
  // Provisional codes leave the request open: 200 may follow 180, but nothing follows the 200.
  if (code >= 200) answered = true;
  answerSent(code, phrase);
  return true;
}

void SessionState::release() {
  stopTimers();
  // Nobody took the request over: it must not stay unanswered forever.
  if (!answered && request && core_ && core_->agent()) answer(480, "Temporarily Unavailable", {}, {});
}

}  // namespace binding
