// The PNG and JPEG libraries (libpng, libjpeg), loaded on first use instead
// of at process start: pictures are decoded when first drawn or stored, not
// to register. Linked into the application only, as LazyAvLibraries.cpp.
// Without a library a picture cannot be read or written (a failed status,
// nothing decoded) and the failure is logged once.
//
// Threads: any.
#include <png.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "iPad/LazyLibrary.h"

namespace {
constexpr const char* kPng = "libpng16.so.16";
constexpr const char* kJpeg = "libjpeg.so.62";
}  // namespace

// png: the simplified interface; its functions answer 0 on failure.
LAZY_FUNCTION(kPng, 0, int, png_image_begin_read_from_file, (png_imagep image, const char* file_name),
              (image, file_name))
LAZY_FUNCTION(kPng, 0, int, png_image_begin_read_from_memory, (png_imagep image, png_const_voidp memory, size_t size),
              (image, memory, size))
LAZY_FUNCTION(kPng, 0, int, png_image_finish_read,
              (png_imagep image, png_const_colorp background, void* buffer, png_int_32 row_stride, void* colormap),
              (image, background, buffer, row_stride, colormap))
LAZY_FUNCTION(kPng, 0, void, png_image_free, (png_imagep image), (image))
LAZY_FUNCTION(kPng, 0, int, png_image_write_to_file,
              (png_imagep image, const char* file, int convert_to_8bit, const void* buffer, png_int_32 row_stride,
               const void* colormap),
              (image, file, convert_to_8bit, buffer, row_stride, colormap))
LAZY_FUNCTION(kPng, 0, int, png_image_write_to_memory,
              (png_imagep image, void* memory, png_alloc_size_t* PNG_RESTRICT memory_bytes, int convert_to_8_bit,
               const void* buffer, png_int_32 row_stride, const void* colormap),
              (image, memory, memory_bytes, convert_to_8_bit, buffer, row_stride, colormap))

// jpeg. Without the library the error manager is handed back cleared (the
// callers then set their own handlers in it), a header is not found and
// nothing is decoded or written.
extern "C" struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* err) {
  static const auto real = reinterpret_cast<decltype(&::jpeg_std_error)>(lazy::symbol(kJpeg, "jpeg_std_error"));
  if (real) return real(err);
  std::memset(err, 0, sizeof *err);
  return err;
}
LAZY_FUNCTION(kJpeg, 0, void, jpeg_CreateCompress, (j_compress_ptr cinfo, int version, size_t structsize),
              (cinfo, version, structsize))
LAZY_FUNCTION(kJpeg, 0, void, jpeg_CreateDecompress, (j_decompress_ptr cinfo, int version, size_t structsize),
              (cinfo, version, structsize))
LAZY_FUNCTION(kJpeg, 0, void, jpeg_destroy_compress, (j_compress_ptr cinfo), (cinfo))
LAZY_FUNCTION(kJpeg, 0, void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))
LAZY_FUNCTION(kJpeg, 0, void, jpeg_mem_dest, (j_compress_ptr cinfo, unsigned char** outbuffer, unsigned long* outsize),
              (cinfo, outbuffer, outsize))
LAZY_FUNCTION(kJpeg, 0, void, jpeg_mem_src, (j_decompress_ptr cinfo, const unsigned char* inbuffer, unsigned long insize),
              (cinfo, inbuffer, insize))
LAZY_FUNCTION(kJpeg, 0, void, jpeg_set_defaults, (j_compress_ptr cinfo), (cinfo))
LAZY_FUNCTION(kJpeg, 0, void, jpeg_set_quality, (j_compress_ptr cinfo, int quality, boolean force_baseline),
              (cinfo, quality, force_baseline))
LAZY_FUNCTION(kJpeg, 0, void, jpeg_start_compress, (j_compress_ptr cinfo, boolean write_all_tables),
              (cinfo, write_all_tables))
LAZY_FUNCTION(kJpeg, 0, JDIMENSION, jpeg_write_scanlines,
              (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines), (cinfo, scanlines, num_lines))
LAZY_FUNCTION(kJpeg, 0, void, jpeg_finish_compress, (j_compress_ptr cinfo), (cinfo))
LAZY_FUNCTION(kJpeg, JPEG_SUSPENDED, int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image),
              (cinfo, require_image))
LAZY_FUNCTION(kJpeg, FALSE, boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo))
LAZY_FUNCTION(kJpeg, 0, JDIMENSION, jpeg_read_scanlines,
              (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines), (cinfo, scanlines, max_lines))
LAZY_FUNCTION(kJpeg, FALSE, boolean, jpeg_finish_decompress, (j_decompress_ptr cinfo), (cinfo))
