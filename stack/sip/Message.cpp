/*
 * Turns received SIP text into a libosip2 message and wraps such messages for reading, editing and
 * writing out. Parsing checks the raw text first, then builds or parses the libosip2 structure,
 * checks that the mandatory parts are there, and last lets registered extension types rewrite
 * their headers. Readers go to libosip2's typed fields or to its generic header list depending on
 * the header's name, and edits to headers or body end by marking the message changed so that its
 * text is made anew. A wrapper either owns its libosip2 message and frees it, or only borrows it.
 * The wrapper's own storage is recycled per thread, with one block kept at most.
 */
#include "stack/sip/Message.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <osipparser2/osip_parser.h>

#include "stack/sip/HeaderRegistry.h"
#include "stack/sip/Osip.h"
#include "stack/sip/OsipBuild.h"
#include "stack/sip/SipMessageRules.h"
#include "stack/sip/StackLog.h"
#include "stack/sip/Text.h"

namespace stack {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

// The result is a view into the caller's text and must not outlive it. Only spaces and tabs go; a
// CR or LF stays.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Takes a string libosip2 allocated.
std::string takeString(char* text) {
  if (!text) return {};
  std::string out(text);
  // libosip2 can be given its own allocator, so its strings go back through osip_free and not
  // through free.
  osip_free(text);
  return out;
}

template <typename T>
using ToStr = int (*)(const T*, char**);

template <typename T>
std::vector<std::string> listValues(const osip_list_t* list, ToStr<T> toStr) {
  std::vector<std::string> out;
  osip_list_iterator_t it;
  for (void* item = osip_list_get_first(const_cast<osip_list_t*>(list), &it); item; item = osip_list_get_next(&it)) {
    char* text = nullptr;
    // An item that cannot be serialised is left out, so the result can be shorter than the list
    // and later values move up one index.
    if (toStr(static_cast<const T*>(item), &text) == 0) out.push_back(takeString(text));
  }
  return out;
}

template <typename T>
std::vector<std::string> oneValue(const T* header, ToStr<T> toStr) {
  std::vector<std::string> out;
  char* text = nullptr;
  // An absent header gives an empty vector, the same answer as an empty list in listValues.
  if (header && toStr(header, &text) == 0) out.push_back(takeString(text));
  return out;
}

// Values of the headers libosip2 keeps in structured fields; nullopt for a
// name it keeps in the generic list.
std::optional<std::vector<std::string>> structuredValues(const osip_message_t* m, const std::string& name) {
  // Names must come in as canonicalHeaderName gives them, lower case and in full: "Via" or "v"
  // would fall through to nullopt. An empty vector means a structured header that is absent, while
  // nullopt sends the caller to the generic list, so the two must not be mixed up.
  if (name == "via") return listValues<osip_via_t>(&m->vias, osip_via_to_str);
  if (name == "contact") return listValues<osip_contact_t>(&m->contacts, osip_contact_to_str);
  if (name == "from") return oneValue<osip_from_t>(m->from, osip_from_to_str);
  if (name == "to") return oneValue<osip_to_t>(m->to, osip_to_to_str);
  if (name == "call-id") return oneValue<osip_call_id_t>(m->call_id, osip_call_id_to_str);
  if (name == "cseq") return oneValue<osip_cseq_t>(m->cseq, osip_cseq_to_str);
  if (name == "content-type") return oneValue<osip_content_type_t>(m->content_type, osip_content_type_to_str);
  if (name == "content-length") return oneValue<osip_content_length_t>(m->content_length, osip_content_length_to_str);
  // libosip2 uses one struct for several headers, which is why some entries borrow another
  // header's type and converter, as here and for the routes below.
  if (name == "mime-version") return oneValue<osip_mime_version_t>(m->mime_version, osip_content_length_to_str);
  if (name == "accept") return listValues<osip_accept_t>(&m->accepts, osip_content_type_to_str);
  if (name == "accept-encoding")
    return listValues<osip_accept_encoding_t>(&m->accept_encodings, osip_accept_encoding_to_str);
  if (name == "accept-language")
    return listValues<osip_accept_encoding_t>(&m->accept_languages, osip_accept_encoding_to_str);
  if (name == "alert-info") return listValues<osip_call_info_t>(&m->alert_infos, osip_call_info_to_str);
  if (name == "allow") return listValues<osip_content_length_t>(&m->allows, osip_content_length_to_str);
  if (name == "authentication-info")
    return listValues<osip_authentication_info_t>(&m->authentication_infos, osip_authentication_info_to_str);
  if (name == "proxy-authentication-info")
    return listValues<osip_authentication_info_t>(&m->proxy_authentication_infos, osip_authentication_info_to_str);
  if (name == "authorization") return listValues<osip_authorization_t>(&m->authorizations, osip_authorization_to_str);
  if (name == "proxy-authorization")
    return listValues<osip_authorization_t>(&m->proxy_authorizations, osip_authorization_to_str);
  if (name == "www-authenticate")
    return listValues<osip_www_authenticate_t>(&m->www_authenticates, osip_www_authenticate_to_str);
  if (name == "proxy-authenticate")
    return listValues<osip_www_authenticate_t>(&m->proxy_authenticates, osip_www_authenticate_to_str);
  if (name == "call-info") return listValues<osip_call_info_t>(&m->call_infos, osip_call_info_to_str);
  if (name == "error-info") return listValues<osip_call_info_t>(&m->error_infos, osip_call_info_to_str);
  if (name == "content-encoding")
    return listValues<osip_content_length_t>(&m->content_encodings, osip_content_length_to_str);
  if (name == "record-route") return listValues<osip_from_t>(&m->record_routes, osip_from_to_str);
  if (name == "route") return listValues<osip_from_t>(&m->routes, osip_from_to_str);
  return std::nullopt;
}

// A header line of the raw text whose name is a registered extension type.
struct RawLine {
  std::string name;  // lower case
  // A view into the received text, valid only as long as the caller's buffer.
  std::string_view line;
};

// Collects the header lines (folded continuations included) whose names are
// registered extension types, in message order.
std::vector<RawLine> extensionLines(const char* data, size_t size) {
  std::vector<RawLine> out;
  const HeaderRegistry& registry = HeaderRegistry::instance();
  std::string_view text(data, size);
  size_t pos = text.find('\n');  // skip the start line
  if (pos == std::string_view::npos) return out;
  ++pos;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(pos, next - pos);
    // The blank line ends the headers. Without this stop, body lines such as those of an SDP would
    // be taken for headers.
    if (line == "\r\n" || line == "\n") break;
    // Folded continuation lines belong to the header above them.
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) {
      // The view grows over each continuation. For "X-Web: a\r\n b\r\n" the first line ends at
      // offset 10, where a space follows, so next moves to 14 and the line covers all 14
      // characters.
      size_t more = text.find('\n', next);
      next = more == std::string_view::npos ? text.size() : more + 1;
      line = text.substr(pos, next - pos);
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name = asciiLower(trim(line.substr(0, colon)));
      if (registry.find(name)) out.push_back({name, line});
    }
    pos = next;
  }
  return out;
}

