// The PDF renderer (poppler), the PDF reader that counts a document's picture
// sizes (qpdf, which pulls in libjpeg and GnuTLS), zlib (which undoes the
// pages' compressed content for that count) and the QR code writer
// (libqrencode), loaded on first use instead of at process start: only the
// whiteboard's documents, the presentation viewer and the QR screens call
// them, and poppler alone pulls in dozens of libraries. A call before a
// library can be loaded fails as the function would (null, no pages) and the
// failure is logged once.
//
// Threads: any.
#include <poppler.h>
#include <qpdf/qpdf-c.h>
#include <qrencode.h>
#include <zlib.h>

#include "iPad/LazyLibrary.h"

namespace {
constexpr const char* kPoppler = "libpoppler-glib.so.8";
constexpr const char* kQpdf = "libqpdf.so.29";
constexpr const char* kQrencode = "libqrencode.so.4";
constexpr const char* kGlib = "libglib-2.0.so.0";
constexpr const char* kZlib = "libz.so.1";
}  // namespace

LAZY_FUNCTION(kPoppler, nullptr, PopplerDocument*, poppler_document_new_from_file,
              (const char* uri, const char* password, GError** error), (uri, password, error))
LAZY_FUNCTION(kPoppler, nullptr, PopplerDocument*, poppler_document_new_from_bytes,
              (GBytes * bytes, const char* password, GError** error), (bytes, password, error))
LAZY_FUNCTION(kPoppler, FALSE, gboolean, poppler_document_is_linearized, (PopplerDocument * document), (document))
LAZY_FUNCTION(kPoppler, 0, int, poppler_document_get_n_pages, (PopplerDocument * document), (document))
LAZY_FUNCTION(kPoppler, nullptr, PopplerPage*, poppler_document_get_page, (PopplerDocument * document, int index),
              (document, index))
LAZY_FUNCTION(kPoppler, 0, void, poppler_page_get_size, (PopplerPage * page, double* width, double* height),
              (page, width, height))
LAZY_FUNCTION(kPoppler, 0, void, poppler_page_render, (PopplerPage * page, cairo_t* cairo), (page, cairo))
LAZY_FUNCTION(kPoppler, 0, void, poppler_page_render_for_printing, (PopplerPage * page, cairo_t* cairo),
              (page, cairo))

