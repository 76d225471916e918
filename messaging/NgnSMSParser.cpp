// The XML half of NgnSMS: an event-driven pass over the body with libxml2's
// SAX interface. Loading of external entities, DTDs and network resources is
// off: a body can make the parser read no file and open no connection.
// Size and nesting are bounded: a body over kMaxBytes or deeper than
// kMaxDepth is not read as markup at all; it keeps the fields it had and
// shows as the text that arrived.

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <cstring>
#include <mutex>

#include "messaging/NgnSMS.h"
#include "messaging/NgnSMSText.h"
#include "platform/Log.h"

using ngnsms::equalsNoCase;

namespace {

constexpr int kMaxDepth = 256;
constexpr size_t kMaxBytes = 1024 * 1024;

}  // namespace

struct NgnSMSParser {
  enum class Step { None, CmdKey, CmdValue, Meeting, CmdIgnore };

  explicit NgnSMSParser(NgnSMS& body) : sms(body) {}

  NgnSMS& sms;
  xmlParserCtxtPtr ctxt = nullptr;
  int layer = 0;
  bool sawElement = false;
  bool tooDeep = false;
  Step step = Step::None;
  // The characters of the text as they arrived. Decoding always starts from
  // here, so an element that closes inside another one does not decode the
  // same text twice.
  std::string rawText;
  // What `sms.text_` is meant to hold: the value last set, the characters as
  // they arrived (text still open) or their decoded form (an element closed).
  // It is made once, when the parse ends: making it at every element would
  // copy and decode the whole text again each time, and a body of many small
  // elements after a long text would take minutes.
  enum class Text { Set, Raw, Decoded } textState = Text::Set;

  void setText(std::string value) {
    rawText = value;
    sms.text_ = std::move(value);
    textState = Text::Set;
  }

  void finishText() {
    if (textState == Text::Raw) sms.text_ = rawText;
    if (textState == Text::Decoded) sms.text_ = NgnSMS::decodeXMLString(rawText);
    textState = Text::Set;
  }

  static const char* attribute(const xmlChar** attrs, const char* name) {
    if (!attrs) return nullptr;
    for (size_t i = 0; attrs[i]; i += 2) {
      if (std::strcmp(reinterpret_cast<const char*>(attrs[i]), name) == 0) {
        return attrs[i + 1] ? reinterpret_cast<const char*>(attrs[i + 1]) : "";
      }
    }
    return nullptr;
  }
  // With entity substitution off, libxml2 hands an attribute's "&" on as
  // "&#38;" (and nothing else can produce that text); give it back. What is
  // left is the value as the sender wrote it: a sender that escaped it
  // ("&amp;" in a link's query) is decoded, a bare "&" stays.
  static std::string attr(const xmlChar** attrs, const char* name) {
    const char* v = attribute(attrs, name);
    return v ? NgnSMS::decodeXMLString(ngnsms::replaceAll(v, "&#38;", "&")) : std::string();
  }

  // Mirrors NgnSMS::checkUrlType, keeping the raw text in step.
  void checkUrlType(const std::string& url) {
    if (sms.checkUrlTypeLocked(url)) setText(url);
  }

  void startElement(const std::string& name, const xmlChar** attrs) {
    if (tooDeep) return;
    sawElement = true;
    if (layer >= kMaxDepth) {
      tooDeep = true;
      xmlStopParser(ctxt);
      return;
    }
    auto is = [&](const char* n) { return equalsNoCase(name, n); };
    const bool presentation = sms.smsKind_ == NgnSMSKindPresentation;
    auto invitation = [&](NgnSMSKind bit) {
      sms.smsKind_ |= bit;
      setText(attr(attrs, "value"));
      sms.meetingId_ = attr(attrs, "id");
    };

    if (is("document")) {
      if (layer == 0) setText({});
    } else if (is("html")) {
      setText({});
    } else if (is("img") || is("image")) {
      sms.smsKind_ |= NgnSMSKindImage;
      sms.image_ = attr(attrs, "src");
    } else if (is("audio")) {
      sms.smsKind_ |= NgnSMSKindAudio;
      sms.url_ = attr(attrs, "src");
    } else if (is("conference")) {
      invitation(NgnSMSKindWhiteBoard);
    } else if (is("groupchat")) {
      invitation(NgnSMSKindGroupChat);
    } else if (is("conference_wb_open")) {
      invitation(NgnSMSKindWhiteBoardOpen);
    } else if (is("conference_mo_open")) {
      invitation(NgnSMSKindDocumentOpen);
    } else if (is("video")) {
      sms.smsKind_ |= NgnSMSKindVideo;
      sms.url_ = attr(attrs, "src");
    } else if (is("a")) {
      checkUrlType(attr(attrs, "href"));
    } else if (is("param")) {
      std::string pname = attribute(attrs, "name") ? attr(attrs, "name") : attr(attrs, "NAME");
      if (!pname.empty() &&
          (equalsNoCase(pname, "url") || equalsNoCase(pname, "src") || equalsNoCase(pname, "filename"))) {
        checkUrlType(attr(attrs, "value"));
      }
    } else if (is("location")) {
      sms.smsKind_ |= NgnSMSKindLocation;
      sms.location_ = attr(attrs, "value");
      sms.image_ = attr(attrs, "img");
    } else if (is("vcard")) {
      sms.smsKind_ |= NgnSMSKindVCard;
      sms.url_ = attr(attrs, "src");
    } else if (is("command")) {
      if (sms.smsKind_ == NgnSMSKindText) {
        sms.smsKind_ = NgnSMSKindCommand;
        sms.cmdKey_ = attr(attrs, "cmd");
        sms.cmdValue_ = attr(attrs, "value");
        sms.meetingId_ = attr(attrs, "mid");
      }
    } else if (is("DF")) {
      sms.smsKind_ = NgnSMSKindPresentation;
    } else if (is("CMD")) {
      if (presentation) {
        sms.cmdKey_.clear();
        step = Step::CmdKey;
      }
    } else if (is("PN") || is("VALUE")) {
      if (presentation) {
        if (equalsNoCase(sms.cmdKey_, "DL")) {
          step = Step::CmdIgnore;
        } else {
          sms.cmdValue_.clear();
          step = Step::CmdValue;
        }
      }
    } else if (is("URL")) {
      if (presentation) {
        sms.cmdValue_.clear();
        step = Step::CmdValue;
      }
    } else if (is("MID")) {
      if (presentation) {
        sms.meetingId_.clear();
        step = Step::Meeting;
      }
    } else if (is("filename")) {
      if (layer == 1) sms.suggestionFileName_ = attr(attrs, "value");
    }
    ++layer;
  }

