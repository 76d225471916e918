// Connection and session of the chat service, and the room records it
// forwards to XMPPServiceRecords; rooms and messages are in the
// XMPPService*.cpp files beside this one.
#include "messaging/xmpp/XMPPService.h"

#include <cstdio>
#include <system_error>

#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPRoster.h"
#include "messaging/xmpp/XMPPServiceRecords.h"
#include "messaging/xmpp/XMPPServiceSchedules.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"

namespace {

// The operator's chat host; login normally names the server.
constexpr const char* kDefaultChatHost = "im.vantrelmore.com";
constexpr int kDefaultChatPort = 80;
constexpr double kReconnectInterval = 6.0;
constexpr const char* kServiceJID = "service.sip";

std::atomic<int> gReconnectTimers{0};

}  // namespace

std::shared_ptr<XMPPService> XMPPService::create() {
  std::shared_ptr<XMPPService> service(new XMPPService());
  service->init();
  return service;
}

XMPPService::XMPPService()
    : records_(std::make_unique<XMPPServiceRecords>()), schedules_(std::make_unique<XMPPServiceSchedules>()) {}

XMPPService::~XMPPService() {
  teardownStream();
  if (reconnectTimer_) {
    reconnectTimer_->invalidate();
    gReconnectTimers.fetch_sub(1);
  }
}

void XMPPService::init() {
  needRestoreGroup_ = true;
  {
    std::lock_guard<std::mutex> lock(signInMutex_);
    server_ = kDefaultChatHost;
    port_ = kDefaultChatPort;
  }
  makeDBCopyAsNeeded();
  setupStream();
  // One check for the life of the service: rebuilding the stream does not add
  // timers, so a reconnect never races a second one.
  std::weak_ptr<XMPPService> weak = weak_from_this();
  reconnectTimer_ = platform::Timer::scheduled(platform::seconds(kReconnectInterval), true,
                                               [weak](platform::Timer&) {
                                                 if (auto self = weak.lock()) self->checkForReconnect();
                                               });
  gReconnectTimers.fetch_add(1);
}

int XMPPService::reconnectTimerCount() { return gReconnectTimers.load(); }

void XMPPService::makeDBCopyAsNeeded() {
  auto source = platform::Bundle::main().pathForResource("muc", "sqlite");
  if (!source) return;
  std::filesystem::path target = platform::paths::documents() / "muc.sqlite";
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) return;
  std::filesystem::create_directories(target.parent_path(), ec);
  std::filesystem::copy_file(*source, target, ec);  // a failed copy is harmless: nothing opens it
}

void XMPPService::setupStream() {
  auto stream = std::make_shared<XMPPStream>();
  stream->setDelegate(this);
  std::string host;
  int port;
  std::filesystem::path ca;
  {
    std::lock_guard<std::mutex> lock(signInMutex_);
    host = server_;
    port = port_;
    ca = caFile_;
  }
  platform::log::linef("self.server : %s, self.port: %i", host.c_str(), port);
  stream->setHostName(host);
  stream->setHostPort(port);
  stream->setCertificateAuthorityFile(ca);
  customCertEvaluation_ = true;
  enableTLS_ = true;
  auto roster = std::make_shared<XMPPRoster>();
  stream->addModule(roster);
  std::lock_guard<std::mutex> lock(signInMutex_);
  xmppStream_ = std::move(stream);
  xmppRoster_ = std::move(roster);
}

void XMPPService::teardownStream() {
  std::shared_ptr<XMPPStream> stream;
  {
    std::lock_guard<std::mutex> lock(signInMutex_);
    stream.swap(xmppStream_);
    xmppRoster_.reset();
  }
  if (!stream) return;
  stream->setDelegate(nullptr);
  for (auto& room : pendingRooms_) room->deactivate();
  pendingRooms_.clear();
  for (auto& room : xmppChatRooms()) room->deactivate();
  stream->disconnect();
}

std::shared_ptr<XMPPRoster> XMPPService::xmppRoster() const {
  std::lock_guard<std::mutex> lock(signInMutex_);
  return xmppRoster_;
}

std::shared_ptr<XMPPStream> XMPPService::xmppStream() const {
  std::lock_guard<std::mutex> lock(signInMutex_);
  return xmppStream_;
}

bool XMPPService::login(const std::string& server, int port, const std::string& user,
                        const std::string& password) {
  userLogout_ = false;
  {
    std::lock_guard<std::mutex> lock(signInMutex_);
    if ((!server_.empty() && server_ != server) || (!myJID_.empty() && myJID_ != user)) {
      needRestoreGroup_ = true;
    }
    server_ = server;
    port_ = port;
    myJID_ = user;
    myPassword_ = password;
  }
  loadSavedRooms();
  return connect();
}

