/*
 * Wraps a binding options session, either created here for an outgoing request or taken over from
 * a received one. Both factories go through the private constructor and adopt(); send(), accept()
 * and reject() then forward to the binding once nullSession() has let them pass.
 */
#include "engine/sip/NgnOptionsSession.h"

#include "engine/services/impl/NgnLog.h"
#include "platform/Log.h"
#include "stack/binding/SipMessage.h"
#include "stack/binding/SipSession.h"

NgnOptionsSession::NgnOptionsSession(std::shared_ptr<NgnSipStack> stack, std::unique_ptr<OptionsSession> binding,
                                     const std::optional<std::string>& remoteUri)
    : NgnSipSession(std::move(stack)), _mSession(std::move(binding)) {
  // Reads mSipStack because `stack` was moved into the base. The binding stays null when there is
  // no underlying stack.
  if (!_mSession && mSipStack->getStack()) _mSession = std::make_unique<OptionsSession>(mSipStack->getStack());
  initialize();
  setSigCompId(mSipStack->getSigCompId());
  // Outgoing sessions come with no URI, and their target is then left as initialize() set it up.
  if (remoteUri) setToUri(remoteUri);
}

NgnOptionsSession::~NgnOptionsSession() = default;

SipSession* NgnOptionsSession::getSession() const { return _mSession.get(); }

std::shared_ptr<NgnOptionsSession> NgnOptionsSession::createOutgoingSessionWithStack(
    const std::shared_ptr<NgnSipStack>& stack) {
  if (!stack) {
    NGN_ERROR("Null Sip Stack");
    return nullptr;
  }
  return adopt(std::shared_ptr<NgnOptionsSession>(new NgnOptionsSession(stack, nullptr, std::nullopt)));
}

std::shared_ptr<NgnOptionsSession> NgnOptionsSession::takeIncomingSessionWithSipStack(
    const std::shared_ptr<NgnSipStack>& stack, std::unique_ptr<OptionsSession>* binding, const SipMessage* message) {
  // Tested before the move, so a refused binding remains with the caller.
  if (!stack || !binding || !*binding) return nullptr;
  std::optional<std::string> from;
  if (message) {
    // "f" is the compact form of From, the party that sent the request.
    if (auto value = message->getSipHeaderValue("f")) from = NgnSipBareUri(*value);
  }
  return adopt(std::shared_ptr<NgnOptionsSession>(new NgnOptionsSession(stack, std::move(*binding), from)));
}

bool NgnOptionsSession::send(const ActionConfig* config) {
  if (nullSession(__func__)) return false;
  return _mSession->send(config);
}

bool NgnOptionsSession::accept(const ActionConfig* config) {
  if (nullSession(__func__)) return false;
  return _mSession->accept(config);
}

bool NgnOptionsSession::reject(const ActionConfig* config) {
  if (nullSession(__func__)) return false;
  return _mSession->reject(config);
}
