// Connection and session of the chat service, and the room records it
// forwards to XMPPServiceRecords; rooms and messages are in the
// XMPPService*.cpp files beside this one.
#include "messaging/xmpp/XMPPService.h"
#include "messaging/xmpp/XMPPServiceOutbox.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPRoster.h"
#include "messaging/xmpp/XMPPServiceConnection.h"
#include "messaging/xmpp/XMPPServiceRecords.h"
#include "messaging/xmpp/XMPPServiceRoomList.h"
#include "messaging/xmpp/XMPPServiceSchedules.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"

namespace {

// Besides the timer's first period, this sets the age at which checkForReconnect treats an attempt
// as overdue: 2 * 6.0 = 12 s. setReconnectInterval changes the period only, not that limit.
constexpr double kReconnectInterval = 6.0;
constexpr const char* kServiceJID = "service.sip";

// Shared by all services: init raises it once and the destructor lowers it once. Restarting a
// timer leaves it alone.
std::atomic<int> gReconnectTimers{0};

}  // namespace

// Construction takes two steps because init starts the timer through weak_from_this, which yields
// a usable pointer only once a shared_ptr owns the object. The constructor is private, so
// std::make_shared cannot be used here.
std::shared_ptr<XMPPService> XMPPService::create() {
  std::shared_ptr<XMPPService> service(new XMPPService());
  service->init();
  return service;
}

// The outbox asks for the current stream through a callback instead of keeping one, so it follows
// stream rebuilds. The callback holds a raw pointer to the connection: connection_ must stay
// declared before outbox_, and the callback must not run after the connection is gone.
XMPPService::XMPPService()
    : connection_(std::make_unique<XMPPServiceConnection>()),
      rooms_(std::make_unique<XMPPServiceRoomList>()),
      records_(std::make_unique<XMPPServiceRecords>()),
      schedules_(std::make_unique<XMPPServiceSchedules>()),
      outbox_(std::make_shared<XMPPServiceOutbox>([connection = connection_.get()] { return connection->stream(); })) {}

// The stream goes first, with its delegate detached, so that disconnecting does not call back into
// a service being destroyed. The count drops only if a timer was ever made.
XMPPService::~XMPPService() {
  teardownStream();
  if (reconnectTimer_) {
    reconnectTimer_->invalidate();
    gReconnectTimers.fetch_sub(1);
  }
}

void XMPPService::init() {
  makeDBCopyAsNeeded();
  setupStream();
  // One check for the life of the service: rebuilding the stream does not add
  // timers, so a reconnect never races a second one.
  scheduleReconnectCheck(kReconnectInterval);
  gReconnectTimers.fetch_add(1);
}

void XMPPService::scheduleReconnectCheck(double seconds) {
  if (reconnectTimer_) reconnectTimer_->invalidate();
  // The service owns the timer, so a strong capture would make the two keep each other alive and
  // the destructor would never run.
  std::weak_ptr<XMPPService> weak = weak_from_this();
  reconnectTimer_ = platform::Timer::scheduled(platform::seconds(seconds), true, [weak](platform::Timer&) {
    if (auto self = weak.lock()) self->checkForReconnect();
  });
}

void XMPPService::setReconnectInterval(double seconds) {
  // Written as a negated comparison so that NaN is turned away along with zero and negative
  // values.
  if (!(seconds > 0)) return;
  scheduleReconnectCheck(seconds);
}

int XMPPService::reconnectTimerCount() { return gReconnectTimers.load(); }

// Copies the bundled database to the documents folder only when none is there, so an existing file
// is never overwritten. The error_code overloads report file system failures through ec instead of
// throwing, which lets construction go on.
void XMPPService::makeDBCopyAsNeeded() {
  auto source = platform::Bundle::main().pathForResource("muc", "sqlite");
  if (!source) return;
  std::filesystem::path target = platform::paths::documents() / "muc.sqlite";
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) return;
  std::filesystem::create_directories(target.parent_path(), ec);
  std::filesystem::copy_file(*source, target, ec);  // a failed copy is harmless: nothing opens it
}

void XMPPService::setupStream() { connection_->setupStream(this); }

void XMPPService::teardownStream() {
  // Does nothing without a stream, so calling it twice is harmless.
  std::shared_ptr<XMPPStream> stream = connection_->takeStream();
  if (!stream) return;
  // With no delegate, the disconnect below does not reach xmppStreamDidDisconnect. That is why the
  // rooms are deactivated here, and why no "Disconnect" text is posted for a teardown.
  stream->setDelegate(nullptr);
  for (auto& room : rooms_->takePending()) room->deactivate();
  for (auto& room : xmppChatRooms()) room->deactivate();
  rooms_->clearRefused();
  stream->disconnect();
}

