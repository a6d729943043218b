// synth plot: a picture of a song, its arrangement, waveform and spectrogram
// on one time axis, as a PNG or an SVG file.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "synth/engine.h"
#include "synth/synth.h"
#include "tools/atomic_file.h"
#include "tools/commands.h"
#include "tools/progress.h"
#include "tools/render_stream.h"
#include "tools/song_input.h"

#ifdef SYNTH_HAVE_PLOT
#include "tools/plot_draw.h"
#endif

namespace tools {
namespace {

#ifdef SYNTH_HAVE_PLOT
using plot::kDefaultHeight;
using plot::kDefaultWidth;
using plot::kMaxHeight;
using plot::kMaxWidth;
using plot::kMinHeight;
using plot::kMinWidth;
static_assert(kMinWidth == 640 && kMaxWidth == 6400 && kMinHeight == 480 && kMaxHeight == 4800,
              "the --width and --height help names the limits");
#else
// Built without cairo or FFTW: the command is there, and says why it cannot
// draw.
constexpr int kDefaultWidth = 1600, kDefaultHeight = 1000;
constexpr int kMinWidth = 640, kMaxWidth = 6400, kMinHeight = 480, kMaxHeight = 4800;
#endif

struct PlotOptions {
  std::optional<std::string> song;
  std::optional<std::string> out;
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  int threads = defaultRenderThreads();
  bool strict = false;  // warnings fail the command
};

constexpr const char* kCommand = "plot";

#ifdef SYNTH_HAVE_PLOT
// The picture's waveform and spectrogram, gathered from one streamed render
// of the whole song (a progress bar on a terminal while it renders), the
// FFT's windows from a ring as the blocks pass.
plot::PlotInput renderPicture(const SongInput& input, int columns, int threads) {
  const synth::SongView view = input.view();
  const uint32_t frameCount = view.clock.frames();
  plot::WaveformBuilder wave(frameCount, columns);
  plot::SpectrogramBuilder spectrogram(frameCount, columns);
  synth::RenderProgress progress{};
  StreamSettings settings;
  settings.frameCount = frameCount;
  settings.threads = threads;
  settings.progress = &progress;
  StreamedRender render;
  renderWithProgress(frameCount, progress, [&] {
    render = renderStreamed(view, settings, [&](const StreamedBlock& block) {
      wave.add(block.mix);
      spectrogram.add(block.mix);
      return true;
    });
  });
  return {input.name,           view,        input.trackNames, frameCount, wave.columns(),
          spectrogram.finish(), render.stats};
}

Status runPlot(const PlotOptions& options) {
  Result<SongInput> input = openSong(options.song, options.strict);
  if (!input) return input.error();
  const std::string outPath = options.out.value_or(input->stem + ".png");
  // -o is checked while parsing; the default name always ends in .png.
  const plot::ImageFormat format = plot::imageFormatFor(outPath).value_or(plot::ImageFormat::kPng);

  // Open the output and the drawing libraries first, so that either fails
  // before the render.
  Result<AtomicFile> file = AtomicFile::create(outPath);
  if (!file) return file.error();
  if (Status loaded = plot::loadPlotLibraries(); !loaded) return loaded;

  const plot::PlotInput picture =
      renderPicture(*input, plot::plotColumns(options.width, options.height), options.threads);
  Result<std::string> bytes = plot::drawPlot(picture, format, options.width, options.height);
  if (!bytes) return bytes.error();
  if (Status written = file->write(bytes->data(), bytes->size()); !written) return written;
  if (Status committed = file->commit(); !committed) return committed;
  std::printf("%s -> %s: %dx%d %s, %zu bytes\n", input->name.c_str(), outPath.c_str(),
              options.width, options.height, format == plot::ImageFormat::kPng ? "PNG" : "SVG",
              bytes->size());
  return {};
}

// The picture's format comes from -o's extension: anything but .png and
// .svg is a usage error, found before the render.
CLI::Validator imageName() {
  return CLI::Validator(
      [](const std::string& path) -> std::string {
        if (plot::imageFormatFor(path)) return "";
        return "cannot tell the image format of " + path + ": name it .png or .svg";
      },
      "");
}

constexpr const char* kUnavailable = "";
#else
constexpr const char* kUnavailable =
    "pictures are unavailable in this build (no " SYNTH_PLOT_MISSING ")";

Status runPlot(const PlotOptions&) {
  return Error{kUnavailable};
}

CLI::Validator imageName() {
  return CLI::Validator([](const std::string&) { return std::string(); }, "");
}
#endif

}  // namespace

void addPlotCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] =
      addCommand(tool, exitCode, kCommand,
                 "draw a song's arrangement, waveform and spectrogram as a PNG or SVG", runPlot);
  addSongArgument(command, options.song);
  addStrictFlag(command, options.strict);
  addOutputOption(command, options.out,
                  "output picture, .png or .svg (default: the song's name\n"
                  "with .png, in the current folder)")
      ->check(imageName());
  command.add_option("--width", options.width, "picture width in pixels (640..6400, default 1600)")
      ->type_name("N")
      ->transform(decimalCount())
      ->check(CLI::Range(kMinWidth, kMaxWidth).description(""));
  command
      .add_option("--height", options.height, "picture height in pixels (480..4800, default 1000)")
      ->type_name("N")
      ->transform(decimalCount())
      ->check(CLI::Range(kMinHeight, kMaxHeight).description(""));
  addThreadsOption(command, options.threads);
  command.footer(
      "The song is rendered once; the waveform and spectrogram are gathered from\n"
      "its frames as they come out. Lanes, top to bottom: the pattern each track\n"
      "plays in each order slot with its notes (empty for a track without a\n"
      "program, which never sounds); the mix's waveform, left above right,\n"
      "clamped samples in red; the mix's spectrogram. The file is written under a\n"
      "temporary name and renamed when complete.");
  noteUnavailable(command, kUnavailable);
}

}  // namespace tools