bool XMPPService::connect() {
  std::string host, jid, pass;
  int port;
  {
    std::lock_guard<std::mutex> lock(signInMutex_);
    host = server_;
    port = port_;
    jid = myJID_;
    pass = myPassword_;
  }
  auto stream = xmppStream();
  if (stream && (stream->hostName() != host || stream->hostPort() != port)) {
    teardownStream();
    stream.reset();
  }
  if (!stream) {
    setupStream();
    stream = xmppStream();
  }
  if (!stream->isDisconnected()) return true;
  if (jid.empty() || pass.empty()) return false;

  stream->setMyJID(XMPPJID::parse(*makeValidPTPUri(jid)));
  {
    std::lock_guard<std::mutex> lock(signInMutex_);
    password_ = pass;
    stream->setCertificateAuthorityFile(caFile_);
  }
  stream->setPassword(pass);
  std::string error;
  if (!stream->connectWithTimeout(platform::seconds(connectTimeout_.load()), &error)) {
    platform::log::linef("Error connecting: %s", error.c_str());
    postText(xmppnotif::kConnectError, error);
    return false;
  }
  postText(xmppnotif::kGroupChatDisconnect, xmppnotif::kConnecting);
  connecting_ = true;
  connectStarted_ = std::chrono::steady_clock::now();
  return true;
}

void XMPPService::disconnect() {
  goOffline();
  if (auto stream = xmppStream()) stream->disconnect();
}

void XMPPService::logout() {
  userLogout_ = true;
  disconnect();
}

void XMPPService::setUseLogout(bool flag) { userLogout_ = flag; }

void XMPPService::goOnline() {
  if (auto stream = xmppStream()) stream->sendElement(*XMPPElement::make("presence"));
  post(xmppnotif::kStreamDidAuthenticated);
}

void XMPPService::goOffline() {
  auto presence = XMPPElement::make("presence");
  presence->setAttribute("type", "unavailable");
  if (auto stream = xmppStream(); stream && stream->isAuthenticated()) stream->sendElement(*presence);
}

void XMPPService::checkForReconnect() {
  // The stream abandons an attempt after the connect time-out and reports a
  // disconnect; this is the safety net should that report never come.
  if (connecting_ && std::chrono::steady_clock::now() - connectStarted_ >
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             platform::seconds(connectTimeout_.load() + 2 * kReconnectInterval))) {
    auto stream = xmppStream();
    if (!stream || stream->isDisconnected()) connecting_ = false;
  }
  if (!connected_ && !connecting_ && !userLogout_) connect();
  if (!queueRooms_.empty()) {
    XMPPRoomPtr room = queueRooms_.front();
    queueRooms_.pop_front();
    getUserInRoom(room);
  }
}

namespace {

XMPPElementPtr tokenMessage(const char* verb, const std::string& appID, const std::string& token,
                            const std::string& type) {
  auto message = XMPPElement::make("message");
  message->setAttribute("type", "chat");
  message->setAttribute("to", kServiceJID);
  message->addChild("body");
  auto reg = message->addChild(verb);
  reg->addTextChild("app-id", appID);
  reg->addTextChild("token", token.empty() ? " " : token);
  reg->addTextChild("type", type);
  return message;
}

}  // namespace

void XMPPService::registerToken() {
  if (auto stream = xmppStream()) stream->sendElement(*tokenMessage("register", appID(), deviceToken(), deviceType()));
}

void XMPPService::unRegisterToken() {
  if (auto stream = xmppStream()) {
    stream->sendElement(*tokenMessage("unregister", appID(), deviceToken(), deviceType()));
  }
}

#define XMPP_SIGNIN_PROPERTY(getter, setter, field)        \
  std::string XMPPService::getter() const {                \
    std::lock_guard<std::mutex> lock(signInMutex_);        \
    return field;                                          \
  }                                                        \
  void XMPPService::setter(const std::string& value) {     \
    std::lock_guard<std::mutex> lock(signInMutex_);        \
    field = value;                                         \
  }
XMPP_SIGNIN_PROPERTY(server, setServer, server_)
XMPP_SIGNIN_PROPERTY(myJID, setMyJID, myJID_)
XMPP_SIGNIN_PROPERTY(myPassword, setMyPassword, myPassword_)
XMPP_SIGNIN_PROPERTY(deviceToken, setDeviceToken, deviceToken_)
XMPP_SIGNIN_PROPERTY(deviceType, setDeviceType, deviceType_)
XMPP_SIGNIN_PROPERTY(appID, setAppID, appID_)
#undef XMPP_SIGNIN_PROPERTY