std::shared_ptr<XMPPRoster> XMPPService::xmppRoster() const { return connection_->roster(); }

std::shared_ptr<XMPPStream> XMPPService::xmppStream() const { return connection_->stream(); }

bool XMPPService::login(const std::string& server, int port, const std::string& user, const std::string& password) {
  // A sign-in ends an earlier logout; with the flag still set, checkForReconnect would not bring
  // the stream back after a loss.
  connection_->userLogout = false;
  // Receipts of another account's messages are not this one's to send.
  if (!myJID().empty() && myJID() != user) outbox_->clear();
  // Must follow the account comparison above, which needs the previous user id, and precede
  // loadSavedRooms, because the saved-room key is built from user and server.
  connection_->storeSignIn({server, port, user, password});
  loadSavedRooms();
  return connect();
}

bool XMPPService::connect() {
  XMPPServiceConnection::SignIn signIn = connection_->signIn();
  auto stream = xmppStream();
  // A stream is kept only while it points at the stored host and port. If the port changes from
  // 5222 to 5223, say, the old stream is torn down and a new one built, even if it was connected.
  if (stream && (stream->hostName() != signIn.server || stream->hostPort() != signIn.port)) {
    teardownStream();
    stream.reset();
  }
  if (!stream) {
    setupStream();
    stream = xmppStream();
  }
  // An attempt in progress counts as success too, so repeated calls do not start a second one.
  if (!stream->isDisconnected()) return true;
  // Missing sign-in data is no connection error: the caller gets false and nothing is posted.
  if (signIn.jid.empty() || signIn.password.empty()) return false;

  std::string error;
  // The dereference is valid because makeValidPTPUri returns no value only when given none. A
  // stored id "1001" signs in as "1001@sip".
  if (!connection_->startAttempt(*stream, *makeValidPTPUri(signIn.jid), signIn.password, &error)) {
    LOG_ERROR("Error connecting: %s", error.c_str());
    postText(xmppnotif::kConnectError, error);
    return false;
  }
  postText(xmppnotif::kGroupChatDisconnect, xmppnotif::kConnecting);
  connection_->markAttemptStarted();
  return true;
}

void XMPPService::disconnect() {
  // The unavailable presence has to go out before the stream closes.
  goOffline();
  if (auto stream = xmppStream()) stream->disconnect();
}

void XMPPService::logout() {
  // Set before disconnecting, so that the reconnect check already sees a wanted sign-out when the
  // stream goes down and does not sign in again.
  connection_->userLogout = true;
  disconnect();
}

void XMPPService::setUseLogout(bool flag) { connection_->userLogout = flag; }

bool XMPPService::isUserLogout() const { return connection_->userLogout; }

void XMPPService::goOnline() {
  // A presence without a type announces the user as available. The notification below is posted
  // even when there is no stream to send on.
  if (auto stream = xmppStream()) stream->sendElement(*XMPPElement::make("presence"));
  post(xmppnotif::kStreamDidAuthenticated);
}

void XMPPService::goOffline() {
  auto presence = XMPPElement::make("presence");
  presence->setAttribute("type", "unavailable");
  // Presence is meaningful only in a signed-in session, so a stream still connecting is left
  // alone.
  if (auto stream = xmppStream(); stream && stream->isAuthenticated()) stream->sendElement(*presence);
}

void XMPPService::checkForReconnect() {
  // The stream abandons an attempt after the connect time-out and reports a
  // disconnect; this is the safety net should that report never come.
  if (connection_->attemptOverdue(2 * kReconnectInterval)) {
    auto stream = xmppStream();
    // Age alone does not end an attempt: the flag is cleared only if the stream is gone or
    // disconnected. A slow attempt that is 15 s old but still running stays marked, and the check
    // below does not start another.
    if (!stream || stream->isDisconnected()) connection_->connecting = false;
  }
  // Failed attempts are retried here too, at the next check, for as long as the user has not
  // logged out.
  if (!connection_->connected && !connection_->connecting && !connection_->userLogout) connect();
  // At most one queued room is queried per check, which spreads the requests: five queued rooms
  // need five checks, about 30 s at the default interval.
  if (XMPPRoomPtr room = rooms_->takeFirstQueued()) getUserInRoom(room);
}