bool hasMandatoryParts(const osip_message_t* m, std::string* error) {
  const char* missing = nullptr;
  // Only the first missing part is reported, in the order of these tests: a message with neither
  // Call-ID nor Via is refused for its Call-ID. The start line is tested for requests only, since
  // responses have no Request-URI.
  if (MSG_IS_REQUEST(m) && (!m->req_uri || !m->sip_method))
    missing = "Request-URI";
  else if (!m->call_id || !m->call_id->number)
    missing = "Call-ID";
  else if (!m->cseq || !m->cseq->method || !m->cseq->number)
    missing = "CSeq";
  else if (!m->from)
    missing = "From";
  else if (!m->to)
    missing = "To";
  else if (osip_list_size(&m->vias) < 1)
    missing = "Via";
  if (missing && error) {
    *error = std::string("Missing ") + missing + (std::strcmp(missing, "Request-URI") != 0 ? " header" : "");
  }
  return missing == nullptr;
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
  std::string n = asciiLower(trim(name));
  // Names longer than one letter are done here, so "Subject" becomes "subject". A single letter is
  // looked up as a compact form: " V " is trimmed and lowered to "v" and gives "via". A letter not
  // in the table is returned as it is.
  if (n.size() != 1) return n;
  static const struct {
    char compact;
    const char* full;
  } kCompact[] = {
      {'i', "call-id"},
      {'m', "contact"},
      {'e', "content-encoding"},
      {'l', "content-length"},
      {'c', "content-type"},
      {'f', "from"},
      {'s', "subject"},
      {'k', "supported"},
      {'t', "to"},
      {'v', "via"},
      {'o', "event"},
      {'r', "refer-to"},
      {'b', "referred-by"},
      {'u', "allow-events"},
      {'x', "session-expires"},
      {'a', "accept-contact"},
      {'j', "reject-contact"},
      {'d', "request-disposition"},
      {'y', "identity"},
      {'n', "identity-info"},
  };
  for (const auto& entry : kCompact) {
    if (n[0] == entry.compact) return entry.full;
  }
  return n;
}

