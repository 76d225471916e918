/*
 * Carries the SIP service's registration: the factory sets the expiry and the optional To URI,
 * then register_() and unRegister() pass the requests to the binding session. The From URI is not
 * set here; the SIP service sets it before it registers. The three values from the registrar's
 * answer are kept beside the session under one mutex, because they are written and read on
 * different threads.
 */
#include "engine/sip/NgnRegistrationSession.h"

#include "engine/services/impl/NgnLog.h"
#include "platform/Log.h"
#include "stack/binding/SipSession.h"

NgnRegistrationSession::NgnRegistrationSession(std::shared_ptr<NgnSipStack> stack) : NgnSipSession(std::move(stack)) {
  mOutgoing = true;
  // Stays null when the stack has no binding; register_() and unRegister() then return false.
  if (mSipStack->getStack()) _mSession = std::make_unique<RegistrationSession>(mSipStack->getStack());
  initialize();
  setSigCompId(mSipStack->getSigCompId());
}

// Must stay in this file, where RegistrationSession is complete for unique_ptr to delete it.
NgnRegistrationSession::~NgnRegistrationSession() = default;

SipSession* NgnRegistrationSession::getSession() const { return _mSession.get(); }

std::shared_ptr<NgnRegistrationSession> NgnRegistrationSession::createOutgoingSessionWithStack(
    const std::shared_ptr<NgnSipStack>& stack, unsigned expires, const std::optional<std::string>& toUri) {
  if (!stack) {
    NGN_ERROR("Null Sip Stack");
    return nullptr;
  }
  std::shared_ptr<NgnRegistrationSession> session(new NgnRegistrationSession(stack));
  session->setExpires(expires);
  if (toUri) session->setToUri(toUri);
  return adopt(std::move(session));
}

// The trailing underscore is needed because "register" is a reserved word in C++.
bool NgnRegistrationSession::register_() {
  if (nullSession(__func__, "Null Sip Session")) return false;
  return _mSession->register_();
}

bool NgnRegistrationSession::unRegister() {
  if (nullSession(__func__, "Null Sip Session")) return false;
  return _mSession->unRegister();
}

std::string NgnRegistrationSession::mXWebUrl() const {
  std::lock_guard lock(valuesMutex_);
  return _mXWebUrl;
}
void NgnRegistrationSession::setMXWebUrl(const std::string& value) {
  std::lock_guard lock(valuesMutex_);
  _mXWebUrl = value;
}
std::string NgnRegistrationSession::mXZEVRIId() const {
  std::lock_guard lock(valuesMutex_);
  return _mXZEVRIId;
}
void NgnRegistrationSession::setMXZEVRIId(const std::string& value) {
  std::lock_guard lock(valuesMutex_);
  _mXZEVRIId = value;
}
std::string NgnRegistrationSession::mXTag() const {
  std::lock_guard lock(valuesMutex_);
  return _mXTag;
}
void NgnRegistrationSession::setMXTag(const std::string& value) {
  std::lock_guard lock(valuesMutex_);
  _mXTag = value;
}
