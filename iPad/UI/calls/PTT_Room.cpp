/*
 * Tracks who holds the floor in one push-to-talk room and turns that into outgoing commands and
 * delegate calls. Three observers feed it: floor messages pass through onReceivePTTMessage into
 * apply(), while connection changes and presences set the status themselves. In the other
 * direction, requestSpeak and releaseSpeak go through send(), which builds its element with
 * floorMessage(). The mutex covers only the participant list, the chairman's name and the
 * speaker's name; the status and the flags are plain fields that rely on main-thread use.
 */
#include "iPad/UI/calls/PTT_Room.h"

#include <utility>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace {

std::string myId() {
  auto* engine = NgnEngine::getInstance();
  auto* config = engine ? engine->getConfigurationService() : nullptr;
  return config ? config->getStringWithKey(IDENTITY_IMPI) : std::string();
}

}  // namespace

PTT_Room::PTT_Room() { initPTT_Room(); }

PTT_Room::~PTT_Room() {
  // The registered handlers capture a raw this, so they have to go before the members do.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  alive_.reset();
}

void PTT_Room::initPTT_Room() {
  observe();
  exitPTT_Room();
}

void PTT_Room::observe() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Removing first makes this repeatable: it runs again for a new room id or chat service, and
  // leftover handlers would apply each floor message twice.
  center.removeObserver(this);
  center.addObserver(
      this, xmppnotif::kReceivePTTMessage, [this](const platform::Notification& n) { onReceivePTTMessage(n); },
      serviceKey_);
  center.addObserver(
      this, xmppnotif::kGroupChatDisconnect, [this](const platform::Notification& n) { onDisConnectfromXmpp(n); },
      serviceKey_);
  center.addObserver(
      this, xmppnotif::kReceivePresence,
      [this](const platform::Notification& n) { chatReceivePresenseNotification(n); }, serviceKey_);
}

void PTT_Room::setChatService(std::shared_ptr<XMPPService> service) {
  // The key must be set before observe(), which passes it as the sender to listen to. A null
  // service gives a null key, and send() then falls back to the application's service. Only a weak
  // reference is kept, so the room does not keep the service alive.
  serviceKey_ = service.get();
  service_ = service;
  observe();
}

void PTT_Room::setRoomId(const std::string& roomId) {
  if (roomId == roomId_) return;
  roomId_ = roomId;
  initPTT_Room();
}

void PTT_Room::exitPTT_Room() {
  pttStatus_ = PTTStatusIdle;
  isChairman_ = false;
  std::lock_guard lock(mutex_);
  participants_.clear();
  adminPTT_.clear();
  currentSpeaker_.clear();
  // Back to true, so that a Chairman message arriving before the next participant list is reported
  // as a newly created room.
  isJustCreated_ = true;
}

std::vector<std::string> PTT_Room::participants() const {
  std::lock_guard lock(mutex_);
  return participants_;
}
void PTT_Room::setParticipants(std::vector<std::string> list) {
  std::lock_guard lock(mutex_);
  participants_ = std::move(list);
}
std::string PTT_Room::adminPTT() const {
  std::lock_guard lock(mutex_);
  return adminPTT_;
}
void PTT_Room::setAdminPTT(std::string admin) {
  std::lock_guard lock(mutex_);
  adminPTT_ = std::move(admin);
}
std::string PTT_Room::currentSpeaker() const {
  std::lock_guard lock(mutex_);
  return currentSpeaker_;
}
void PTT_Room::setCurrentSpeaker(std::string speaker) {
  std::lock_guard lock(mutex_);
  currentSpeaker_ = std::move(speaker);
}

int PTT_Room::getParticipantsCount() const {
  std::lock_guard lock(mutex_);
  // An empty list still counts as one, for instance before the first list arrives or after the
  // user's own Leave has emptied it.
  return participants_.empty() ? 1 : static_cast<int>(participants_.size());
}

// ---- Sending ----

