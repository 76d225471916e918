// The chat service: the one XMPP client of the operator's chat server. It
// signs in, stays online (a 6 s reconnect check), registers the device's push
// token with the "service.sip" component, runs the group rooms (create, join,
// configure, invite, administrators, kick and ban, subject, leave), keeps the
// per-room records and the saved-room backup, and sorts incoming messages
// into notifications for the message manager and the screens.
//
// Threads:
//  - main thread: construction (create), login, connect, disconnect, logout,
//    the room operations, the stream and room events and the 6 s timer. The
//    notifications "GROUP_CHAT_DISCONNECT", "XMPP_STREAM_DID_AUTHENTICATED",
//    the room events, "GROUP_MESSAGE_IMCOMMING", "XMPP_RECEIVE_SCHEDULE_LIST"
//    and "kReceivePTTMessage" are posted here.
//  - background: presence and IQ stanzas are handled on the global queue, one
//    job per stanza; "XMPP_ADMIN_UPDATE", "XMPP_PARTICIPANT_CHANGED",
//    "XMPP_RECEIVE_PRESENCE", "kReceiveKickedPresence" and (for presence)
//    "kReceivePTTPresence" are posted from there. Invitations, the full rejoin
//    and the backup's store stanza run there too.
//  - any thread: the senders (sendRoomMessage, sendResponseMessage, ...), the
//    room records, the address helpers and the getters. The room list, the
//    will-invite list, the push-to-talk flags, the saved-room backup and the
//    participant lists each have a recursive lock of their own.
// Behind the interface, the connection (XMPPServiceConnection), the rooms
// held (XMPPServiceRoomList), the room records (XMPPServiceRecords) and the
// schedules (XMPPServiceSchedules) each own their state; the service runs the
// steps between them.
// Ownership: created by the application (iTulvexAppDelegate::xmppService
// hands it out), shared; lives until the last holder lets go (its timer and
// deferred joins hold it weakly).
// Notifications are posted synchronously on the default centre with the
// service as sender and no user info.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPRoom.h"
#include "messaging/xmpp/XMPPStream.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

// Notification names of the chat service.
namespace xmppnotif {
inline constexpr const char* kGroupChatDisconnect = "GROUP_CHAT_DISCONNECT";
inline constexpr const char* kStreamDidAuthenticated = "XMPP_STREAM_DID_AUTHENTICATED";
// A connection attempt could not start, or the server refused the sign-in;
// object: the reason (text). Screens decide whether to tell the user.
inline constexpr const char* kConnectError = "XMPP_CONNECT_ERROR";
inline constexpr const char* kRoomDidCreate = "XMPP_ROOM_DID_CREATE";
inline constexpr const char* kRoomDidNewJoin = "XMPP_ROOM_DID_NEW_JOIN";
inline constexpr const char* kRoomDidOldJoin = "XMPP_ROOM_DID_OLD_JOIN";
inline constexpr const char* kRoomDidJoin = "XMPP_ROOM_DID_JOIN";
inline constexpr const char* kRoomDidLeave = "XMPP_ROOM_DID_LEAVE";
inline constexpr const char* kAdminUpdate = "XMPP_ADMIN_UPDATE";
inline constexpr const char* kParticipantChanged = "XMPP_PARTICIPANT_CHANGED";
inline constexpr const char* kReceivePresence = "XMPP_RECEIVE_PRESENCE";
inline constexpr const char* kReceiveKickedPresence = "kReceiveKickedPresence";
inline constexpr const char* kReceivePTTPresence = "kReceivePTTPresence";
inline constexpr const char* kGroupMessageIncoming = "GROUP_MESSAGE_IMCOMMING";
inline constexpr const char* kReceiveScheduleList = "XMPP_RECEIVE_SCHEDULE_LIST";
inline constexpr const char* kReceivePTTMessage = "kReceivePTTMessage";
// Objects of "GROUP_CHAT_DISCONNECT".
inline constexpr const char* kConnecting = "CONNECTING";
inline constexpr const char* kConnected = "connected";
inline constexpr const char* kDisconnect = "Disconnect";
}  // namespace xmppnotif

class XMPPRoster;
class XMPPServiceConnection;
class XMPPServiceRecords;
class XMPPServiceRoomList;
class XMPPServiceSchedules;
class XMPPServiceOutbox;

