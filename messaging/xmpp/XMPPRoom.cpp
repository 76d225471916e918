/*
 * Keeps one room's state in step with the stanzas the stream hands over. activate registers the
 * room as a module of the stream; joinRoomUsingNickname then only sends a request, and the room
 * counts as joined once its own presence comes back. The presence handler keeps the occupant list
 * and turns changes into delegate calls. One non-recursive mutex guards the state, and it is
 * released before sending, before touching the stream's module list and before calling the
 * delegate, because those paths may take it again.
 */
#include "messaging/xmpp/XMPPRoom.h"

#include "messaging/xmpp/XMPPMessageManager.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"

namespace {

// Accepts null, because a presence may come without the muc#user element that holds the codes.
bool hasStatusCode(const XMPPElement* x, const char* code) {
  if (x == nullptr) return false;
  for (const auto& s : x->elementsForName("status")) {
    if (s->attributeString("code") == code) return true;
  }
  return false;
}

}  // namespace

// Drops any resource, so that roomId() can be compared with the bare sender address of incoming
// stanzas.
XMPPRoom::XMPPRoom(XMPPJID roomJID) : roomJID_{roomJID.user, roomJID.domain, {}} {}

std::optional<XMPPJID> XMPPRoom::myRoomJID() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return myRoomJID_;
}

std::string XMPPRoom::roomSubject() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subject_;
}

void XMPPRoom::setLocalSubject(const std::string& subject) {
  std::lock_guard<std::mutex> lock(mutex_);
  subject_ = subject;
}

std::vector<XMPPJID> XMPPRoom::occupantJIDs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<XMPPJID> out;
  for (const auto& [jid, presence] : occupants_) {
    if (auto j = XMPPJID::parse(jid)) out.push_back(*j);
  }
  return out;
}

bool XMPPRoom::isJoined() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return joined_;
}

void XMPPRoom::activate(const std::shared_ptr<XMPPStream>& stream) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_ = stream;
  }
  // shared_from_this needs the room to be held by a shared_ptr already, so a room on the stack
  // cannot be activated.
  stream->addModule(shared_from_this());
}

// Forgets the joined state and the occupants before leaving the stream. It sends nothing to the
// server and does not call the delegate; the nickname address and the subject stay.
void XMPPRoom::deactivate() {
  std::shared_ptr<XMPPStream> s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s = stream_.lock();
    stream_.reset();
    joined_ = false;
    occupants_.clear();
  }
  if (s) s->removeModule(this);
}

// Null before activate, after deactivate, or once the stream itself is gone, as the room holds it
// only weakly.
std::shared_ptr<XMPPStream> XMPPRoom::stream() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_.lock();
}

// Must be called without the mutex held, since stream() locks it. A stanza for an inactive room is
// logged and dropped, not queued.
void XMPPRoom::send(const XMPPElement& stanza) {
  if (auto s = stream()) {
    s->sendElement(stanza);
  } else {
    LOG_ERROR("XMPPRoom %s: not active, <%s> not sent", roomId().c_str(), stanza.name().c_str());
  }
}

void XMPPRoom::joinRoomUsingNickname(const std::string& nickname, const XMPPElementPtr& history,
                                     const std::optional<std::string>& password) {
  XMPPJID me{roomJID_.user, roomJID_.domain, nickname};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the presence goes out, because the presence handler compares the answer with
    // this address to recognise our own join or its refusal.
    myRoomJID_ = me;
  }
  auto presence = XMPPElement::make("presence");
  presence->setAttribute("to", me.full());
  auto x = presence->addChild("x", xmppns::kMuc);
  if (history) x->addChild(history->copy());
  if (password) x->addTextChild("password", *password);
  send(*presence);
}

void XMPPRoom::fetchConfigurationForm() {
  auto s = stream();
  if (!s) return;
  std::string id = s->generateUUID();
  auto iq = XMPPMessageManager::iqWithType("get", "", roomId(), id, XMPPElement::make("query", xmppns::kMucOwner));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The id is recorded before sending, so that even a very fast answer finds its entry.
    trackedQueries_[id] = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  }
  s->sendElement(*iq);
}

void XMPPRoom::submitConfiguration(const XMPPElementPtr& form) {
  auto s = stream();
  if (!s || !form) return;
  auto query = XMPPElement::make("query", xmppns::kMucOwner);
  // A copy goes into the query, so the caller's form is not itself made part of this stanza.
  query->addChild(form->copy());
  std::string id = s->generateUUID();
  auto iq = XMPPMessageManager::iqWithType("set", "", roomId(), id, query);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trackedQueries_[id] = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  }
  s->sendElement(*iq);
}

// Changes the caller's element in place, overwriting any "to" and "type" it had.
void XMPPRoom::sendMessage(const XMPPElementPtr& message) {
  if (!message) return;
  message->setAttribute("to", roomId());
  message->setAttribute("type", "groupchat");
  send(*message);
}

void XMPPRoom::sendMessageWithId(const XMPPElementPtr& message, const std::string& id) {
  if (!message) return;
  message->setAttribute("to", roomId());
  message->setAttribute("type", "groupchat");
  message->setAttribute("id", id);
  // Adds the event request that packedMessage leaves out for groups. Each call adds another one,
  // so a message should pass through here once.
  auto x = message->addChild("x", xmppns::kEvent);
  x->addChild("offline");
  x->addChild("delivered");
  send(*message);
}

