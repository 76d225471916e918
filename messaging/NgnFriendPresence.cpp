/*
 * Converts one party's presence to a PIDF document and back. getXML writes the status as an open
 * or closed basic value and, above Online, also as an rpid activity; initWithXMLData collects both
 * and lets getPresenceStatus merge them. Both factories turn pres: entities into sip: ones before
 * setEntity derives the user. The two id counters are the only state the objects share.
 */
#include "messaging/NgnFriendPresence.h"

#include <atomic>
#include <cstdio>

#include "engine/services/impl/NgnUriUtils.h"
#include "engine/services/impl/NgnXMLDocument.h"
#include "engine/services/impl/NgnXMLElement.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"

namespace {

// fetch_add returns the value before the increment, so the first object gets the tuple id
// t00000001 and the person id id0. Atomics keep the ids distinct when threads create objects at
// the same time.
std::atomic<uint32_t> gNextTuple{1};
std::atomic<uint32_t> gNextPerson{0};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string presToSip(std::string entity) {
  // The search resumes at + 4, just past the four characters of the "sip:" written there, so
  // replaced text is not scanned again.
  for (auto at = entity.find("pres:"); at != std::string::npos; at = entity.find("pres:", at + 4))
    entity.replace(at, 5, "sip:");
  return entity;
}

std::string hex(const char* format, uint32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

}  // namespace

NgnFriendPresence::NgnFriendPresence()
    : m_tupleId(hex("t%08x", gNextTuple.fetch_add(1))), m_personId(hex("id%x", gNextPerson.fetch_add(1))) {}

std::shared_ptr<NgnFriendPresence> NgnFriendPresence::initWithEntity(const std::string& entity,
                                                                     NgnPresenceStatus status,
                                                                     const std::string& note) {
  auto p = std::make_shared<NgnFriendPresence>();
  p->setEntity(presToSip(entity));
  p->m_status = status;
  p->m_note = note;
  return p;
}

void NgnFriendPresence::setEntity(const std::string& entity) {
  m_entity = entity;
  m_user = NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(entity));
}

bool NgnFriendPresence::isSamePresence(const NgnFriendPresence& other) const {
  return m_entity == other.m_entity && m_status == other.m_status;
}

// A basic value of closed wins over the activity. Otherwise an unknown or empty activity counts as
// Online, and so does an empty basic value. Case is ignored in both.
NgnPresenceStatus NgnFriendPresence::getPresenceStatus(const std::string& activity, const std::string& basic) {
  if (lower(basic) == "closed") return NgnPresenceStatus_Offline;
  std::string a = lower(activity);
  if (a == "busy") return NgnPresenceStatus_Busy;
  if (a == "away" || a == "lunch") return NgnPresenceStatus_Away;
  if (a == "vacation") return NgnPresenceStatus_Vacation;
  if (a == "on-the-phone" || a == "onthephone") return NgnPresenceStatus_OnThePhone;
  return NgnPresenceStatus_Online;
}

// The words for Busy, Away, Vacation and OnThePhone are ones getPresenceStatus reads back as the
// same status. Status 8 gives "unknown", which reads back as Online.
std::string NgnFriendPresence::GetActivities(NgnPresenceStatus status) {
  switch (status) {
    case NgnPresenceStatus_Offline:
    case NgnPresenceStatus_Invisible:
      return "closed";
    case NgnPresenceStatus_Online:
      return "available";
    case NgnPresenceStatus_Busy:
      return "busy";
    case NgnPresenceStatus_Away:
      return "away";
    case NgnPresenceStatus_Vacation:
      return "vacation";
    case NgnPresenceStatus_OnThePhone:
      return "on-the-phone";
    default:
      return "unknown";
  }
}

