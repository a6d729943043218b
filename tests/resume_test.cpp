// Renders that start part-way through a song: from a snapshot of a render
// of the same song, or of an earlier version of it, they give the frames and
// the state of a render from the song's start, bit for bit. And where two
// versions of a song part (resumePoint), edit by edit.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lang/assembler.h"
#include "random_song.h"
#include "song/shipped_song.h"
#include "synth/engine.h"
#include "synth/fast_path.h"
#include "synth/song_check.h"
#include "synth/song_facts.h"

using namespace synth;
using namespace testing_song;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRandomSongs = 4;
#else
constexpr int kRandomSongs = 16;
#endif

// A render of frames [0, frameCount) of `song`, whole, with snapshots every
// `every` frames if asked for, and the engine it ends on.
struct Render {
  std::vector<Frame> frames;
  EnginePtr engine = makeEngine();
  SnapshotsPtr snapshots;
};

Render renderWhole(const SongView& song, uint32_t frameCount, int threads, uint32_t every = 0) {
  Render r;
  r.frames.resize(frameCount);
  RenderJob job;
  job.threads = threads;
  if (every != 0) {
    r.snapshots = makeSnapshots(song, every, frameCount);
    job.snapshots = r.snapshots.get();
  }
  EXPECT_EQ(renderFramesThreaded(*r.engine, song, r.frames.data(), frameCount, job), frameCount);
  return r;
}

// The frames from `from` on, rendered from the snapshot there of another
// render (of this song or of a version that agrees with it up to `from`).
Render renderFrom(const SongView& song, const RenderSnapshots& snapshots, uint32_t from,
                  uint32_t frameCount, int threads, uint32_t fresh = 0,
                  RenderPath path = RenderPath::kFast) {
  Render r;
  r.frames.resize(frameCount);
  restoreSnapshot(*r.engine, song, snapshots, from, fresh);
  RenderJob job;
  job.threads = threads;
  job.path = path;
  job.firstFrame = from;
  EXPECT_EQ(renderFramesThreaded(*r.engine, song, r.frames.data(), frameCount, job), frameCount);
  return r;
}

::testing::AssertionResult sameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b,
                                      uint32_t from) {
  for (size_t n = from; n < a.size(); ++n) {
    if (std::memcmp(&a[n], &b[n], sizeof(Frame)) != 0) {
      return ::testing::AssertionFailure()
             << "frame " << n << ": " << a[n].left << " " << a[n].right << " against " << b[n].left
             << " " << b[n].right;
    }
  }
  return ::testing::AssertionSuccess();
}

