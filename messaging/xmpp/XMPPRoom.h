// One multi-user-chat room (XEP-0045) on a stream: joins with a nickname and
// a history request, follows its own and the occupants' presence and the
// subject, sends to the room, invites, and submits a configuration form.
//
// Threads: the room is a module of the stream, so stanzas reach it and its
// delegate is called on the main thread; join, configuration and activation
// belong to the main thread. The getters, sendMessage, sendMessageWithId,
// inviteUser and setLocalSubject may be called from any thread.
// Ownership: shared (XMPPRoomPtr); made by XMPPService to join, held by its
// room list while pending or joined; deactivated when it leaves, on a
// disconnect or when the stream is torn down.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPStream.h"
#include "platform/Object.h"

class XMPPRoom;

class XMPPRoomDelegate {
 public:
  virtual ~XMPPRoomDelegate() = default;
  // The server made a new room for us (status 201); joined follows.
  virtual void xmppRoomDidCreate(XMPPRoom&) {}
  virtual void xmppRoomDidJoin(XMPPRoom&) {}
  // The server refused our join (a presence of type "error" for our
  // nickname before we were in); the room is not joined.
  virtual void xmppRoomDidNotJoin(XMPPRoom&, const XMPPElementPtr& /*error*/) {}
  virtual void xmppRoomDidLeave(XMPPRoom&) {}
  virtual void xmppRoomDidDestroy(XMPPRoom&) {}
  virtual void xmppRoomDidReceiveMessage(XMPPRoom&, const XMPPElementPtr& /*message*/,
                                         const std::string& /*occupantJID*/) {}
  virtual void xmppRoomOccupantDidJoin(XMPPRoom&, const std::string& /*occupantJID*/,
                                       const XMPPElementPtr& /*presence*/) {}
  virtual void xmppRoomOccupantDidLeave(XMPPRoom&, const std::string& /*occupantJID*/,
                                        const XMPPElementPtr& /*presence*/) {}
  virtual void xmppRoomOccupantDidUpdate(XMPPRoom&, const std::string& /*occupantJID*/,
                                         const XMPPElementPtr& /*presence*/) {}
};

class XMPPRoom : public platform::Object, public XMPPModule, public std::enable_shared_from_this<XMPPRoom> {
 public:
  explicit XMPPRoom(XMPPJID roomJID);

  // The room's bare address.
  const XMPPJID& roomJID() const { return roomJID_; }
  std::string roomId() const { return roomJID_.bare(); }
  // The room's address with our nickname; nullopt before a join was asked.
  std::optional<XMPPJID> myRoomJID() const;
  std::string roomSubject() const;
  // Changes the subject the room reports, without telling the server.
  void setLocalSubject(const std::string& subject);
  std::vector<XMPPJID> occupantJIDs() const;
  bool isJoined() const;

  void activate(const std::shared_ptr<XMPPStream>& stream);
  void deactivate();
  void setDelegate(XMPPRoomDelegate* delegate) { delegate_ = delegate; }

  // Sends the join presence with `history` inside the MUC "x" element.
  void joinRoomUsingNickname(const std::string& nickname, const XMPPElementPtr& history,
                             const std::optional<std::string>& password = std::nullopt);
  void fetchConfigurationForm();
  // Sends the owner query holding the form ("x" in "jabber:x:data"); the
  // answer is awaited for 60 s and only logged.
  void submitConfiguration(const XMPPElementPtr& form);
  // Addresses the message to the room as "groupchat" and sends it.
  void sendMessage(const XMPPElementPtr& message);
  // As sendMessage, with the id set and the delivery-event request appended.
  void sendMessageWithId(const XMPPElementPtr& message, const std::string& id);
  // Mediated invitation of one user.
  void inviteUser(const XMPPJID& user, const std::string& reason);

  void xmppModuleDidReceiveIQ(XMPPStream&, const XMPPElementPtr&) override;
  void xmppModuleDidReceiveMessage(XMPPStream&, const XMPPElementPtr&) override;
  void xmppModuleDidReceivePresence(XMPPStream&, const XMPPElementPtr&) override;

 private:
  std::shared_ptr<XMPPStream> stream() const;
  void send(const XMPPElement& stanza);
  void expireTrackedQueries();

  const XMPPJID roomJID_;
  XMPPRoomDelegate* delegate_ = nullptr;  // main thread

  mutable std::mutex mutex_;
  std::weak_ptr<XMPPStream> stream_;
  std::optional<XMPPJID> myRoomJID_;
  std::string subject_;
  bool joined_ = false;
  std::map<std::string, XMPPElementPtr> occupants_;  // full occupant address -> last presence
  std::map<std::string, std::chrono::steady_clock::time_point> trackedQueries_;  // id -> deadline
};

using XMPPRoomPtr = std::shared_ptr<XMPPRoom>;
