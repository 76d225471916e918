// The PDF renderer (poppler) and the QR code writer (libqrencode), loaded on
// first use instead of at process start: only the whiteboard's documents, the
// presentation viewer and the QR screens call them, and poppler alone pulls in dozens of libraries. A call before a
// library can be loaded fails as the function would (null, no pages) and the
// failure is logged once.
//
// Threads: any.
#include <poppler.h>
#include <qrencode.h>

#include "iPad/LazyLibrary.h"

namespace {
constexpr const char* kPoppler = "libpoppler-glib.so.8";
constexpr const char* kQrencode = "libqrencode.so.4";
constexpr const char* kGlib = "libglib-2.0.so.0";
}  // namespace

LAZY_FUNCTION(kPoppler, nullptr, PopplerDocument*, poppler_document_new_from_file,
              (const char* uri, const char* password, GError** error), (uri, password, error))
LAZY_FUNCTION(kPoppler, 0, int, poppler_document_get_n_pages, (PopplerDocument * document), (document))
LAZY_FUNCTION(kPoppler, nullptr, PopplerPage*, poppler_document_get_page, (PopplerDocument * document, int index),
              (document, index))
LAZY_FUNCTION(kPoppler, 0, void, poppler_page_get_size, (PopplerPage * page, double* width, double* height),
              (page, width, height))
LAZY_FUNCTION(kPoppler, 0, void, poppler_page_render, (PopplerPage * page, cairo_t* cairo), (page, cairo))
LAZY_FUNCTION(kPoppler, 0, void, poppler_page_render_for_printing, (PopplerPage * page, cairo_t* cairo),
              (page, cairo))

LAZY_FUNCTION(kQrencode, nullptr, QRcode*, QRcode_encodeData,
              (int size, const unsigned char* data, int version, QRecLevel level), (size, data, version, level))
LAZY_FUNCTION(kQrencode, 0, void, QRcode_free, (QRcode * qrcode), (qrcode))

// The glib helpers that name a document to poppler and free its answers
// (glib and its regular expressions are not needed to register either).
LAZY_FUNCTION(kGlib, 0, gchar*, g_filename_to_uri, (const gchar* filename, const gchar* hostname, GError** error),
              (filename, hostname, error))
LAZY_FUNCTION(kGlib, 0, void, g_error_free, (GError * error), (error))
LAZY_FUNCTION(kGlib, 0, void, g_free, (gpointer mem), (mem))
