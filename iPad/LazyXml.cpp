// libxml2 (and with it ICU's common library, zlib and liblzma), loaded on
// first use instead of at process start: a first start reads no settings file
// before the REGISTER, and chat, message bodies and XML documents come after
// it. Linked into the application only, as LazyStrophe.cpp. Without the
// library nothing parses: no document, no parser context (null), failures
// (-1); the callers report those as malformed input.
//
// Threads: any.
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>

#include "iPad/LazyLibrary.h"

namespace {
constexpr const char* kXml = "libxml2.so.2";
}  // namespace

#define LAZY_XML(ret, name, params, args) LAZY_FUNCTION(kXml, -1, ret, name, params, args)

LAZY_XML(void, xmlInitParser, (void), ())
LAZY_XML(xmlDocPtr, xmlReadMemory, (const char* buffer, int size, const char* URL, const char* encoding, int options),
         (buffer, size, URL, encoding, options))
LAZY_XML(xmlNodePtr, xmlDocGetRootElement, (const xmlDoc* doc), (doc))
LAZY_XML(void, xmlFreeDoc, (xmlDocPtr cur), (cur))
LAZY_XML(xmlErrorPtr, xmlGetLastError, (void), ())
LAZY_XML(xmlChar*, xmlNodeListGetString, (xmlDocPtr doc, const xmlNode* list, int inLine), (doc, list, inLine))
LAZY_XML(int, xmlMemGet,
         (xmlFreeFunc * freeFunc, xmlMallocFunc* mallocFunc, xmlReallocFunc* reallocFunc, xmlStrdupFunc* strdupFunc),
         (freeFunc, mallocFunc, reallocFunc, strdupFunc))
LAZY_XML(xmlParserCtxtPtr, xmlCreatePushParserCtxt,
         (xmlSAXHandlerPtr sax, void* user_data, const char* chunk, int size, const char* filename),
         (sax, user_data, chunk, size, filename))
LAZY_XML(int, xmlCtxtUseOptions, (xmlParserCtxtPtr ctxt, int options), (ctxt, options))
LAZY_XML(int, xmlParseChunk, (xmlParserCtxtPtr ctxt, const char* chunk, int size, int terminate),
         (ctxt, chunk, size, terminate))
LAZY_XML(void, xmlStopParser, (xmlParserCtxtPtr ctxt), (ctxt))
LAZY_XML(void, xmlFreeParserCtxt, (xmlParserCtxtPtr ctxt), (ctxt))
LAZY_XML(xmlEntityPtr, xmlGetPredefinedEntity, (const xmlChar* name), (name))