// The state that decides every later frame: records, seed and the lines the
// song uses, as far as their lengths reach.
::testing::AssertionResult sameState(const FastEngine& a, const FastEngine& b,
                                     const SongView& song) {
  for (int r = 0; r < kRecordCount; ++r) {
    if (std::memcmp(&a.records[r], &b.records[r], sizeof(InstrumentRecord)) != 0) {
      return ::testing::AssertionFailure() << "record " << r << " differs";
    }
  }
  if (a.noiseSeed != b.noiseSeed) return ::testing::AssertionFailure() << "noise seed differs";
  const int lines = delayLinesPerSample(song);
  for (int i = 0; i <= lines; ++i) {
    const DelayLine& x = a.delayLines[i];
    const DelayLine& y = b.delayLines[i];
    if (std::memcmp(&x, &y, offsetof(DelayLine, samples)) != 0 ||
        std::memcmp(x.samples, y.samples, sizeof x.samples) != 0) {
      return ::testing::AssertionFailure() << "delay line " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

// A random song on a short clock, so that a short render crosses many
// ticks, slots and snapshots. Tracks do not read each other.
SongTables randomSong(uint32_t seed) {
  RandomSongShape shape;
  shape.tracksAccumulate = false;
  SongTables song = RandomSong(seed, shape).build();
  EXPECT_TRUE(validateSong(song.view(), "random").empty());
  return song;
}

constexpr uint32_t kEvery = 8 * kRenderBlockFrames;

TEST(Resume, FromEverySnapshotOfTheShippedSongAsFromItsStart) {
  const SongView& song = song::shippedSong();
  const uint32_t frames = song.clock.frames() / 4;
  const Render whole = renderWhole(song, frames, 2, 64 * kRenderBlockFrames);
  for (uint32_t from = 0; from < frames; from += 64 * kRenderBlockFrames) {
    for (int threads : {1, 2}) {
      const Render part = renderFrom(song, *whole.snapshots, from, frames, threads);
      EXPECT_TRUE(sameFrames(part.frames, whole.frames, from)) << from << ", " << threads;
      EXPECT_TRUE(sameState(*part.engine, *whole.engine, song)) << from << ", " << threads;
    }
  }
}

TEST(Resume, RandomSongsOnEveryPathAndLaneCount) {
  for (int i = 0; i < kRandomSongs; ++i) {
    const SongTables tables = randomSong(1000 + i);
    const SongView song = tables.view();
    const uint32_t frames = std::min<uint32_t>(song.clock.frames(), 24 * kRenderBlockFrames);
    const Render whole = renderWhole(song, frames, 1 + i % 2, kEvery);
    for (uint32_t from : {kEvery, 2 * kEvery}) {
      if (from >= frames) continue;
      for (RenderPath path : {RenderPath::kFast, RenderPath::kReference}) {
        const Render part = renderFrom(song, *whole.snapshots, from, frames, 2, 0, path);
        EXPECT_TRUE(sameFrames(part.frames, whole.frames, from)) << "song " << i << " at " << from;
        EXPECT_TRUE(sameState(*part.engine, *whole.engine, song)) << "song " << i << " at " << from;
      }
    }
  }
}

TEST(Resume, SnapshotsAreWholeOnlyOnceEveryLaneHasTakenItsPart) {
  const SongView& song = song::shippedSong();
  const uint32_t frames = 20 * kRenderBlockFrames;
  const Render whole = renderWhole(song, frames, 2, kEvery);
  EXPECT_EQ(latestSnapshot(*whole.snapshots, 0), 0u);
  EXPECT_EQ(latestSnapshot(*whole.snapshots, kEvery - 1), 0u);
  EXPECT_EQ(latestSnapshot(*whole.snapshots, frames), 2 * kEvery);
  // A render that stopped before the song's start took none.
  SnapshotsPtr none = makeSnapshots(song, kEvery, frames);
  EXPECT_EQ(latestSnapshot(*none, frames), std::nullopt);
}

// ---------------------------------------------------------------------------
// Versions of a song

// Track 1 waits three slots for its first note; the global instrument has a
// reverb, so its state at any frame holds the past.
std::string versionText(const std::string& leadFilter, const std::string& bassPattern,
                        const std::string& bassExtra = "", const std::string& global = "") {
  return "clock tick=1000\n"
         "pattern a C-4 --- --- ---  E-4 --- --- ---  G-4 --- --- ---  === --- --- ---\n"
         "pattern b " +
         bassPattern +
         "\n"
         "pattern rest === === === ===  === === === ===  === === === ===  === === === ===\n"
         "track 0 lead\n"
         "  order a*64\n"
         "  Envelope attack=20 decay=40 sustain=64 release=40\n"
         "  Oscillator flags=triangle-saw\n"
         "  StackOp operation=multiply\n" +
         leadFilter +
         "  Pan\n  Output gain=64 aux=64\n"
         "track 1 bass\n"
         "  order rest*3 b*61\n"
         "  Envelope attack=0 decay=50 sustain=96 release=30\n"
         "  Oscillator transpose=52 flags=noise\n"
         "  StackOp operation=multiply\n" +
         bassExtra +
         "  Pan\n  Output gain=80 aux=32\n"
         "global\n"
         "  Accumulate selector=aux\n"
         "  Delay pregain=40 dry=128 feedback=120 damp=64 index=1 count=4\n"
         "  Accumulate selector=main\n"
         "  StackOp operation=add-pairs\n" +
         global + "  Output gain=64\n";
}

const std::string kFilter = "  Filter frequency=40 resonance=80 type=low\n";
const std::string kBass = "C-2 --- C-3 ---  C-2 --- === ---  C-2 --- C-3 ---  D#2 --- === ---";

SongTables assembled(const std::string& text) {
  lang::AssembledSong song = lang::assemble(text);
  for (const lang::Diagnostic& d : song.diagnostics) {
    EXPECT_NE(d.severity, lang::Severity::kError) << d.span.line << ": " << d.message;
  }
  return std::move(*song.song);
}

TEST(Resume, WhereTwoVersionsPart) {
  const SongTables base = assembled(versionText(kFilter, kBass));
  const uint32_t tick = 1000;
  const uint32_t slot = 16 * tick;
  const struct {
    const char* edit;
    std::string text;
    uint32_t frame;
    uint32_t fresh;
  } cases[] = {
      {"nothing", versionText(kFilter, kBass), base.clock.frames(), 0},
      // Pattern b first plays at slot 3; its row 6 changes.
      {"a row",
       versionText(kFilter, "C-2 --- C-3 ---  C-2 --- F-2 ---  C-2 --- C-3 ---  D#2 --- === ---"),
       3 * slot + 6 * tick, 0},
      // The bass's program changes, and it first sounds at slot 3.
      {"a silent track's sound", versionText(kFilter, kBass, "  Distortion drive=40\n"), 3 * slot,
       0b10},
      // Another delay line for the bass moves the global instrument's lines.
      {"a silent track's lines",
       versionText(kFilter, kBass,
                   "  Delay pregain=64 dry=128 feedback=64 damp=64 index=14 count=2\n"),
       3 * slot, 0b10},
      // The lead plays from the first row.
      {"a sounding track's sound",
       versionText("  Filter frequency=41 resonance=80 type=low\n", kBass), 0, 0b01},
      {"the global instrument", versionText(kFilter, kBass, "", "  NoOp\n"), 0, 0},
      {"the clock", "clock tick=1001\n" + versionText(kFilter, kBass).substr(16), 0, 0},
      // A track that reads the others holds more than zeros while silent.
      {"a silent track that reads the others",
       versionText(kFilter, kBass,
                   "  Accumulate\n  StackOp operation=pop\n  StackOp operation=pop\n"),
       0, 0},
  };
  for (const auto& c : cases) {
    const SongTables edited = assembled(c.text);
    const ResumePoint point = resumePoint(base.view(), edited.view());
    EXPECT_EQ(point.frame, c.frame) << c.edit;
    EXPECT_EQ(point.freshTracks, c.fresh) << c.edit;
  }
}

// From the latest snapshot before the versions part, the edited version
// renders as from its start, whatever the edit.
TEST(Resume, AnEditedVersionFromItsPredecessorsSnapshots) {
  const SongTables base = assembled(versionText(kFilter, kBass));
  const uint32_t frames = 6 * 16 * 1000;
  const Render before = renderWhole(base.view(), frames, 2, 4 * kRenderBlockFrames);
  const std::string edits[] = {
      versionText(kFilter, "C-2 --- C-3 ---  C-2 --- F-2 ---  C-2 --- C-3 ---  D#2 --- === ---"),
      versionText(kFilter, kBass, "  Distortion drive=40\n"),
      versionText(kFilter, kBass,
                  "  Delay pregain=64 dry=128 feedback=64 damp=64 index=14 count=2\n"),
  };
  for (const std::string& text : edits) {
    const SongTables edited = assembled(text);
    const SongView song = edited.view();
    const ResumePoint point = resumePoint(base.view(), song);
    const std::optional<uint32_t> from = latestSnapshot(*before.snapshots, point.frame);
    ASSERT_TRUE(from.has_value());
    ASSERT_GT(*from, 0u);
    const Render whole = renderWhole(song, frames, 2);
    for (int threads : {1, 2}) {
      const Render part =
          renderFrom(song, *before.snapshots, *from, frames, threads, point.freshTracks);
      EXPECT_TRUE(sameFrames(part.frames, whole.frames, *from)) << text;
      EXPECT_TRUE(sameState(*part.engine, *whole.engine, song)) << text;
      // And the frames before it are the predecessor's.
      EXPECT_TRUE(
          sameFrames(std::vector<Frame>(before.frames.begin(), before.frames.begin() + *from),
                     std::vector<Frame>(whole.frames.begin(), whole.frames.begin() + *from), 0));
    }
    // The snapshots carried over to the new version serve it as its own.
    SnapshotsPtr carried = makeSnapshots(song, 4 * kRenderBlockFrames, frames);
    carrySnapshot(*carried, *before.snapshots, *from, point.freshTracks);
    const Render again = renderFrom(song, *carried, *from, frames, 2);
    EXPECT_TRUE(sameFrames(again.frames, whole.frames, *from)) << text;
  }
}

// A chain of versions: the second carries the first's snapshots before
// the point where they part into its own, with the bass started anew and
// the global instrument's lines moved; the third parts from the second
// before the second's own render began, so it starts from a carried
// snapshot. Every carried snapshot serves as well as one taken.
TEST(Resume, CarriedSnapshotsServeTheVersionsAfter) {
  const uint32_t frames = 6 * 16 * 1000;
  const uint32_t every = 4 * kRenderBlockFrames;
  const SongTables first = assembled(versionText(kFilter, kBass));
  const std::string secondText = versionText(
      kFilter, kBass, "  Delay pregain=64 dry=128 feedback=64 damp=64 index=14 count=2\n");
  const SongTables second = assembled(secondText);
  // The lead's row 12 sounds a note where it rested.
  std::string thirdText = secondText;
  const std::string rest = "G-4 --- --- ---  === --- --- ---";
  thirdText.replace(thirdText.find(rest), rest.size(), "G-4 --- --- ---  A-4 --- --- ---");
  const SongTables third = assembled(thirdText);

  const Render one = renderWhole(first.view(), frames, 2, every);
  const ResumePoint oneTwo = resumePoint(first.view(), second.view());
  ASSERT_NE(oneTwo.freshTracks, 0u);
  const uint32_t twoFrom = *latestSnapshot(*one.snapshots, oneTwo.frame);
  // The second version: earlier snapshots carried, its own rendered from
  // twoFrom on.
  Render two;
  two.frames.resize(frames);
  two.snapshots = makeSnapshots(second.view(), every, frames);
  for (uint32_t f = 0; f < twoFrom; f += every) {
    carrySnapshot(*two.snapshots, *one.snapshots, f, oneTwo.freshTracks);
  }
  restoreSnapshot(*two.engine, second.view(), *one.snapshots, twoFrom, oneTwo.freshTracks);
  RenderJob job;
  job.threads = 2;
  job.firstFrame = twoFrom;
  job.snapshots = two.snapshots.get();
  ASSERT_EQ(renderFramesThreaded(*two.engine, second.view(), two.frames.data(), frames, job),
            frames);
  EXPECT_EQ(latestSnapshot(*two.snapshots, frames), (frames - 1) / every * every);

  const Render secondWhole = renderWhole(second.view(), frames, 2);
  const Render thirdWhole = renderWhole(third.view(), frames, 2);
  for (uint32_t f = 0; f < twoFrom; f += every) {
    ASSERT_EQ(latestSnapshot(*two.snapshots, f), f) << "not carried: " << f;
    const Render part = renderFrom(second.view(), *two.snapshots, f, frames, 1 + f / every % 2);
    EXPECT_TRUE(sameFrames(part.frames, secondWhole.frames, f)) << "from " << f;
  }
  const ResumePoint twoThree = resumePoint(second.view(), third.view());
  const uint32_t threeFrom = *latestSnapshot(*two.snapshots, twoThree.frame);
  ASSERT_GT(threeFrom, 0u);
  ASSERT_LT(threeFrom, twoFrom) << "the third version does not start from a carried snapshot";
  const Render three =
      renderFrom(third.view(), *two.snapshots, threeFrom, frames, 2, twoThree.freshTracks);
  EXPECT_TRUE(sameFrames(three.frames, thirdWhole.frames, threeFrom));
  EXPECT_TRUE(sameState(*three.engine, *thirdWhole.engine, third.view()));
}

// Where program p's bytes lie in the two streams.
struct ProgramRange {
  uint32_t commandBegin = 0, commandEnd = 0;
  uint32_t parameterBegin = 0, parameterEnd = 0;
};

ProgramRange programRange(const SongView& song, int program) {
  StreamDecoder decoder(song);
  ProgramRange range;
  for (StreamDecoder::Step step; (step = decoder.next()) != StreamDecoder::kSongEnd;) {
    if (step != StreamDecoder::kProgramEnd) continue;
    if (decoder.program() == program) {
      range.commandEnd = decoder.commandPosition();
      range.parameterEnd = decoder.parameterPosition();
      return range;
    }
    range.commandBegin = decoder.commandPosition();
    range.parameterBegin = decoder.parameterPosition();
  }
  return range;
}

// Random songs, one track's program swapped for another's while the track
// is silent, and one track's order changed later on.
TEST(Resume, RandomEdits) {
  int resumedFresh = 0;  // edits resumed past the start with a track started anew
  for (int i = 0; i < kRandomSongs; ++i) {
    SongTables before = randomSong(2000 + i);
    const SongTables donor = randomSong(3000 + i);
    const int slots = before.clock.slots;
    const uint32_t slotFrames = before.clock.framesPerSlot();
    const uint32_t frames = std::min<uint32_t>(before.clock.frames(), 40 * kRenderBlockFrames);
    const int track = i % kTrackCount;
    // The track rests (pattern 0 holds only releases) for the first slot
    // or two, then plays.
    const int quiet = slotFrames * 2 < frames ? 2 : 1;
    for (int s = 0; s < quiet && s < slots; ++s) before.orderList[track * slots + s] = 0;
    SongTables after = before;
    // The donor's program for the track, in place of the song's own.
    const ProgramRange mine = programRange(before.view(), track);
    const ProgramRange theirs = programRange(donor.view(), track);
    after.commandStream.erase(after.commandStream.begin() + mine.commandBegin,
                              after.commandStream.begin() + mine.commandEnd);
    after.commandStream.insert(after.commandStream.begin() + mine.commandBegin,
                               donor.commandStream.begin() + theirs.commandBegin,
                               donor.commandStream.begin() + theirs.commandEnd);
    after.parameterStream.erase(after.parameterStream.begin() + mine.parameterBegin,
                                after.parameterStream.begin() + mine.parameterEnd);
    after.parameterStream.insert(after.parameterStream.begin() + mine.parameterBegin,
                                 donor.parameterStream.begin() + theirs.parameterBegin,
                                 donor.parameterStream.begin() + theirs.parameterEnd);
    if (!validateSong(after.view(), "edited").empty()) continue;  // too many delay lines
    // And another track's pattern in a later slot.
    const int other = (track + 5) % kTrackCount;
    const int late = std::min(slots - 1, quiet + 1);
    uint8_t& entry = after.orderList[other * slots + late];
    entry = static_cast<uint8_t>((entry + 1) % (after.patternTable.size() / kRowsPerPattern));
    ASSERT_TRUE(validateSong(after.view(), "edited").empty());

    const ResumePoint point = resumePoint(before.view(), after.view());
    const Render old = renderWhole(before.view(), frames, 2, 2 * kRenderBlockFrames);
    const Render whole = renderWhole(after.view(), frames, 1 + i % 2);
    const std::optional<uint32_t> from =
        latestSnapshot(*old.snapshots, std::min(point.frame, frames));
    ASSERT_TRUE(from.has_value());
    const Render part =
        renderFrom(after.view(), *old.snapshots, *from, frames, 2, point.freshTracks);
    if (*from > 0 && point.freshTracks != 0) ++resumedFresh;
    EXPECT_TRUE(sameFrames(part.frames, whole.frames, *from)) << "song " << i;
    EXPECT_TRUE(sameState(*part.engine, *whole.engine, after.view())) << "song " << i;
    EXPECT_TRUE(sameFrames(std::vector<Frame>(old.frames.begin(), old.frames.begin() + *from),
                           std::vector<Frame>(whole.frames.begin(), whole.frames.begin() + *from),
                           0))
        << "song " << i;
  }
  EXPECT_GE(resumedFresh, kRandomSongs / 2);
}

}  // namespace
