/*
 * Opens cairo and FFTW and fills the function tables that drawing calls through. The first call to
 * loaded() opens both libraries, looks up every listed function by its prefixed name and keeps any
 * failure as a message; each later call returns that same object. loadPlotLibraries hands the
 * message back as a Status, while cairo() and fftw() throw it.
 */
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
    if (Status cairo = l->cairoLibrary.loaded(); !cairo) {
      // Cairo is checked first, so when both libraries fail the message names cairo alone.
      l->error = "cannot load cairo: " + cairo.error().message;
    } else if (Status fftw = l->fftwLibrary.loaded(); !fftw) {
      l->error = "cannot load FFTW: " + fftw.error().message;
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

Status loadPlotLibraries() {
  if (loaded().error.empty()) return {};
  return Error{loaded().error};
}

const Cairo& cairo() {
  return loadedOrThrow().cairo;
}

const Fftw& fftw() {
  return loadedOrThrow().fftw;
}

}  // namespace tools::plot
