// synth play --watch: how long from saving the song to hearing the change.
//
// Each run plays the shipped song from a position in real time into a sink
// that asks for 1,024 frames every 1,024 / 44,100 s, as the sound device
// does, and saves a changed text over the song file the way many editors do
// (a new file renamed over the old one). The time is from the moment before
// the write to the start of the first block that holds the new version's
// frames (the crossfade's first frame). In between: inotify, the 50 ms wait
// for a burst of saves to end, reading the text, rendering the new version
// from frame 0 to the position plus a margin, and the wait for the next
// block. The sound server's own buffer comes on top.
//
//   build/release/bench/play_bench
// Arguments: the position in seconds when the file is saved. The statistics
// are over the repetitions, each one save.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lang/song_file.h"
#include "synth/engine.h"
#include "synth/song_tables.h"
#include "tools/player.h"
#include "tools/song_versions.h"
#include "tools/song_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace tools;

// A sound device stand-in that keeps real time on its own thread.
class RealTimeSink final : public AudioSink {
 public:
  ~RealTimeSink() override { stop(); }
  Status start(Source source) override {
    source_ = std::move(source);
    running_ = true;
    thread_ = std::thread([this] {
      std::vector<synth::Frame> block(kBlock);
      const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(double{kBlock} / synth::kSampleRate));
      auto next = std::chrono::steady_clock::now();
      while (running_.load()) {
        source_(block.data(), kBlock);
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

 private:
  static constexpr uint32_t kBlock = 1024;
  Source source_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

std::string readText(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void replaceFile(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp~";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
  fs::rename(temporary, path);
}

void SaveToHear(benchmark::State& state) {
  const std::string shipped = readText(fs::path(SYNTH_SOURCE_DIR) / "song" / "shipped.song");
  // Two versions to alternate between: the shipped text and one whose
  // global Output is quieter.
  std::string quieter = shipped;
  const std::string line = "  Output gain=64 aux=0\n";
  quieter.replace(quieter.find(line, quieter.find("\nglobal\n")), line.size(),
                  "  Output gain=32 aux=0\n");
  const std::string texts[2] = {shipped, quieter};

  std::string pattern = (fs::temp_directory_path() / "play_bench_XXXXXX").string();
  const fs::path folder = mkdtemp(pattern.data());
  const fs::path path = folder / "song.song";

  const auto position = static_cast<uint32_t>(state.range(0) * synth::kSampleRate);
  int saves = 0;
  for (auto _ : state) {
    const std::string& playing = texts[saves % 2];
    const std::string& saved = texts[(saves + 1) % 2];
    ++saves;
    replaceFile(path, playing);
    std::optional<synth::SongTables> tables = lang::readSongFile(path.string()).song;
    if (!tables) {
      state.SkipWithError("the song text does not assemble");
      break;
    }

    double seconds = 0;
    {
      VersionRenders renders(0, synth::defaultRenderThreads());  // as synth play renders
      PlayerSettings settings;
      settings.from = position;
      Player player(settings, steadyClock());
      // The playing version, rendered whole before the clock starts.
      auto first = std::make_shared<SongVersion>(synth::kStandardClock.frames());
      renderVersion(tables->view(), *first, nullptr, 0, synth::defaultRenderThreads());
      player.setVersion(first);
      Result<SongWatch> watch = SongWatch::open(path.string());
      if (!watch) {
        state.SkipWithError(watch.error().message.c_str());
        break;
      }
      auto load = [&path]() -> Result<synth::SongTables> {
        std::optional<synth::SongTables> song = lang::readSongFile(path.string()).song;
        if (!song) return Error{"the saved text does not assemble"};
        return std::move(*song);
      };
      SongReloader reloader(std::move(*watch), load, *tables, renders, player, steadyClock());
      RealTimeSink sink;
      if (!sink.start([&player](synth::Frame* out, uint32_t count) { player.fill(out, count); })) {
        state.SkipWithError("the sink did not start");
        break;
      }
      while (!player.status().started) std::this_thread::yield();

      const auto saveTime = std::chrono::steady_clock::now();
      replaceFile(path, saved);
      // The command's loop, without the terminal: wait for the watch or the
      // end of a burst, and look at the player now and then.
      std::string failure;
      while (failure.empty() && player.status().version == 0 && !player.status().ended) {
        const int wait = reloader.timeoutMs();
        pollfd fd{reloader.fd(), POLLIN, 0};
        poll(&fd, 1, wait < 0 || wait > 5 ? 5 : wait);
        if (Result<SongReloader::Outcome> reloaded = reloader.service(); !reloaded) {
          failure = reloaded.error().message;
        }
      }
      const PlayerStatus status = player.status();
      sink.stop();
      if (!failure.empty() || status.version == 0) {
        state.SkipWithError(failure.empty() ? "the song ended before the new version took over"
                                            : failure.c_str());
        break;
      }
      seconds = std::chrono::duration<double>(status.switchTime - saveTime).count();
      state.counters["switch_at_s"] = static_cast<double>(status.switchFrame) / synth::kSampleRate;
    }  // the renders finish here, outside the time
    state.SetIterationTime(seconds);
  }
  fs::remove_all(folder);
}

double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}
double maximum(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end());
}

BENCHMARK(SaveToHear)
    ->Arg(5)
    ->Arg(30)
    ->Arg(55)
    ->ArgName("at_s")
    ->Iterations(1)
    ->Repetitions(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
