/*
 * Shares the user's own presence with a contact list and caches what comes back about those
 * contacts. Outgoing requests are small XML bodies carried by SIP OPTIONS through a replaceable
 * Transport. Incoming OPTIONS arrive as notifications, are parsed into the cache, and are
 * announced to observers on the main thread. Registration events decide when the user goes online
 * or offline, and a repeating timer renews status and query. The contact list, cache, own status
 * and transport sit behind one recursive mutex, since several methods call others that lock it
 * again; methods ending in Locked expect the caller to hold it.
 */
#include "messaging/NgnPresenceService.h"

#include <algorithm>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/services/impl/NgnXMLDocument.h"
#include "engine/services/impl/NgnXMLElement.h"
#include "engine/sip/NgnOptionsSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "engine/sip/NgnSipStack.h"
#include "platform/NotificationCenter.h"
#include "stack/binding/ActionConfig.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"

namespace {

const char kLogPrefix[] = "NgnPresenceService///: ";
// Leaves the root element open, so each body built on it has to end with </root>.
const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>";

std::string userPart(const std::string& id) { return NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(id)); }

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Delivery goes through the main thread, so observers don't run inside the caller's lock scope by
// design of the call. The presence is null for PRESENCE_EVENT_ALL_CHANGED, and handlers must allow
// for that.
void postPresence(NgnPresenceEventType type, std::shared_ptr<NgnFriendPresence> presence) {
  NgnNotificationCenter::postNotificationOnMainThreadWithName(
      kNgnPresenceEventArgs_Name, NgnPresenceEventArgs::initWithPresence(type, std::move(presence)));
}

}  // namespace

NgnPresenceService::NgnPresenceService() : transport_(engineTransport()) {}

// The observers and the timer capture a raw this, so both are detached before the object goes
// away.
NgnPresenceService::~NgnPresenceService() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (mStatusTimer) mStatusTimer->invalidate();
}

// Members of the Transport may be left empty: callers test each function before use, because
// calling an empty std::function throws.
void NgnPresenceService::setTransport(Transport transport) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  transport_ = std::move(transport);
}

// Looks the SIP service up on each call instead of keeping a pointer, so the transport can be
// built before the service or its stack exists. Without them it reports unregistered, state 0, an
// empty identity and a failed send.
NgnPresenceService::Transport NgnPresenceService::engineTransport() {
  Transport t;
  t.isRegistered = [] {
    auto* sip = NgnEngine::getInstance()->getSipService();
    return sip && sip->isRegistered();
  };
  t.sendOptions = [](const std::string& body) {
    auto* sip = NgnEngine::getInstance()->getSipService();
    auto stack = sip ? sip->getSipStack() : nullptr;
    if (!stack) return false;
    auto session = NgnOptionsSession::createOutgoingSessionWithStack(stack);
    if (!session) return false;
    ActionConfig config;
    // The same value that onOptionEvent demands before it reads a body.
    config.addHeader("X-Status", "1");
    config.addPayload(body.data(), static_cast<unsigned>(body.size()));
    return session->send(&config);
  };
  t.registrationState = [] {
    auto* sip = NgnEngine::getInstance()->getSipService();
    return sip ? static_cast<int>(sip->getRegistrationState()) : 0;
  };
  t.preferredIdentity = [] {
    auto* sip = NgnEngine::getInstance()->getSipService();
    auto stack = sip ? sip->getSipStack() : nullptr;
    return stack ? stack->getPreferredIdentity().value_or("") : std::string();
  };
  return t;
}

bool NgnPresenceService::start() {
  platform::log::line(std::string(kLogPrefix) + "Start()\n");
  mStarted = true;
  auto& center = platform::NotificationCenter::defaultCenter();
  // Dropping earlier registrations first keeps a second start() from handling each event twice;
  // the old timer is invalidated below for the same reason.
  center.removeObserver(this);
  center.addObserver(this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) {
    if (auto args = n.objectAs<NgnRegistrationEventArgs>()) onRegistrationEvent(static_cast<int>(args->eventType()));
  });
  center.addObserver(this, kNgnOptionEventArgs_Name, [this](const platform::Notification& n) {
    if (auto args = n.objectAs<NgnOptionEventArgs>()) onOptionEvent(args->xStatus(), args->content(), args->input());
  });
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mStatusTimer) mStatusTimer->invalidate();
  mStatusTimer = platform::Timer::scheduled(
      platform::seconds(kQueryIntervalSeconds), true, [this](platform::Timer&) { refreshPresence(); },
      platform::RunLoop::main());
  return true;
}

