// The cairo, pango and pango-cairo functions the screen layer calls (drawing,
// text layout, PNG pictures), loaded on first use instead of at process
// start: they and the ~30 libraries they pull in (glib, harfbuzz,
// fontconfig, freetype, X11) are not needed to register. Linked into the
// application only, as LazyAvLibraries.cpp. Without the libraries a call
// answers as on failure (null, an error status, zero sizes) and the failure
// is logged once.
//
// Threads: any.
#include <cairo-pdf.h>
#include <cairo.h>
#include <glib-object.h>
#include <pango/pangocairo.h>

#include "iPad/LazyLibrary.h"

namespace {
// The number after .so is the library's binary interface, not the release of cairo, and the cairo
// headers have no macro for it, so it is written out here instead of being built from a version
// macro as the FFmpeg names are. The numbered name is the one a plain runtime installation
// provides; the bare libcairo.so usually comes with the development package only. The PDF surface
// functions declared in cairo-pdf.h are exported by this same library and need no constant of
// their own. A change of this number would mean another binary interface, and the headers compiled
// against would have to change with it.
constexpr const char* kCairo = "libcairo.so.2";
// The 1.0 belongs to the library's name and the final 0 is its binary interface number. This
// library holds the part of Pango that knows nothing of cairo: font descriptions, layouts, their
// lines and iterators, attributes and tabs. The forwarders pass numbers on unconverted, so callers
// keep to each library's units: Pango measures layouts in 1024ths, so a layout width of 100 is
// handed to pango_layout_set_width as 102400, while cairo_move_to takes a plain 100.0. Tab stops
// are set one at a time through pango_tab_array_new and pango_tab_array_set_tab, whose fixed
// arguments can be forwarded, which a variadic function's could not.
constexpr const char* kPango = "libpango-1.0.so.0";
// The bridge between the two libraries above, for functions that touch both cairo and Pango types.
// Drawing text crosses all of them: pango_cairo_font_map_new makes the font map here,
// pango_font_map_create_context and pango_layout_new in kPango build the layout from it, and
// pango_cairo_show_layout here draws that layout on a cairo_t from kCairo. The objects are handed
// between libraries as pointers, so one copy of each library has to serve all the lines. The names
// have to stay those that libpangocairo itself depends on: the dynamic loader then reuses the
// copies already mapped instead of adding a second one.
constexpr const char* kPangoCairo = "libpangocairo-1.0.so.0";
// Needed for g_object_unref, which neither Pango nor cairo exports itself. PangoLayout,
// PangoContext and PangoFontMap are GObjects, and a reference to one is given up through this
// call. Other Pango types are not GObjects and have their own release functions among the kPango
// lines: pango_font_description_free, pango_layout_iter_free, pango_attr_list_unref and
// pango_tab_array_free. The parameter is a gpointer, that is a void*, so the compiler accepts a
// pointer of the wrong kind without a word, and the caller has to choose the right release
// function. Cairo's objects are released by their own destroy functions in the kCairo lines.
constexpr const char* kGobject = "libgobject-2.0.so.0";
}  // namespace

// The fallback has to differ from CAIRO_STATUS_SUCCESS, which is 0, or a status function would
// report success with no library behind it. With it the usual check works:
// cairo_image_surface_create answers null, and cairo_surface_status on that null answers
// CAIRO_STATUS_NO_MEMORY. Functions whose int is not a status go through LAZY_FUNCTION with a
// value of their own. The status is the number 1, so cairo_image_surface_get_width would otherwise
// claim a picture one pixel wide; it answers 0. cairo_format_stride_for_width answers -1, as cairo
// does for a width it cannot handle. A new line needs the same choice.
#define LAZY_CAIRO(ret, name, params, args) LAZY_FUNCTION(kCairo, CAIRO_STATUS_NO_MEMORY, ret, name, params, args)
// Zero suits the mixed results of these functions: a null pointer, a count of none, or FALSE. It
// also ends loops: with pango_layout_get_line_count at 0 a loop over the lines runs no times, and
// pango_layout_iter_next_line answering FALSE stops a walk through an iterator, where a nonzero
// value would keep it going. The fallback is a return value only. Nothing in these lines gives a
// value to results passed back through pointers, such as the rectangles of
// pango_layout_get_extents or the index of pango_layout_xy_to_index, so a caller that reads them
// regardless needs starting values of its own.
#define LAZY_PANGO(ret, name, params, args) LAZY_FUNCTION(kPango, 0, ret, name, params, args)

// cairo
LAZY_CAIRO(void, cairo_arc, (cairo_t * cr, double xc, double yc, double radius, double angle1, double angle2),
           (cr, xc, yc, radius, angle1, angle2))
