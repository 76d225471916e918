#include "engine/services/impl/NgnXMLDocument.h"

#include <libxml/parser.h>

#include <climits>
#include <map>
#include <mutex>

#include "platform/Log.h"

// Receives the parser's events and grows the document's tree.
struct NgnXMLDocument::Builder {
  NgnXMLDocument* doc;
  NgnXMLElement::Ptr current;

  static Builder* from(void* ctx) {
    auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
    return static_cast<Builder*>(parser->_private);
  }

  static void startDocument(void* ctx) {
    Builder* b = from(ctx);
    b->doc->root_.reset();
    b->doc->subElements_.clear();
    b->current.reset();
  }

  static void startElement(void* ctx, const xmlChar* name, const xmlChar** atts) {
    Builder* b = from(ctx);
    auto element = std::make_shared<NgnXMLElement>();
    std::string qname = reinterpret_cast<const char*>(name);
    element->setName(qname);
    element->setQualifiedName(qname);
    std::map<std::string, std::string> attributes;
    for (const xmlChar** a = atts; a != nullptr && a[0] != nullptr; a += 2) {
      const char* value = a[1] ? reinterpret_cast<const char*>(a[1]) : "";
      attributes[reinterpret_cast<const char*>(a[0])] = value;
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
    if (b->current) b->current = b->current->parent();
  }

  static void characters(void* ctx, const xmlChar* text, int len) {
    Builder* b = from(ctx);
    if (b->current && len > 0) b->current->appendValue(std::string(reinterpret_cast<const char*>(text), len));
  }

  static void endDocument(void* ctx) { from(ctx)->current.reset(); }

  // Only the predefined entities (&amp; &lt; ...) resolve; declared ones do
  // not, which shuts out entity expansion attacks and external entities.
  static xmlEntityPtr getEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }
  static xmlParserInputPtr resolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
  static void silentError(void*, xmlErrorPtr) {}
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
  if (bytes.empty() || bytes.size() > INT_MAX) return doc;
  initLibxml();

  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;  // with no *Ns callbacks the parser reports plain (prefixed) names
  sax.startDocument = &Builder::startDocument;
  sax.endDocument = &Builder::endDocument;
  sax.startElement = &Builder::startElement;
  sax.endElement = &Builder::endElement;
  sax.characters = &Builder::characters;
  sax.cdataBlock = &Builder::characters;
  sax.getEntity = &Builder::getEntity;
  sax.resolveEntity = &Builder::resolveEntity;
  sax.serror = &Builder::silentError;

  Builder builder{&doc, nullptr};
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
  if (ctxt == nullptr) return doc;
  ctxt->_private = &builder;
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlParseChunk(ctxt, bytes.data(), static_cast<int>(bytes.size()), 1);
  platform::log::linef("xmlParse count: %d", 1);
  xmlFreeParserCtxt(ctxt);
  return doc;
}

std::string NgnXMLDocument::asString() const {
  if (!root_) return {};
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + root_->asString();
  for (const auto& e : subElements_) out += "\r\n" + e->asString();
  return out;
}