// Clears contacts and cached presence along with the observers and timer, but keeps own status,
// note, account and profile. Contacts must be added again after a restart.
bool NgnPresenceService::stop() {
  platform::log::line(std::string(kLogPrefix) + "Stop()\n");
  mStarted = false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  mContactsPresence.clear();
  mContacts.clear();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (mStatusTimer) mStatusTimer->invalidate();
  mStatusTimer.reset();
  return true;
}

void NgnPresenceService::setProfile(const std::optional<std::string>& profile) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // An unchanged profile returns here, which spares the contact list that the stop() below would
    // empty.
    if (mProfile == profile) return;
    mProfile = profile;
  }
  stop();
  start();
}

std::optional<std::string> NgnPresenceService::profile() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return mProfile;
}

// Skips empty ids and duplicates, including repeats within ids, then sends a single request for
// the whole batch. The result is true even if nothing was added.
bool NgnPresenceService::addContacts(const std::vector<std::string>& ids) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& id : ids)
      if (!id.empty() && std::find(mContacts.begin(), mContacts.end(), id) == mContacts.end()) mContacts.push_back(id);
  }
  if (transport_.isRegistered && transport_.isRegistered()) broadcastQueryAllContactsPresence();
  return true;
}

// Returns false for an empty or already listed id. The comparison is on the exact string, so two
// spellings of one user count as two contacts.
bool NgnPresenceService::addContact(const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (id.empty() || std::find(mContacts.begin(), mContacts.end(), id) != mContacts.end()) return false;
  mContacts.push_back(id);
  if (transport_.isRegistered && transport_.isRegistered()) broadcastQueryAllContactsPresence();
  return true;
}

bool NgnPresenceService::removeContacts(const std::vector<std::string>& ids) {
  for (const auto& id : ids) removeContact(id);
  return true;
}

// Changes only the list: nothing is sent, and a cached presence for the id stays until the cache
// is next cleared.
bool NgnPresenceService::removeContact(const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find(mContacts.begin(), mContacts.end(), id);
  if (it == mContacts.end()) return false;
  mContacts.erase(it);
  return true;
}

void NgnPresenceService::removeAll() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  mContactsPresence.clear();
  mContacts.clear();
}

std::vector<std::string> NgnPresenceService::contacts() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return mContacts;
}

std::shared_ptr<NgnFriendPresence> NgnPresenceService::getPresence(const std::string& idOrUri) {
  if (idOrUri.empty()) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The cache is keyed by user name, so a full URI is reduced to that first; if no user name can
  // be extracted, the input itself serves as the key.
  std::string key = NgnUriUtils::getUserName(idOrUri);
  if (key.empty()) key = idOrUri;
  if (auto it = mContactsPresence.find(key); it != mContactsPresence.end()) return it->second;
  // Reached only when the cache has no entry, so a cached presence for the own account wins over
  // the local status.
  if (!mMyAccount.empty() && key == ownUserLocked()) {
    NgnPresenceStatus status = mMyPresenceStatus != NgnPresenceStatus_Offline && mInConference
                                   ? NgnPresenceStatus_OnThePhone
                                   : mMyPresenceStatus;
    return NgnFriendPresence::initWithEntity(key, status, mMyPresenceNote);
  }
  return nullptr;
}

// Ignores a null presence, an empty user and an update equal to the cached one, so observers hear
// only of real changes. During a full snapshot the single events are held back and onOptionEvent
// posts one for all.
void NgnPresenceService::setPresence(const std::shared_ptr<NgnFriendPresence>& presence) {
  if (!presence || presence->user().empty()) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = mContactsPresence.find(presence->user());
  if (it != mContactsPresence.end() && it->second->isSamePresence(*presence)) return;
  mContactsPresence[presence->user()] = presence;
  if (!mSendingAllNotify.load()) postPresence(PRESENCE_EVENT_CHANGED, presence);
}

