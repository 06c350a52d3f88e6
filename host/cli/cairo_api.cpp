/*
 * Resolves cairo's drawing functions from the shared library on the first call and keeps one table
 * of them for the rest of the process.
 */
#include "cli/cairo_api.h"

#include "cli/optional_library.h"

namespace morbex::host {

namespace {

struct Loaded {
  // The order of the three members matters: complete is initialised last, by filling api through
  // library.
  OptionalLibrary library{"libcairo.so.2"};
  CairoApi api{};
  // The chain stops at the first symbol that cannot be taken; the entries after it stay null from
  // api{}, so the table is usable only when complete is true.
  bool complete =
      library.take("cairo_image_surface_create", &api.imageSurfaceCreate) &&
      library.take("cairo_surface_status", &api.surfaceStatus) &&
      library.take("cairo_surface_flush", &api.surfaceFlush) &&
      library.take("cairo_surface_write_to_png_stream", &api.surfaceWriteToPngStream) &&
      library.take("cairo_surface_destroy", &api.surfaceDestroy) &&
      library.take("cairo_create", &api.create) && library.take("cairo_destroy", &api.destroy) &&
      library.take("cairo_set_source_rgb", &api.setSourceRgb) &&
      library.take("cairo_set_line_width", &api.setLineWidth) &&
      library.take("cairo_paint", &api.paint) && library.take("cairo_move_to", &api.moveTo) &&
      library.take("cairo_line_to", &api.lineTo) &&
      library.take("cairo_rectangle", &api.rectangle) &&
      library.take("cairo_stroke", &api.stroke) && library.take("cairo_fill", &api.fill) &&
      library.take("cairo_select_font_face", &api.selectFontFace) &&
      library.take("cairo_set_font_size", &api.setFontSize) &&
      library.take("cairo_show_text", &api.showText);
};

}  // namespace

const CairoApi* cairoApi(std::string* why) {
  // A failed load is kept as well: later calls do not try again.
  static const Loaded loaded;  // thread-safe one-time loading
  return completeOrWhy(loaded.library, loaded.api, loaded.complete, why);
}

}  // namespace morbex::host