namespace {

// Builds the message shared by registering and unregistering: the verb becomes the name of the
// element that carries app id, token and type, next to an empty body.
XMPPElementPtr tokenMessage(const char* verb, const std::string& appID, const std::string& token,
                            const std::string& type) {
  auto message = XMPPElement::make("message");
  message->setAttribute("type", "chat");
  message->setAttribute("to", kServiceJID);
  message->addChild("body");
  auto reg = message->addChild(verb);
  reg->addTextChild("app-id", appID);
  // With no device token yet, a single space is sent in its place, so the element is never given
  // empty text.
  reg->addTextChild("token", token.empty() ? " " : token);
  reg->addTextChild("type", type);
  return message;
}

}  // namespace

void XMPPService::registerToken() {
  if (auto stream = xmppStream()) stream->sendElement(*tokenMessage("register", appID(), deviceToken(), deviceType()));
}

// Without a stream the request is dropped, not queued as receipts are; nothing here repeats it
// later.
void XMPPService::unRegisterToken() {
  if (auto stream = xmppStream()) {
    stream->sendElement(*tokenMessage("unregister", appID(), deviceToken(), deviceType()));
  }
}

std::string XMPPService::server() const { return connection_->server(); }
void XMPPService::setServer(const std::string& server) { connection_->setServer(server); }
int XMPPService::port() const { return connection_->port(); }
void XMPPService::setPort(int port) { connection_->setPort(port); }
std::string XMPPService::myJID() const { return connection_->myJID(); }
void XMPPService::setMyJID(const std::string& jid) { connection_->setMyJID(jid); }
std::string XMPPService::myPassword() const { return connection_->myPassword(); }
void XMPPService::setMyPassword(const std::string& password) { connection_->setMyPassword(password); }
bool XMPPService::connected() const { return connection_->connected.load(); }
// This flag steers more than display. While it is true, checkForReconnect does not connect and an
// incoming presence skips the token registration; setting it to false makes the next presence run
// those first-presence steps again.
void XMPPService::setConnected(bool v) { connection_->connected.store(v); }
bool XMPPService::connecting() const { return connection_->connecting.load(); }
void XMPPService::setConnecting(bool v) { connection_->connecting.store(v); }
std::string XMPPService::deviceToken() const { return connection_->deviceToken(); }
void XMPPService::setDeviceToken(const std::string& token) { connection_->setDeviceToken(token); }
std::string XMPPService::deviceType() const { return connection_->deviceType(); }
void XMPPService::setDeviceType(const std::string& type) { connection_->setDeviceType(type); }
std::string XMPPService::appID() const { return connection_->appID(); }
void XMPPService::setAppID(const std::string& appID) { connection_->setAppID(appID); }
bool XMPPService::needRestoreGroup() const { return connection_->needRestoreGroup.load(); }
void XMPPService::setConnectTimeout(double seconds) { connection_->setConnectTimeout(seconds); }

void XMPPService::setPingInterval(double seconds) { connection_->setPingInterval(seconds); }

void XMPPService::setCertificateAuthorityFile(const std::filesystem::path& file) {
  connection_->setCertificateAuthorityFile(file);
}

std::vector<XMPPRoomPtr> XMPPService::xmppChatRooms() const { return rooms_->joined(); }

platform::Value XMPPService::ListSchedule() const { return schedules_->list(); }

double XMPPService::offlinePoint() const { return schedules_->offlinePoint(); }

void XMPPService::post(const char* name, std::shared_ptr<platform::Object> object) {
  platform::NotificationCenter::defaultCenter().post(name, this, std::move(object));
}

void XMPPService::postText(const char* name, const std::string& text) {
  post(name, std::make_shared<XMPPTextObject>(text));
}

// ---- Address helpers ----

std::optional<std::string> XMPPService::makeValidPTPUri(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The marker may stand anywhere, so "1001@sip/phone" comes back unchanged while "1001" becomes
  // "1001@sip". An empty string is a value too and becomes "@sip"; callers that care test with
  // isNullOrEmptyString first.
  if (text->find("@sip") != std::string::npos) return text;
  return *text + "@sip";
}

std::optional<std::string> XMPPService::makeValidMUCUri(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (text->find("@conference.sip") != std::string::npos) return text;
  return *text + "@conference.sip";
}

bool XMPPService::isMUCChat(const std::optional<std::string>& text) {
  return text && text->find("@conference.sip") != std::string::npos;
}