NgnPresenceStatus NgnPresenceService::getMyPresence() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return mMyPresenceStatus;
}

std::string NgnPresenceService::getMyPresenceNote() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return mMyPresenceNote;
}

// Sends at once without checking registration; if the transport can't deliver, send() only logs
// it, and the new status is still stored.
void NgnPresenceService::setMyPresence(NgnPresenceStatus status, const std::string& note) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  mMyPresenceStatus = status;
  mMyPresenceNote = note;
  broadcastQueryAllContactsPresence();
}

void NgnPresenceService::EnterConference() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    mInConference = true;
  }
  onlySendPresence();
}

void NgnPresenceService::LeaveConference() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    mInConference = false;
  }
  onlySendPresence();
}

// Statuses without a case, such as Offline and Invisible, go out as 255, which
// presenceStatusFromString reads back as Offline. An invisible user therefore looks offline to a
// peer decoding the same way.
std::string NgnPresenceService::wireStatus(NgnPresenceStatus status) {
  switch (status) {
    case NgnPresenceStatus_Online:
      return "0";
    case NgnPresenceStatus_Busy:
      return "1";
    case NgnPresenceStatus_Away:
      return "3";
    case NgnPresenceStatus_Vacation:
      return "4";
    case NgnPresenceStatus_OnThePhone:
      return "7";
    default:
      return "255";
  }
}

// Accepts more codes than wireStatus writes: 2 and 7 both give OnThePhone, 3 and 5 both give Away.
// Unknown or empty text becomes Offline.
NgnPresenceStatus NgnPresenceService::presenceStatusFromString(const std::string& wire) {
  if (wire == "0") return NgnPresenceStatus_Online;
  if (wire == "1") return NgnPresenceStatus_Busy;
  if (wire == "2" || wire == "7") return NgnPresenceStatus_OnThePhone;
  if (wire == "3" || wire == "5") return NgnPresenceStatus_Away;
  if (wire == "4") return NgnPresenceStatus_Vacation;
  if (wire == "253") return NgnPresenceStatus_253;
  return NgnPresenceStatus_Offline;
}

// Puts a comma after each entry, the last included: user parts 101 and 102 give "101,102,". No
// contacts give an empty string, which queryAllContactsPresence relies on.
std::string NgnPresenceService::idListLocked() const {
  std::string list;
  for (const auto& id : mContacts) list += NgnXMLElement::escapeText(userPart(id)) + ",";
  return list;
}

std::string NgnPresenceService::ownUserLocked() const { return userPart(mMyAccount); }

// Returns only the opening tag; the caller appends the id list and the closing </e>. Note and uid
// are escaped because they land inside attributes.
std::string NgnPresenceService::broadcastElementLocked(NgnPresenceStatus status) const {
  return "<e type=\"broadcast\" status=\"" + wireStatus(status) + "\" status_string=\"" +
         NgnXMLElement::escapeAttribute(mMyPresenceNote) + "\" uid=\"" +
         NgnXMLElement::escapeAttribute(ownUserLocked()) + "\">";
}

void NgnPresenceService::send(const std::string& body) {
  Transport transport;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Works on a copy so that this function's own lock is released before the transport runs.
    // Callers such as setMyPresence still hold theirs during the send.
    transport = transport_;
  }
  if (!transport.sendOptions || !transport.sendOptions(body)) LOG_ERROR("%spresence OPTIONS not sent", kLogPrefix);
}

void NgnPresenceService::broadcastQueryAllContactsPresence() {
  // Makes timer refreshes and onlyqueryAllContactsPresence skip while a request is being sent. It
  // is cleared when send() returns, not when an answer arrives.
  mGettingStatus = true;
  std::string body;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string list = idListLocked();
    // The conference override affects only what is sent. A Busy user in a conference goes out as
    // 7, and since mMyPresenceStatus is untouched, 1 is sent again after leaving.
    NgnPresenceStatus status = mMyPresenceStatus != NgnPresenceStatus_Offline && mInConference
                                   ? NgnPresenceStatus_OnThePhone
                                   : mMyPresenceStatus;
    body = kXmlHead + broadcastElementLocked(status) + list + "</e><e type=\"get\">" + list + "</e></root>";
  }
  send(body);
  mGettingStatus = false;
}

