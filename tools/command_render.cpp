// synth render: render a song to an audio file.
#ifdef SYNTH_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include <bit>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "synth/synth.h"
#include "tools/atomic_file.h"
#include "tools/commands.h"
#include "tools/progress.h"
#include "tools/song_input.h"

namespace tools {
namespace {

#ifdef SYNTH_HAVE_SNDFILE
constexpr bool kWavAvailable = true;
const char* const kOutHelp =
    "output file (default: the song's name with .wav or .f32,\n"
    "in the current folder)";
const char* const kFormatHelp =
    "wav: 32-bit float stereo WAV at 44,100 Hz (default)\n"
    "f32: raw frames, little-endian float32 pairs, left then right";
#else
// Built without libsndfile: raw frames only.
constexpr bool kWavAvailable = false;
const char* const kOutHelp =
    "output file (default: the song's name with .f32,\n"
    "in the current folder)";
const char* const kFormatHelp =
    "f32: raw frames, little-endian float32 pairs, left then right\n"
    "(default)\n"
    "wav: unavailable, this build has no libsndfile";
#endif
static_assert(synth::kSongFrameCount == 2506752, "the --frames help names the limit");

struct RenderOptions {
  std::optional<std::string> song;
  std::optional<std::string> out;
  uint32_t frames = synth::kSongFrameCount;
  std::string format = kWavAvailable ? "wav" : "f32";
};

#ifdef SYNTH_HAVE_SNDFILE
// Writes the frames through libsndfile into the temporary file.
bool writeWav(AtomicFile& file, const std::vector<synth::Frame>& frames) {
  SF_INFO info{};
  info.samplerate = synth::kSampleRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* sf = sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE);
  if (sf == nullptr) {
    file.fail(file.temporaryPath() + ": " + sf_strerror(nullptr));
    return false;
  }
  auto count = static_cast<sf_count_t>(frames.size());
  sf_count_t written = sf_writef_float(sf, &frames[0].left, count);
  std::string error = written == count ? "" : sf_strerror(sf);
  if (sf_close(sf) != 0 && error.empty()) error = "cannot finish the WAV file";
  if (!error.empty()) {
    file.fail(file.temporaryPath() + ": write failed: " + error);
    return false;
  }
  return true;
}
#else
bool writeWav(AtomicFile& file, const std::vector<synth::Frame>&) {
  file.fail("WAV output is unavailable in this build");
  return false;
}
#endif

bool writeF32(AtomicFile& file, const std::vector<synth::Frame>& frames) {
  static_assert(std::endian::native == std::endian::little, "f32 output assumes little-endian");
  return file.write(frames.data(), frames.size() * sizeof(synth::Frame));
}

int runRender(const RenderOptions& options) {
  const bool wav = options.format == "wav";
  if (wav && !kWavAvailable) {
    std::fprintf(stderr,
                 "synth: render: WAV output is unavailable in this build (no libsndfile); "
                 "use --format f32\n");
    return kExitFailed;
  }

  std::optional<SongInput> input = openSong(options.song);
  if (!input) return kExitFailed;
  const std::string outPath = options.out.value_or(input->stem + (wav ? ".wav" : ".f32"));

  // Open the output first, so a bad path fails before a long render.
  AtomicFile file(outPath);
  if (!file.ok()) {
    std::fprintf(stderr, "synth: %s\n", file.error().c_str());
    return kExitFailed;
  }

  const uint32_t frameCount = options.frames;
  const synth::SongView view = input->view();
  std::vector<synth::Frame> frames(frameCount);
  synth::EnginePtr engine = synth::makeEngine();
  synth::RenderProgress progress{};
  synth::RenderStats stats{};
  auto started = std::chrono::steady_clock::now();
  std::thread renderer(
      [&] { synth::renderFrames(*engine, view, frames.data(), frameCount, &progress, &stats); });
  ProgressBar bar(frameCount);
  for (;;) {
    uint32_t done = progress.framesWritten.load(std::memory_order_acquire);
    bar.update(done);
    if (done == frameCount) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(bar.visible() ? 50 : 5));
  }
  renderer.join();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  bar.finish();

  bool written = wav ? writeWav(file, frames) : writeF32(file, frames);
  if (!written || !file.commit()) {
    std::fprintf(stderr, "synth: %s\n", file.error().c_str());
    return kExitFailed;
  }

  double duration = static_cast<double>(frameCount) / synth::kSampleRate;
  std::printf("%s -> %s\n", input->name.c_str(), outPath.c_str());
  std::printf("  frames        %u (%.2f s at 44,100 Hz)\n", frameCount, duration);
  std::printf("  render time   %.3f s (%.1f x real time)\n", seconds, duration / seconds);
  // The peaks are those of the mix before the clamp to [-1, 1].
  std::printf("  left          peak %.4f, %u samples clamped\n", stats.peakLeft, stats.clampedLeft);
  std::printf("  right         peak %.4f, %u samples clamped\n", stats.peakRight,
              stats.clampedRight);
  return kExitOk;
}

}  // namespace

void addRenderCommand(CLI::App& tool, int& exitCode) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command =
      tool.add_subcommand("render", "render a song (default: the shipped song) to audio");
  command->add_option("SONG", options->song, "a song text or image (default: the shipped song)");
  command->add_option("-o", options->out, kOutHelp)->type_name("OUT");
  command->add_option("--frames", options->frames, "render only the first N frames (1..2506752)")
      ->type_name("N")
      ->transform(decimalCount())
      ->check(CLI::Range(uint32_t{1}, synth::kSongFrameCount).description(""));
  command->add_option("--format", options->format, kFormatHelp)
      ->type_name("wav|f32")
      ->check(CLI::IsMember({"wav", "f32"}).description(""));
  command->footer("The file is written under a temporary name and renamed when complete.");
  command->callback([options, &exitCode] { exitCode = runRender(*options); });
}

}  // namespace tools
