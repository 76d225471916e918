// The one place chat messages are sent through: a party containing
// "@conference.sip" is an XMPP room, every other party a SIP peer. Records
// the outcome on the history entry, sends attachments after their upload and
// applies XMPP receipts to the history (status only ever moves forward).
//
// Threads: the caller's; screens call from the main thread, finishUpload
// arrives on the main queue from the upload service.
// Ownership: one per process (sharedInstance), shared; lives until exit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "messaging/UploadService.h"
#include "messaging/xmpp/XMPPElement.h"

class NgnHistoryService;

class iTulvexMessageManager : public UploadServiceDelegate {
 public:
  // Posted on the calling thread when a scheduled message has gone out.
  static constexpr const char* kRefreshScheduleList = "REFESHSCHEDULELIST";
  // Object: the room's id (XMPPTextObject).
  static constexpr const char* kRoomDidSubjectChange = "XMPP_ROOM_DID_SUBJECT_CHANGE";

  // Sends one SIP MESSAGE in place of the stack (tests): its answer at
  // once, true when the other side took it.
  using SipSender =
      std::function<bool(const std::string& toUri, const std::string& text, const std::string& contentType)>;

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
  // Sends a copy of `entry` to `party`; an attachment whose upload failed is
  // uploaded again first.
  static void forwardMessage(const std::shared_ptr<NgnHistorySMSEvent>& entry, const std::string& party);
  // "add_contact" (invite) or "agree_contact" (accept) to the friend over SIP.
  static void sendContactMessage(const std::string& command, const std::string& friendId);
  static float uploadMediaMessage(const std::shared_ptr<NgnHistorySMSEvent>& entry);
  // A scheduled message taken back from the scheduler (its id there): its
  // entry shows "Canceled" from now on, also after a restart.
  static void scheduledMessageCancelled(const std::string& scheduleId);
  // The delivery state of an outgoing scheduled entry read back from the
  // history, where only its status is kept: "scheduled" while the scheduler
  // holds it, "Sent" once delivered, "Canceled" once taken back. Entries
  // already in a state, and all others, are left as they are.
  static void restoreScheduledState(NgnHistorySMSEvent& entry);
  // An outgoing attachment read back from the history before its upload
  // finished: while this process still uploads it, "Uploading..."; else the
  // process ended under it (nothing is left to send it), so it failed and
  // offers to be sent again. Entries already in a state are left as they are.
  static void restoreInterruptedUpload(const std::shared_ptr<NgnHistorySMSEvent>& entry);
  // Whether the attachment of an outgoing media message is on the upload
  // service already (its body carries the link finishUpload made): a failure
  // after that is the message's, and sending it again needs no upload.
  static bool attachmentUploaded(const std::shared_ptr<NgnHistorySMSEvent>& entry);
  // Incoming chat stanzas, first match wins: receipts and schedule answers,
  // room subjects, chat and media messages and friend requests (both
  // rebuilt into "NgnMessagingEventArgs_Name", the path of incoming SIP
  // MESSAGEs), typing states ("kChatStateChanged"); others are dropped.
  static void xmppChatMessageIncoming(const XMPPElement& message);
  static void receivedChatMessage(const XMPPElement& message);
  // The body an incoming chat or media stanza becomes: the bare text
  // ("text/plain"), or a chat body of the media's kind ("text/html").
  static std::string incomingPayload(const XMPPElement& message, std::string* contentType);
  // Server, delivery and read receipts, and the answers of the scheduling
  // component.
  static void updateMessageStatus(const XMPPElement& message);
  // Stores a room's new subject, sets it on the joined room and posts
  // "XMPP_ROOM_DID_SUBJECT_CHANGE" with the room's id.
  static void renameRoomSubject(const XMPPElement& message);
  // A friend request (-1) or acceptance (1) in the command extension; a
  // request from someone already in the list is accepted at once.
  static void receivedAddFriendMessage(const XMPPElement& message);

  void finishUpload(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>& entry, bool ok,
                    const std::optional<std::string>& reply) override;

 private:
  static void scheduleAnswer(const XMPPElement& message, NgnHistoryService& history);
};