std::string XMPPService::getUserFromUri(const std::string& text) {
  auto jid = XMPPJID::parse(text);
  // "1001@sip" gives "1001". Text that does not parse, or has no user part, is returned as it
  // came, so a plain id passes through.
  return jid && !jid->user.empty() ? jid->user : text;
}

bool XMPPService::isNullOrEmptyString(const std::optional<std::string>& text) { return !text || text->empty(); }

std::string XMPPService::genRandGroupId(const std::string& creatorId) {
  double now = std::chrono::duration<double>(platform::RunLoop::main().clock().wallNow().time_since_epoch()).count();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%.2f", now);
  return "group_" + creatorId + "_" + stamp + "@conference.sip";
}

bool XMPPService::isPTTNode(const std::string& text) { return text.find("@ptt") != std::string::npos; }

// Stricter than isPTTNode, which accepts "@ptt" anywhere: "room5@ptt" passes there, but only user
// "pushtt" at domain "ptt" passes here.
bool XMPPService::isPTTMCU(const std::string& text) {
  auto jid = XMPPJID::parse(text);
  return jid && jid->user == "pushtt" && jid->domain == "ptt";
}

// ---- Stream events (main thread) ----

void XMPPService::xmppStreamSocketDidConnect(XMPPStream&) { platform::log::line("XMPPService: socket did connect"); }

void XMPPService::xmppStreamDidSecure(XMPPStream&) { platform::log::line("XMPPService: stream did secure"); }

void XMPPService::xmppStreamDidConnect(XMPPStream&) {
  platform::log::line("XMPPService: stream did connect");
  // Read in xmppStreamDidDisconnect to tell a lost connection from a server that was never
  // reached.
  connection_->isXmppConnected = true;
}

// Announces presence first, then sends the waiting receipts. The connected flag is not set here;
// that waits for the first presence, which posts the "connected" text again, so observers must
// cope with receiving it twice.
void XMPPService::xmppStreamDidAuthenticate(XMPPStream&) {
  platform::log::line("XMPPService: stream did authenticate");
  goOnline();
  outbox_->flush(xmppStream());
  postText(xmppnotif::kGroupChatDisconnect, xmppnotif::kConnected);
}

void XMPPService::xmppStreamDidNotAuthenticate(XMPPStream&, const std::string& error) {
  LOG_ERROR("XMPPService: stream did not authenticate: %s", error.c_str());
  // The server answered, with a refusal: whoever signs in learns why.
  postText(xmppnotif::kConnectError, "the chat server refused the user id or password");
  postText(xmppnotif::kGroupChatDisconnect, xmppnotif::kDisconnect);
  // With both flags down and no logout recorded, the periodic check will try the same sign-in data
  // again.
  connection_->connected = false;
  connection_->connecting = false;
}

void XMPPService::xmppStreamDidReceiveIQ(XMPPStream&, const XMPPElementPtr& iq) {
  platform::log::linef("XMPPService: did receive IQ id=%s type=%s", iq->attributeString("id").c_str(),
                       iq->attributeString("type").c_str());
  // The job holds the service strongly, so it stays alive until the stanza has been handled, even
  // if its last other holder lets go meanwhile.
  auto self = shared_from_this();
  platform::dispatch::globalAsync([self, iq] { self->iqReceived(iq); });
}

void XMPPService::xmppStreamDidReceivePresence(XMPPStream&, const XMPPElementPtr& presence) {
  platform::log::linef("XMPPService: did receive presence from %s", presence->attributeString("from").c_str());
  // The first presence after a connect marks the session as usable. Restoring the groups, posting
  // the state and registering the token therefore run once per connection, here on the main
  // thread, before the stanza goes to the background.
  if (!connection_->connected) {
    if (connection_->needRestoreGroup) {
      getGroupDataFromServer();
      // Cleared after the request so that later reconnects do not fetch the groups again unless
      // something sets the flag anew.
      connection_->needRestoreGroup = false;
    }
    connection_->connected = true;
    postText(xmppnotif::kGroupChatDisconnect, xmppnotif::kConnected);
    connection_->connecting = false;
    registerToken();
  }
  auto self = shared_from_this();
  platform::dispatch::globalAsync([self, presence] { self->backgroundPresenceReceived(presence); });
}

void XMPPService::xmppStreamDidReceiveError(XMPPStream&, const XMPPElementPtr& error) {
  LOG_ERROR("XMPPService: did receive error %s", platform::log::excerpt(error->XMLString()).c_str());
}

