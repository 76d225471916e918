/*
 * Wraps one SIP session of the stack binding and keeps beside it what the engine needs to
 * remember: the From, To and party URIs, the SigComp id, the call id and the last answer. Calls
 * meant for the stack fetch the binding session through getSession() and report failure or skip
 * the stack when there is none. mutex_ guards the stored texts and the self reference, and is
 * released before the binding session is called. The remaining functions turn SIP codes into
 * localised messages and cut a header value down to its URI.
 */
#include "engine/sip/NgnSipSession.h"

#include "engine/sip/NgnSipLog.h"
#include "engine/services/impl/NgnLog.h"
#include "platform/Bundle.h"
#include "stack/binding/ActionConfig.h"
#include "stack/binding/SipSession.h"

namespace {

std::string localized(const std::string& key) { return platform::Bundle::main().localizedString(key); }

// The phrase after a blank line, unless the code is 903 or there is none.
std::string withPhrase(std::string text, short code, const std::optional<std::string>& phrase) {
  // The phrase is itself used as a localisation key, so a translated text can replace what the
  // server sent.
  if (code != 903 && phrase && !phrase->empty()) text += "\r\n\r\n" + localized(*phrase);
  return text;
}

}  // namespace

NgnSipSession::NgnSipSession(std::shared_ptr<NgnSipStack> stack) : mSipStack(std::move(stack)) {}

NgnSipSession::~NgnSipSession() {
  if (unlist_) unlist_();
}

// True means "no session", so callers return false at once. The logged line number is the one in
// this helper; `function` is what identifies the caller.
bool NgnSipSession::nullSession(const char* function, const char* text) const {
  if (getSession()) return false;
  ngnLogError(function, __FILE__, __LINE__, "%s", text);
  return true;
}

// Has an effect only once the binding session exists; called earlier, it adds nothing and reports
// nothing.
void NgnSipSession::initialize() {
  if (SipSession* s = getSession()) {
    s->addCaps("+g.oma.sip-im");
    s->addCaps("language", "\"en,fr\"");
  }
}

NgnSessionId NgnSipSession::getId() {
  NgnSessionId id = mId.load();
  // -1 stands for "not known yet". It is stored again while there is no binding session, so a
  // later call retries; a real id is then answered from mId.
  if (id == -1) {
    SipSession* s = getSession();
    id = s ? static_cast<NgnSessionId>(s->getId()) : -1;
    mId = id;
  }
  return id;
}

bool NgnSipSession::addHeaderWithName(const std::string& name, const std::string& value) {
  if (nullSession(__func__)) return false;
  return getSession()->addHeader(name.c_str(), value.c_str());
}

bool NgnSipSession::removeHeaderWithName(const std::string& name) {
  if (nullSession(__func__)) return false;
  return getSession()->removeHeader(name.c_str());
}

bool NgnSipSession::addCapsWithName(const std::string& name, const std::optional<std::string>& value) {
  if (nullSession(__func__)) return false;
  return getSession()->addCaps(name.c_str(), value ? value->c_str() : nullptr);
}

bool NgnSipSession::removeCapsWithName(const std::string& name) {
  if (nullSession(__func__)) return false;
  return getSession()->removeCaps(name.c_str());
}

std::optional<std::string> NgnSipSession::getFromUri() const {
  std::lock_guard lock(mutex_);
  return mFromUri;
}

std::optional<std::string> NgnSipSession::getToUri() const {
  std::lock_guard lock(mutex_);
  return mToUri;
}

bool NgnSipSession::setFromUri(const std::optional<std::string>& uri) {
  SipSession* s = getSession();
  // The binding session must accept the URI before it is stored, so after a refusal getFromUri
  // still returns the previous one.
  if (!s || !s->setFromUri(uri ? uri->c_str() : nullptr)) {
    NGN_ERROR("%s is invalid as FromUri", uri ? uri->c_str() : "(null)");
    return false;
  }
  std::lock_guard lock(mutex_);
  mFromUri = uri;
  return true;
}

bool NgnSipSession::setToUri(const std::optional<std::string>& uri) {
  SipSession* s = getSession();
  if (!s || !s->setToUri(uri ? uri->c_str() : nullptr)) {
    NGN_ERROR("%s is invalid as ToUri", uri ? uri->c_str() : "(null)");
    return false;
  }
  std::lock_guard lock(mutex_);
  mToUri = uri;
  return true;
}

std::string NgnSipSession::getLocalPartyUri() {
  std::lock_guard lock(mutex_);
  // Derived on first use and then kept: an outgoing session is From locally, an incoming one is
  // To. A later setFromUri or setToUri does not alter a value already derived; setting the party
  // URI to null or "" makes the next call derive it again.
  if (!mLocalPartyUri || mLocalPartyUri->empty()) mLocalPartyUri = mOutgoing ? mFromUri : mToUri;
  return mLocalPartyUri.value_or("");
}

std::string NgnSipSession::getRemotePartyUri() {
  std::lock_guard lock(mutex_);
  if (!mRemotePartyUri || mRemotePartyUri->empty()) mRemotePartyUri = mOutgoing ? mToUri : mFromUri;
  return mRemotePartyUri.value_or("");
}

