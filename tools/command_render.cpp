// synth render: render a song to an audio file, or to one file per track.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "synth/engine.h"
#include "synth/large_buffer.h"
#include "synth/song_facts.h"
#include "synth/synth.h"
#include "tools/atomic_file.h"
#include "tools/audio_file.h"
#include "tools/commands.h"
#include "tools/mix_report.h"
#include "tools/progress.h"
#include "tools/song_input.h"
#include "tools/track_mix.h"

namespace tools {
namespace {

struct RenderOptions {
  std::optional<std::string> song;
  std::optional<std::string> out;
  std::optional<uint32_t> frames;  // else the whole song
  std::optional<std::string> format;
  TrackChoiceOptions tracks;
  std::optional<std::string> stems;
  int threads = defaultRenderThreads();
  bool reference = false;
  bool strict = false;  // warnings fail the command
};

constexpr const char* kCommand = "render";

// The default format: WAV where libsndfile is, raw frames elsewhere.
AudioFormat defaultFormat() {
  return formatAvailable(AudioFormat::kWav) ? AudioFormat::kWav : AudioFormat::kF32;
}

// The format: --format if given, else -o's extension, else the default.
Result<AudioFormat> chooseFormat(const RenderOptions& options) {
  if (options.format) {
    const AudioFormat format = *formatNamed(*options.format);
    if (Status writable = formatWritable(format); !writable) {
      return Error{writable.error().message + "; use --format f32"};
    }
    return format;
  }
  if (!options.out) return defaultFormat();
  return formatForPath(*options.out);
}

void printSummary(const std::string& from, const std::string& to, uint32_t frameCount,
                  double seconds, const synth::RenderStats& stats) {
  double duration = static_cast<double>(frameCount) / synth::kSampleRate;
  std::printf("%s -> %s\n", from.c_str(), to.c_str());
  std::printf("  frames        %u (%.2f s at 44,100 Hz)\n", frameCount, duration);
  std::printf("  render time   %.3f s (%.1f x real time)\n", seconds, duration / seconds);
  // The peaks are those of the mix before the clamp to [-1, 1].
  std::printf("  left          peak %s, %u samples clamped\n", peakText(stats.peakLeft).c_str(),
              stats.clampedLeft);
  std::printf("  right         peak %s, %u samples clamped\n", peakText(stats.peakRight).c_str(),
              stats.clampedRight);
}

// Says what went wrong with a mix that went bad, and which tracks made it
// so; with --strict, that fails the command (the files stay written).
Status reportTrouble(const RenderOptions& options, const SongInput& input,
                     const std::vector<std::string>& trouble) {
  for (const std::string& line : trouble) report(kCommand, "warning: " + line);
  if (options.strict && !trouble.empty()) return mixGoneBadError(input.name);
  return {};
}

Status renderMix(const RenderOptions& options, const SongInput& input, AudioFormat format,
                 uint32_t frameCount, uint32_t muted) {
  const std::string outPath =
      options.out.value_or(input.stem + std::string(formatExtension(format)));
  // Open the output first, so a bad path fails before a long render.
  Result<AtomicFile> file = AtomicFile::create(outPath);
  if (!file) return file.error();
  Result<AudioWriter> writer = AudioWriter::open(std::move(*file), format);
  if (!writer) return writer.error();
  const synth::SongView view = input.view();
  synth::LargeArray<synth::Frame> frames(frameCount);
  synth::EnginePtr engine = synth::makeEngine();
  synth::RenderProgress progress{};
  synth::RenderStats stats{};
  // Frames go to the file as they are published, while the render goes on;
  // after a failure the writer refuses the rest.
  uint32_t written = 0;
  double seconds = renderWithProgress(
      frameCount, progress,
      [&] {
        synth::RenderJob job;
        job.threads = options.threads;
        job.path = options.reference ? synth::RenderPath::kReference : synth::RenderPath::kFast;
        job.mutedTracks = muted;
        job.progress = &progress;
        job.stats = &stats;
        synth::renderFramesThreaded(*engine, view, frames.data(), frameCount, job);
      },
      [&](uint32_t done) {
        (void)writer->append({frames.data() + written, done - written});
        written = done;
      });
  if (Status finished = writer->finish(); !finished) return finished;
  printSummary(input.name, outPath, frameCount, seconds, stats);
  if (!mixWentBad(stats, frameCount)) return {};
  // Stems of the tracks heard, rendered again, tell which went bad.
  return reportTrouble(options, input,
                       findMixTrouble(view, muted, frameCount, input.trackNames, options.threads));
}

// One file per track that sounds and is heard, the GlobalInstrument alone,
// and the mix, from one render.
Status renderStemFiles(const RenderOptions& options, const SongInput& input, AudioFormat format,
                       uint32_t frameCount, uint32_t muted) {
  const std::filesystem::path folder(*options.stems);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error{folder.string() + ": cannot make the folder: " + ec.message()};
  const synth::SongView view = input.view();
  const uint32_t tracks = synth::soundingTracks(view) & ~muted;
  const std::string extension(formatExtension(format));
  std::vector<std::string> names;
  for (int t = 0; t < synth::kTrackCount; ++t) {
    if ((tracks >> t) & 1) names.push_back(stemName(t, input.trackNames));
  }
  names.push_back("global");
  names.push_back("mix");
  // Every file is made before the render, so a folder that takes no files
  // fails at once; each appears only when written whole.
  std::vector<AtomicFile> files;
  for (const std::string& name : names) {
    Result<AtomicFile> file = AtomicFile::create((folder / (name + extension)).string());
    if (!file) return file.error();
    files.push_back(std::move(*file));
  }
  synth::RenderProgress progress{};
  StemRender render;
  double seconds = renderWithProgress(frameCount, progress, [&] {
    render = renderStems(view, tracks, muted, frameCount, &progress, options.threads, true);
  });
  for (size_t i = 0; i < files.size(); ++i) {
    const synth::LargeArray<synth::Frame>& frames = i < render.stems.size()    ? render.stems[i]
                                                    : i == render.stems.size() ? render.global
                                                                               : render.mix;
    if (Status written = writeAudio(std::move(files[i]), format, frames); !written) return written;
  }
  printSummary(input.name, (folder / ("*" + extension)).string(), frameCount, seconds,
               render.stats);
  for (const std::string& name : names)
    std::printf("  stem          %s%s\n", name.c_str(), extension.c_str());
  return reportTrouble(options, input, describeMixTrouble(render, input.trackNames));
}

Status runRender(const RenderOptions& options) {
  Result<AudioFormat> format = chooseFormat(options);
  if (!format) return format.error();
  Result<SongInput> input = openSong(options.song, options.strict);
  if (!input) return input.error();
  Result<uint32_t> muted =
      mutedTracksFor(kCommand, options.tracks, input->view(), input->trackNames);
  if (!muted) return muted.error();
  const uint32_t songFrames = input->view().clock.frames();
  if (options.frames && *options.frames > songFrames) {
    // A usage error, like any other value outside its range; the range is
    // the song's.
    throw CLI::ValidationError(
        "--frames", std::to_string(*options.frames) + " is past the end of " + input->name +
                        ", which has " + std::to_string(songFrames) + " frames");
  }
  const uint32_t frameCount = options.frames.value_or(songFrames);
  return options.stems ? renderStemFiles(options, *input, *format, frameCount, *muted)
                       : renderMix(options, *input, *format, frameCount, *muted);
}

// --format's help, as this build writes: without libsndfile, raw frames
// alone, and they are the default.
std::string formatHelp() {
  const bool sndfile = formatAvailable(AudioFormat::kWav);
  return std::string("wav: 32-bit float stereo WAV at 44,100 Hz") +
         (sndfile ? " (the default)" : "") +
         "\nflac: 24-bit FLAC; ogg: Ogg Vorbis\n"
         "f32: raw frames, little-endian float32 pairs, left then right" +
         (sndfile
              ? ""
              : " (the default)\n(wav, flac and ogg are unavailable in this build: no libsndfile)");
}

}  // namespace

void addRenderCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] = addCommand(
      tool, exitCode, kCommand, "render a song (default: the shipped song) to audio", runRender);
  addSongArgument(command, options.song);
  addStrictFlag(command, options.strict, ";\nand a mix that goes bad (below) fails after writing");
  addOutputOption(command, options.out,
                  "output file; its extension picks the format (default: the\n"
                  "song's name, in the current folder)");
  command
      .add_option("--frames", options.frames,
                  "render only the first N frames (1 to the song's length:\n"
                  "2506752 at the standard clock)")
      ->type_name("N")
      ->transform(decimalCount())
      ->check(CLI::Range(uint32_t{1}, synth::kLongestClock.frames()).description(""));
  command.add_option("--format", options.format, formatHelp())
      ->type_name("wav|flac|ogg|f32")
      ->check(CLI::IsMember({"wav", "flac", "ogg", "f32"}).description(""));
  addTrackChoiceOptions(command, options.tracks);
  command
      .add_option("--stems", options.stems,
                  "write one file per track that sounds into DIR (its share\n"
                  "of the mix through the global instrument, unclamped),\n"
                  "global (the global instrument alone) and mix")
      ->type_name("DIR");
  CLI::Option* threads = addThreadsOption(command, options.threads);
  command
      .add_flag("--reference", options.reference,
                "render with the reference interpreter, which reads the\n"
                "song's streams at every unit as the rules describe: the\n"
                "same frames, many times slower (for comparison)")
      ->excludes(threads)
      ->excludes("--stems");
  command.footer(
      "Muted tracks still run, so every other track and the shared noise sound as\n"
      "in the full mix; a --solo or --mute that names a track that never sounds\n"
      "is warned of. Peaks are the mix's before the clamp to [-1, 1]. When the\n"
      "clamp changes more than 1% of the frames, or a frame is not finite, the\n"
      "mix went bad: a warning says from when (time, order slot and row), and\n"
      "which tracks go bad on their own, from a second render with a stem per\n"
      "track. Every file is written under a temporary name and renamed when\n"
      "complete.");
}

}  // namespace tools
