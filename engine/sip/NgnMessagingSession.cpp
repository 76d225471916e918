/*
 * Wraps a binding messaging session for sending a chat message or answering a received one, and
 * announces received messages to the rest of the program. The static factories build a session
 * around a new or a handed-over binding and register it through adopt(); the send helpers then
 * pass the body to sendData(). Announcing is separate from any session: postIncoming() works on
 * the event arguments alone and consults the history on the main loop, so that a repeated message
 * is confirmed but not shown twice.
 */
#include "engine/sip/NgnMessagingSession.h"

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnLog.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "stack/binding/SipMessage.h"
#include "stack/binding/SipSession.h"
#include "stack/binding/SipStack.h"

NgnMessagingSession::NgnMessagingSession(std::shared_ptr<NgnSipStack> stack, std::unique_ptr<MessagingSession> binding,
                                         const std::optional<std::string>& remoteUri)
    : NgnSipSession(std::move(stack)), _mSession(std::move(binding)) {
  // An outgoing session arrives without a binding and makes its own here. `stack` has been moved
  // into the base by now, so mSipStack is used. If the underlying stack is null too, _mSession
  // stays null, which is why sending, accepting and rejecting begin with a nullSession() check.
  if (!_mSession && mSipStack->getStack()) _mSession = std::make_unique<MessagingSession>(mSipStack->getStack());
  initialize();
  setSigCompId(mSipStack->getSigCompId());
  setToUri(remoteUri);
}

NgnMessagingSession::~NgnMessagingSession() = default;

SipSession* NgnMessagingSession::getSession() const { return _mSession.get(); }

std::shared_ptr<NgnMessagingSession> NgnMessagingSession::createOutgoingSessionWithStack(
    const std::shared_ptr<NgnSipStack>& stack, const std::optional<std::string>& toUri) {
  if (!stack) {
    NGN_ERROR("Null Sip Stack");
    return nullptr;
  }
  // Plain new, because make_shared cannot reach the private constructor.
  return adopt(std::shared_ptr<NgnMessagingSession>(new NgnMessagingSession(stack, nullptr, toUri)));
}

std::shared_ptr<NgnMessagingSession> NgnMessagingSession::takeIncomingSessionWithSipStack(
    const std::shared_ptr<NgnSipStack>& stack, std::unique_ptr<MessagingSession>* binding, const SipMessage* message) {
  // Refused before anything is moved, so on a null return the caller still owns its binding.
  if (!stack || !binding || !*binding) return nullptr;
  std::optional<std::string> from;
  if (message) {
    // "f" is the compact name of the From header. Without a message or that header the session is
    // made with no remote URI.
    if (auto value = message->getSipHeaderValue("f")) from = NgnSipBareUri(*value);
  }
  return adopt(std::shared_ptr<NgnMessagingSession>(new NgnMessagingSession(stack, std::move(*binding), from)));
}

std::shared_ptr<NgnMessagingSession> NgnMessagingSession::sendTextMessageWithSipStack(
    const std::shared_ptr<NgnSipStack>& stack, const std::string& toUri, const std::string& text,
    const std::string& contentType, const ActionConfig* config) {
  auto session = createOutgoingSessionWithStack(stack, toUri);
  // The result of the send is not passed on: a returned session means that it was created, not
  // that the message went out. Callers who need to know create the session first and call
  // sendTextMessage() themselves.
  if (session) session->sendTextMessage(text, contentType, config);
  return session;
}

std::shared_ptr<NgnMessagingSession> NgnMessagingSession::sendDataWithSipStack(
    const std::shared_ptr<NgnSipStack>& stack, const std::string& toUri, const std::string& data,
    const std::string& contentType, const ActionConfig* config) {
  auto session = createOutgoingSessionWithStack(stack, toUri);
  if (session) session->sendData(data, contentType, config);
  return session;
}

std::shared_ptr<NgnMessagingSession> NgnMessagingSession::sendBinaryMessageWithSipStack(
    const std::shared_ptr<NgnSipStack>& stack, const std::string& toUri, const std::string&, const std::string&) {
  return createOutgoingSessionWithStack(stack, toUri);
}

bool NgnMessagingSession::sendData(const std::string& data, const std::string& contentType,
                                   const ActionConfig* config) {
  if (nullSession(__func__)) return false;
  _mSession->addHeader("Content-Type", contentType.c_str());
  // The length is passed explicitly, so a body may contain zero bytes.
  return _mSession->send(data.data(), static_cast<unsigned>(data.size()), config);
}

bool NgnMessagingSession::sendTextMessage(const std::string& text, const std::string& contentType,
                                          const ActionConfig* config) {
  return sendData(text, contentType, config);
}

bool NgnMessagingSession::accept(const ActionConfig* config) {
  if (nullSession(__func__)) return false;
  return _mSession->accept(config);
}

bool NgnMessagingSession::reject(const ActionConfig* config) {
  if (nullSession(__func__)) return false;
  return _mSession->reject(config);
}

// Returns before the check has run; the task shares ownership of the arguments, so the caller may
// let go of them at once.
void NgnMessagingSession::postIncoming(std::shared_ptr<NgnMessagingEventArgs> args) {
  if (!args) return;
  // Checked and posted in one turn of the main loop, where the observer
  // that stores it takes it in: a copy right behind it finds it taken.
  platform::RunLoop::main().post([args] {
    const std::string id = args->getExtraWithKey("msgId").asString();
    // A message without an id cannot be matched, so the history is not asked and it is always
    // announced. The same happens when there is no history service.
    NgnHistoryService* history = id.empty() ? nullptr : NgnEngine::getInstance()->getHistoryService();
    // All three values go into the lookup, since an id is the sender's own: two senders may both
    // use "1700000000.25" for different messages.
    if (auto taken = history ? history->receivedEventWithMsgId(args->getExtraWithKey("username").asString(),
                                                               args->getExtraWithKey("from").asString(), id)
                             : nullptr) {
      platform::log::line("a copy of received message " + platform::log::excerpt(id) + " from " +
                          platform::log::excerpt(args->getExtraWithKey("from").asString()) +
                          " taken before: not shown again");
      // The copy's own confirmation is used, together with the entry stored for the first one, so
      // the sender of the copy can still get its answer although no observer hears of it.
      if (args->confirmation()) history->confirmWith(taken, args->confirmation());
      return;
    }
    platform::NotificationCenter::defaultCenter().post(kNgnMessagingEventArgs_Name, nullptr, args);
  });
}