LAZY_CAIRO(void, cairo_clip, (cairo_t * cr), (cr))
LAZY_CAIRO(void, cairo_close_path, (cairo_t * cr), (cr))
LAZY_CAIRO(cairo_t*, cairo_create, (cairo_surface_t * target), (target))
LAZY_CAIRO(void, cairo_destroy, (cairo_t * cr), (cr))
LAZY_CAIRO(void, cairo_fill, (cairo_t * cr), (cr))
LAZY_CAIRO(cairo_font_options_t*, cairo_font_options_create, (void), ())
LAZY_CAIRO(void, cairo_font_options_destroy, (cairo_font_options_t * options), (options))
LAZY_CAIRO(void, cairo_font_options_set_antialias, (cairo_font_options_t * options, cairo_antialias_t antialias),
           (options, antialias))
LAZY_CAIRO(void, cairo_font_options_set_hint_metrics,
           (cairo_font_options_t * options, cairo_hint_metrics_t hint_metrics), (options, hint_metrics))
LAZY_CAIRO(void, cairo_font_options_set_hint_style, (cairo_font_options_t * options, cairo_hint_style_t hint_style),
           (options, hint_style))
LAZY_FUNCTION(kCairo, -1, int, cairo_format_stride_for_width, (cairo_format_t format, int width), (format, width))
LAZY_CAIRO(cairo_pattern_t*, cairo_get_source, (cairo_t * cr), (cr))
LAZY_CAIRO(cairo_surface_t*, cairo_image_surface_create, (cairo_format_t format, int width, int height),
           (format, width, height))
LAZY_CAIRO(cairo_surface_t*, cairo_image_surface_create_for_data,
           (unsigned char* data, cairo_format_t format, int width, int height, int stride),
           (data, format, width, height, stride))
LAZY_CAIRO(cairo_surface_t*, cairo_image_surface_create_from_png_stream, (cairo_read_func_t read_func, void* closure),
           (read_func, closure))
