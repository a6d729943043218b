// Saves of a song file as `synth play --watch` sees them: the inotify watch
// on real files in a scratch folder, the wait for a burst of events to end
// (on a fake clock), and the reloader from a save to a version offered to
// the player.
#include "tools/song_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "lang/song_file.h"
#include "synth/fast_path.h"
#include "synth/song_tables.h"
#include "tools/song_versions.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class FakeClock final : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void advance(milliseconds by) { now_ += by; }

 private:
  TimePoint now_{std::chrono::seconds(1000)};
};

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "song_watch_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& path, const std::string& text,
               std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(path, std::ios::binary | mode) << text;
}

// Like an editor that writes a new file and renames it over the old one.
void replaceFile(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp~";
  writeFile(temporary, text);
  fs::rename(temporary, path);
}

// ---------------------------------------------------------------------------
// The watch

struct SaveCase {
  const char* name;
  std::function<void(const ScratchFolder&)> action;
  bool saved;
};
void PrintTo(const SaveCase& c, std::ostream* os) {
  *os << c.name;
}

class SongWatchSaves : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SongWatchSaves, SeesTheFileWrittenOrMovedInAndNothingElse) {
  ScratchFolder folder;
  writeFile(folder / "song.song", "first");
  writeFile(folder / "other.song", "other");
  Result<SongWatch> watch = SongWatch::open((folder / "song.song").string());
  ASSERT_TRUE(watch) << watch.error().message;
  EXPECT_FALSE(watch->readEvents());
  GetParam().action(folder);
  // inotify queues an event within the call that causes it: no waiting.
  EXPECT_EQ(watch->readEvents(), GetParam().saved);
  EXPECT_FALSE(watch->readEvents()) << "the events are read once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SongWatchSaves,
    ::testing::Values(
        SaveCase{"written_in_place", [](auto& f) { writeFile(f / "song.song", "second"); }, true},
        SaveCase{"appended_to", [](auto& f) { writeFile(f / "song.song", "more", std::ios::app); },
                 true},
        SaveCase{"renamed_over", [](auto& f) { replaceFile(f / "song.song", "second"); }, true},
        SaveCase{"deleted_and_written_anew",
                 [](auto& f) {
                   fs::remove(f / "song.song");
                   writeFile(f / "song.song", "second");
                 },
                 true},
        SaveCase{"only_read", [](auto& f) { std::ifstream(f / "song.song").get(); }, false},
        SaveCase{"another_file_written", [](auto& f) { writeFile(f / "other.song", "x"); }, false},
        SaveCase{"a_backup_beside_it", [](auto& f) { writeFile(f / "song.song~", "x"); }, false},
        SaveCase{"a_name_it_begins", [](auto& f) { writeFile(f / "song", "x"); }, false},
        SaveCase{"moved_away", [](auto& f) { fs::rename(f / "song.song", f / "elsewhere.song"); },
                 false},
        SaveCase{"another_file_moved_in",
                 [](auto& f) { fs::rename(f / "other.song", f / "third.song"); }, false}));

TEST(SongWatch, FollowsALinkToTheFileItNames) {
  ScratchFolder folder;
  fs::create_directory(folder / "real");
  writeFile(folder / "real" / "song.song", "first");
  fs::create_symlink(folder / "real" / "song.song", folder / "link.song");
  Result<SongWatch> watch = SongWatch::open((folder / "link.song").string());
  ASSERT_TRUE(watch) << watch.error().message;
  replaceFile(folder / "real" / "song.song", "second");
  EXPECT_TRUE(watch->readEvents());
}

TEST(SongWatch, AFolderThatIsNotThereIsAnError) {
  Result<SongWatch> watch = SongWatch::open("/nonexistent-folder/song.song");
  ASSERT_FALSE(watch);
  EXPECT_NE(watch.error().message.find("/nonexistent-folder"), std::string::npos)
      << watch.error().message;
}

// ---------------------------------------------------------------------------
// The end of a burst

TEST(Debounce, DueOnceAQuietSpellFollowsTheLastEvent) {
  using T = Debounce::TimePoint;
  const T t0{std::chrono::seconds(5)};
  struct Step {
    int at;      // ms after t0
    bool event;  // an event at this moment (before the query)
    bool due;    // what due() says then
    int wait;    // what wait() says then, -1 for nothing
  };
  const Step steps[] = {
      {0, false, false, -1},  // nothing yet
      {10, true, false, 50},  {30, false, false, 30}, {59, false, false, 1},
      {60, false, true, 0},  // quiet for 50 ms: due, once
      {61, false, false, -1}, {100, true, false, 50}, {140, true, false, 50},  // a burst
      {189, false, false, 1}, {190, false, true, 0},  {500, false, false, -1},
  };
  Debounce debounce(milliseconds(50));
  for (const Step& s : steps) {
    const T now = t0 + milliseconds(s.at);
    if (s.event) debounce.event(now);
    EXPECT_EQ(debounce.wait(now).value_or(-1), s.wait) << "at " << s.at << " ms";
    EXPECT_EQ(debounce.due(now), s.due) << "at " << s.at << " ms";
  }
}