// The invitation goes to the room, which passes it on; the invited user is named only in the inner
// "to".
void XMPPRoom::inviteUser(const XMPPJID& user, const std::string& reason) {
  auto message = XMPPElement::make("message");
  message->setAttribute("to", roomId());
  auto invite = message->addChild("x", xmppns::kMucUser)->addChild("invite");
  invite->setAttribute("to", user.full());
  invite->addTextChild("reason", reason);
  send(*message);
}

// Call with the mutex held. There is no timer: overdue queries are noticed only when some iq
// arrives.
void XMPPRoom::expireTrackedQueries() {
  auto now = std::chrono::steady_clock::now();
  std::erase_if(trackedQueries_, [&](const auto& q) {
    if (q.second > now) return false;
    LOG_ERROR("XMPPRoom %s: no answer to %s within 60 s", roomId().c_str(), q.first.c_str());
    return true;
  });
}

void XMPPRoom::xmppModuleDidReceiveIQ(XMPPStream&, const XMPPElementPtr& iq) {
  std::string id = iq->attributeString("id");
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs before the lookup, so an answer that comes after its 60 s is reported as missing and then
  // ignored.
  expireTrackedQueries();
  auto it = trackedQueries_.find(id);
  // The stream delivers iqs that are not ours too; an unknown id is simply not for this room.
  if (it == trackedQueries_.end()) return;
  trackedQueries_.erase(it);
  if (iq->attributeString("type") == "error") {
    LOG_ERROR("XMPPRoom %s: the server refused %s: %s", roomId().c_str(), id.c_str(),
              platform::log::excerpt(iq->XMLString()).c_str());
  }
}

void XMPPRoom::xmppModuleDidReceiveMessage(XMPPStream&, const XMPPElementPtr& message) {
  auto from = XMPPJID::parse(message->attributeString("from"));
  if (!from || from->bare() != roomId()) return;
  if (message->attributeString("type") == "error") return;
  // Only a subject without a body changes the room's subject; with a body it is an ordinary
  // message that happens to carry one. An empty subject clears the stored one.
  if (auto subject = message->childText("subject"); subject && !message->elementForName("body")) {
    std::lock_guard<std::mutex> lock(mutex_);
    subject_ = *subject;
  }
  if (delegate_ && message->attributeString("type") == "groupchat") {
    delegate_->xmppRoomDidReceiveMessage(*this, message, from->full());
  }
}

// Sorts a presence into refusal, departure or arrival. State is changed under the lock and the
// delegate is called afterwards, so it can use getters such as isJoined and sees the new state.
void XMPPRoom::xmppModuleDidReceivePresence(XMPPStream&, const XMPPElementPtr& presence) {
  auto from = XMPPJID::parse(presence->attributeString("from"));
  if (!from || from->bare() != roomId()) return;
  std::string type = presence->attributeString("type");
  auto x = presence->elementForName("x", xmppns::kMucUser);
  std::optional<XMPPJID> me = myRoomJID();
  // Our own presence is known by status 110 or by the address we asked for. The code also covers a
  // server that gave us a different nickname.
  bool isSelf = hasStatusCode(x.get(), "110") || (me && me->full() == from->full());
  std::string occupant = from->full();

  if (type == "error") {
    // An error after we are in does not undo the join, so it is ignored.
    if (isSelf && !isJoined()) {
      LOG_ERROR("XMPPRoom %s: join refused: %s", roomId().c_str(),
                platform::log::excerpt(presence->XMLString()).c_str());
      if (delegate_) delegate_->xmppRoomDidNotJoin(*this, presence);
    }
    return;
  }
  if (type == "unavailable") {
    bool wasJoined;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      occupants_.erase(occupant);
      // Remembered before it is cleared, so that leaving is reported only if we had been in.
      wasJoined = joined_;
      if (isSelf) {
        joined_ = false;
        occupants_.clear();
      }
    }
    if (!delegate_) return;
    if (isSelf) {
      // Destruction is reported before the departure it causes, and also when we had not joined
      // yet.
      if (x && x->elementForName("destroy")) delegate_->xmppRoomDidDestroy(*this);
      if (wasJoined) delegate_->xmppRoomDidLeave(*this);
    } else {
      delegate_->xmppRoomOccupantDidLeave(*this, occupant, presence);
    }
    return;
  }
  bool known, joinedNow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Must be read before the assignment below, which would make each occupant look known.
    known = occupants_.count(occupant) != 0;
    occupants_[occupant] = presence;
    if (isSelf && !joined_) {
      joined_ = true;
      joinedNow = true;
    }
  }
  if (!delegate_) return;
  if (joinedNow) {
    // Creation comes before the join, in the order the delegate expects. Our first presence is
    // reported only as a join, not also as an arriving occupant; later ones count as updates.
    if (hasStatusCode(x.get(), "201")) delegate_->xmppRoomDidCreate(*this);
    delegate_->xmppRoomDidJoin(*this);
  } else if (known) {
    delegate_->xmppRoomOccupantDidUpdate(*this, occupant, presence);
  } else {
    delegate_->xmppRoomOccupantDidJoin(*this, occupant, presence);
  }
}