void XMPPService::xmppStreamDidDisconnect(XMPPStream& stream, const std::string& error) {
  platform::log::linef("XMPPService: did disconnect: %s", error.c_str());
  if (!connection_->isXmppConnected) {
    LOG_ERROR("XMPPService: unable to connect to server %s", stream.hostName().c_str());
  }
  // Clearing the flags is all that prepares a reconnect: nothing connects from here, so the next
  // attempt waits for the periodic check.
  connection_->connected = false;
  connection_->connecting = false;
  // A refused certificate is no passing fault: whoever signs in, and the
  // screens that show the chat's state, learn why it does not connect.
  // (The stream words it so: XMPPStreamConnection.cpp.)
  if (error.rfind("server certificate rejected", 0) == 0) postText(xmppnotif::kConnectError, error);
  // Room sessions do not outlive the stream, so joined and pending rooms are both taken off the
  // lists and deactivated. This precedes the "Disconnect" text because notifications are delivered
  // synchronously, and observers should not find rooms still listed as joined.
  for (auto& room : rooms_->takeJoined()) room->deactivate();
  for (auto& room : rooms_->takePending()) room->deactivate();
  rooms_->clearRefused();
  postText(xmppnotif::kGroupChatDisconnect, xmppnotif::kDisconnect);
  // Queued rooms belonged to the lost session; left in place, the periodic check would go on
  // querying them.
  rooms_->clearQueue();
}

// ---- Room records ----

std::string XMPPService::participantEntry(const std::string& userId, const std::string& name) {
  return XMPPServiceRecords::participantEntry(userId, name);
}

std::string XMPPService::getParticipantsName(const std::string& roomId) const {
  return records_->participantsName(roomId);
}

void XMPPService::addParticipantsName(const std::string& roomId, const std::string& list) {
  records_->addParticipantsName(roomId, list);
}

void XMPPService::addParticipantReplaceOld(const std::string& roomId, const std::string& userId) {
  records_->addParticipantReplaceOld(roomId, userId);
}

void XMPPService::removeParticipantReplaceOld(const std::string& roomId, const std::string& userId) {
  records_->removeParticipantReplaceOld(roomId, userId);
}

void XMPPService::setParticipantsName(const std::string& roomId, const std::optional<std::string>& text) {
  records_->setParticipantsName(roomId, text);
}

bool XMPPService::hasParticipant(const std::string& roomId, const std::string& userId) const {
  return records_->hasParticipant(roomId, userId);
}

bool XMPPService::isRoomCreatedByMe(const std::string& roomId, const std::string& userId) const {
  return records_->isRoomCreatedByMe(roomId, userId);
}

int XMPPService::getRoomParticipantsCount(const std::string& roomId) const {
  return records_->participantsCount(roomId);
}

std::string XMPPService::getRoomSubject(const std::string& roomId) const {
  // A joined room knows its current subject; the record may be older.
  if (XMPPRoomPtr room = searchRoomFromId(roomId)) {
    std::string subject = room->roomSubject();
    // An empty subject does not count as known, so a joined room without one falls through to the
    // stored record.
    if (!subject.empty()) return subject;
  }
  return records_->storedSubject(roomId);
}

void XMPPService::saveRoomSubject(const std::string& roomId, const std::optional<std::string>& subject) {
  records_->saveRoomSubject(roomId, subject);
}

std::string XMPPService::getRoomAdmin(const std::string& roomId) const { return records_->roomAdmin(roomId); }

void XMPPService::saveRoomAdmin(const std::string& roomId, const std::optional<std::string>& ownerId) {
  records_->saveRoomAdmin(roomId, ownerId);
}

bool XMPPService::isKickedFromRoom(const std::string& roomName) const { return records_->isKickedFromRoom(roomName); }

void XMPPService::saveKickedByAdmin(const std::string& roomName, bool flag) {
  // The current wall-clock time goes along in seconds since 1970, the unit roomLeftAt answers in,
  // whether the flag is being set or cleared. The ban record below takes no time.
  records_->saveKickedByAdmin(
      roomName, flag,
      std::chrono::duration<double>(platform::RunLoop::main().clock().wallNow().time_since_epoch()).count());
}

double XMPPService::roomLeftAt(const std::string& roomId) const { return records_->roomLeftAt(roomId); }

bool XMPPService::isBannedFromRoom(const std::string& roomName) const { return records_->isBannedFromRoom(roomName); }

void XMPPService::saveBannedByAdmin(const std::string& roomName, bool flag) {
  records_->saveBannedByAdmin(roomName, flag);
}