  void characters(const char* chars, size_t len) {
    if (tooDeep) return;
    if (sms.smsKind_ == NgnSMSKindPresentation) {
      switch (step) {
        case Step::CmdKey:
          sms.cmdKey_.append(chars, len);
          break;
        case Step::CmdValue:
          sms.cmdValue_.append(chars, len);
          break;
        case Step::Meeting:
          sms.meetingId_.append(chars, len);
          break;
        default:
          break;
      }
      return;
    }
    rawText.append(chars, len);
    textState = Text::Raw;
  }

  void endElement() {
    if (tooDeep) return;
    --layer;
    // A presentation field is complete: decode it once, as the text is.
    switch (step) {
      case Step::CmdKey:
        sms.cmdKey_ = NgnSMS::decodeXMLString(sms.cmdKey_);
        break;
      case Step::CmdValue:
        sms.cmdValue_ = NgnSMS::decodeXMLString(sms.cmdValue_);
        break;
      case Step::Meeting:
        sms.meetingId_ = NgnSMS::decodeXMLString(sms.meetingId_);
        break;
      default:
        break;
    }
    if (step == Step::None) textState = Text::Decoded;
    step = Step::None;
  }
};

namespace {

NgnSMSParser& self(void* ctx) {
  auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
  return *static_cast<NgnSMSParser*>(parser->_private);
}

void onStart(void* ctx, const xmlChar* name, const xmlChar** attrs) {
  self(ctx).startElement(reinterpret_cast<const char*>(name), attrs);
}
void onEnd(void* ctx, const xmlChar*) { self(ctx).endElement(); }
void onCharacters(void* ctx, const xmlChar* ch, int len) {
  if (len > 0) self(ctx).characters(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}
// Every external entity, DTD or parameter entity is refused.
xmlParserInputPtr onResolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
void onQuiet(void*, const char*, ...) {}

}  // namespace

bool NgnSMS::parseXml(const std::string& xml) {
  if (xml.size() > kMaxBytes) {
    LOG_ERROR("NgnSMS: body of %zu bytes is over the limit of %zu; kept as text", xml.size(), kMaxBytes);
    text_ = stringToParse_;
    return true;
  }
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });

  xmlSAXHandler handler{};
  handler.startElement = onStart;
  handler.endElement = onEnd;
  handler.characters = onCharacters;
  handler.cdataBlock = onCharacters;
  handler.resolveEntity = onResolveEntity;
  handler.warning = onQuiet;
  handler.error = onQuiet;
  handler.fatalError = onQuiet;

  // What the parser may change, so a refused body leaves no half of itself.
  const std::string text = text_, image = image_, url = url_, location = location_, cmdKey = cmdKey_,
                    cmdValue = cmdValue_, meetingId = meetingId_, suggestion = suggestionFileName_;
  const NgnSMSKind kind = smsKind_;

  NgnSMSParser state(*this);
  // The push parser copies the handler; the user data pointer it hands the
  // callbacks is the context itself, whose _private carries our state.
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
  if (!ctxt) return false;
  ctxt->_private = &state;
  state.ctxt = ctxt;
  ctxt->userData = ctxt;
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Options reset these; keep every loading switch off explicitly.
  ctxt->loadsubset = 0;
  ctxt->replaceEntities = 0;
  ctxt->validate = 0;
  xmlParseChunk(ctxt, xml.data(), static_cast<int>(xml.size()), 1);
  state.finishText();
  // Without a tree builder libxml2 still keeps a DTD's entity declarations
  // in a document of its own, which the caller must free.
  if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  if (state.tooDeep) {
    LOG_ERROR("NgnSMS: body of %zu bytes nested deeper than %d elements; kept as text", xml.size(), kMaxDepth);
    image_ = image;
    url_ = url;
    location_ = location;
    cmdKey_ = cmdKey;
    cmdValue_ = cmdValue;
    meetingId_ = meetingId;
    suggestionFileName_ = suggestion;
    smsKind_ = kind;
    text_ = stringToParse_.empty() ? text : stringToParse_;
  }
  return state.sawElement || state.tooDeep;
}
