#include "engine/services/impl/NgnXMLDocument.h"

#include <libxml/parser.h>

#include <map>
#include <mutex>

#include "platform/Log.h"

// Receives the parser's events and grows the document's tree.
struct NgnXMLDocument::Builder {
  NgnXMLDocument* doc;
  xmlParserCtxtPtr ctxt = nullptr;
  NgnXMLElement::Ptr current;
  int depth = 0;  // open elements
  bool tooDeep = false;

  // The builder is the parser's user data: with user data of its own the
  // parser never falls back to looking entities up in its own tables.
  static Builder* from(void* ctx) { return static_cast<Builder*>(ctx); }

  // Without entity replacement the parser hands an attribute's "&" over as
  // "&#38;" (and never writes any other "&"), so this is the exact inverse.
  static std::string attributeValue(const char* raw) {
    std::string v = raw;
    for (size_t at = v.find("&#38;"); at != std::string::npos; at = v.find("&#38;", at + 1)) {
      v.replace(at, 5, "&");
    }
    return v;
  }

  static void startDocument(void* ctx) {
    Builder* b = from(ctx);
    b->doc->root_.reset();
    b->doc->subElements_.clear();
    b->current.reset();
  }

  static void startElement(void* ctx, const xmlChar* name, const xmlChar** atts) {
    Builder* b = from(ctx);
    if (b->tooDeep) return;
    if (++b->depth > kMaxDepth) {
      b->tooDeep = true;
      xmlStopParser(b->ctxt);
      return;
    }
    auto element = std::make_shared<NgnXMLElement>();
    std::string qname = reinterpret_cast<const char*>(name);
    element->setName(qname);
    element->setQualifiedName(qname);
    std::map<std::string, std::string> attributes;
    for (const xmlChar** a = atts; a != nullptr && a[0] != nullptr; a += 2) {
      const char* value = a[1] ? reinterpret_cast<const char*>(a[1]) : "";
      attributes[reinterpret_cast<const char*>(a[0])] = attributeValue(value);
    }
    element->setAttributes(std::move(attributes));
    if (!b->doc->root_) {
      b->doc->root_ = element;
    } else if (b->current) {
      b->current->addChildElement(element);
    } else {
      b->doc->subElements_.push_back(element);
    }
    b->current = element;
  }

  static void endElement(void* ctx, const xmlChar*) {
    Builder* b = from(ctx);
    if (b->tooDeep) return;
    --b->depth;
    if (b->current) b->current = b->current->parent();
  }

  static void characters(void* ctx, const xmlChar* text, int len) {
    Builder* b = from(ctx);
    if (b->tooDeep || !b->current || len <= 0) return;
    b->current->appendValue(std::string(reinterpret_cast<const char*>(text), len));
  }

  static void endDocument(void* ctx) { from(ctx)->current.reset(); }

  // Only the predefined entities (&amp; &lt; ...) resolve; declared ones do
  // not, which shuts out entity expansion attacks and external entities.
  static xmlEntityPtr getEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }
  static xmlParserInputPtr resolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
};

namespace {

void initLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

NgnXMLDocument NgnXMLDocument::initWithXML(const std::string& text) { return initWithData(text); }

NgnXMLDocument NgnXMLDocument::initWithData(std::string_view bytes) {
  NgnXMLDocument doc;
  if (bytes.empty()) return doc;
  if (bytes.size() > kMaxBytes) {
    doc.error_ = "XML of " + std::to_string(bytes.size()) + " bytes is over the limit of " + std::to_string(kMaxBytes);
    return doc;
  }
  initLibxml();

  xmlSAXHandler sax{};
  // A first-version handler: the parser reports plain (prefixed) names and
  // does no namespace processing.
  sax.initialized = 1;
  sax.startDocument = &Builder::startDocument;
  sax.endDocument = &Builder::endDocument;
  sax.startElement = &Builder::startElement;
  sax.endElement = &Builder::endElement;
  sax.characters = &Builder::characters;
  sax.cdataBlock = &Builder::characters;
  sax.getEntity = &Builder::getEntity;
  sax.resolveEntity = &Builder::resolveEntity;

  Builder builder{&doc, nullptr, nullptr, 0, false};
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, &builder, nullptr, 0, nullptr);
  if (ctxt == nullptr) return doc;
  builder.ctxt = ctxt;
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlParseChunk(ctxt, bytes.data(), static_cast<int>(bytes.size()), 1);
  platform::log::linef("xmlParse count: %d", 1);
  if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);  // made by the parser for a DTD's entities
  xmlFreeParserCtxt(ctxt);
  if (builder.tooDeep) {
    builder.current.reset();
    doc.root_.reset();
    doc.subElements_.clear();
    doc.error_ = "XML nested deeper than " + std::to_string(kMaxDepth) + " elements";
  }
  return doc;
}

std::string NgnXMLDocument::asString() const {
  if (!root_) return {};
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + root_->asString();
  for (const auto& e : subElements_) out += "\r\n" + e->asString();
  return out;
}
