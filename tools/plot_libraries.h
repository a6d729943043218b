// cairo and FFTW, for synth plot alone: opened when a picture is first
// drawn. Linked, they and the font, image and X libraries they need would
// load at every start of the tool, whatever the command.
#pragma once

#include <cairo-svg.h>
#include <cairo.h>
#include <fftw3.h>

#include "tools/plot_draw.h"

namespace tools::plot {

// The functions used, by their names without the library's prefix.
// clang-format off
#define PLOT_CAIRO_FUNCTIONS(X)                                                          \
  X(create) X(destroy) X(save) X(restore) X(status) X(status_to_string) X(get_source)    \
  X(move_to) X(line_to) X(rectangle) X(fill) X(stroke) X(set_line_width)                 \
  X(set_source_rgba) X(set_source_surface) X(pattern_set_filter)                         \
  X(select_font_face) X(set_font_size) X(text_extents) X(show_text)                      \
  X(image_surface_create) X(image_surface_get_data) X(image_surface_get_stride)          \
  X(surface_flush) X(surface_mark_dirty) X(surface_finish) X(surface_status)             \
  X(surface_destroy) X(surface_write_to_png_stream) X(svg_surface_create_for_stream)     \
  X(svg_surface_set_document_unit)
#define PLOT_FFTW_FUNCTIONS(X)                                                           \
  X(alloc_real) X(alloc_complex) X(free) X(plan_dft_r2c_1d) X(execute) X(destroy_plan)
// clang-format on

struct Cairo {
#define PLOT_CAIRO_POINTER(name) decltype(&::cairo_##name) name = nullptr;
  PLOT_CAIRO_FUNCTIONS(PLOT_CAIRO_POINTER)
#undef PLOT_CAIRO_POINTER
};

struct Fftw {
#define PLOT_FFTW_POINTER(name) decltype(&::fftw_##name) name = nullptr;
  PLOT_FFTW_FUNCTIONS(PLOT_FFTW_POINTER)
#undef PLOT_FFTW_POINTER
};

// The functions, loading them at the first call; throws std::runtime_error
// with the reason when they cannot be loaded.
const Cairo& cairo();
const Fftw& fftw();

}  // namespace tools::plot
