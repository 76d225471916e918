/*
 * Publishes a presence status by SIP PUBLISH and builds the PIDF text that goes into it. The
 * factory makes a session over the stack's binding, addresses it and sets the default headers;
 * either form of publishContent() then sends a body, and unPublish() withdraws it.
 * createPresenceContentWithEntityUri() is static and touches no session, so a caller builds the
 * document first and passes it on. Sending needs a binding session, which exists only if the stack
 * had its own binding at construction. The event and content type fields have their own mutex.
 */
#include "engine/sip/NgnPublicationSession.h"

#include "engine/services/impl/NgnLog.h"
#include "platform/Log.h"
#include "stack/binding/ActionConfig.h"
#include "stack/binding/SipSession.h"

namespace {

// One row per status. The activity depends on whether the user wrote a note: status 1 gives
// "available" without one and "open" with one.
struct PresenceWords {
  const char* basic;
  const char* activity;
  const char* note;
  const char* activityWithNote;
};

// Statuses 0 and 7 share a row, so an invisible user publishes the same document as an offline
// one. A number outside 0 to 7, like 6, falls to the default row: reachable, with an unknown
// activity.
PresenceWords wordsFor(int status) {
  switch (status) {
    case 0:
    case 7:
      return {"closed", "closed", "Closed", "unknown"};
    case 1:
      return {"open", "available", "Available", "open"};
    case 2:
      return {"open", "busy", "Busy", "busy"};
    case 3:
      return {"open", "away", "Away", "away"};
    case 4:
      return {"open", "vacation", "Vacation", "vacation"};
    case 5:
      return {"open", "on-the-phone", "On the phone", "on-the-phone"};
    default:
      return {"open", "unknown", "Open", "unknown"};
  }
}

// Entity and note come from settings and the user: escaped so the document
// stays well-formed.
std::string escapeXml(const std::string& text) {
  // Every character is looked at once and the output is never scanned again, so the "&" of an
  // entity is not escaped twice: "a<b&c" becomes "a&lt;b&amp;c". Bytes of multi-byte UTF-8
  // characters pass through the default case unchanged.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Needs a non-null stack, which the factory checks. The binding session is made before
// initialize() and setSigCompId(), so getSession() already returns it when they run; it stays null
// when the stack has no binding.
NgnPublicationSession::NgnPublicationSession(std::shared_ptr<NgnSipStack> stack) : NgnSipSession(std::move(stack)) {
  mOutgoing = true;
  if (mSipStack->getStack()) _mSession = std::make_unique<PublicationSession>(mSipStack->getStack());
  initialize();
  setSigCompId(mSipStack->getSigCompId());
}

// Defined here, where PublicationSession is a complete type; the header only declares it, and
// unique_ptr cannot delete an incomplete type.
NgnPublicationSession::~NgnPublicationSession() = default;

SipSession* NgnPublicationSession::getSession() const { return _mSession.get(); }

std::shared_ptr<NgnPublicationSession> NgnPublicationSession::createOutgoingSessionWithStack(
    const std::shared_ptr<NgnSipStack>& stack, const std::optional<std::string>& toUri,
    const std::optional<std::string>& event, const std::optional<std::string>& contentType) {
  if (!stack) {
    NGN_ERROR("Null Sip Stack");
    return nullptr;
  }
  // Plain new, because make_shared cannot reach the private constructor.
  std::shared_ptr<NgnPublicationSession> session(new NgnPublicationSession(stack));
  if (toUri) {
    session->setToUri(toUri);
    session->setFromUri(toUri);
  }
  session->addHeaderWithName("Event", "presence");
  session->addHeaderWithName("Content-Type", "application/pidf+xml");
  if (event) session->setEvent(event);
  if (contentType) session->setContentType(contentType);
  return adopt(std::move(session));
}

bool NgnPublicationSession::publishContent(const std::optional<std::string>& data, const ActionConfig* config) {
  // Only an absent body is refused; an empty string is passed on with length 0.
  if (!data || !_mSession) {
    NGN_ERROR("Invalid parameter");
    return false;
  }
  return _mSession->publish(data->data(), static_cast<unsigned>(data->size()), config);
}

bool NgnPublicationSession::publishContent(const std::optional<std::string>& data,
                                           const std::optional<std::string>& event,
                                           const std::optional<std::string>& contentType) {
  if (!data || !_mSession) {
    NGN_ERROR("Invalid");
    return false;
  }
  // The headers live in a configuration local to this call, so they apply to this request and
  // leave the session's own headers alone. A null event or type adds no header.
  ActionConfig config;
  if (event) config.addHeader("Event", event->c_str());
  if (contentType) config.addHeader("Content-Type", contentType->c_str());
  return _mSession->publish(data->data(), static_cast<unsigned>(data->size()), &config);
}

bool NgnPublicationSession::unPublish(const ActionConfig* config) {
  if (nullSession(__func__)) return false;
  return _mSession->unPublish(config);
}

std::optional<std::string> NgnPublicationSession::getEvent() const {
  // The getters return a copy made under the lock, so no caller keeps a reference to a string that
  // a setter on another thread may replace.
  std::lock_guard lock(fieldsMutex_);
  return mEvent;
}
void NgnPublicationSession::setEvent(const std::optional<std::string>& event) {
  std::lock_guard lock(fieldsMutex_);
  mEvent = event;
}
std::optional<std::string> NgnPublicationSession::getContentType() const {
  std::lock_guard lock(fieldsMutex_);
  return mContentType;
}
void NgnPublicationSession::setContentType(const std::optional<std::string>& type) {
  std::lock_guard lock(fieldsMutex_);
  mContentType = type;
}

std::string NgnPublicationSession::createPresenceContentWithEntityUri(const std::string& entity, int status,
                                                                      const std::optional<std::string>& note) {
  // Status 2 without a note gives basic "open", activity "busy" and the text "Busy"; with the note
  // "In a meeting" only the text changes. A note that is present but empty still counts as one and
  // leaves the text empty.
  PresenceWords words = wordsFor(status);
  std::string activity = note ? words.activityWithNote : words.activity;
  std::string text = note ? *note : words.note;
  // The entity stands inside single quotes, which is why escapeXml() must also replace the
  // apostrophe. The words from the table are fixed and need no escaping.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><presence xmlns='urn:ietf:params:xml:ns:pidf' "
         "xmlns:dm='urn:ietf:params:xml:ns:pidf:data-model' xmlns:rpid='urn:ietf:params:xml:ns:pidf:rpid' "
         "xmlns:c='urn:ietf:params:xml:ns:pidf:cipid' xmlns:lt='urn:ietf:params:xml:ns:location-type' "
         "xmlns:caps='urn:ietf:params:xml:ns:pidf:caps' entity='" +
         escapeXml(entity) + "'><tuple id='tdb887fc9'><status><basic>" + words.basic +
         "</basic></status></tuple><dm:person id='pf8968f34'><rpid:activities><rpid:" + activity +
         "/></rpid:activities><dm:note>" + escapeXml(text) + "</dm:note></dm:person></presence>";
}
