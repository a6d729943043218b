// The song's timing as the demo's shader reads it: the GLSL that
// make_song_tables writes, compiled here as C++, against the notes and
// sections that the engine reads off the same song, tick by tick.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "lang/rows.h"
#include "lang/song_file.h"
#include "synth/song_facts.h"

namespace {

// A track without notes has no functions in the text: these stand in, as
// "no note yet" at every tick. The generated ones hide them.
#define SONG_TIMING_TRACK(K)               \
  [[maybe_unused]] int noteStart##K(int) { \
    return -1;                             \
  }                                        \
  [[maybe_unused]] int noteEnd##K(int) {   \
    return -1;                             \
  }                                        \
  [[maybe_unused]] int noteKey##K(int) {   \
    return 0;                              \
  }
// These sixteen fallbacks sit in the enclosing unnamed namespace, so inside each song's namespace
// below, a generated noteStartK found by name lookup hides its fallback. A track the GLSL leaves
// out still fills its slot in the table with the fallback.
SONG_TIMING_TRACK(0)
SONG_TIMING_TRACK(1)
SONG_TIMING_TRACK(2)
SONG_TIMING_TRACK(3)
SONG_TIMING_TRACK(4)
SONG_TIMING_TRACK(5)
SONG_TIMING_TRACK(6)
SONG_TIMING_TRACK(7)
SONG_TIMING_TRACK(8)
SONG_TIMING_TRACK(9)
SONG_TIMING_TRACK(10)
SONG_TIMING_TRACK(11)
SONG_TIMING_TRACK(12)
SONG_TIMING_TRACK(13)
SONG_TIMING_TRACK(14)
SONG_TIMING_TRACK(15)
#undef SONG_TIMING_TRACK

using Query = int (*)(int);
// Builds a sixteen-entry array of the K-suffixed functions, indexed by track number. The tests
// index it with every track below synth::kTrackCount, so that count must stay within sixteen.
#define SONG_TIMING_TABLE(name)                                                         \
  const Query name##s[16] = {name##0,  name##1,  name##2,  name##3, name##4,  name##5,  \
                             name##6,  name##7,  name##8,  name##9, name##10, name##11, \
                             name##12, name##13, name##14, name##15};

// What a test needs of one song's generated timing.
struct Timing {
  // Path relative to SYNTH_SOURCE_DIR; the test suite also derives each test's name from it.
  const char* song;  // from the source tree
  // Points at one song namespace's sixteen-entry table and is indexed by track number, as are ends
  // and keys.
  const Query* starts;
  const Query* ends;
  const Query* keys;
  // tick is seconds per tick, seconds is the song's length, and run must exceed seconds.
  float tick, seconds, run;
  // pulse and melody are track numbers, used to index the starts, ends and keys tables.
  int ticks, slotRows, pulse, melody, sections;
  int (*sectionAt)(int);
  int (*sectionSlot)(int);
  int (*sectionTracks)(int);
  int (*partTracks)(int);
  int (*partCalm)(int);
  int (*partBusy)(int);
  int (*partCalms)(int);
  int (*pulseStart)(int);
  int (*pulseEnd)(int);
  int (*pulseKey)(int);
  int (*melodyStart)(int);
  int (*melodyEnd)(int);
  int (*melodyKey)(int);
};

// A constant function keeps its parameter, as GLSL wants it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
namespace shipped {
using std::exp2;
using std::log2;
#include "shipped_timing.glsl"
// The tables come after the include so that the generated functions, not the outer fallbacks, are
// what the names resolve to here.
SONG_TIMING_TABLE(noteStart)
SONG_TIMING_TABLE(noteEnd)
SONG_TIMING_TABLE(noteKey)
}  // namespace shipped
namespace every_unit {
using std::exp2;
using std::log2;
#include "every_unit_timing.glsl"
SONG_TIMING_TABLE(noteStart)
SONG_TIMING_TABLE(noteEnd)
SONG_TIMING_TABLE(noteKey)
}  // namespace every_unit
namespace night_drive {
using std::exp2;
using std::log2;
#include "night_drive_timing.glsl"
SONG_TIMING_TABLE(noteStart)
SONG_TIMING_TABLE(noteEnd)
SONG_TIMING_TABLE(noteKey)
}  // namespace night_drive
#pragma GCC diagnostic pop