int XMPPService::port() const {
  std::lock_guard<std::mutex> lock(signInMutex_);
  return port_;
}

void XMPPService::setPort(int port) {
  std::lock_guard<std::mutex> lock(signInMutex_);
  port_ = port;
}

void XMPPService::setConnectTimeout(double seconds) { connectTimeout_.store(seconds > 0 ? seconds : 20.0); }

void XMPPService::setCertificateAuthorityFile(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(signInMutex_);
  caFile_ = file;
}

std::vector<XMPPRoomPtr> XMPPService::xmppChatRooms() const {
  std::lock_guard<std::recursive_mutex> lock(chatRoomsMutex_);
  return xmppChatRooms_;
}

platform::Value XMPPService::ListSchedule() const {
  return schedules_->list();
}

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

bool XMPPService::isPTTMCU(const std::string& text) {
  auto jid = XMPPJID::parse(text);
  return jid && jid->user == "pushtt" && jid->domain == "ptt";
}

// ---- Stream events (main thread) ----

void XMPPService::xmppStreamSocketDidConnect(XMPPStream&) { platform::log::line("XMPPService: socket did connect"); }

void XMPPService::xmppStreamDidSecure(XMPPStream&) { platform::log::line("XMPPService: stream did secure"); }

void XMPPService::xmppStreamDidConnect(XMPPStream&) {
  platform::log::line("XMPPService: stream did connect");
  isXmppConnected_ = true;
}

void XMPPService::xmppStreamDidAuthenticate(XMPPStream&) {
  platform::log::line("XMPPService: stream did authenticate");
  goOnline();
  postText(xmppnotif::kGroupChatDisconnect, xmppnotif::kConnected);
}

void XMPPService::xmppStreamDidNotAuthenticate(XMPPStream&, const std::string& error) {
  platform::log::linef("XMPPService: stream did not authenticate: %s", error.c_str());
  postText(xmppnotif::kGroupChatDisconnect, xmppnotif::kDisconnect);
  connected_ = false;
  connecting_ = false;
}

void XMPPService::xmppStreamDidReceiveIQ(XMPPStream&, const XMPPElementPtr& iq) {
  platform::log::linef("XMPPService: did receive IQ id=%s type=%s", iq->attributeString("id").c_str(),
                       iq->attributeString("type").c_str());
  auto self = shared_from_this();
  platform::dispatch::globalAsync([self, iq] { self->iqReceived(iq); });
}

void XMPPService::xmppStreamDidReceivePresence(XMPPStream&, const XMPPElementPtr& presence) {
  platform::log::linef("XMPPService: did receive presence from %s", presence->attributeString("from").c_str());
  if (!connected_) {
    if (needRestoreGroup_) {
      getGroupDataFromServer();
      needRestoreGroup_ = false;
    }
    connected_ = true;
    postText(xmppnotif::kGroupChatDisconnect, xmppnotif::kConnected);
    connecting_ = false;
    registerToken();
  }
  auto self = shared_from_this();
  platform::dispatch::globalAsync([self, presence] { self->backgroundPresenceReceived(presence); });
}

void XMPPService::xmppStreamDidReceiveError(XMPPStream&, const XMPPElementPtr& error) {
  platform::log::linef("XMPPService: did receive error %s", platform::log::excerpt(error->XMLString()).c_str());
}

void XMPPService::xmppStreamDidDisconnect(XMPPStream& stream, const std::string& error) {
  platform::log::linef("XMPPService: did disconnect: %s", error.c_str());
  if (!isXmppConnected_) {
    platform::log::linef("XMPPService: unable to connect to server %s", stream.hostName().c_str());
  }
  connected_ = false;
  connecting_ = false;
  std::vector<XMPPRoomPtr> rooms;
  {
    std::lock_guard<std::recursive_mutex> lock(chatRoomsMutex_);
    rooms.swap(xmppChatRooms_);
  }
  for (auto& room : rooms) room->deactivate();
  for (auto& room : pendingRooms_) room->deactivate();
  pendingRooms_.clear();
  postText(xmppnotif::kGroupChatDisconnect, xmppnotif::kDisconnect);
  queueRooms_.clear();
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
  records_->saveKickedByAdmin(roomName, flag);
}

bool XMPPService::isBannedFromRoom(const std::string& roomName) const { return records_->isBannedFromRoom(roomName); }

void XMPPService::saveBannedByAdmin(const std::string& roomName, bool flag) {
  records_->saveBannedByAdmin(roomName, flag);
}