LAZY_FUNCTION(kCairo, 0, int, cairo_image_surface_get_height, (cairo_surface_t * surface), (surface))
LAZY_FUNCTION(kCairo, 0, int, cairo_image_surface_get_width, (cairo_surface_t * surface), (surface))
LAZY_CAIRO(void, cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
LAZY_CAIRO(void, cairo_matrix_init,
           (cairo_matrix_t * matrix, double xx, double yx, double xy, double yy, double x0, double y0),
           (matrix, xx, yx, xy, yy, x0, y0))
LAZY_CAIRO(void, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
LAZY_CAIRO(void, cairo_new_sub_path, (cairo_t * cr), (cr))
LAZY_CAIRO(void, cairo_paint, (cairo_t * cr), (cr))
LAZY_CAIRO(void, cairo_paint_with_alpha, (cairo_t * cr, double alpha), (cr, alpha))
LAZY_CAIRO(void, cairo_pattern_set_filter, (cairo_pattern_t * pattern, cairo_filter_t filter), (pattern, filter))
LAZY_CAIRO(void, cairo_pop_group_to_source, (cairo_t * cr), (cr))
LAZY_CAIRO(void, cairo_push_group, (cairo_t * cr), (cr))
LAZY_CAIRO(void, cairo_rectangle, (cairo_t * cr, double x, double y, double width, double height),
           (cr, x, y, width, height))
LAZY_CAIRO(void, cairo_restore, (cairo_t * cr), (cr))
LAZY_CAIRO(void, cairo_rotate, (cairo_t * cr, double angle), (cr, angle))
LAZY_CAIRO(void, cairo_save, (cairo_t * cr), (cr))
LAZY_CAIRO(void, cairo_scale, (cairo_t * cr, double sx, double sy), (cr, sx, sy))
LAZY_CAIRO(void, cairo_set_line_width, (cairo_t * cr, double width), (cr, width))
LAZY_CAIRO(void, cairo_set_operator, (cairo_t * cr, cairo_operator_t op), (cr, op))
LAZY_CAIRO(void, cairo_set_source_rgb, (cairo_t * cr, double red, double green, double blue), (cr, red, green, blue))
LAZY_CAIRO(void, cairo_set_source_rgba, (cairo_t * cr, double red, double green, double blue, double alpha),
           (cr, red, green, blue, alpha))
LAZY_CAIRO(void, cairo_set_source_surface, (cairo_t * cr, cairo_surface_t* surface, double x, double y),
           (cr, surface, x, y))
LAZY_CAIRO(void, cairo_stroke, (cairo_t * cr), (cr))
LAZY_CAIRO(void, cairo_surface_destroy, (cairo_surface_t * surface), (surface))
LAZY_CAIRO(void, cairo_surface_flush, (cairo_surface_t * surface), (surface))
LAZY_CAIRO(cairo_status_t, cairo_surface_status, (cairo_surface_t * surface), (surface))
LAZY_FUNCTION(kCairo, CAIRO_STATUS_WRITE_ERROR, cairo_status_t, cairo_surface_write_to_png_stream,
              (cairo_surface_t * surface, cairo_write_func_t write_func, void* closure), (surface, write_func, closure))
LAZY_CAIRO(void, cairo_transform, (cairo_t * cr, const cairo_matrix_t* matrix), (cr, matrix))
LAZY_CAIRO(void, cairo_translate, (cairo_t * cr, double tx, double ty), (cr, tx, ty))
LAZY_CAIRO(void, cairo_user_to_device_distance, (cairo_t * cr, double* dx, double* dy), (cr, dx, dy))

// pango
LAZY_PANGO(void, pango_context_set_round_glyph_positions, (PangoContext * context, gboolean round_positions),
           (context, round_positions))
LAZY_PANGO(void, pango_font_description_free, (PangoFontDescription * desc), (desc))
LAZY_PANGO(PangoFontDescription*, pango_font_description_new, (void), ())
LAZY_PANGO(void, pango_font_description_set_absolute_size, (PangoFontDescription * desc, double size), (desc, size))
LAZY_PANGO(void, pango_font_description_set_family, (PangoFontDescription * desc, const char* family), (desc, family))
LAZY_PANGO(void, pango_font_description_set_style, (PangoFontDescription * desc, PangoStyle style), (desc, style))
LAZY_PANGO(void, pango_font_description_set_weight, (PangoFontDescription * desc, PangoWeight weight), (desc, weight))
LAZY_PANGO(PangoContext*, pango_font_map_create_context, (PangoFontMap * fontmap), (fontmap))
LAZY_PANGO(int, pango_layout_get_baseline, (PangoLayout * layout), (layout))
LAZY_PANGO(void, pango_layout_get_extents,
           (PangoLayout * layout, PangoRectangle* ink_rect, PangoRectangle* logical_rect),
           (layout, ink_rect, logical_rect))
LAZY_PANGO(PangoLayoutIter*, pango_layout_get_iter, (PangoLayout * layout), (layout))
// The caret and the selection of text being edited.
LAZY_PANGO(void, pango_layout_get_cursor_pos,
           (PangoLayout * layout, int index, PangoRectangle* strong_pos, PangoRectangle* weak_pos),
           (layout, index, strong_pos, weak_pos))
LAZY_PANGO(PangoLayoutLine*, pango_layout_iter_get_line_readonly, (PangoLayoutIter * iter), (iter))
LAZY_PANGO(void, pango_layout_line_get_x_ranges,
           (PangoLayoutLine * line, int start_index, int end_index, int** ranges, int* n_ranges),
           (line, start_index, end_index, ranges, n_ranges))
LAZY_PANGO(int, pango_layout_get_line_count, (PangoLayout * layout), (layout))
LAZY_PANGO(PangoLayoutLine*, pango_layout_get_line_readonly, (PangoLayout * layout, int line), (layout, line))
LAZY_PANGO(void, pango_layout_iter_free, (PangoLayoutIter * iter), (iter))
LAZY_PANGO(void, pango_layout_iter_get_line_extents,
           (PangoLayoutIter * iter, PangoRectangle* ink_rect, PangoRectangle* logical_rect),
           (iter, ink_rect, logical_rect))
LAZY_PANGO(gboolean, pango_layout_iter_next_line, (PangoLayoutIter * iter), (iter))
LAZY_PANGO(PangoLayout*, pango_layout_new, (PangoContext * context), (context))
// Links drawn underlined in their colour; the view list's cut and missing-glyph facts.
LAZY_PANGO(PangoAttribute*, pango_attr_foreground_new, (guint16 red, guint16 green, guint16 blue), (red, green, blue))
LAZY_PANGO(PangoAttribute*, pango_attr_underline_new, (PangoUnderline underline), (underline))
LAZY_PANGO(PangoAttrList*, pango_attr_list_new, (void), ())
LAZY_PANGO(void, pango_attr_list_insert, (PangoAttrList * list, PangoAttribute* attr), (list, attr))
LAZY_PANGO(void, pango_attr_list_unref, (PangoAttrList * list), (list))
LAZY_PANGO(void, pango_layout_set_attributes, (PangoLayout * layout, PangoAttrList* attrs), (layout, attrs))
LAZY_PANGO(int, pango_layout_get_unknown_glyphs_count, (PangoLayout * layout), (layout))
LAZY_PANGO(gboolean, pango_layout_is_ellipsized, (PangoLayout * layout), (layout))
LAZY_PANGO(gboolean, pango_layout_xy_to_index, (PangoLayout * layout, int x, int y, int* index, int* trailing),
           (layout, x, y, index, trailing))
LAZY_PANGO(void, pango_layout_set_alignment, (PangoLayout * layout, PangoAlignment alignment), (layout, alignment))
LAZY_PANGO(void, pango_layout_set_ellipsize, (PangoLayout * layout, PangoEllipsizeMode ellipsize), (layout, ellipsize))
LAZY_PANGO(void, pango_layout_set_font_description, (PangoLayout * layout, const PangoFontDescription* desc),
           (layout, desc))
LAZY_PANGO(void, pango_layout_set_height, (PangoLayout * layout, int height), (layout, height))
LAZY_PANGO(void, pango_layout_set_justify, (PangoLayout * layout, gboolean justify), (layout, justify))
LAZY_PANGO(void, pango_layout_set_text, (PangoLayout * layout, const char* text, int length), (layout, text, length))
LAZY_PANGO(void, pango_layout_set_tabs, (PangoLayout * layout, PangoTabArray * tabs), (layout, tabs))
LAZY_PANGO(void, pango_layout_set_width, (PangoLayout * layout, int width), (layout, width))
LAZY_PANGO(void, pango_layout_set_wrap, (PangoLayout * layout, PangoWrapMode wrap), (layout, wrap))
LAZY_PANGO(void, pango_tab_array_free, (PangoTabArray * tab_array), (tab_array))
LAZY_PANGO(PangoTabArray*, pango_tab_array_new, (gint initial_size, gboolean positions_in_pixels),
           (initial_size, positions_in_pixels))
LAZY_PANGO(void, pango_tab_array_set_tab,
           (PangoTabArray * tab_array, gint tab_index, PangoTabAlign alignment, gint location),
           (tab_array, tab_index, alignment, location))

// pango-cairo and gobject
LAZY_FUNCTION(kPangoCairo, 0, void, pango_cairo_context_set_font_options,
              (PangoContext * context, const cairo_font_options_t* options), (context, options))
LAZY_FUNCTION(kPangoCairo, 0, void, pango_cairo_context_set_resolution, (PangoContext * context, double dpi),
              (context, dpi))
LAZY_FUNCTION(kPangoCairo, 0, PangoFontMap*, pango_cairo_font_map_new, (void), ())
LAZY_FUNCTION(kPangoCairo, 0, void, pango_cairo_show_layout, (cairo_t * cr, PangoLayout* layout), (cr, layout))
LAZY_FUNCTION(kGobject, 0, void, g_object_unref, (gpointer object), (object))

// The whiteboard's drawing, the presentation viewer's pages and their PDFs.
LAZY_CAIRO(void, cairo_curve_to, (cairo_t * cr, double x1, double y1, double x2, double y2, double x3, double y3),
           (cr, x1, y1, x2, y2, x3, y3))
LAZY_CAIRO(void, cairo_get_current_point, (cairo_t * cr, double* x, double* y), (cr, x, y))
LAZY_CAIRO(cairo_bool_t, cairo_has_current_point, (cairo_t * cr), (cr))
LAZY_CAIRO(void, cairo_pattern_add_color_stop_rgb,
           (cairo_pattern_t * pattern, double offset, double red, double green, double blue),
           (pattern, offset, red, green, blue))
LAZY_CAIRO(void, cairo_pattern_add_color_stop_rgba,
           (cairo_pattern_t * pattern, double offset, double red, double green, double blue, double alpha),
           (pattern, offset, red, green, blue, alpha))
LAZY_CAIRO(cairo_pattern_t*, cairo_pattern_create_linear, (double x0, double y0, double x1, double y1),
           (x0, y0, x1, y1))
LAZY_CAIRO(void, cairo_pattern_destroy, (cairo_pattern_t * pattern), (pattern))
LAZY_CAIRO(cairo_surface_t*, cairo_pdf_surface_create,
           (const char* filename, double width_in_points, double height_in_points),
           (filename, width_in_points, height_in_points))
LAZY_CAIRO(void, cairo_pdf_surface_set_size, (cairo_surface_t * surface, double width_in_points,
                                               double height_in_points),
           (surface, width_in_points, height_in_points))
LAZY_CAIRO(void, cairo_set_line_cap, (cairo_t * cr, cairo_line_cap_t line_cap), (cr, line_cap))
LAZY_CAIRO(void, cairo_set_line_join, (cairo_t * cr, cairo_line_join_t line_join), (cr, line_join))
LAZY_CAIRO(void, cairo_set_source, (cairo_t * cr, cairo_pattern_t* source), (cr, source))
LAZY_CAIRO(void, cairo_mask, (cairo_t * cr, cairo_pattern_t* pattern), (cr, pattern))
LAZY_CAIRO(void, cairo_show_page, (cairo_t * cr), (cr))
LAZY_CAIRO(void, cairo_surface_finish, (cairo_surface_t * surface), (surface))
LAZY_CAIRO(cairo_status_t, cairo_surface_write_to_png, (cairo_surface_t * surface, const char* filename),
           (surface, filename))
