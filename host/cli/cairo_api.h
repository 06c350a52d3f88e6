#pragma once
// The functions of cairo that the peak drawing uses, loaded when it first needs them: cairo and
// the libraries it pulls in (pixman, fontconfig, freetype, PNG, X11) cost every start of the
// program a few milliseconds when linked, and only one command draws.

#include <cairo.h>

#include <string>

namespace morbex::host {

struct CairoApi {
  decltype(&::cairo_image_surface_create) imageSurfaceCreate;
  decltype(&::cairo_surface_status) surfaceStatus;
  decltype(&::cairo_surface_flush) surfaceFlush;
  decltype(&::cairo_surface_write_to_png_stream) surfaceWriteToPngStream;
  decltype(&::cairo_surface_destroy) surfaceDestroy;
  decltype(&::cairo_create) create;
  decltype(&::cairo_destroy) destroy;
  decltype(&::cairo_set_source_rgb) setSourceRgb;
  decltype(&::cairo_set_line_width) setLineWidth;
  decltype(&::cairo_paint) paint;
  decltype(&::cairo_move_to) moveTo;
  decltype(&::cairo_line_to) lineTo;
  decltype(&::cairo_rectangle) rectangle;
  decltype(&::cairo_stroke) stroke;
  decltype(&::cairo_fill) fill;
  decltype(&::cairo_select_font_face) selectFontFace;
  decltype(&::cairo_set_font_size) setFontSize;
  decltype(&::cairo_show_text) showText;
};

// [any thread] The functions; null when cairo cannot be loaded, and then *why says so.
const CairoApi* cairoApi(std::string* why);

}  // namespace morbex::host