// The aggregate initialisation is positional, so this order must follow the field order of Timing
// exactly.
#define SONG_TIMING_ENTRY(space, path)                                                          \
  Timing {                                                                                      \
    path, space::noteStarts, space::noteEnds, space::noteKeys, space::songTick,                 \
        space::songSeconds, space::runSeconds, space::songTicks, space::songSlotRows,           \
        space::pulseTrack, space::melodyTrack, space::songSections, space::sectionAt,           \
        space::sectionSlot, space::sectionTracks, space::partTracks, space::partCalm,           \
        space::partBusy, space::partCalms, space::pulseStart, space::pulseEnd, space::pulseKey, \
        space::melodyStart, space::melodyEnd, space::melodyKey                                  \
  }

// Each entry becomes one instantiation of every parameterised test below.
const Timing kTimings[] = {
    SONG_TIMING_ENTRY(shipped, "song/shipped.song"),
    SONG_TIMING_ENTRY(every_unit, "examples/every-unit.song"),
    SONG_TIMING_ENTRY(night_drive, "examples/night-drive.song"),
};

// view and notes are only filled when the file parsed into a song; otherwise they stay empty.
struct Song {
  lang::SongFile file;
  synth::SongView view;
  std::vector<synth::NoteSpan> notes;
};

// Parse errors are reported with EXPECT, not ASSERT, so the file's messages show and the caller's
// check on song.file.song decides whether to stop.
Song load(const Timing& timing) {
  Song song{lang::readSongFile(std::string(SYNTH_SOURCE_DIR) + "/" + timing.song), {}, {}};
  EXPECT_EQ(song.file.errorCount, 0) << song.file.messages;
  if (song.file.song) {
    song.view = song.file.song->view();
    song.notes = synth::noteSpans(song.view);
  }
  return song;
}

class SongTimingTest : public testing::TestWithParam<Timing> {};

// Every track at every tick, and some before the song and after it: the
// note sounding or last sounded there, as noteSpans says it.
TEST_P(SongTimingTest, NotesMatchTheSongTickByTick) {
  const Timing& timing = GetParam();
  const Song song = load(timing);
  ASSERT_TRUE(song.file.song);
  const int ticks = song.view.clock.ticks();
  ASSERT_EQ(timing.ticks, ticks);
  for (int track = 0; track < synth::kTrackCount; ++track) {
    // Ticks before zero must give no note, that is -1, -1 and key 0. Ticks past the end are
    // clamped to ticks - 1, so the song's final note keeps answering.
    for (int tick = -3; tick < ticks + 40; ++tick) {
      const synth::NoteSpan* last = nullptr;
      // Keeps the last matching note in list order, which is the latest start only if noteSpans
      // lists each track's notes by start. For example, notes starting at 0 and 4 give the one at
      // 4 for tick 5.
      for (const synth::NoteSpan& note : song.notes) {
        if (note.track == track && note.startTick <= std::min(tick, ticks - 1)) last = &note;
      }
      const int start = last ? last->startTick : -1;
      const int end = last ? last->endTick : -1;
      const int key = last ? lang::midiNoteOfByte(last->byte) : 0;
      ASSERT_EQ(timing.starts[track](tick), start) << "track " << track << " tick " << tick;
      ASSERT_EQ(timing.ends[track](tick), end) << "track " << track << " tick " << tick;
      ASSERT_EQ(timing.keys[track](tick), key) << "track " << track << " tick " << tick;
    }
  }
  // The named pulse and melody queries must agree with the table entries for those track numbers
  // at every tick.
  for (int tick = -3; tick < ticks + 40; ++tick) {
    EXPECT_EQ(timing.pulseStart(tick), timing.starts[timing.pulse](tick));
    EXPECT_EQ(timing.pulseEnd(tick), timing.ends[timing.pulse](tick));
    EXPECT_EQ(timing.pulseKey(tick), timing.keys[timing.pulse](tick));
    EXPECT_EQ(timing.melodyStart(tick), timing.starts[timing.melody](tick));
    EXPECT_EQ(timing.melodyEnd(tick), timing.ends[timing.melody](tick));
    EXPECT_EQ(timing.melodyKey(tick), timing.keys[timing.melody](tick));
  }
}