XMPPElementPtr PTT_Room::floorMessage(const std::string& command) const {
  std::string room = XMPPService::makeValidMUCUri(roomId_).value_or(roomId_);
  auto message = XMPPElement::make("message");
  message->setAttribute("type", "chat");
  message->setAttribute("to", kServiceAddress);
  // The room follows the command after a dash, so a request's body starts with "PUSH-". The
  // message is addressed to the service, which leaves the body as the place where the room is
  // named.
  message->addTextChild("body", command + "-" + room);
  message->addChild("extension")->addTextChild("type", "ptt");
  message->addTextChild("chairman", isChairman_ ? "YES" : "NO");
  return message;
}

// Tries the injected sender, then the bound service, then the application's service; a bound
// service that has expired falls through to the last. With none of them the message goes nowhere,
// yet it is still logged. logFormat must hold exactly one %s, for the body.
void PTT_Room::send(const std::string& command, const char* logFormat) {
  auto message = floorMessage(command);
  if (sender_) {
    sender_(message);
  } else if (auto service = service_.lock()) {
    service->sendPTPMessage(message, "", "");
  } else if (auto* app = ::iTulvexAppDelegate::sharedInstance()) {
    if (auto service = app->xmppService()) service->sendPTPMessage(message, "", "");
  }
  platform::log::linef(logFormat, message->childText("body").value_or("").c_str());
}

void PTT_Room::requestSpeak() {
  send(isChairman_ ? "PUSHCHAIRMAN" : "PUSH", "send request to ptt: %s");
  // Asking does not give the floor: a Push floor message has to reach grant(), which then chooses
  // Talking or Listening.
  pttStatus_ = PTTStatusRequesting;
}

// Leaves the status and the speaker alone; they change when the matching Release message comes
// back through apply().
void PTT_Room::releaseSpeak() { send("RELEASE", "release %s"); }

// ---- Receiving ----

std::string PTT_Room::ownId() const {
  // A room bound to a chat service speaks for that service's account (the
  // signed-in user's own in the application).
  if (auto service = service_.lock()) {
    std::string user = XMPPService::getUserFromUri(service->myJID());
    if (!user.empty()) return user;
  }
  return myId();
}

void PTT_Room::onReceivePTTMessage(const platform::Notification& n) {
  auto message = n.objectAs<XMPPElement>();
  std::string me = ownId();
  platform::log::linef("onReceivePTTMessage %s", message ? message->XMLString().c_str() : "(none)");
  if (!message) return;
  auto floor = ptt::readFloorMessage(*message, roomId_);
  if (floor) apply(*floor, me);
}

void PTT_Room::grant(const std::string& speaker, const std::string& me) {
  // The new speaker replaces the old one without needing a Release in between. The status changes
  // too, but only onSpeakerChanged is called, so a delegate must read both there.
  setCurrentSpeaker(speaker);
  pttStatus_ = speaker == me ? PTTStatusTalking : PTTStatusListening;
  if (delegate_) delegate_->onSpeakerChanged(*this);
}