void NgnPresenceService::onlySendPresence() {
  std::string body;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string list = idListLocked();
    // Invisible stays invisible here even in a conference.
    NgnPresenceStatus status = mMyPresenceStatus != NgnPresenceStatus_Offline &&
                                       mMyPresenceStatus != NgnPresenceStatus_Invisible && mInConference
                                   ? NgnPresenceStatus_OnThePhone
                                   : mMyPresenceStatus;
    body = kXmlHead + broadcastElementLocked(status) + list + "</e></root>";
  }
  send(body);
}

void NgnPresenceService::queryAllContactsPresence() {
  mGettingStatus = true;
  std::string list;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    list = idListLocked();
  }
  // With no contacts there is nothing to ask, so no request goes out;
  // broadcastQueryAllContactsPresence would still send the own status.
  if (!list.empty()) send(std::string(kXmlHead) + "<e type=\"get\">" + list + "</e></root>");
  mGettingStatus = false;
}

void NgnPresenceService::onlyqueryAllContactsPresence() {
  if (!mGettingStatus.load()) queryAllContactsPresence();
}

void NgnPresenceService::refreshPresence() {
  if (mGettingStatus.load()) return;
  // A registrar that restarted forgot us without a word: the next refresh
  // REGISTER puts us back and posts no registration event, while the
  // presence server, which meanwhile found us unregistered, shows us
  // offline to everyone until we tell it our status again. So while
  // registered the status goes with each periodic question.
  std::function<bool()> registered;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    registered = transport_.isRegistered;
  }
  if (registered && registered())
    broadcastQueryAllContactsPresence();
  else
    queryAllContactsPresence();
}

// The event only triggers the check; the outcome depends on the state read from the transport.
// State 2 goes online, 0 and 4 go offline and empty the contacts and cache, and other states
// change nothing. A transport without registrationState counts as 0.
void NgnPresenceService::onRegistrationEvent(int registrationEventType) {
  if (registrationEventType == 6) return;  // registered elsewhere
  int state = transport_.registrationState ? transport_.registrationState() : 0;
  if (state == 2) {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      mMyPresenceStatus = NgnPresenceStatus_Online;
      // Must be set before the broadcast below, which takes its uid from this account.
      mMyAccount = transport_.preferredIdentity ? transport_.preferredIdentity() : std::string();
    }
    broadcastQueryAllContactsPresence();
  } else if (state == 0 || state == 4) {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      mMyPresenceStatus = NgnPresenceStatus_Offline;
    }
    removeAll();
  }
}

void NgnPresenceService::onOptionEvent(const std::optional<std::string>& xStatus,
                                       const std::optional<std::string>& content, bool input) {
  // OPTIONS without the marker value are not presence messages and leave the cache alone.
  if (xStatus.value_or("") != "1") return;
  auto doc = NgnXMLDocument::initWithData(content.value_or(""));
  const auto& root = doc.rootElement();
  if (!doc.error().empty()) {
    LOG_ERROR("%spresence body refused: %s", kLogPrefix, doc.error().c_str());
  }
  if (!root) return;
  mSendingAllNotify = false;
  // With input false the body is treated as a complete snapshot: the cache is emptied first, so
  // contacts absent from it disappear. With input true the entries are merged and each change is
  // posted separately.
  if (!input) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    mContactsPresence.clear();
    mSendingAllNotify = true;
  }
  for (const auto& e : root->childElements()) {
    if (lower(e->name()) != "e") continue;
    // Missing attributes become empty strings, so an entry without a status is stored as Offline.
    setPresence(NgnFriendPresence::initWithEntity(e->getAttribute("uid").value_or(""),
                                                  presenceStatusFromString(e->getAttribute("status").value_or("")),
                                                  e->getAttribute("status_string").value_or("")));
  }
  // One event stands for the whole snapshot. The flag is then reset so that later setPresence
  // calls post their own changes again.
  if (mSendingAllNotify.load()) {
    postPresence(PRESENCE_EVENT_ALL_CHANGED, nullptr);
    mSendingAllNotify = false;
  }
  platform::log::line(platform::log::excerpt(doc.asString()));
}
