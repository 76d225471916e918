/*
 * Subscribes to a SIP event package, or answers a peer's subscription, through one binding
 * SubscriptionSession. An outgoing session is made from a stack and a target URI; an incoming one
 * takes over the stack's binding session and reads the peer and the package from the message. Both
 * go through the same constructor, which sets the Event and Accept headers, and then through
 * adopt(), which keeps the session alive and lists it by id. The requests that carry a lifetime
 * hand the expiry to the binding session first, and operations without a binding session return
 * false.
 */
#include "engine/sip/NgnSubscriptionSession.h"

#include <strings.h>

#include "engine/sip/NgnPublicationSession.h"
#include "engine/services/impl/NgnLog.h"
#include "platform/Log.h"
#include "stack/binding/ActionConfig.h"
#include "stack/binding/SipMessage.h"
#include "stack/binding/SipSession.h"

namespace {

constexpr char kPresenceAccept[] =
    "multipart/related, application/pidf+xml, application/rlmi+xml, application/rpid+xml";

struct PackageHeaders {
  const char* event;
  const char* accept;
};

// The default branch serves EventPackage_Presence, EventPackage_PresenceList and EventPackage_None
// alike.
PackageHeaders headersFor(NgnEventPackage package) {
  switch (package) {
    case EventPackage_Conference:
      return {"conference", "application/conference-info+xml"};
    case EventPackage_Dialog:
      return {"dialog", "application/dialog-info+xml"};
    case EventPackage_MessageSummary:
      return {"message-summary", "application/simple-message-summary"};
    case EventPackage_RegInfo:
      return {"reg", "application/reginfo+xml"};
    case EventPackage_SipProfile:
      return {"sip-profile", "application/vnd.oma.im.deferred-list+xml"};
    case EventPackage_UAProfile:
      return {"ua-profile", "application/xcap-diff+xml"};
    case EventPackage_WInfo:
      return {"presence.winfo", "application/watcherinfo+xml"};
    case EventPackage_XcapDiff:
      return {"xcap-diff", "application/xcap-diff+xml"};
    default:
      return {"presence", kPresenceAccept};
  }
}

}  // namespace

// Compares whole names without regard to case, so "Presence.WInfo" gives EventPackage_WInfo and
// not presence. No name at all gives conference, an unknown name gives presence, and
// EventPackage_PresenceList is never returned.
NgnEventPackage NgnEventPackageFromName(const std::optional<std::string>& name) {
  if (!name) return EventPackage_Conference;
  static const std::pair<const char*, NgnEventPackage> kNames[] = {{"conference", EventPackage_Conference},
                                                                   {"dialog", EventPackage_Dialog},
                                                                   {"message-summary", EventPackage_MessageSummary},
                                                                   {"presence", EventPackage_Presence},
                                                                   {"reg", EventPackage_RegInfo},
                                                                   {"sip-profile", EventPackage_SipProfile},
                                                                   {"ua-profile", EventPackage_UAProfile},
                                                                   {"presence.winfo", EventPackage_WInfo},
                                                                   {"xcap-diff", EventPackage_XcapDiff}};
  for (const auto& [text, package] : kNames) {
    if (strcasecmp(name->c_str(), text) == 0) return package;
  }
  return EventPackage_Presence;
}

NgnSubscriptionSession::NgnSubscriptionSession(std::shared_ptr<NgnSipStack> stack,
                                               std::unique_ptr<SubscriptionSession> binding,
                                               const std::optional<std::string>& uri, NgnEventPackage package)
    : NgnSipSession(std::move(stack)), _mSession(std::move(binding)), _mPackage(package) {
  // A null binding is what marks the session as outgoing. If the stack has no binding stack
  // either, the object still exists, but its operations fail.
  if (!_mSession) {
    if (mSipStack->getStack()) _mSession = std::make_unique<SubscriptionSession>(mSipStack->getStack());
    mOutgoing = true;
  }
  initialize();
  setSigCompId(mSipStack->getSigCompId());
  if (uri) {
    // `uri` is the remote party in both directions, so mOutgoing has to be settled before this
    // test.
    if (mOutgoing)
      setToUri(uri);
    else
      setFromUri(uri);
  }
  PackageHeaders headers = headersFor(package);
  if (_mSession) {
    _mSession->addHeader("Event", headers.event);
    _mSession->addHeader("Accept", headers.accept);
    // A presence list uses the same Event value as plain presence; this header tells the server
    // that list notifications are understood.
    if (package == EventPackage_PresenceList) _mSession->addHeader("Supported", "eventlist");
    if (package == EventPackage_RegInfo) _mSession->setSilentHangup(true);
  }
}

