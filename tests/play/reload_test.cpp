// Versions of a song as `synth play` renders and plays them, with the real
// engine: a start anywhere (--from) hands the sink the very frames a plain
// render gives there, and a version after a save, rendered from where it
// parts from the one before, holds the very frames a plain render of its
// song gives, whatever the edit, down a chain of saves and while the
// version before is still rendering.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lang/assembler.h"
#include "synth/engine.h"
#include "synth/song_tables.h"
#include "tools/play_values.h"
#include "tools/player.h"
#include "tools/song_versions.h"

namespace tools {
namespace {

using synth::Frame;

// Pulls blocks when told to, on the caller's thread.
class PullSink final : public AudioSink {
 public:
  Status start(Source source) override {
    source_ = std::move(source);
    return {};
  }
  void stop() override { source_ = nullptr; }
  uint32_t blockFrames() const override { return kBlock; }
  std::vector<Frame> pull() {
    std::vector<Frame> out(kBlock);
    source_(out.data(), kBlock);
    return out;
  }
  static constexpr uint32_t kBlock = 1024;

 private:
  Source source_;
};

bool same(Frame a, Frame b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Where `got`, frame i of which is song frame first + i, leaves `want`.
::testing::AssertionResult sameFrames(const Frame* got, const std::vector<Frame>& want,
                                      uint32_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!same(got[i], want[first + i])) {
      return ::testing::AssertionFailure()
             << "song frame " << first + i << ": " << got[i].left << " " << got[i].right
             << ", want " << want[first + i].left << " " << want[first + i].right;
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<Frame> plainRender(const synth::SongView& song) {
  std::vector<Frame> frames(song.clock.frames());
  synth::EnginePtr engine = synth::makeEngine();
  synth::renderFrames(*engine, song, frames.data(), song.clock.frames());
  return frames;
}

// Waits for `done`; false after a deadline that only a hang reaches.
template <class Condition>
bool eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool renderedWhole(const SongVersion& version) {
  return eventually([&] { return version.finished(); });
}

// ---------------------------------------------------------------------------
// The song

// A song on a short clock: the lead plays from the first row, the bass from
// slot 6, the bell from slot 12; the global instrument has a reverb, so its
// state at any frame holds the past.
std::string songText(int slots = 32) {
  const std::string n = std::to_string(slots);
  return "clock tick=1000 slots=" + n +
         "\n"
         "pattern a C-4 --- --- ---  E-4 --- --- ---  G-4 --- --- ---  === --- --- ---\n"
         "pattern b C-2 --- C-3 ---  C-2 --- === ---  C-2 --- C-3 ---  D#2 --- === ---\n"
         "pattern c C-5 --- === ---  D-5 --- === ---  E-5 --- === ---  G-5 --- === ---\n"
         "pattern rest === === === ===  === === === ===  === === === ===  === === === ===\n"
         "track 0 lead\n"
         "  order a*" +
         n +
         "\n"
         "  Envelope attack=20 decay=40 sustain=64 release=40\n"
         "  Oscillator flags=triangle-saw\n"
         "  StackOp operation=multiply\n"
         "  Filter frequency=40 resonance=80 type=low\n"
         "  Pan\n  Output gain=64 aux=64\n"
         "track 1 bass\n"
         "  order rest*6 b*" +
         std::to_string(slots - 6) +
         "\n"
         "  Envelope attack=0 decay=50 sustain=96 release=30\n"
         "  Oscillator transpose=52 flags=noise\n"
         "  StackOp operation=multiply\n"
         "  Pan\n  Output gain=80 aux=32\n"
         "track 2 bell\n"
         "  order rest*12 c*" +
         std::to_string(slots - 12) +
         "\n"
         "  Envelope attack=0 decay=30 sustain=0 release=20\n"
         "  Oscillator\n"
         "  StackOp operation=multiply\n"
         "  Pan\n  Output gain=48 aux=48\n"
         "global\n"
         "  Accumulate selector=aux\n"
         "  Delay pregain=40 dry=128 feedback=120 damp=64 index=1 count=4\n"
         "  Accumulate selector=main\n"
         "  StackOp operation=add-pairs\n"
         "  Output gain=64\n";
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

std::shared_ptr<const synth::SongTables> assembled(const std::string& text) {
  lang::AssembledSong song = lang::assemble(text);
  for (const lang::Diagnostic& d : song.diagnostics) {
    EXPECT_NE(d.severity, lang::Severity::kError) << d.span.line << ": " << d.message;
  }
  return std::make_shared<const synth::SongTables>(std::move(*song.song));
}

constexpr uint32_t kSlot = 16 * 1000;

// ---------------------------------------------------------------------------
// --from

TEST(PlayFrom, TheFirstSoundIsThePlainRendersFrameThere) {
  const auto tables = assembled(songText());
  const synth::SongView song = tables->view();
  const std::vector<Frame> plain = plainRender(song);
  const uint32_t end = song.clock.frames();
  const uint32_t lastSlot = slotStart(song.clock, song.clock.slots - 1);
  // The start; in the bell's slots, a little past a block; the last slot;
  // the last 1,500 frames.
  for (const uint32_t from : {0u, 13 * kSlot + 77u, lastSlot, end - 1500}) {
    SCOPED_TRACE("from " + std::to_string(from));
    PlayerSettings settings;
    settings.clock = song.clock;
    settings.from = from;
    settings.rangeEnd = end;
    Player player(settings, steadyClock());
    VersionRenders renders(0, 2);
    PullSink sink;
    Result<std::shared_ptr<const SongVersion>> version = startPlayback(player, renders, sink, song);
    ASSERT_TRUE(version);
    // Silence until the render has reached the start, then the song from
    // there, block after block, to its end or for a few blocks.
    std::vector<Frame> block = sink.pull();
    while (!player.status().started) {
      for (const Frame& f : block) ASSERT_TRUE(same(f, Frame{0.0f, 0.0f}));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      block = sink.pull();
    }
    for (uint32_t at = from; at < end && at < from + 8 * PullSink::kBlock; at += PullSink::kBlock) {
      const uint32_t count = std::min(PullSink::kBlock, end - at);
      ASSERT_TRUE(sameFrames(block.data(), plain, at, count));
      // The sink here is no faster than the render.
      ASSERT_TRUE(eventually(
          [&] { return (*version)->published() >= std::min(end, at + 2 * PullSink::kBlock); }));
      block = sink.pull();
    }
  }
}

// ---------------------------------------------------------------------------
// Saves

struct Edit {
  const char* name;
  std::string what, with;
  uint32_t parts;  // where the two versions part
};

// A row in the bell's pattern, which first plays at slot 12; the bell's
// sound, which is silent until slot 12, and an echo on it; the lead's
// sound, which plays from the first row; the global instrument.
const Edit kEdits[] = {
    {"a row in a later pattern", "c C-5 --- === ---  D-5", "c C-5 --- === ---  F-5",
     12 * kSlot + 4 * 1000},
    {"a sound on a track that starts late", "Output gain=48 aux=48", "Output gain=40 aux=48",
     12 * kSlot},
    // Its program's delay lines move the global instrument's.
    {"an echo on a track that starts late", "  Pan\n  Output gain=48",
     "  Delay pregain=64 dry=128 feedback=64 damp=64 index=14 count=2\n  Pan\n  Output gain=48",
     12 * kSlot},
    {"a sound on a track that plays from the start", "frequency=40", "frequency=41", 0},
    {"the global instrument", "  Output gain=64\n", "  Output gain=60\n", 0},
};

// Every frame of `version` is the plain render's; it rendered only from a
// snapshot within one spacing before the point where it parts from its
// predecessor, and up to that point its frames are the predecessor's.
void expectResumed(const SongVersion& version, const SongVersion* before,
                   const std::vector<Frame>& plain, uint32_t parts) {
  ASSERT_TRUE(renderedWhole(version));
  EXPECT_TRUE(sameFrames(version.frames.data(), plain, 0, version.frameCount()));
  const uint32_t from = version.renderedFrom();
  EXPECT_LE(from, parts);
  if (parts >= snapshotSpacing(version.song)) {
    EXPECT_GT(from + snapshotSpacing(version.song), parts) << "rendered from " << from;
  }
  if (before != nullptr) {
    EXPECT_EQ(std::memcmp(version.frames.data(), before->frames.data(), parts * sizeof(Frame)), 0);
  }
}

TEST(Reload, TheNewVersionIsThePlainRenderOfItsSongFromWhereTheVersionsPartAndBefore) {
  const auto first = assembled(songText());
  const std::vector<Frame> firstPlain = plainRender(first->view());
  for (const Edit& edit : kEdits) {
    SCOPED_TRACE(edit.name);
    const auto second = assembled(replaced(songText(), edit.what, edit.with));
    ASSERT_EQ(synth::resumePoint(first->view(), second->view()).frame, edit.parts);
    const std::vector<Frame> secondPlain = plainRender(second->view());

    // Played from slot 14, a little past a block: the switch comes while
    // the first version plays, the second version from the switch on.
    PlayerSettings settings;
    settings.clock = first->clock;
    settings.from = 14 * kSlot + 77;
    settings.rangeEnd = first->clock.frames();
    Player player(settings, steadyClock());
    VersionRenders renders(0, 2);
    PullSink sink;
    Result<std::shared_ptr<const SongVersion>> one =
        startPlayback(player, renders, sink, first->view(), first);
    ASSERT_TRUE(one);
    ASSERT_TRUE(renderedWhole(**one));
    std::vector<Frame> block = sink.pull();
    ASSERT_TRUE(player.status().started);
    const std::shared_ptr<const SongVersion> two = renders.start(second->view(), second);
    player.offer(two);
    // The first version plays on until the second has rendered as far as
    // playback and the margin; after two blocks the sink waits for that.
    uint32_t at = player.status().position;
    for (int pulls = 0;; ++pulls) {
      if (pulls >= 2) {
        ASSERT_TRUE(eventually(
            [&] { return two->published() >= at + PullSink::kBlock + settings.switchMargin; }));
      }
      block = sink.pull();
      if (player.status().version != 0) break;
      ASSERT_TRUE(sameFrames(block.data(), firstPlain, at, PullSink::kBlock));
      at += PullSink::kBlock;
    }
    // The block that switched: the crossfade, then the new version alone.
    ASSERT_EQ(player.status().switchFrame, at);
    for (uint32_t i = 0; i < kCrossfadeFrames; ++i) {
      ASSERT_TRUE(same(block[i], crossfadeFrame(firstPlain[at + i], secondPlain[at + i], i)));
    }
    ASSERT_TRUE(sameFrames(block.data() + kCrossfadeFrames, secondPlain, at + kCrossfadeFrames,
                           PullSink::kBlock - kCrossfadeFrames));
    ASSERT_TRUE(
        sameFrames(sink.pull().data(), secondPlain, at + PullSink::kBlock, PullSink::kBlock));

    expectResumed(*two, one->get(), secondPlain, edit.parts);
  }
}

TEST(Reload, AChainOfSavesStartsEachVersionFromTheOneBefore) {
  // The bell's sound (its render starts near slot 12), then a row of the
  // bass, which plays from slot 6: before the second version's own render
  // began, so the third starts from a snapshot the second carried over.
  // Then a row of the bell's again.
  const std::string texts[] = {
      songText(),
      replaced(songText(), "Output gain=48 aux=48", "Output gain=40 aux=48"),
      replaced(replaced(songText(), "Output gain=48 aux=48", "Output gain=40 aux=48"),
               "b C-2 --- C-3 ---  C-2", "b C-2 --- C-3 ---  D-2"),
      replaced(replaced(replaced(songText(), "Output gain=48 aux=48", "Output gain=40 aux=48"),
                        "b C-2 --- C-3 ---  C-2", "b C-2 --- C-3 ---  D-2"),
               "G-5 --- === ---\n", "A-5 --- === ---\n"),
  };
  const uint32_t parts[] = {0, 12 * kSlot, 6 * kSlot + 4 * 1000, 12 * kSlot + 12 * 1000};
  VersionRenders renders(0, 2);
  std::vector<std::shared_ptr<const SongVersion>> versions;
  for (int v = 0; v < 4; ++v) {
    SCOPED_TRACE("version " + std::to_string(v + 1));
    const auto song = assembled(texts[v]);
    versions.push_back(renders.start(song->view(), song));
    expectResumed(*versions[v], v > 0 ? versions[v - 1].get() : nullptr, plainRender(song->view()),
                  parts[v]);
  }
  EXPECT_EQ(versions[0]->renderedFrom(), 0u);
  EXPECT_GT(versions[2]->renderedFrom(), 0u);
  EXPECT_LT(versions[2]->renderedFrom(), versions[1]->renderedFrom());
}

// Without --watch no version comes after the first: none keeps snapshots,
// and one started all the same renders from the song's start.
TEST(Reload, RendersForOneVersionKeepNoSnapshots) {
  const auto first = assembled(songText());
  const auto second = assembled(replaced(songText(), kEdits[0].what, kEdits[0].with));
  VersionRenders renders(0, 2, false);
  const std::shared_ptr<const SongVersion> one = renders.start(first->view(), first);
  ASSERT_TRUE(renderedWhole(*one));
  EXPECT_EQ(one->snapshots, nullptr);
  const std::shared_ptr<const SongVersion> two = renders.start(second->view(), second);
  expectResumed(*two, one.get(), plainRender(second->view()), 0);
}

TEST(Reload, SavesWhileThePreviousVersionsStillRender) {
  // A longer song, so that its render takes a while; each save comes once
  // the version before has rendered a little, or at once. Under a sanitizer
  // every render takes a while.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  const int slots = 32;
#else
  const int slots = 64;
#endif
  const std::string texts[] = {
      songText(slots),
      replaced(songText(slots), "c C-5 --- === ---  D-5", "c C-5 --- === ---  F-5"),
      replaced(songText(slots), "Output gain=48 aux=48", "Output gain=40 aux=48"),
      replaced(songText(slots), "frequency=40", "frequency=39"),
  };
  VersionRenders renders(0, 2);
  std::vector<std::shared_ptr<const synth::SongTables>> songs;
  std::vector<std::shared_ptr<const SongVersion>> versions;
  for (int v = 0; v < 4; ++v) {
    songs.push_back(assembled(texts[v]));
    versions.push_back(renders.start(songs[v]->view(), songs[v]));
    if (v % 2 == 0) {
      const auto& last = versions.back();
      ASSERT_TRUE(eventually([&] { return last->published() > 20 * kSlot; }));
    }
  }
  for (int v = 0; v < 4; ++v) {
    SCOPED_TRACE("version " + std::to_string(v + 1));
    ASSERT_TRUE(renderedWhole(*versions[v]));
    EXPECT_TRUE(sameFrames(versions[v]->frames.data(), plainRender(songs[v]->view()), 0,
                           versions[v]->frameCount()));
  }
}

}  // namespace
}  // namespace tools
