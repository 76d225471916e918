// SIP MESSAGE (pager mode): sends chat messages and takes over incoming
// ones. Each session wraps one binding MessagingSession.
//
// Threads: any thread (outgoing sessions are made on the caller's thread,
// incoming ones on the stack's thread).
// Ownership: shared; held by the services and screens that use it; its
// kind's session table lists it weakly, so it lives until the last holder
// releases it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/sip/NgnSipSession.h"

class MessagingSession;
class NgnMessagingEventArgs;
class SipMessage;

class NgnMessagingSession : public NgnSipSession, public NgnSessionTableOps<NgnMessagingSession> {
 public:
  // The header carrying a chat message's id (its send time, "%.2f" seconds
  // since 1970): the receiver keeps the same id and time, so a read receipt
  // names the sender's entry and both list the message at the same time.
  static constexpr const char* kMessageIdHeader = "X-Msg-Id";

  ~NgnMessagingSession() override;
  SipSession* getSession() const override;

  // Null (and "Null Sip Stack" logged) without a stack.
  static std::shared_ptr<NgnMessagingSession> createOutgoingSessionWithStack(const std::shared_ptr<NgnSipStack>& stack,
                                                                             const std::optional<std::string>& toUri);
  // Takes the binding session over (`binding` is cleared); the remote URI
  // is the message's From.
  static std::shared_ptr<NgnMessagingSession> takeIncomingSessionWithSipStack(
      const std::shared_ptr<NgnSipStack>& stack, std::unique_ptr<MessagingSession>* binding, const SipMessage* message);
  static std::shared_ptr<NgnMessagingSession> sendTextMessageWithSipStack(const std::shared_ptr<NgnSipStack>& stack,
                                                                          const std::string& toUri,
                                                                          const std::string& text,
                                                                          const std::string& contentType,
                                                                          const ActionConfig* config = nullptr);
  static std::shared_ptr<NgnMessagingSession> sendDataWithSipStack(const std::shared_ptr<NgnSipStack>& stack,
                                                                   const std::string& toUri, const std::string& data,
                                                                   const std::string& contentType,
                                                                   const ActionConfig* config = nullptr);
  // Binary (SMS) messages are not sent: only the session is made.
  static std::shared_ptr<NgnMessagingSession> sendBinaryMessageWithSipStack(const std::shared_ptr<NgnSipStack>& stack,
                                                                            const std::string& toUri,
                                                                            const std::string& message,
                                                                            const std::string& smsc);

  // The Content-Type stays on the session for its later requests.
  bool sendData(const std::string& data, const std::string& contentType, const ActionConfig* config = nullptr);
  bool sendTextMessage(const std::string& text, const std::string& contentType, const ActionConfig* config = nullptr);
  bool accept(const ActionConfig* config = nullptr);
  bool reject(const ActionConfig* config = nullptr);

  // Announces an incoming message (event type 4) on the main thread, once:
  // a copy of a message already received from the same party and sender
  // with the same id (the "msgId" extra: the sender's own id, carried in a
  // MESSAGE's kMessageIdHeader or a chat stanza's id) is not announced again
  // but confirmed with the message it repeats. A copy comes when the first
  // was taken while its sender's answer went missing: a resend, the
  // registrar's store after a client that answered late, the chat server
  // after a connection that died. Any thread.
  static void postIncoming(std::shared_ptr<NgnMessagingEventArgs> args);

 private:
  NgnMessagingSession(std::shared_ptr<NgnSipStack> stack, std::unique_ptr<MessagingSession> binding,
                      const std::optional<std::string>& remoteUri);
  std::unique_ptr<MessagingSession> _mSession;
};