class XMPPService : public std::enable_shared_from_this<XMPPService>,
                    public XMPPStreamDelegate,
                    public XMPPRoomDelegate {
 public:
  // Builds the service with its defaults and its stream, and starts the 6 s
  // reconnect check on the main run loop. Main thread.
  static std::shared_ptr<XMPPService> create();
  ~XMPPService() override;
  XMPPService(const XMPPService&) = delete;
  XMPPService& operator=(const XMPPService&) = delete;

  // ---- Connection and session ----
  void makeDBCopyAsNeeded();
  void setupStream();
  void teardownStream();
  std::shared_ptr<XMPPStream> xmppStream() const;
  std::shared_ptr<XMPPRoster> xmppRoster() const;

  // Stores the sign-in data (user id without domain), loads the saved rooms
  // and connects. Answers connect's result.
  bool login(const std::string& server, int port, const std::string& user, const std::string& password);
  // Answers true when an attempt is under way or the stream is not
  // disconnected; false without sign-in data or when the attempt cannot start
  // (then "XMPP_CONNECT_ERROR" is posted).
  bool connect();
  void disconnect();
  void logout();
  void setUseLogout(bool flag);
  // The user signed out: the reconnect check leaves the stream down.
  bool isUserLogout() const;
  void goOnline();
  void goOffline();
  // The periodic check (every 6 s on the main thread).
  void checkForReconnect();
  void registerToken();
  void unRegisterToken();

  std::string server() const;
  void setServer(const std::string& server);
  int port() const;
  void setPort(int port);
  std::string myJID() const;
  void setMyJID(const std::string& jid);
  std::string myPassword() const;
  void setMyPassword(const std::string& password);
  bool connected() const;
  void setConnected(bool v);
  bool connecting() const;
  void setConnecting(bool v);
  std::string deviceToken() const;
  void setDeviceToken(const std::string& token);
  std::string deviceType() const;
  void setDeviceType(const std::string& type);
  std::string appID() const;
  void setAppID(const std::string& appID);
  // Copy of the joined rooms, in join order.
  std::vector<XMPPRoomPtr> xmppChatRooms() const;
  // The last schedule list received; null before the first answer.
  platform::Value ListSchedule() const;
  double offlinePoint() const;
  bool needRestoreGroup() const;

  // The authorities the server certificate must chain to (empty: the
  // system's store). Applied at the next stream setup and connect.
  void setCertificateAuthorityFile(const std::filesystem::path& file);
  // A connection attempt not signed in within this many seconds (default
  // 20) is abandoned and reported as a disconnect.
  void setConnectTimeout(double seconds);
  // How long the server may stay quiet before it is pinged (default 30 s;
  // tests shorten it); an unanswered ping is a disconnect. Applied at the
  // next stream setup. Ignored unless positive.
  void setPingInterval(double seconds);
  // How often the reconnect check runs (default 6 s; tests shorten it).
  // Ignored unless positive. Main thread.
  void setReconnectInterval(double seconds);
  // Number of live reconnect timers of all services (one per service).
  static int reconnectTimerCount();

  // ---- Address helpers ----
  static std::optional<std::string> makeValidPTPUri(const std::optional<std::string>& text);
  static std::optional<std::string> makeValidMUCUri(const std::optional<std::string>& text);
  static bool isMUCChat(const std::optional<std::string>& text);
  static std::string getUserFromUri(const std::string& text);
  static bool isNullOrEmptyString(const std::optional<std::string>& text);
  static std::string genRandGroupId(const std::string& creatorId);
  static bool isPTTNode(const std::string& text);
  static bool isPTTMCU(const std::string& text);

  // ---- Group rooms ----
  void xmppCreateOrJoinRoom(const std::string& roomId);
  void leaveRoom(const XMPPRoomPtr& room);
  void leaveRoomWithInfo(const XMPPRoomPtr& room);
  void setLeaveRoomToServer(const std::string& roomId);
  XMPPRoomPtr searchRoomFromId(const std::string& roomId) const;
  bool isRoomInQueue(const XMPPRoomPtr& room) const;
  void addWillInviteList(const std::string& roomId, const std::vector<std::string>& users,
                         const std::string& participants);
  void inviteUsersInWillList(const std::string& roomId);
  void backgroundInviteUsersInWillList(const std::string& roomId);
  void grantAdminStatus(const XMPPRoomPtr& room, const std::string& userJID);
  void kickUser(const XMPPRoomPtr& room, const std::string& userId);
  void banUser(const XMPPRoomPtr& room, const std::string& userId);
  void getUserInRoom(const XMPPRoomPtr& room);
  void getAdmin(const XMPPRoomPtr& room);
  void setGroupSubject(const XMPPRoomPtr& room, const std::string& subject);
  bool isInPushToTalkSession(const XMPPRoomPtr& room) const;
  void setRoomPTTFlag(const std::string& roomId, bool flag);
  bool getRoomPTTFlag(const std::string& roomId) const;
  void iqReceived(const XMPPElementPtr& iq);
  void backgroundPresenceReceived(const XMPPElementPtr& presence);
  void updatePresence(const XMPPElementPtr& presence);

  // ---- Messages, receipts, schedules ----
  bool sendRoomMessage(const XMPPElementPtr& message, const std::string& roomId, const std::string& messageId);
  bool sendRoomTextMessage(const std::string& text, const std::string& roomId, const std::string& messageId);
  // A delivery or read receipt: it waits for the stream while the chat
  // server is away and goes once it is back (XMPPServiceOutbox).
  void sendResponseMessage(const std::string& messageId, const std::string& userId, const std::string& type);
  // Receipts waiting for the chat server (tests, logs).
  size_t receiptsWaiting() const;
  void sendAddContactSMS(const std::string& from, const std::string& to, const std::string& messageId,
                         const std::string& value);
  void sendPTPMessage(const XMPPElementPtr& element, const std::string& to, const std::string& messageId);
  void sendPTPTextMessage(const std::string& text, const std::string& to, const std::string& messageId);
  // A typing state ("composing", "paused"): a "chat" message holding only
  // the state's element in the chat-states namespace.
  static XMPPElementPtr chatStateMessage(const std::string& state);
  // Sends a typing state to a party: a room party through its joined room
  // (which addresses it), any other to "<party>@sip" on the stream. False
  // when the state is empty, the room is not joined or there is no stream.
  bool sendChatState(const std::string& state, const std::string& party);
  void getScheduleList();
  void deleteScheduleSms(const std::string& ids);
  void setOfflinePoint(double microseconds);

  // ---- Room records ----
  // One participant entry ("id,name") with the separators taken out of the
  // name, for callers that build participant lists.
  static std::string participantEntry(const std::string& userId, const std::string& name);
  std::string getParticipantsName(const std::string& roomId) const;
  void addParticipantsName(const std::string& roomId, const std::string& list);
  void addParticipantReplaceOld(const std::string& roomId, const std::string& userId);
  void removeParticipantReplaceOld(const std::string& roomId, const std::string& userId);
  void setParticipantsName(const std::string& roomId, const std::optional<std::string>& text);
  bool hasParticipant(const std::string& roomId, const std::string& userId) const;
  bool isRoomCreatedByMe(const std::string& roomId, const std::string& userId) const;
  int getRoomParticipantsCount(const std::string& roomId) const;
  std::string getRoomSubject(const std::string& roomId) const;
  void saveRoomSubject(const std::string& roomId, const std::optional<std::string>& subject);
  std::string getRoomAdmin(const std::string& roomId) const;
  void saveRoomAdmin(const std::string& roomId, const std::optional<std::string>& ownerId);
  bool isKickedFromRoom(const std::string& roomName) const;
  void saveKickedByAdmin(const std::string& roomName, bool flag);
  bool isBannedFromRoom(const std::string& roomName) const;
  // When the user last left the room (seconds since 1970; 0: never): its
  // history up to then, sent again when the user is invited back, is
  // history the user had.
  double roomLeftAt(const std::string& roomId) const;
  void saveBannedByAdmin(const std::string& roomName, bool flag);

  // ---- Saved-room backup ----
  void loadSavedRooms();
  bool addJoinedRoomToBackup(const std::string& roomId);
  void removeJoinedRoomFromBackup(const std::string& roomId);
  void storeGroupDataToServer(const std::string& ids);
  void getGroupDataFromServer();
  std::string searchRoomNotJoin() const;
  void rejoinRoomsFromBackup();
  void backgroundRejoinRooms();
  bool hasJoinedRoomInBackup(const std::string& roomId) const;
  void keepOldSavedRoomsToBackup(const std::string& ids);
  // The user-defaults key of the saved-room list ("<user>_<server>_groups").
  std::string savedRoomsKey() const;
  std::vector<std::string> joinedRoomsSnapshot() const;

  // ---- Stream and room events (main thread) ----
  void xmppStreamSocketDidConnect(XMPPStream&) override;
  void xmppStreamDidSecure(XMPPStream&) override;
  void xmppStreamDidConnect(XMPPStream&) override;
  void xmppStreamDidAuthenticate(XMPPStream&) override;
  void xmppStreamDidNotAuthenticate(XMPPStream&, const std::string& error) override;
  void xmppStreamDidReceiveIQ(XMPPStream&, const XMPPElementPtr& iq) override;
  void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPElementPtr& message) override;
  void xmppStreamDidReceivePresence(XMPPStream&, const XMPPElementPtr& presence) override;
  void xmppStreamDidReceiveError(XMPPStream&, const XMPPElementPtr& error) override;
  void xmppStreamDidDisconnect(XMPPStream&, const std::string& error) override;
  void xmppRoomDidCreate(XMPPRoom& room) override;
  void xmppRoomDidJoin(XMPPRoom& room) override;
  void xmppRoomDidNotJoin(XMPPRoom& room, const XMPPElementPtr& error) override;
  void xmppRoomDidLeave(XMPPRoom& room) override;
  void xmppRoomDidDestroy(XMPPRoom& room) override;
  void xmppRoomDidReceiveMessage(XMPPRoom& room, const XMPPElementPtr& message,
                                 const std::string& occupantJID) override;
  void xmppRoomOccupantDidLeave(XMPPRoom& room, const std::string& occupantJID,
                                const XMPPElementPtr& presence) override;
  void xmppRoomOccupantDidUpdate(XMPPRoom& room, const std::string& occupantJID,
                                 const XMPPElementPtr& presence) override;

 private:
  XMPPService();
  void init();
  void post(const char* name, std::shared_ptr<platform::Object> object = nullptr);
  void postText(const char* name, const std::string& text);
  void handlePresence(const XMPPElementPtr& presence, bool rejoinAll);
  void joinNextSavedRoomLater();
  XMPPRoomPtr sharedRoom(XMPPRoom& room) const;
  void forgetRemovedMember(const XMPPRoomPtr& room, const std::string& userId);
  void roomAffiliationChanged(const XMPPElement& message);
  void affiliationQuery(const XMPPRoomPtr& room, const char* ns, const char* affiliation, const std::string& jid,
                        bool withReason);
  // `invitedAt` (seconds since 1970): when the invitation that brings the
  // user back into the room was sent; what was said since is his.
  void joinRoom(const std::string& roomId, std::optional<double> invitedAt);
  // A delayed invitation (sent at `invitedAt`) to a room the user belongs to
  // here: she was removed while her client was not running.
  void takenOutWhileAway(const std::string& roomId, double invitedAt);
  // A room the user came back to after a removal: its history written
  // before that join (seconds since 1970) is dropped. Kept in the user
  // defaults per account and room, so a later start still drops it.
  void setHistoryFloor(const std::string& roomId, double seconds);
  // 0: no floor for the room.
  double historyFloor(const std::string& roomId) const;
  bool isBeforeHistoryFloor(const XMPPElement& message) const;

  // (Re)starts the one repeating reconnect check.
  void scheduleReconnectCheck(double seconds);
  std::shared_ptr<platform::Timer> reconnectTimer_;
  // The parts behind the service, each owning its state.
  std::unique_ptr<XMPPServiceConnection> connection_;
  std::unique_ptr<XMPPServiceRoomList> rooms_;
  std::unique_ptr<XMPPServiceRecords> records_;
  std::unique_ptr<XMPPServiceSchedules> schedules_;
  // Receipts until the server has them.
  std::shared_ptr<XMPPServiceOutbox> outbox_;
};