void PTT_Room::apply(ptt::FloorMessage& floor, const std::string& me) {
  using ptt::FloorCommand;
  switch (floor.command) {
    case FloorCommand::Chairman:
      isChairman_ = true;
      // During this call adminPTT() still returns the previous chairman; the user's own id is in
      // place by onAdminChanged.
      if (delegate_) delegate_->onIAmAdmin(*this, isJustCreated_);
      setAdminPTT(me);
      if (delegate_) delegate_->onAdminChanged(*this);
      break;
    case FloorCommand::Participants:
      isJustCreated_ = false;
      setParticipants(std::move(floor.members));
      if (delegate_) delegate_->onParticipantsChanged(*this);
      setAdminPTT(std::move(floor.chairman));
      if (delegate_) delegate_->onAdminChanged(*this);
      break;
    case FloorCommand::Push:
      grant(floor.member, me);
      break;
    case FloorCommand::Join:
      setParticipants(std::move(floor.members));
      if (delegate_) delegate_->onParticipantJoin(*this, floor.member);
      break;
    case FloorCommand::Leave:
      if (floor.member == me) {
        setParticipants({});
        break;
      }
      setParticipants(std::move(floor.members));
      if (delegate_) delegate_->onParticipantLeave(*this, floor.member);
      break;
    case FloorCommand::Release:
      // A late Release from an earlier speaker is ignored: if B was granted the floor after A, A's
      // release must not clear B.
      if (floor.member != currentSpeaker()) break;
      setCurrentSpeaker("");
      // Other states survive the release. A user who pressed to speak while listening is in
      // Requesting and stays there.
      if (pttStatus_ == PTTStatusTalking || pttStatus_ == PTTStatusListening) {
        pttStatus_ = PTTStatusIdle;
        if (delegate_) delegate_->onStatusChanged(*this);
      }
      break;
    case FloorCommand::Discard:
      exitPTT_Room();
      break;
  }
}

// ---- Chat connection and presence ----

void PTT_Room::onDisConnectfromXmpp(const platform::Notification& n) {
  auto text = n.objectAs<XMPPTextObject>();
  if (!text) return;
  const std::string& state = text->text();
  if (state == xmppnotif::kConnecting) {
    pttStatus_ = PTTStatusXmppConnecting;
    setCurrentSpeaker("");
  } else if (state == xmppnotif::kConnected) {
    // Only a room that was connecting or disconnected becomes idle; otherwise a repeated
    // "connected" would wipe out Talking or ServiceOffline.
    if (pttStatus_ != PTTStatusXmppConnecting && pttStatus_ != PTTStatusXmppDisconnected) return;
    pttStatus_ = PTTStatusIdle;
  } else if (state == xmppnotif::kDisconnect) {
    pttStatus_ = PTTStatusXmppDisconnected;
    isChairman_ = false;
    setCurrentSpeaker("");
  } else {
    return;
  }
  if (delegate_) delegate_->onStatusChanged(*this);
}

void PTT_Room::chatReceivePresenseNotification(const platform::Notification& n) {
  auto presence = n.objectAs<XMPPElement>();
  if (!presence) return;
  if (platform::dispatch::isMainThread()) {
    presenceOnMain(presence);
    return;
  }
  // Presences come from the chat service's background thread; the floor
  // state and the screen live on the main thread, and the queue keeps order.
  std::weak_ptr<char> alive = alive_;
  platform::dispatch::mainAsync([this, alive, presence] {
    // The token is checked before this is touched, as the room may be gone by the time the job
    // runs.
    if (alive.lock()) presenceOnMain(presence);
  });
}

void PTT_Room::presenceOnMain(const XMPPElementPtr& presence) {
  if (roomId_.empty()) return;
  auto jid = XMPPJID::parse(presence->attributeString("from"));
  // An occupant's address carries the room in its user part and the nickname in its resource, so a
  // presence without a nickname concerns no occupant.
  if (!jid || jid->resource.empty() || jid->user != roomId_) return;
  bool unavailable = presence->attributeString("type") == "unavailable";
  if (jid->resource == kServiceNick) {
    if (unavailable) {
      pttStatus_ = PTTStatusServiceOffline;
      setCurrentSpeaker("");
    } else if (pttStatus_ == PTTStatusServiceOffline) {
      pttStatus_ = PTTStatusIdle;
    } else {
      return;
    }
    if (delegate_) delegate_->onStatusChanged(*this);
    return;
  }
  if (!unavailable || jid->resource != currentSpeaker()) return;
  // Called before the speaker is cleared, so the delegate can still read who dropped out.
  if (delegate_) delegate_->onSpeakerOffline(*this);
  setCurrentSpeaker("");
  pttStatus_ = PTTStatusIdle;
  if (delegate_) delegate_->onStatusChanged(*this);
}
