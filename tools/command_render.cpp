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
#include "synth/song_facts.h"
#include "synth/synth.h"
#include "tools/atomic_file.h"
#include "tools/audio_file.h"
#include "tools/commands.h"
#include "tools/mix_report.h"
#include "tools/progress.h"
#include "tools/render_stream.h"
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

// Says what went wrong with a mix that went bad; with --strict, that fails
// the command (the files stay written).
Status reportTrouble(const RenderOptions& options, const SongInput& input,
                     const std::vector<std::string>& trouble) {
  for (const std::string& line : trouble) report(kCommand, "warning: " + line);
  if (options.strict && !trouble.empty()) return mixGoneBadError(input.name);
  return {};
}

// The render's settings but for stems.
StreamSettings streamSettings(const RenderOptions& options, uint32_t frameCount, uint32_t muted,
                              synth::RenderProgress& progress) {
  StreamSettings settings;
  settings.frameCount = frameCount;
  settings.threads = options.threads;
  settings.path = options.reference ? synth::RenderPath::kReference : synth::RenderPath::kFast;
  settings.muted = muted;
  settings.progress = &progress;
  return settings;
}

// The mix, into a file as it renders. What is said of a mix that went bad
// comes from the render's own stats: no second render.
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
  synth::RenderProgress progress{};
  StreamedRender render;
  // After a failure the writer refuses the rest, and the render stops.
  double seconds = renderWithProgress(frameCount, progress, [&] {
    render =
        renderStreamed(view, streamSettings(options, frameCount, muted, progress),
                       [&](const StreamedBlock& block) { return bool(writer->append(block.mix)); });
  });
  if (Status finished = writer->finish(); !finished) return finished;
  printSummary(input.name, outPath, frameCount, seconds, render.stats);
  return reportTrouble(options, input, describeMixGoneBad(render.stats, view.clock, options.song));
}

// One file per track that sounds and is heard, the GlobalInstrument alone,
// and the mix, from one render whose blocks go to the files as they come.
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
  std::vector<AudioWriter> writers;
  for (const std::string& name : names) {
    Result<AtomicFile> file = AtomicFile::create((folder / (name + extension)).string());
    if (!file) return file.error();
    Result<AudioWriter> writer = AudioWriter::open(std::move(*file), format);
    if (!writer) return writer.error();
    writers.push_back(std::move(*writer));
  }
  synth::RenderProgress progress{};
  StreamSettings settings = streamSettings(options, frameCount, muted, progress);
  settings.stems = tracks;
  StemJudge judge(trackList(tracks));
  StreamedRender render;
  double seconds = renderWithProgress(frameCount, progress, [&] {
    render = renderStreamed(view, settings, [&](const StreamedBlock& block) {
      bool written = true;
      for (size_t i = 0; i < block.stems.size(); ++i)
        written = written && writers[i].append(block.stems[i]);
      written = written && writers[block.stems.size()].append(block.global) &&
                writers[block.stems.size() + 1].append(block.mix);
      judge.add(block);
      return written;
    });
  });
  for (AudioWriter& writer : writers) {
    if (Status finished = writer.finish(); !finished) return finished;
  }
  printSummary(input.name, (folder / ("*" + extension)).string(), frameCount, seconds,
               render.stats);
  for (const std::string& name : names)
    std::printf("  stem          %s%s\n", name.c_str(), extension.c_str());
  return reportTrouble(options, input,
                       describeMixTrouble(render.stats, view.clock, judge, input.trackNames));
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
      "mix went bad: a warning says how much of it and from when (time, order\n"
      "slot and row), from the render itself, and that check --levels names the\n"
      "tracks that go bad on their own (with --stems, the warning names them).\n"
      "The frames go to the files a block at a time as they are rendered. Every\n"
      "file is written under a temporary name and renamed when complete.");
}

}  // namespace tools