// qpdf's C interface, as the whiteboard's picture count calls it. Without the
// library nothing is read (no document, no pages), and every page is drawn.
LAZY_FUNCTION(kQpdf, nullptr, qpdf_data, qpdf_init, (), ())
LAZY_FUNCTION(kQpdf, 0, void, qpdf_cleanup, (qpdf_data * qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, 0, void, qpdf_silence_errors, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, 0, void, qpdf_set_suppress_warnings, (qpdf_data qpdf, QPDF_BOOL value), (qpdf, value))
LAZY_FUNCTION(kQpdf, 0, void, qpdf_set_attempt_recovery, (qpdf_data qpdf, QPDF_BOOL value), (qpdf, value))
LAZY_FUNCTION(kQpdf, QPDF_ERRORS, QPDF_ERROR_CODE, qpdf_read,
              (qpdf_data qpdf, char const* filename, char const* password), (qpdf, filename, password))
LAZY_FUNCTION(kQpdf, QPDF_ERRORS, QPDF_ERROR_CODE, qpdf_read_memory,
              (qpdf_data qpdf, char const* description, char const* buffer, unsigned long long size,
               char const* password),
              (qpdf, description, buffer, size, password))
LAZY_FUNCTION(kQpdf, QPDF_TRUE, QPDF_BOOL, qpdf_has_error, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, QPDF_FALSE, QPDF_BOOL, qpdf_more_warnings, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, nullptr, qpdf_error, qpdf_next_warning, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, nullptr, qpdf_error, qpdf_get_error, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, nullptr, char const*, qpdf_get_error_full_text, (qpdf_data qpdf, qpdf_error error), (qpdf, error))
LAZY_FUNCTION(kQpdf, 0, unsigned long long, qpdf_get_error_file_position, (qpdf_data qpdf, qpdf_error error),
              (qpdf, error))
LAZY_FUNCTION(kQpdf, -1, int, qpdf_get_num_pages, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, QPDF_ERRORS, QPDF_ERROR_CODE, qpdf_push_inherited_attributes_to_page, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, 0, qpdf_oh, qpdf_get_root, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, 0, qpdf_oh, qpdf_get_trailer, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, 0, qpdf_oh, qpdf_get_page_n, (qpdf_data qpdf, size_t zero_based_index), (qpdf, zero_based_index))
LAZY_FUNCTION(kQpdf, 0, qpdf_oh, qpdf_get_object_by_id, (qpdf_data qpdf, int objid, int generation),
              (qpdf, objid, generation))
LAZY_FUNCTION(kQpdf, 0, void, qpdf_oh_release_all, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, QPDF_FALSE, QPDF_BOOL, qpdf_oh_is_array, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
LAZY_FUNCTION(kQpdf, QPDF_FALSE, QPDF_BOOL, qpdf_oh_is_dictionary, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
LAZY_FUNCTION(kQpdf, QPDF_FALSE, QPDF_BOOL, qpdf_oh_is_stream, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
LAZY_FUNCTION(kQpdf, QPDF_FALSE, QPDF_BOOL, qpdf_oh_is_number, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
LAZY_FUNCTION(kQpdf, QPDF_TRUE, QPDF_BOOL, qpdf_oh_is_null, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
LAZY_FUNCTION(kQpdf, QPDF_FALSE, QPDF_BOOL, qpdf_oh_is_name_and_equals, (qpdf_data qpdf, qpdf_oh oh, char const* name),
              (qpdf, oh, name))
LAZY_FUNCTION(kQpdf, 0, double, qpdf_oh_get_numeric_value, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
LAZY_FUNCTION(kQpdf, 0, int, qpdf_oh_get_array_n_items, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
LAZY_FUNCTION(kQpdf, 0, qpdf_oh, qpdf_oh_get_array_item, (qpdf_data qpdf, qpdf_oh oh, int n), (qpdf, oh, n))
LAZY_FUNCTION(kQpdf, 0, void, qpdf_oh_begin_dict_key_iter, (qpdf_data qpdf, qpdf_oh dict), (qpdf, dict))
LAZY_FUNCTION(kQpdf, QPDF_FALSE, QPDF_BOOL, qpdf_oh_dict_more_keys, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, nullptr, char const*, qpdf_oh_dict_next_key, (qpdf_data qpdf), (qpdf))
LAZY_FUNCTION(kQpdf, 0, qpdf_oh, qpdf_oh_get_key, (qpdf_data qpdf, qpdf_oh oh, char const* key), (qpdf, oh, key))
LAZY_FUNCTION(kQpdf, 0, qpdf_oh, qpdf_oh_get_key_if_dict, (qpdf_data qpdf, qpdf_oh oh, char const* key),
              (qpdf, oh, key))
LAZY_FUNCTION(kQpdf, 0, qpdf_oh, qpdf_oh_get_dict, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
LAZY_FUNCTION(kQpdf, 0, int, qpdf_oh_get_object_id, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
LAZY_FUNCTION(kQpdf, QPDF_ERRORS, QPDF_ERROR_CODE, qpdf_oh_get_stream_data,
              (qpdf_data qpdf, qpdf_oh stream_oh, enum qpdf_stream_decode_level_e decode_level, QPDF_BOOL* filtered,
               unsigned char** bufp, size_t* len),
              (qpdf, stream_oh, decode_level, filtered, bufp, len))

// zlib, as the picture count undoes compressed content with it: without it
// that content is not read, and its page not drawn.
LAZY_FUNCTION(kZlib, Z_VERSION_ERROR, int, inflateInit_, (z_streamp strm, const char* version, int stream_size),
              (strm, version, stream_size))
LAZY_FUNCTION(kZlib, Z_STREAM_ERROR, int, inflate, (z_streamp strm, int flush), (strm, flush))
LAZY_FUNCTION(kZlib, Z_STREAM_ERROR, int, inflateEnd, (z_streamp strm), (strm))

LAZY_FUNCTION(kQrencode, nullptr, QRcode*, QRcode_encodeData,
              (int size, const unsigned char* data, int version, QRecLevel level), (size, data, version, level))
LAZY_FUNCTION(kQrencode, 0, void, QRcode_free, (QRcode * qrcode), (qrcode))

// The glib helpers that name a document to poppler, hand it bytes and free its answers
// (glib and its regular expressions are not needed to register either).
LAZY_FUNCTION(kGlib, 0, gchar*, g_filename_to_uri, (const gchar* filename, const gchar* hostname, GError** error),
              (filename, hostname, error))
LAZY_FUNCTION(kGlib, 0, void, g_error_free, (GError * error), (error))
LAZY_FUNCTION(kGlib, 0, void, g_free, (gpointer mem), (mem))
LAZY_FUNCTION(kGlib, nullptr, GBytes*, g_bytes_new_with_free_func,
              (gconstpointer data, gsize size, GDestroyNotify free_func, gpointer user_data),
              (data, size, free_func, user_data))
LAZY_FUNCTION(kGlib, 0, void, g_bytes_unref, (GBytes * bytes), (bytes))