void NgnSipSession::setLocalPartyUri(const std::optional<std::string>& uri) {
  std::lock_guard lock(mutex_);
  mLocalPartyUri = uri;
}

void NgnSipSession::setRemotePartyUri(const std::optional<std::string>& uri) {
  std::lock_guard lock(mutex_);
  mRemotePartyUri = uri;
}

void NgnSipSession::setSigCompId(const std::optional<std::string>& compId) {
  SipSession* s = getSession();
  std::optional<std::string> old;
  {
    // Reading the old id and storing the new one under one lock ensures that two concurrent
    // callers never both take the same old id for removal.
    std::lock_guard lock(mutex_);
    old = mCompId;
    mCompId = compId;
  }
  if (!s) return;
  // Going from "a" to "b" removes the old compartment before adding the new one; going from "a" to
  // null only removes.
  if (old && old != compId) s->removeSigCompCompartment();
  if (compId) s->addSigCompCompartment(compId->c_str());
}

bool NgnSipSession::setExpires(unsigned seconds) {
  if (nullSession(__func__)) return false;
  return getSession()->setExpires(seconds);
}

void NgnSipSession::setLastSipCode(short code, const std::string& phrase) {
  lastResponsecode_ = code;
  std::lock_guard lock(mutex_);
  lastSipPhrase_ = phrase;
}

std::optional<std::string> NgnSipSession::lastSipPhrase() const {
  std::lock_guard lock(mutex_);
  return lastSipPhrase_;
}

std::optional<std::string> NgnSipSession::call_id() const {
  std::lock_guard lock(mutex_);
  return mCall_id;
}

void NgnSipSession::setCall_id(const std::optional<std::string>& id) {
  std::lock_guard lock(mutex_);
  mCall_id = id;
}

bool NgnSipSession::configInt(const std::string& name, unsigned value) {
  // The number travels as decimal text, 30 as "30", because the configuration carries its settings
  // as headers.
  return configString(name, std::to_string(value));
}

bool NgnSipSession::configString(const std::string& name, const std::string& value) {
  if (nullSession(__func__)) return false;
  ActionConfig config;
  config.addHeader(name.c_str(), value.c_str());
  return getSession()->config(&config);
}

// While on, the session owns itself and outlives its other owners until keepAlive(false).
// shared_from_this needs an existing shared_ptr owner, so this cannot be called from a
// constructor.
void NgnSipSession::keepAlive(bool on) {
  std::shared_ptr<NgnSipSession> dropped;
  {
    std::lock_guard lock(mutex_);
    if (on) {
      if (!self_) self_ = shared_from_this();
    } else {
      // Resetting self_ here could destroy the session, and mutex_ with it, while the lock is
      // still held.
      dropped.swap(self_);
    }
  }
  // `dropped` may be the last reference: it goes after the lock.
}

bool NgnSipSession::isKeptAlive() const {
  std::lock_guard lock(mutex_);
  return self_ != nullptr;
}

// With 401 and the phrase "Unauthorized" the result is the password message, a blank line, then
// the localised phrase; with 903 the phrase is left out.
std::string NgnSipSession::getRegistrationResult(short code, const std::optional<std::string>& phrase) {
  std::string text;
  switch (code) {
    case 702:
      text = localized("Transport error");
      break;
    case 401:
    case 407:
    case 421:
    case 494:
      text = localized("The username or password is incorrect!");
      break;
    default:
      text = localized("Can not connect the server!");
      break;
  }
  return withPhrase(text, code, phrase);
}

std::string NgnSipSession::getInviteResult(short code, const std::optional<std::string>& phrase) {
  std::string text;
  switch (code) {
    case 401:
    case 407:
    case 421:
    case 494:
      text = localized("The username or password is incorrect!");
      break;
    case 403:
    case 406:
    case 486:
      text = localized("The peer is busy now!");
      break;
    case 404:
      text = localized("The peer is offline!");
      break;
    case 702:
      text = localized("Transport error");
      break;
    default:
      text = localized("Terminating...!");
      break;
  }
  text = withPhrase(text, code, phrase);
  // For these two codes the phrase replaces the whole message, including what withPhrase appended
  // for 902. Without a phrase the "Terminating...!" text stays.
  if ((code == 902 || code == 903) && phrase && !phrase->empty()) text = localized(*phrase);
  return text;
}

std::string NgnSipBareUri(const std::string& value) {
  size_t open = value.find('<');
  // Parameters inside the brackets belong to the URI and stay, those after them go: "Bob
  // <sip:b@h;transport=tcp>;tag=1" gives "sip:b@h;transport=tcp". If '>' is missing, the rest of
  // the value is taken.
  if (open != std::string::npos) {
    size_t close = value.find('>', open);
    return value.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  }
  // Without brackets everything from the first ';' is dropped, so " sip:b@h ;tag=1" gives
  // "sip:b@h". A value of blanks only gives "".
  size_t semicolon = value.find(';');
  std::string uri = value.substr(0, semicolon);
  while (!uri.empty() && uri.back() == ' ') uri.pop_back();
  size_t start = uri.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : uri.substr(start);
}
