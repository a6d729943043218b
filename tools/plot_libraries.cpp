#include "tools/plot_libraries.h"

#include <stdexcept>

#include "tools/shared_library.h"

namespace tools::plot {
namespace {

struct Loaded {
  SharedLibrary cairoLibrary{SYNTH_CAIRO_LIBRARY};
  SharedLibrary fftwLibrary{SYNTH_FFTW_LIBRARY};
  Cairo cairo;
  Fftw fftw;
  std::string error;
};

const Loaded& loaded() {
  static const Loaded* libraries = [] {
    // Never unloaded: pictures may be drawn until the process ends.
    auto* l = new Loaded;
#define PLOT_CAIRO_FIND(name) l->cairoLibrary.find(l->cairo.name, "cairo_" #name);
    PLOT_CAIRO_FUNCTIONS(PLOT_CAIRO_FIND)
#undef PLOT_CAIRO_FIND
#define PLOT_FFTW_FIND(name) l->fftwLibrary.find(l->fftw.name, "fftw_" #name);
    PLOT_FFTW_FUNCTIONS(PLOT_FFTW_FIND)
#undef PLOT_FFTW_FIND
    if (!l->cairoLibrary.error().empty()) {
      l->error = "cannot load cairo: " + l->cairoLibrary.error();
    } else if (!l->fftwLibrary.error().empty()) {
      l->error = "cannot load FFTW: " + l->fftwLibrary.error();
    }
    return l;
  }();
  return *libraries;
}

const Loaded& loadedOrThrow() {
  const Loaded& l = loaded();
  if (!l.error.empty()) throw std::runtime_error(l.error);
  return l;
}

}  // namespace

bool loadPlotLibraries(std::string& error) {
  error = loaded().error;
  return error.empty();
}

const Cairo& cairo() {
  return loadedOrThrow().cairo;
}

const Fftw& fftw() {
  return loadedOrThrow().fftw;
}

}  // namespace tools::plot
