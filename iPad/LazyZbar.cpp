// The QR code reader (libzbar), loaded on first use instead of at process
// start: only the QR scanning screens read codes, and libzbar pulls in a
// dozen libraries (D-Bus, Video4Linux, X11, systemd's) that registering
// does not need. Without the library a scan finds nothing (null objects,
// no symbols) and the failure is logged once.
//
// zbar.h declares its C functions inside namespace zbar under C++; the
// stand-ins below are those same C functions (C linkage names no
// namespace), checked against the header's declarations.
//
// Threads: any.
#include <zbar.h>

#include "iPad/LazyLibrary.h"

namespace {
constexpr const char* kZbar = "libzbar.so.0";
}  // namespace

#define LAZY_ZBAR(error, ret, name, params, args)                                                     \
  extern "C" ret name params {                                                                         \
    static const auto real = reinterpret_cast<decltype(&::zbar::name)>(::lazy::symbol(kZbar, #name)); \
    if (!real) return ::lazy::unavailable<ret>(error);                                                 \
    return real args;                                                                                  \
  }

LAZY_ZBAR(nullptr, zbar::zbar_image_scanner_t*, zbar_image_scanner_create, (void), ())
LAZY_ZBAR(0, void, zbar_image_scanner_destroy, (zbar::zbar_image_scanner_t * scanner), (scanner))
LAZY_ZBAR(-1, int, zbar_image_scanner_set_config,
          (zbar::zbar_image_scanner_t * scanner, zbar::zbar_symbol_type_t symbology, zbar::zbar_config_t config,
           int value),
          (scanner, symbology, config, value))
LAZY_ZBAR(nullptr, zbar::zbar_image_t*, zbar_image_create, (void), ())
LAZY_ZBAR(0, void, zbar_image_destroy, (zbar::zbar_image_t * image), (image))
LAZY_ZBAR(0, void, zbar_image_set_format, (zbar::zbar_image_t * image, unsigned long format), (image, format))
LAZY_ZBAR(0, void, zbar_image_set_size, (zbar::zbar_image_t * image, unsigned width, unsigned height),
          (image, width, height))
LAZY_ZBAR(0, void, zbar_image_set_data,
          (zbar::zbar_image_t * image, const void* data, unsigned long data_byte_length,
           zbar::zbar_image_cleanup_handler_t* cleanup_hndlr),
          (image, data, data_byte_length, cleanup_hndlr))
LAZY_ZBAR(0, void, zbar_image_free_data, (zbar::zbar_image_t * image), (image))
LAZY_ZBAR(-1, int, zbar_scan_image, (zbar::zbar_image_scanner_t * scanner, zbar::zbar_image_t* image),
          (scanner, image))
LAZY_ZBAR(nullptr, const zbar::zbar_symbol_t*, zbar_image_first_symbol, (const zbar::zbar_image_t* image), (image))
LAZY_ZBAR(nullptr, const zbar::zbar_symbol_t*, zbar_symbol_next, (const zbar::zbar_symbol_t* symbol), (symbol))
LAZY_ZBAR(zbar::ZBAR_NONE, zbar::zbar_symbol_type_t, zbar_symbol_get_type, (const zbar::zbar_symbol_t* symbol),
          (symbol))
LAZY_ZBAR(nullptr, const char*, zbar_symbol_get_data, (const zbar::zbar_symbol_t* symbol), (symbol))
LAZY_ZBAR(0, unsigned int, zbar_symbol_get_data_length, (const zbar::zbar_symbol_t* symbol), (symbol))
