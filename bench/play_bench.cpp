// synth play: how soon the sound comes, beside a plain render of the whole
// song. For each song, in one run:
//
//   - the plain render of the whole song on every core;
//   - `play --from T` at the start, the middle and 20 s before the end: from
//     opening the song file to the first block that is not silence handed
//     to a stand-in for the sound device, through the command's own path
//     (openSong, the version renders, the player);
//   - `play --watch`, from a save to hearing it, at the same three
//     positions and for two kinds of edit: a row of a pattern in the order
//     slot after the one playing (a new pattern for that slot, one note
//     changed), and an instrument's sound (the Output gain of the track
//     that last struck a note). The time is from the moment before the
//     write to the start of the first block holding the new version's
//     frames (the crossfade's first frame). In between: inotify, the 50 ms
//     wait for a burst of saves to end, reading the text, rendering the new
//     version as far as playback plus a margin, and the wait for the next
//     block.
//
// The stand-in asks for 1,024 frames every 1,024 / 44,100 s on a thread of
// its own, as the sound device does; the sound server's own buffer and the
// opening of the device come on top. Each figure is the median of --runs
// runs (default 5).
//
//   build/release/bench/play_bench [--runs N] [SONG...]
// Without songs: examples/night-drive.song and song/shipped.song.
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lang/disassembler.h"
#include "support/quiet_stderr.h"
#include "synth/engine.h"
#include "synth/song_facts.h"
#include "synth/song_tables.h"
#include "synth/units.h"
#include "tools/play_values.h"
#include "tools/player.h"
#include "tools/song_input.h"
#include "tools/song_versions.h"
#include "tools/song_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace tools;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double>(end - start).count();
}

// A sound device stand-in that keeps real time on its own thread, and
// notes when it is first handed a block that is not silence.
class RealTimeSink final : public AudioSink {
 public:
  ~RealTimeSink() override { stop(); }
  Status start(Source source) override {
    source_ = std::move(source);
    running_ = true;
    thread_ = std::thread([this] {
      std::vector<synth::Frame> block(kBlock);
      const auto period = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(double{kBlock} / synth::kSampleRate));
      auto next = Clock::now();
      while (running_.load()) {
        source_(block.data(), kBlock);
        if (!sounded_.load(std::memory_order_relaxed) &&
            std::any_of(block.begin(), block.end(),
                        [](synth::Frame f) { return f.left != 0.0f || f.right != 0.0f; })) {
          firstSound_ = Clock::now();
          sounded_.store(true, std::memory_order_release);
        }
        next += period;
        std::this_thread::sleep_until(next);
      }
    });
    return {};
  }
  void stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  uint32_t blockFrames() const override { return kBlock; }

  // When the first block with sound was handed over, once it has been.
  std::optional<Clock::time_point> firstSound() const {
    if (!sounded_.load(std::memory_order_acquire)) return std::nullopt;
    return firstSound_;
  }

 private:
  static constexpr uint32_t kBlock = 1024;
  Source source_;
  std::atomic<bool> running_{false};
  std::atomic<bool> sounded_{false};
  Clock::time_point firstSound_{};
  std::thread thread_;
};

void replaceFile(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp~";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
  fs::rename(temporary, path);
}