TEST_P(SongTimingTest, SectionsMatchTheSong) {
  const Timing& timing = GetParam();
  const Song song = load(timing);
  ASSERT_TRUE(song.file.song);
  const std::vector<synth::SongSection> sections = synth::songSections(song.view);
  ASSERT_EQ(timing.sections, static_cast<int>(sections.size()));
  for (int i = 0; i < timing.sections; ++i) {
    EXPECT_EQ(timing.sectionSlot(i), sections[i].firstSlot) << "section " << i;
    EXPECT_EQ(timing.sectionTracks(i), static_cast<int>(sections[i].tracks)) << "section " << i;
    // A section runs up to the next section's first slot; the last one runs to the clock's slot
    // count.
    const int end = i + 1 < timing.sections ? sections[i + 1].firstSlot : song.view.clock.slots;
    for (int slot = sections[i].firstSlot; slot < end; ++slot) {
      EXPECT_EQ(timing.sectionAt(slot), i) << "slot " << slot;
    }
  }
  // Parts of four slots: the tracks besides the melody that sound in them;
  // a part is calm with fewer than the part before.
  const int parts = (song.view.clock.slots + 3) / 4;
  int busy = 0;
  int calms = 0;
  int before = 0;
  for (int part = 0; part < parts + 3; ++part) {
    uint32_t tracks = 0;
    for (const synth::NoteSpan& note : song.notes) {
      // Dividing a tick by 16 and then by 4 gives its part. endTick is exclusive, hence the minus
      // one: a note spanning ticks 70 to 128 maps 70 to part 1 and 127 to part 1, so it lives in
      // part 1 only.
      const int first = note.startTick / 16 / 4;
      const int last = (note.endTick - 1) / 16 / 4;
      // A bit per track counts a track once, however many of its notes touch the part. The shift
      // needs track numbers below 32.
      if (note.track != timing.melody && first <= part && part <= last) tracks |= 1u << note.track;
    }
    const int count = std::popcount(tracks);
    // Only parts inside the song can be calm. The three extra parts check what the functions
    // return past the end. For example, counts 3 then 2 make the second part calm.
    const int calm = part < parts && count < before ? 1 : 0;
    EXPECT_EQ(timing.partTracks(part), count) << "part " << part;
    EXPECT_EQ(timing.partCalm(part), calm) << "part " << part;
    // busy and calms are running totals over earlier parts only. busy adds the track counts of
    // parts that were not calm.
    EXPECT_EQ(timing.partBusy(part), busy) << "part " << part;
    EXPECT_EQ(timing.partCalms(part), calms) << "part " << part;
    busy += calm ? 0 : count;
    calms += calm;
    // before is updated after calm parts too, so a part is compared with the one directly before
    // it.
    before = count;
  }
}

TEST_P(SongTimingTest, ClockAndRunFollowTheSong) {
  const Timing& timing = GetParam();
  const Song song = load(timing);
  ASSERT_TRUE(song.file.song);
  const synth::SongClock clock = song.view.clock;
  EXPECT_EQ(timing.slotRows, synth::kRowsPerPattern);
  // EXPECT_FLOAT_EQ tolerates four units in the last place, which covers float rounding of
  // samplesPerTick / kSampleRate.
  EXPECT_FLOAT_EQ(timing.tick, static_cast<float>(clock.samplesPerTick) / synth::kSampleRate);
  EXPECT_FLOAT_EQ(timing.seconds, static_cast<float>(clock.frames()) / synth::kSampleRate);
  EXPECT_GT(timing.run, timing.seconds);
  int pulseNotes = 0;
  // The comparison adds as 0 or 1, so this counts notes on the pulse track.
  for (const synth::NoteSpan& note : song.notes) pulseNotes += note.track == timing.pulse;
  EXPECT_GT(pulseNotes, 0);
}

INSTANTIATE_TEST_SUITE_P(Songs, SongTimingTest, testing::ValuesIn(kTimings),
                         [](const testing::TestParamInfo<Timing>& info) {
                           // "examples/every-unit.song" becomes "every-unit.song", then
                           // "every-unit", then "every_unit", since gtest names allow only
                           // letters, digits and underscores. Without a slash, npos + 1 wraps to 0
                           // and the whole path is kept.
                           std::string name = info.param.song;
                           name = name.substr(name.find('/') + 1);
                           name = name.substr(0, name.find('.'));
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// The shipped song names its tracks: the kick drives the pulse and the
// melody the colour.
TEST(SongTiming, ShippedSongPicksItsNamedTracks) {
  // Fixed track numbers; they must change if the shipped song's track order does.
  EXPECT_EQ(shipped::pulseTrack, 1);
  EXPECT_EQ(shipped::melodyTrack, 0);
}

}  // namespace
