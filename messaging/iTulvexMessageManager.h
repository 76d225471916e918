// The one place chat messages are sent through: a party containing
// "@conference.sip" is an XMPP room, every other party a SIP peer. Records
// the outcome on the history entry, sends attachments after their upload and
// applies XMPP receipts to the history (status only ever moves forward).
//
// Threads: the caller's; screens call from the main thread, finishUpload
// arrives on the main queue from the upload service.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "messaging/UploadService.h"
#include "messaging/xmpp/XMPPElement.h"

class iTulvexMessageManager : public UploadServiceDelegate {
 public:
  // Sends one SIP MESSAGE; true when the stack took it.
  using SipSender = std::function<bool(const std::string& toUri, const std::string& text,
                                       const std::string& contentType)>;

  static std::shared_ptr<iTulvexMessageManager> sharedInstance();
  // Replaces the SIP side (tests); null restores the engine's.
  static void setSipSender(SipSender sender);

  static bool isRoom(const std::string& party);
  static void sendMessage(const std::shared_ptr<NgnHistorySMSEvent>& entry);
  static void sendSipMessage(const std::string& text, const std::string& party);
  static void sendWhiteboardCommandMessage(const std::string& text, const std::string& party) {
    sendSipMessage(text, party);
  }
  static void sendTextMessage(const std::string& text, const std::string& party);
  // Sends a copy of `entry` to `party`; a failed attachment is uploaded again
  // first.
  static void forwardMessage(const std::shared_ptr<NgnHistorySMSEvent>& entry, const std::string& party);
  // "add_contact" (invite) or "agree_contact" (accept) to the friend over SIP.
  static void sendContactMessage(const std::string& command, const std::string& friendId);
  static float uploadMediaMessage(const std::shared_ptr<NgnHistorySMSEvent>& entry);
  // Incoming chat stanzas: receipts, or chat and media messages rebuilt
  // into "NgnMessagingEventArgs_Name" (the path of incoming SIP MESSAGEs);
  // others are dropped for now.
  static void xmppChatMessageIncoming(const XMPPElement& message);
  static void receivedChatMessage(const XMPPElement& message);
  // Server, delivery and read receipts.
  static void updateMessageStatus(const XMPPElement& message);

  void finishUpload(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>& entry, bool ok,
                    const std::optional<std::string>& reply) override;
};
