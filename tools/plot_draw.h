// The picture `synth plot` writes: one figure of a song on a shared time
// axis (seconds along the bottom, order slots along the top) with three
// lanes: the arrangement, the waveform of the mix and its spectrogram.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synth/synth.h"
#include "tools/plot_analysis.h"
#include "tools/result.h"

namespace tools::plot {

enum class ImageFormat { kPng, kSvg };

// The format a file name asks for by its extension (.png or .svg, in any
// case), or nothing for any other name.
std::optional<ImageFormat> imageFormatFor(std::string_view path);

inline constexpr int kDefaultWidth = 1600;
inline constexpr int kDefaultHeight = 1000;
inline constexpr int kMinWidth = 640;
inline constexpr int kMaxWidth = 6400;
inline constexpr int kMinHeight = 480;
inline constexpr int kMaxHeight = 4800;

// The pixel columns of the waveform and the spectrogram in a picture of
// width x height pixels: what a render gathers for drawPlot as it goes.
int plotColumns(int width, int height);

struct PlotInput {
  std::string title;  // the song's name
  synth::SongView song;
  std::array<std::string, synth::kTrackCount> trackNames;  // empty where the song names none
  uint32_t frameCount = 0;                                 // of the mix
  // The whole song's mix as the lanes show it, plotColumns columns of each
  // (WaveformBuilder, SpectrogramBuilder).
  std::vector<WaveColumn> wave;
  Spectrogram spectrogram;
  synth::RenderStats stats;  // of the render that made them
};

// Opens the drawing libraries (cairo and FFTW), once: fails when either or
// one of its functions is missing. drawPlot opens them itself; a caller may
// ask first, to fail before a long render.
Status loadPlotLibraries();

// The figure as the bytes of a PNG or an SVG file of width x height pixels.
Result<std::string> drawPlot(const PlotInput& input, ImageFormat format, int width, int height);

}  // namespace tools::plot