std::string NgnFriendPresence::GetNote(NgnPresenceStatus status) {
  switch (status) {
    case NgnPresenceStatus_Offline:
    case NgnPresenceStatus_Invisible:
      return "Closed";
    case NgnPresenceStatus_Online:
      return "Available";
    case NgnPresenceStatus_Busy:
      return "Busy";
    case NgnPresenceStatus_Away:
      return "Away";
    case NgnPresenceStatus_Vacation:
      return "Vacation";
    case NgnPresenceStatus_OnThePhone:
      return "On the phone";
    default:
      return "Available";
  }
}

std::string NgnFriendPresence::getXML() const {
  if (m_entity.empty() || m_tupleId.empty()) {
    LOG_ERROR("SIP\tCannot encode Presence XML as no address or no id.");
    return {};
  }
  auto attr = NgnXMLElement::escapeAttribute;
  auto text = NgnXMLElement::escapeText;
  // Invisible is sent as closed, so a reader of the document cannot tell it from Offline;
  // initWithXMLData returns Offline for both.
  bool closed = m_status == NgnPresenceStatus_Offline || m_status == NgnPresenceStatus_Invisible;
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
      "xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" "
      "xmlns:c=\"urn:ietf:params:xml:ns:pidf:cipid\" xmlns:lt=\"urn:ietf:params:xml:ns:location-type\" "
      "xmlns:caps=\"urn:ietf:params:xml:ns:pidf:caps\" entity=\"" +
      attr(m_entity) + "\"><tuple id=\"" + attr(m_tupleId) + "\"><status><basic>" + (closed ? "closed" : "open") +
      "</basic></status></tuple>";
  // Relies on the numeric order of the enum: 0 and 1 are told apart by the basic value alone,
  // while 2 and up need an activity element. Away (3) gives open plus rpid:away.
  if (m_status > NgnPresenceStatus_Online) {
    xml += "<dm:person id=\"" + attr(m_personId) + "\"><rpid:activities><rpid:" + GetActivities(m_status) +
           "/></rpid:activities><dm:note>" + text(m_note) + "</dm:note></dm:person>";
  } else {
    xml += "<dm:person id=\"" + attr(m_personId) + "\"><dm:note>" + text(m_note) + "</dm:note></dm:person>";
  }
  xml += "</presence>";
  return xml;
}

// Never returns null. A document that does not parse or has another root is logged and leaves the
// object as constructed, apart from what was read.
std::shared_ptr<NgnFriendPresence> NgnFriendPresence::initWithXMLData(std::string_view data) {
  auto p = std::make_shared<NgnFriendPresence>();
  std::string activity, basic;
  auto doc = NgnXMLDocument::initWithData(data);
  const auto& root = doc.rootElement();
  if (root && lower(root->name()) == "presence") {
    p->setEntity(presToSip(root->getAttribute("entity").value_or("")));
    for (const auto& child : root->childElements()) {
      std::string name = lower(child->name());
      if (name == "tuple") {
        // A tuple without an id empties the generated one, and getXML then refuses to encode the
        // object.
        p->m_tupleId = child->getAttribute("id").value_or("");
        auto b = child->getChildElement("status/basic");
        // A tuple without status/basic counts as closed and so reads as Offline. With several
        // tuples the last one decides.
        basic = b ? b->value() : "closed";
      } else if (name == "dm:person") {
        p->m_personId = child->getAttribute("id").value_or("");
        if (auto activities = child->getChildElement("rpid:activities")) {
          // With several activities the last rpid: child wins; "rpid:Busy" becomes "busy". The
          // prefix is compared as text, so activities under another prefix are passed over.
          for (const auto& a : activities->childElements()) {
            std::string an = lower(a->name());
            if (an.rfind("rpid:", 0) == 0) activity = an.substr(5);
          }
        }
        auto note = child->getChildElement("dm:note");
        p->m_note = note ? note->value() : "";
      }
    }
    // Set after the loop because the tuple and the person may come in either order and both are
    // needed for the status.
    p->m_status = getPresenceStatus(activity, basic);
  }
  if (!doc.error().empty()) LOG_ERROR("PIDF refused: %s", doc.error().c_str());
  platform::log::line(platform::log::excerpt(doc.asString()));
  return p;
}