// Waits for `done`, at most `limit`; false if it never came.
bool waitFor(const std::function<bool()>& done,
             std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The song opened as the command opens it, its diagnostics (the shipped
// song warns of its silent tracks) not printed at every run.
Result<SongInput> openQuietly(const std::string& path) {
  support::QuietStderr quiet;
  return openSong(path);
}

PlayerSettings playFrom(const synth::SongClock& clock, uint32_t from) {
  PlayerSettings settings;
  settings.clock = clock;
  settings.from = from;
  settings.rangeEnd = clock.frames();
  return settings;
}

// ---------------------------------------------------------------------------
// The figures

double plainRender(const synth::SongView& song) {
  synth::LargeArray<synth::Frame> frames(song.clock.frames());
  const auto start = Clock::now();
  synth::EnginePtr engine = synth::makeEngine();
  synth::RenderJob job;
  job.threads = synth::defaultRenderThreads();
  synth::renderFramesThreaded(*engine, song, frames.data(), song.clock.frames(), job);
  return secondsSince(start);
}

// From opening the file to the first sound, playing from `from`.
std::optional<double> firstSound(const std::string& path, uint32_t from) {
  const auto start = Clock::now();
  Result<SongInput> input = openQuietly(path);
  if (!input) return std::nullopt;
  const synth::SongView song = input->view();
  VersionRenders renders(0, synth::defaultRenderThreads(), false);  // as without --watch
  Player player(playFrom(song.clock, from), steadyClock());
  RealTimeSink sink;
  if (!startPlayback(player, renders, sink, song)) return std::nullopt;
  if (!waitFor([&] { return sink.firstSound().has_value(); })) return std::nullopt;
  const double seconds = secondsSince(start, *sink.firstSound());
  sink.stop();
  return seconds;
}

enum class Edit { kRow, kSound };

// The track that last struck a note at or before `tick`, if any.
std::optional<int> trackHeardAt(const synth::SongView& song, int tick) {
  for (int t = tick; t >= 0; --t) {
    for (int track = 0; track < synth::kTrackCount; ++track) {
      const uint8_t byte =
          synth::slotRows(song, track, t / synth::kRowsPerPattern)[t % synth::kRowsPerPattern];
      if (synth::noteKind(byte) == synth::NoteKind::kNewNote) return track;
    }
  }
  return std::nullopt;
}

// The song with one edit made near song frame `at`, or nothing where the
// song offers none there.
std::optional<synth::SongTables> edited(const synth::SongTables& tables, uint32_t at, Edit edit) {
  synth::SongTables changed = tables;
  const synth::SongView song = tables.view();
  const synth::SongClock& clock = song.clock;
  if (edit == Edit::kSound) {
    const std::optional<int> track =
        trackHeardAt(song, static_cast<int>(at / clock.samplesPerTick));
    if (!track) return std::nullopt;
    synth::StreamDecoder decoder(song);
    for (synth::StreamDecoder::Step step;
         (step = decoder.next()) != synth::StreamDecoder::kSongEnd;) {
      if (step != synth::StreamDecoder::kUnit || decoder.program() != *track ||
          decoder.unit().opcode != synth::kOutput) {
        continue;
      }
      uint8_t& gain = changed.parameterStream[decoder.unit().parameterOffset];
      gain = static_cast<uint8_t>(gain > 16 ? gain - 16 : gain + 16);
      return changed;
    }
    return std::nullopt;
  }
  // A row in the next slot: that slot of the first track with a note there
  // plays a copy of its pattern with one note a semitone higher.
  const int slot = std::min(slotOf(clock, at) + 1, clock.slots - 1);
  for (int track = 0; track < synth::kTrackCount; ++track) {
    const uint8_t* rows = synth::slotRows(song, track, slot);
    for (int row = 0; row < synth::kRowsPerPattern; ++row) {
      if (synth::noteKind(rows[row]) != synth::NoteKind::kNewNote) continue;
      if (song.patternCount >= 256) return std::nullopt;
      changed.patternTable.insert(changed.patternTable.end(), rows, rows + synth::kRowsPerPattern);
      uint8_t& note =
          changed.patternTable[changed.patternTable.size() - synth::kRowsPerPattern + row];
      note = static_cast<uint8_t>(note < 127 ? note + 1 : note - 1);
      changed.orderList[track * clock.slots + slot] = static_cast<uint8_t>(song.patternCount);
      return changed;
    }
  }
  return std::nullopt;
}

// From a save to hearing it, playing from `from`; the save waits for the
// first version's render to end, as a musician's edit takes longer.
std::optional<double> saveToHear(const std::string& songPath, uint32_t from, Edit edit,
                                 const fs::path& folder) {
  Result<SongInput> original = openQuietly(songPath);
  if (!original) return std::nullopt;
  const synth::SongTables tables = synth::copySong(original->view());
  const fs::path path = folder / "song.song";
  replaceFile(path, lang::disassemble(tables.view()));

  Result<SongInput> input = openQuietly(path.string());
  if (!input) return std::nullopt;
  const synth::SongView song = input->view();
  VersionRenders renders(0, synth::defaultRenderThreads());
  Player player(playFrom(song.clock, from), steadyClock());
  Result<SongWatch> watch = SongWatch::open(path.string());
  if (!watch) return std::nullopt;
  auto load = [&path]() -> Result<synth::SongTables> {
    Result<SongInput> again = openQuietly(path.string());
    if (!again) return again.error();
    return std::move(*again->loaded);
  };
  SongReloader reloader(std::move(*watch), load, *input->loaded, renders, player, steadyClock());
  RealTimeSink sink;
  if (!startPlayback(player, renders, sink, song)) return std::nullopt;
  if (!waitFor([&] {
        return player.status().started && player.status().rendered == song.clock.frames();
      })) {
    return std::nullopt;
  }
  std::optional<synth::SongTables> changed = edited(*input->loaded, player.status().position, edit);
  if (!changed) return std::nullopt;
  const std::string text = lang::disassemble(changed->view());

  const auto saveTime = Clock::now();
  replaceFile(path, text);
  // The command's loop, without the terminal: wait for the watch or the end
  // of a burst, and look at the player now and then.
  const auto deadline = saveTime + std::chrono::seconds(60);
  while (player.status().version == 0 && !player.status().ended && Clock::now() < deadline) {
    const int wait = reloader.timeoutMs();
    pollfd fd{reloader.fd(), POLLIN, 0};
    poll(&fd, 1, wait < 0 || wait > 5 ? 5 : wait);
    if (!reloader.service()) return std::nullopt;
    player.takeRetired();
    renders.reap();
  }
  const PlayerStatus status = player.status();
  sink.stop();
  if (status.version == 0) return std::nullopt;
  return std::chrono::duration<double>(status.switchTime - saveTime).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "0.123 s", or "-" when no run gave a figure.
std::string shown(const std::vector<double>& values) {
  if (values.empty()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", median(values));
  return text;
}

void benchSong(const std::string& path, int runs, const fs::path& folder) {
  Result<SongInput> input = openQuietly(path);
  if (!input) {
    std::printf("%s: %s\n", path.c_str(), input.error().message.c_str());
    return;
  }
  const synth::SongView song = input->view();
  const uint32_t frames = song.clock.frames();
  const uint32_t twentySeconds = 20 * synth::kSampleRate;
  const uint32_t positions[3] = {0, frames / 2,
                                 frames > twentySeconds ? frames - twentySeconds : frames / 2};

  std::vector<double> render;
  std::vector<double> starts[3];
  std::vector<double> saves[2][3];
  for (int run = 0; run < runs; ++run) {
    render.push_back(plainRender(song));
    for (int p = 0; p < 3; ++p) {
      if (std::optional<double> s = firstSound(path, positions[p])) starts[p].push_back(*s);
      for (Edit edit : {Edit::kRow, Edit::kSound}) {
        if (std::optional<double> s = saveToHear(path, positions[p], edit, folder)) {
          saves[static_cast<int>(edit)][p].push_back(*s);
        }
      }
    }
  }

  std::printf("%s: %s long, %d render threads, medians of %d runs\n", path.c_str(),
              formatTime(frames).c_str(), synth::defaultRenderThreads(), runs);
  std::printf("  %-34s %10s\n", "plain render of the whole song", shown(render).c_str());
  std::printf("  %-34s", "at");
  for (uint32_t position : positions) std::printf(" %10s", formatTime(position).c_str());
  std::printf("\n  %-34s", "play --from T: first sound");
  for (const auto& s : starts) std::printf(" %10s", shown(s).c_str());
  const char* names[2] = {"save to hearing: a pattern row", "save to hearing: a sound"};
  for (int e = 0; e < 2; ++e) {
    std::printf("\n  %-34s", names[e]);
    for (const auto& s : saves[e]) std::printf(" %10s", shown(s).c_str());
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<std::string> songs;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++a]));
    } else {
      songs.push_back(argv[a]);
    }
  }
  if (songs.empty()) {
    songs = {std::string(SYNTH_SOURCE_DIR) + "/examples/night-drive.song",
             std::string(SYNTH_SOURCE_DIR) + "/song/shipped.song"};
  }
  std::string pattern = (fs::temp_directory_path() / "play_bench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("play_bench: a scratch folder");
    return 1;
  }
  const fs::path folder = pattern;
  for (const std::string& song : songs) benchSong(song, runs, folder);
  fs::remove_all(folder);
  return 0;
}