// ---------------------------------------------------------------------------
// From a save to the player

std::string readText(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The shipped song's text with the global Output's gain changed.
std::string withGlobalGain(const std::string& text, int gain) {
  const std::string line = "  Output gain=64 aux=0\n";
  const size_t global = text.find("\nglobal\n");
  const size_t at = text.find(line, global);
  EXPECT_NE(at, std::string::npos);
  std::string changed = text;
  changed.replace(at, line.size(), "  Output gain=" + std::to_string(gain) + " aux=0\n");
  return changed;
}

TEST(SongReloader, OffersEachValidChangedSaveOnceItsBurstIsOver) {
  const std::string shipped = readText(fs::path(SYNTH_SOURCE_DIR) / "song" / "shipped.song");
  ScratchFolder folder;
  const fs::path path = folder / "song.song";
  writeFile(path, shipped);
  std::optional<synth::SongTables> playing = lang::readSongFile(path.string()).song;
  ASSERT_TRUE(playing);

  FakeClock clock;
  // Playback starts once 20,000 frames are rendered: those compared below.
  constexpr uint32_t kCompared = 20000;
  PlayerSettings settings;
  settings.startLead = kCompared;
  Player player(settings, clock);
  int loads = 0;
  auto load = [&]() -> Result<synth::SongTables> {
    ++loads;
    lang::SongFile file = lang::readSongFile(path.string());
    if (!file.song) return Error{"not a valid song: " + file.messages};
    return std::move(*file.song);
  };
  using Outcome = SongReloader::Outcome;
  // What service() gives, its error as kFailed.
  constexpr auto kFailed = static_cast<Outcome>(-1);
  std::string lastError;
  auto serviced = [&](SongReloader& reloader) {
    Result<Outcome> outcome = reloader.service();
    if (!outcome) lastError = outcome.error().message;
    return outcome ? *outcome : kFailed;
  };
  std::optional<synth::SongTables> louder;
  std::vector<synth::Frame> got(kCompared);
  {
    VersionRenders renders;
    Result<SongWatch> watch = SongWatch::open(path.string());
    ASSERT_TRUE(watch) << watch.error().message;
    SongReloader reloader(std::move(*watch), load, *playing, renders, player, clock);
    EXPECT_EQ(serviced(reloader), Outcome::kNothing);
    EXPECT_EQ(reloader.timeoutMs(), -1);

    // A burst of two saves: read once, 50 ms after the second.
    writeFile(path, withGlobalGain(shipped, 32));
    EXPECT_EQ(serviced(reloader), Outcome::kNothing);
    EXPECT_EQ(reloader.timeoutMs(), 50);
    clock.advance(milliseconds(30));
    replaceFile(path, withGlobalGain(shipped, 96));
    EXPECT_EQ(serviced(reloader), Outcome::kNothing);
    clock.advance(milliseconds(49));
    EXPECT_EQ(serviced(reloader), Outcome::kNothing);
    EXPECT_EQ(loads, 0);
    clock.advance(milliseconds(1));
    EXPECT_EQ(serviced(reloader), Outcome::kOffered);
    EXPECT_EQ(loads, 1);
    louder = lang::readSongFile(path.string()).song;

    // The same song again (a comment added): nothing to render.
    writeFile(path, "# saved again\n" + withGlobalGain(shipped, 96));
    (void)reloader.service();
    clock.advance(milliseconds(50));
    EXPECT_EQ(serviced(reloader), Outcome::kUnchanged);

    // A broken save: nothing offered.
    writeFile(path, withGlobalGain(shipped, 300));
    (void)reloader.service();
    clock.advance(milliseconds(50));
    EXPECT_EQ(serviced(reloader), kFailed);
    EXPECT_NE(lastError.find("'gain' takes"), std::string::npos) << lastError;
    EXPECT_EQ(loads, 3);

    // Nothing had played yet, so the offered version takes over at once;
    // its first frames play once rendered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!player.status().started && std::chrono::steady_clock::now() < deadline) {
      player.fill(got.data(), kCompared);
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
  // They are the louder song's.
  ASSERT_TRUE(louder);
  std::vector<synth::Frame> want(kCompared);
  {
    synth::EnginePtr engine = synth::makeEngine();
    synth::renderFrames(*engine, louder->view(), want.data(), kCompared);
  }
  EXPECT_EQ(player.status().version, 1);
  EXPECT_EQ(std::memcmp(got.data(), want.data(), kCompared * sizeof(synth::Frame)), 0);
}

}  // namespace
}  // namespace tools