NgnSubscriptionSession::~NgnSubscriptionSession() = default;

SipSession* NgnSubscriptionSession::getSession() const { return _mSession.get(); }

std::shared_ptr<NgnSubscriptionSession> NgnSubscriptionSession::createOutgoingSessionWithStack(
    const std::shared_ptr<NgnSipStack>& stack, const std::optional<std::string>& toUri, NgnEventPackage package) {
  if (!stack) {
    NGN_ERROR("Null Sip Stack");
    return nullptr;
  }
  return adopt(std::shared_ptr<NgnSubscriptionSession>(new NgnSubscriptionSession(stack, nullptr, toUri, package)));
}

std::shared_ptr<NgnSubscriptionSession> NgnSubscriptionSession::takeIncomingSessionWithSipStack(
    const std::shared_ptr<NgnSipStack>& stack, std::unique_ptr<SubscriptionSession>* binding,
    const SipMessage* message) {
  // On this path the binding session stays with the caller; ownership moves only at the std::move
  // below.
  if (!stack || !binding || !*binding) return nullptr;
  std::optional<std::string> from, event;
  if (message) {
    // "f" is the compact form of From. Without a message or this header the session gets no From
    // URI.
    if (auto value = message->getSipHeaderValue("f")) from = NgnSipBareUri(*value);
    event = message->getSipHeaderValue("Event");
    // "Event: presence;id=1": the package is the token before parameters.
    if (event) event = event->substr(0, event->find(';'));
  }
  return adopt(std::shared_ptr<NgnSubscriptionSession>(
      new NgnSubscriptionSession(stack, std::move(*binding), from, NgnEventPackageFromName(event))));
}

// Zero and negative values fall back to 300 seconds: 600 stays 600, 0 becomes 300. An expiry of 0
// therefore never reaches the binding session from here.
unsigned NgnSubscriptionSession::effectiveExpires() const {
  int e = _mExpires.load();
  return e > 0 ? static_cast<unsigned>(e) : 300u;
}

bool NgnSubscriptionSession::subscribe() {
  if (nullSession(__func__)) return false;
  // Read anew for each request, so a changed expiry takes effect with the next subscribe().
  _mSession->setExpires(effectiveExpires());
  return _mSession->subscribe();
}

bool NgnSubscriptionSession::unSubscribe() {
  if (nullSession(__func__)) return false;
  return _mSession->unSubscribe();
}

bool NgnSubscriptionSession::accept(const ActionConfig* config) {
  if (nullSession(__func__)) return false;
  // Set before accepting, so the binding session already has the lifetime when it answers.
  _mSession->setExpires(effectiveExpires());
  return _mSession->accept(config);
}

bool NgnSubscriptionSession::reject(const ActionConfig* config) {
  if (nullSession(__func__)) return false;
  return _mSession->reject(config);
}

// Notifies the subscriber of a presence state, with a document built by the publication code. An
// empty document or a missing binding session gives false and nothing is sent.
bool NgnSubscriptionSession::sendPresence(const std::string& entityUri, int status,
                                          const std::optional<std::string>& note) {
  std::string pidf = NgnPublicationSession::createPresenceContentWithEntityUri(entityUri, status, note);
  if (pidf.empty() || !_mSession) {
    NGN_ERROR("Invalid");
    return false;
  }
  ActionConfig config;
  config.addHeader("Content-Type", "application/pidf+xml");
  // With an expiry of 600 the header reads "active;expires=600".
  config.addHeader("Subscription-State", ("active;expires=" + std::to_string(effectiveExpires())).c_str());
  config.addHeader("Event", "presence");
  _mSession->setExpires(effectiveExpires());
  // The length is passed along, so the body does not depend on a terminating null.
  return _mSession->sendNotify(pidf.data(), static_cast<unsigned>(pidf.size()), &config);
}