std::unique_ptr<Message> Message::parse(const char* data, size_t size, std::string* error) {
  // The cast picks the ParseError overload; a bare nullptr would fit both. On success the caller's
  // string is left untouched.
  if (!error) return parse(data, size, static_cast<ParseError*>(nullptr));
  ParseError failure;
  std::unique_ptr<Message> message = parse(data, size, &failure);
  if (!message) *error = failure.reason;
  return message;
}

namespace {

// Why a message was not taken, for a caller that asked.
std::unique_ptr<Message> refused(ParseError* error, ParseError why) {
  if (error) *error = std::move(why);
  return nullptr;
}

// libosip2 refused a text the raw checks let through: the text is cut into
// its headers only now, to name the one to blame.
std::unique_ptr<Message> blamed(ParseError* error, std::string_view text) {
  // When no single header can be blamed, the caller still gets a 400 with a general reason.
  return refused(error, blameHeader(splitRawMessage(text)).value_or(ParseError{400, "Malformed message"}));
}

// Whether a generic header of `m` may be of a registered type: most
// messages carry none, and are spared the walk of applyExtensionHeaders.
bool mayHoldExtension(const osip_message_t* m) {
  if (!HeaderRegistry::anyRegistered()) return false;
  for (const __node_t* node = m->headers.node; node; node = node->next) {
    const char* name = static_cast<const osip_header_t*>(node->element)->hname;
    // A yes here is only a maybe, because lengths and first letters are kept apart. With "X-Web"
    // registered, "X-Foo" passes too, having five characters and starting with x. The exact lookup
    // is left to applyExtensionHeaders.
    if (name && HeaderRegistry::mayHold(name)) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<Message> Message::parse(const char* data, size_t size, ParseError* error) {
  initOsip();
  // Empty and oversized input is turned away before anything walks the text.
  if (!data || size == 0) return refused(error, ParseError{400, "Empty message"});
  if (size > kMaxMessageSize) return refused(error, ParseError{513, "Message Too Large"});
  std::string_view text(data, size);
  LineMap lines;
  // The rules fill in the error themselves, and leave in `lines` the cuts that the direct build
  // below works from.
  if (!meetsMessageRules(text, error, &lines)) return nullptr;
  osip_message_t* raw = nullptr;
  if (osip_message_init(&raw) != 0) return refused(error, ParseError{500, "Out of memory"});
  // The wrapper takes ownership at once, so every return below frees the libosip2 message, however
  // far it was filled.
  std::unique_ptr<Message> message(new Message(raw, true));
  // The walk has cut a plain text already: its message is built from those
  // cuts, sparing libosip2's parse a second pass; anything else is parsed.
  if (lines.mapped ? !buildOsipMessage(raw, text, lines) && !message->parseAfresh(data, size)
                   : !parseOsipMessage(raw, text)) {
    return blamed(error, text);
  }
  std::string missing;
  // From here on the message is reached through msg_ and no longer through `raw`: parseAfresh may
  // have freed what `raw` points to and put a new message in its place.
  if (!hasMandatoryParts(message->msg_, &missing)) return refused(error, ParseError{400, missing});
  if (mayHoldExtension(message->msg_) && !message->applyExtensionHeaders(data, size)) {
    return refused(error, ParseError{500, "Out of memory"});
  }
  return message;
}

// A message the direct build left partly made starts again empty.
bool Message::parseAfresh(const char* data, size_t size) {
  osip_message_t* fresh = nullptr;
  // The new message is made before the old one is freed. If that fails, msg_ still points to a
  // live message, which the destructor then frees once.
  if (osip_message_init(&fresh) != 0) return false;
  osip_message_free(msg_);
  msg_ = fresh;
  return parseOsipMessage(msg_, std::string_view(data, size));
}

bool Message::applyExtensionHeaders(const char* data, size_t size) {
  const HeaderRegistry& registry = HeaderRegistry::instance();
  // A look over the generic headers first spares a message whose names only
  // looked like registered ones the walk below, which finds each header by
  // position.
  bool any = false;
  for (const __node_t* node = msg_->headers.node; node && !any; node = node->next) {
    const char* name = static_cast<const osip_header_t*>(node->element)->hname;
    // The cheap sketch is asked first, so the exact lookup runs only for names that pass it.
    any = name && HeaderRegistry::mayHold(name) && registry.find(name);
  }
  if (!any) return true;
  // The raw lines are looked for only once a registered header is found:
  // most messages carry none, and the scan would cost them a pass over the text.
  std::vector<RawLine> lines;
  bool scanned = false;
  size_t used = 0;
  bool changed = false;
  int pos = 0;
  // The list is walked by index because headers may be removed on the way.
  while (osip_header_t* header = static_cast<osip_header_t*>(osip_list_get(&msg_->headers, pos))) {
    std::string canonical;
    if (!header->hname || !registry.find(header->hname, &canonical)) {
      ++pos;
      continue;
    }
    if (!scanned) {
      lines = extensionLines(data, size);
      scanned = true;
    }
    std::string name = asciiLower(canonical);
    std::string rebuilt;
    std::string_view line;
    while (used < lines.size() && lines[used].name != name) ++used;
    // Both the generic headers and the raw lines are in message order, so one cursor that only
    // moves forward pairs them: lines of other names are passed over, and each line is used once.
    // With two "X-Web" headers, the first takes the first such line and the second the next.
    if (used < lines.size()) {
      line = lines[used++].line;
    } else {
      // No raw line is left for this header, so one is put together from the stored name and value
      // in the "Name: value\r\n" shape the parsers expect.
      rebuilt = canonical + ": " + (header->hvalue ? header->hvalue : "") + "\r\n";
      line = rebuilt;
    }
    changed = true;
    std::unique_ptr<ExtensionHeader> typed = registry.parse(name, line);
    if (!typed) {
      // osip_list_remove only unlinks the header, so it is freed separately. The next header
      // slides into this position, which is why pos stays as it is; moving on would skip one.
      osip_list_remove(&msg_->headers, pos);
      osip_header_free(header);
      continue;
    }
    std::string value;
    typed->serializeValue(value);
    osip_free(header->hname);
    osip_free(header->hvalue);
    header->hname = osip_strdup(canonical.c_str());
    // An empty value is stored as null, the same form addHeader uses; headerValues reads it back
    // as an empty string.
    header->hvalue = value.empty() ? nullptr : osip_strdup(value.c_str());
    // Without a name the header is unusable. False makes parse drop the whole message, which frees
    // this header with it.
    if (!header->hname) return false;
    ++pos;
  }
  if (changed) touched();
  return true;
}

std::unique_ptr<Message> Message::newRequest(const std::string& method, const std::string& requestUri) {
  initOsip();
  osip_message_t* raw = nullptr;
  if (osip_message_init(&raw) != 0) return nullptr;
  std::unique_ptr<Message> message(new Message(raw, true));
  // Until osip_message_set_uri hands it over, the URI belongs to this function and must be freed
  // here on failure. After that the message frees it.
  osip_uri_t* uri = nullptr;
  if (osip_uri_init(&uri) != 0) return nullptr;
  if (osip_uri_parse(uri, requestUri.c_str()) != 0) {
    osip_uri_free(uri);
    return nullptr;
  }
  osip_message_set_uri(raw, uri);
  // libosip2 keeps the pointers it is given here and frees them with the message, hence the
  // osip_strdup copies. The status code stays 0, which is how libosip2 tells a request from a
  // response. No headers are added, so the caller has to supply even the mandatory ones.
  osip_message_set_method(raw, osip_strdup(method.c_str()));
  osip_message_set_version(raw, osip_strdup("SIP/2.0"));
  return message;
}

std::unique_ptr<Message> Message::newResponse(const Message& request, int status, const std::string& phrase) {
  initOsip();
  osip_message_t* raw = nullptr;
  if (osip_message_init(&raw) != 0) return nullptr;
  std::unique_ptr<Message> message(new Message(raw, true));
  const osip_message_t* req = request.msg_;
  osip_message_set_version(raw, osip_strdup("SIP/2.0"));
  // The status must not be 0, or libosip2 would take the message for a request.
  osip_message_set_status_code(raw, status);
  osip_message_set_reason_phrase(raw, osip_strdup(phrase.c_str()));
  // These are deep copies, so the response does not depend on the request staying alive. All the
  // Vias are copied in order, since a response finds its way back along them. If one copy fails,
  // the half-made response is freed by its unique_ptr.
  if (osip_list_clone(&req->vias, &raw->vias, reinterpret_cast<int (*)(void*, void**)>(osip_via_clone)) != 0 ||
      osip_from_clone(req->from, &raw->from) != 0 || osip_to_clone(req->to, &raw->to) != 0 ||
      osip_call_id_clone(req->call_id, &raw->call_id) != 0 || osip_cseq_clone(req->cseq, &raw->cseq) != 0) {
    return nullptr;
  }
  message->compartment_ = request.compartment_;
  return message;
}

std::unique_ptr<Message> Message::adopt(osip_message_t* message) {
  if (!message) return nullptr;
  // From here on the wrapper frees the message, so the caller must not.
  return std::unique_ptr<Message>(new Message(message, true));
}

// The wrapper never frees a borrowed message, so the lender must keep it alive for as long as the
// wrapper is used.
Message Message::borrow(osip_message_t* message) { return Message(message, false); }

namespace {

// The storage of the last message a thread dropped, for the next it makes:
// a received datagram makes one message and usually drops it before the
// next, and malloc's round trip cost more than a tenth of what our layer
// adds to libosip2's parse. Plain data, so that reading it takes no check
// of a first use: the thread's first message comes from malloc, and that
// path arms the owner that frees the kept block when the thread ends (only
// an armed thread keeps one). Messages made or dropped later in the
// thread's end (by its other thread_local objects) are never kept.
struct SpareMessage {
  void* block;
  bool armed;
  bool ended;
};

constinit thread_local SpareMessage tSpareMessage{nullptr, false, false};

struct SpareOwner {
  bool used = false;
  ~SpareOwner() {
    // The kept block is raw storage whose Message was already destroyed, so it is only freed.
    // Setting `ended` and clearing `armed` then makes later deletes on this thread free at once
    // and stops newBlock from arming it again.
    std::free(tSpareMessage.block);
    tSpareMessage = SpareMessage{nullptr, false, true};
  }
};

thread_local SpareOwner tSpareOwner;

// A message's storage when the thread keeps none to reuse.
void* newBlock(size_t size) {
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  if (!tSpareMessage.armed && !tSpareMessage.ended) {
    tSpareOwner.used = true;  // its first use on this thread sets up its end
    tSpareMessage.armed = true;
  }
  return p;
}

}  // namespace

void* Message::operator new(size_t size) {
  SpareMessage& spare = tSpareMessage;
  // The size test keeps a larger derived object from being put into a block made for a Message.
  // Taking the block empties the slot, so a second message alive at the same time gets storage of
  // its own.
  if (spare.block && size == sizeof(Message)) [[likely]] {
    return std::exchange(spare.block, nullptr);
  }
  return newBlock(size);
}

void Message::operator delete(void* p) noexcept {
  SpareMessage& spare = tSpareMessage;
  // One block at most is kept, and a second one dropped meanwhile is freed. A message dropped on
  // another thread than the one that made it leaves its block with the dropping thread, which
  // works because the blocks all come from malloc.
  if (!spare.block && spare.armed) [[likely]] {
    spare.block = p;
    return;
  }
  std::free(p);
}

Message::Message(Message&& other) noexcept
    : msg_(other.msg_), owned_(other.owned_), compartment_(std::move(other.compartment_)) {
  // The moved-from wrapper must let go of the message, or both destructors would free it. Its
  // readers then find a null msg_ and return empty results.
  other.msg_ = nullptr;
  other.owned_ = false;
}

Message::~Message() {
  if (owned_ && msg_) osip_message_free(msg_);
}

std::unique_ptr<Message> Message::clone() const {
  osip_message_t* copy = nullptr;
  // The copy always owns its message, even when it is made from a borrowed one, so cloning is the
  // way to keep a message beyond its lender.
  if (!msg_ || osip_message_clone(msg_, &copy) != 0) return nullptr;
  auto message = adopt(copy);
  message->compartment_ = compartment_;
  return message;
}

bool Message::isRequest() const { return msg_ && MSG_IS_REQUEST(msg_); }

std::string Message::method() const {
  if (!msg_) return {};
  // A request names its method in the start line. A response has none there, so the method of the
  // request it answers is taken from CSeq.
  if (isRequest()) return msg_->sip_method ? msg_->sip_method : "";
  return msg_->cseq && msg_->cseq->method ? msg_->cseq->method : "";
}

// 0 means a request or an empty wrapper.
int Message::status() const { return msg_ && !isRequest() ? msg_->status_code : 0; }

std::string Message::phrase() const { return msg_ && msg_->reason_phrase ? msg_->reason_phrase : ""; }

std::string Message::requestUri() const {
  if (!msg_ || !msg_->req_uri) return {};
  char* text = nullptr;
  if (osip_uri_to_str(msg_->req_uri, &text) != 0) return {};
  return takeString(text);
}

std::vector<std::string> Message::headerValues(std::string_view name) const {
  std::vector<std::string> out;
  if (!msg_) return out;
  std::string wanted = canonicalHeaderName(name);
  // A structured name ends the search here even when it has no values, because libosip2 does not
  // put those headers in the generic list.
  if (auto known = structuredValues(msg_, wanted)) return *known;
  osip_list_iterator_t it;
  for (void* item = osip_list_get_first(&msg_->headers, &it); item; item = osip_list_get_next(&it)) {
    const osip_header_t* header = static_cast<const osip_header_t*>(item);
    // Both sides are brought to the full name, so asking for "Subject" also finds a header sent as
    // "s". A header present without a value counts, as an empty string.
    if (header->hname && canonicalHeaderName(header->hname) == wanted) {
      out.emplace_back(header->hvalue ? header->hvalue : "");
    }
  }
  return out;
}

std::optional<std::string> Message::headerValue(std::string_view name, size_t index) const {
  // Every call serialises all values of that name again, so a caller that wants several should
  // take headerValues once. Index 1 is the second value in message order.
  std::vector<std::string> values = headerValues(name);
  if (index >= values.size()) return std::nullopt;
  return values[index];
}

std::optional<std::string> Message::headerParamValue(std::string_view name, std::string_view param) const {
  std::optional<std::string> value = headerValue(name);
  if (!value) return std::nullopt;
  // Header parameters follow the closing '>' of a name-addr, or the first
  // ';' of a bare value; quoted strings are skipped.
  std::string_view text(*value);
  size_t start = text.find('>');
  // Parameters inside the angle brackets belong to the URI and must not be found. In
  // "<sip:x;lr>;tag=42" the '>' is at 9, so the search starts at 10: "tag" gives "42" and "lr"
  // gives nullopt.
  start = start == std::string_view::npos ? 0 : start + 1;
  bool quoted = false;
  size_t pos = start;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      size_t end = pos + 1;
      bool inQuote = false;
      // The parameter runs up to the next ';' or ',' outside quotes, so a quoted value may hold
      // either character. The quotes stay in the result.
      while (end < text.size() && (inQuote || (text[end] != ';' && text[end] != ','))) {
        if (text[end] == '"') inQuote = !inQuote;
        ++end;
      }
      std::string_view item = text.substr(pos + 1, end - pos - 1);
      size_t eq = item.find('=');
      std::string_view key = trim(item.substr(0, eq));
      if (equalsIgnoreCase(key, param)) {
        // A parameter without '=' is present but has no value: it returns an empty string, where
        // an absent one returns nullopt.
        return eq == std::string_view::npos ? std::string() : std::string(trim(item.substr(eq + 1)));
      }
      pos = end;
      continue;
    }
    ++pos;
  }
  return std::nullopt;
}

bool Message::addHeader(const std::string& name, const std::string& value) {
  if (!msg_ || name.empty()) return false;
  std::string wanted = canonicalHeaderName(name);
  // The values are thrown away; the call only tells whether libosip2 keeps this name in a field of
  // its own. The names in structuredValues and in the table below must stay the same: one added
  // only there would make this method return false.
  if (structuredValues(msg_, wanted)) {
    using Setter = int (*)(osip_message_t*, const char*);
    static const struct {
      const char* name;
      Setter set;
    } kSetters[] = {
        {"via", osip_message_set_via},
        {"contact", osip_message_set_contact},
        {"from", osip_message_set_from},
        {"to", osip_message_set_to},
        {"call-id", osip_message_set_call_id},
        {"cseq", osip_message_set_cseq},
        {"content-type", osip_message_set_content_type},
        {"content-length", osip_message_set_content_length},
        {"mime-version", osip_message_set_mime_version},
        {"accept", osip_message_set_accept},
        {"accept-encoding", osip_message_set_accept_encoding},
        {"accept-language", osip_message_set_accept_language},
        {"alert-info", osip_message_set_alert_info},
        {"allow", osip_message_set_allow},
        {"authentication-info", osip_message_set_authentication_info},
        {"proxy-authentication-info", osip_message_set_proxy_authentication_info},
        {"authorization", osip_message_set_authorization},
        {"proxy-authorization", osip_message_set_proxy_authorization},
        {"www-authenticate", osip_message_set_www_authenticate},
        {"proxy-authenticate", osip_message_set_proxy_authenticate},
        {"call-info", osip_message_set_call_info},
        {"error-info", osip_message_set_error_info},
        {"content-encoding", osip_message_set_content_encoding},
        {"record-route", osip_message_set_record_route},
        {"route", osip_message_set_route},
    };
    bool done = false;
    for (const auto& setter : kSetters) {
      if (wanted == setter.name) {
        // The setter parses the value, so text that libosip2 cannot read as this header is refused
        // here.
        if (setter.set(msg_, value.c_str()) != 0) return false;
        done = true;
        break;
      }
    }
    if (!done) return false;
  } else {
    osip_header_t* header = nullptr;
    if (osip_header_init(&header) != 0) return false;
    header->hname = osip_strdup(name.c_str());
    header->hvalue = value.empty() ? nullptr : osip_strdup(value.c_str());
    // Position -1 appends, which keeps headers of one name in the order they were added. The name
    // is stored as the caller spelled it, not in its canonical form.
    osip_list_add(&msg_->headers, header, -1);
  }
  touched();
  return true;
}

void Message::removeHeaders(std::string_view name) {
  if (!msg_) return;
  std::string wanted = canonicalHeaderName(name);
  // osip_list_special_free frees each item with the function given and leaves the list empty but
  // usable, so headers can be added again afterwards.
  auto freeList = [](osip_list_t* list, void (*freeItem)(void*)) { osip_list_special_free(list, freeItem); };
  if (wanted == "contact") {
    freeList(&msg_->contacts, reinterpret_cast<void (*)(void*)>(osip_contact_free));
  } else if (wanted == "route") {
    freeList(&msg_->routes, reinterpret_cast<void (*)(void*)>(osip_route_free));
  } else if (wanted == "authorization") {
    freeList(&msg_->authorizations, reinterpret_cast<void (*)(void*)>(osip_authorization_free));
  } else if (wanted == "proxy-authorization") {
    freeList(&msg_->proxy_authorizations, reinterpret_cast<void (*)(void*)>(osip_proxy_authorization_free));
  } else if (wanted == "via") {
    freeList(&msg_->vias, reinterpret_cast<void (*)(void*)>(osip_via_free));
  } else {
    int pos = 0;
    while (osip_header_t* header = static_cast<osip_header_t*>(osip_list_get(&msg_->headers, pos))) {
      if (header->hname && canonicalHeaderName(header->hname) == wanted) {
        // After a removal the next header takes this position, so pos moves on only when a header
        // is kept.
        osip_list_remove(&msg_->headers, pos);
        osip_header_free(header);
      } else {
        ++pos;
      }
    }
  }
  touched();
}

std::string Message::body() const {
  if (!msg_) return {};
  // Only the first body part is looked at, here and in hasBody.
  osip_body_t* part = static_cast<osip_body_t*>(osip_list_get(&msg_->bodies, 0));
  if (!part || !part->body) return {};
  // The stored length is used because a body may hold NUL bytes, at which a plain C string copy
  // would stop.
  return std::string(part->body, part->length);
}

bool Message::hasBody() const {
  osip_body_t* part = msg_ ? static_cast<osip_body_t*>(osip_list_get(&msg_->bodies, 0)) : nullptr;
  return part && part->length > 0;
}

std::string Message::contentType() const {
  if (!msg_ || !msg_->content_type || !msg_->content_type->type) return {};
  // Parameters are left out, so "application/sdp;charset=utf-8" gives "application/sdp" and hasSdp
  // still recognises it.
  std::string out = msg_->content_type->type;
  if (msg_->content_type->subtype) out += std::string("/") + msg_->content_type->subtype;
  return out;
}

bool Message::hasSdp() const { return hasBody() && equalsIgnoreCase(contentType(), "application/sdp"); }

void Message::setBody(const std::string& bytes, const std::string& type) {
  if (!msg_) return;
  osip_list_special_free(&msg_->bodies, reinterpret_cast<void (*)(void*)>(osip_body_free));
  osip_content_type_free(msg_->content_type);
  // The pointer is cleared after the free, or the message's own clean-up would free it a second
  // time. The old Content-Length goes too, as it counted the old body.
  msg_->content_type = nullptr;
  osip_content_length_free(msg_->content_length);
  msg_->content_length = nullptr;
  // Empty bytes leave the message with neither body nor Content-Type, and `type` is then ignored.
  if (!bytes.empty()) {
    osip_message_set_body(msg_, bytes.data(), bytes.size());
    if (!type.empty()) osip_message_set_content_type(msg_, type.c_str());
  }
  touched();
}

bool Message::toString(std::string& out) const {
  out.clear();
  if (!msg_) return false;
  char* text = nullptr;
  size_t length = 0;
  if (osip_message_to_str(msg_, &text, &length) != 0 || !text) return false;
  // The length comes from libosip2 and not from a search for the final NUL, so binary bodies are
  // copied whole.
  out.assign(text, length);
  osip_free(text);
  return true;
}

std::string Message::toString() const {
  std::string out;
  // A failure shows only as an empty string here; the overload above tells it apart by its result.
  toString(out);
  return out;
}

// The caller takes over the pointer. If the wrapper owned the message, the caller must now free it
// with osip_message_free; the wrapper is left empty.
osip_message_t* Message::release() {
  osip_message_t* message = msg_;
  msg_ = nullptr;
  owned_ = false;
  return message;
}

void Message::touched() {
  // libosip2 keeps the text it last produced for a message and would hand it out again. This marks
  // that text as out of date, so each method that changes msg_ in place has to end here.
  if (msg_) osip_message_force_update(msg_);
}

}  // namespace stack
