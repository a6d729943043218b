// MIDI import and export: notes matched from their note-ons and note-offs,
// quantised to rows, placed on tracks and voice groups with a warning for
// each that cannot be; the instruments file's text kept around the new
// patterns; and every example song's notes through export and import.
#include "tools/midi_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "lang/assembler.h"
#include "tools/midi_export.h"
#include "tools/midi_file.h"

namespace fs = std::filesystem;

namespace {

using tools::SongNote;
using tools::midi::File;

const fs::path kSourceDir = SYNTH_SOURCE_DIR;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A note as a case writes it: channel, MIDI key, start and end tick.
struct Written {
  int channel;
  int key;
  uint64_t on;
  uint64_t off;
};

// One track of `notes`, at `division` ticks a quarter and the default tempo.
File fileOf(const std::vector<Written>& notes, int division = 4) {
  File file;
  file.format = 0;
  file.division = division;
  tools::midi::Track track;
  for (const Written& n : notes) {
    track.events.push_back(
        {n.on, static_cast<uint8_t>(0x90 | n.channel), static_cast<uint8_t>(n.key), 100, {}});
    track.events.push_back(
        {n.off, static_cast<uint8_t>(0x80 | n.channel), static_cast<uint8_t>(n.key), 0, {}});
  }
  // Sorting by tick alone is stable, so events at one tick keep the order they were pushed in, and
  // a note's note-off comes before the next note's note-on at the same tick. For example,
  // {0,60,0,4},{0,62,4,6} gives on 60 at 0, off 60 at 4, on 62 at 4, off 62 at 6.
  std::stable_sort(track.events.begin(), track.events.end(),
                   [](const auto& a, const auto& b) { return a.tick < b.tick; });
  // With no notes the track ends at tick 0; the failing-instruments case passes such an empty
  // file.
  track.endTick = track.events.empty() ? 0 : track.events.back().tick;
  file.tracks.push_back(track);
  return file;
}

// Assembles `text` and lists its notes. A failed assembly is marked as a non-fatal failure and
// yields no notes, so the calling case still reports its other checks.
std::vector<SongNote> notesOf(const std::string& text) {
  const lang::AssembledSong song = lang::assemble(text);
  EXPECT_TRUE(song.song) << text;
  if (!song.song) return {};
  return tools::songNotes(song.song->view());
}

TEST(MidiNotes, NoteOnsMeetTheirNoteOffs) {
  File file;
  // At 120 bpm a quarter lasts 0.5 s, so tick t is at t/2 seconds: a note-off at tick 2 is at 1.0
  // s and one at tick 8 is at 4.0 s.
  file.division = 1;  // a tick is half a second at the default tempo
  tools::midi::Track track;
  track.events = {
      {0, 0x90, 60, 100, {}},  // ended by a note-on of no velocity
      {0, 0x91, 60, 100, {}},  // the same key on another channel, still on at the track's end
      {2, 0x90, 60, 0, {}},
      {4, 0x92, 50, 100, {}},  // struck again before its note-off: the
                               // first ends there
      {6, 0x92, 50, 100, {}},
      {8, 0x82, 50, 0, {}},
      {9, 0xB2, 7, 100, {}},  // not a note
  };
  // The note still on at the end (channel 1) closes here: 10 ticks × 0.5 s = 5.0 s.
  track.endTick = 10;
  file.tracks.push_back(track);
  std::vector<std::tuple<int, int, double, double>> got;
  // The list is compared in full, so the order in which midiNotes returns the notes is checked as
  // well as their values.
  for (const tools::MidiNote& n : tools::midiNotes(file))
    got.emplace_back(n.channel, n.key, n.start, n.end);
  const std::vector<std::tuple<int, int, double, double>> expected = {
      {0, 60, 0.0, 1.0}, {1, 60, 0.0, 5.0}, {2, 50, 2.0, 3.0}, {2, 50, 3.0, 4.0}};
  EXPECT_EQ(got, expected);
}

TEST(MidiNotes, TimesGoToTheNearestRowAndTemposToTicks) {
  // At a tick of 4,410 samples a row is a tenth of a second.
  const std::vector<std::pair<double, int>> rows = {{0.0, 0}, {0.049, 0},  {0.051, 1},
                                                    {0.1, 1}, {2.549, 25}, {2.551, 26}};
  // rowAt divides seconds by the tick length (4,410 of 44,100 samples a second) and rounds to the
  // nearest row: 0.049 s is 0.49 rows, giving 0, and 2.551 s is 25.51 rows, giving 26.
  for (const auto& [seconds, row] : rows) EXPECT_EQ(tools::rowAt(seconds, 4410), row) << seconds;
  // 120 bpm at 4 rows a beat is 5,512.5 samples: a half rounds up.
  const std::vector<std::tuple<double, int, int>> ticks = {
      {500000, 4, 5513}, {500000, 2, 11025}, {1000000, 16, 2756}, {476190, 4, 5250}};
  // The tick is the microseconds a quarter divided by the rows a beat, in samples at 44,100 a
  // second. For example, 1,000,000 / 16 = 62,500 µs, which is 2,756.25 samples and rounds to
  // 2,756, while 476,190 / 4 works out to 5,249.99 and rounds to 5,250.
  for (const auto& [micros, rowsPerBeat, tick] : ticks) {
    EXPECT_EQ(tools::tickForTempo(micros, rowsPerBeat), tick) << micros << " " << rowsPerBeat;
  }
}

// Track 0 plays one note at a time; tracks 2 to 4 are a voice group.
constexpr const char* kInstruments = R"(# Instruments for imported notes.
track 0 lead
  Envelope
  Oscillator flags=pulse
  StackOp operation=multiply
  Pan
  Output
track 2-4 pad
  Envelope
  Oscillator flags=triangle-saw
  StackOp operation=multiply
  Pan
  Output
global
  Accumulate selector=main
  Output
)";

struct ImportCase {
  const char* name;
  std::vector<Written> notes;       // at 4 ticks a quarter: a tick is a row
  std::vector<SongNote> expected;   // the imported song's notes
  std::vector<const char*> warned;  // what the warnings say, in order
};

TEST(MidiImport, NotesGoToTracksAndVoiceGroups) {
  // In each case the expected note byte is the MIDI key plus 12: key 60 gives 72 and key 0 gives
  // 12. Each expected note is written as track, start row, end row, byte.
  const std::vector<ImportCase> cases = {
      {"one after another", {{0, 60, 0, 4}, {0, 62, 4, 6}}, {{0, 0, 4, 72}, {0, 4, 6, 74}}, {}},
      {"rests between notes",
       {{0, 60, 2, 3}, {0, 48, 20, 40}},
       {{0, 2, 3, 72}, {0, 20, 40, 60}},
       {}},
      {"overlap on a track of one voice",
       {{0, 60, 0, 8}, {0, 64, 4, 10}},
       {{0, 0, 4, 72}, {0, 4, 10, 76}},
       {"0:00.000 (row 0), channel 0, MIDI note 60 (C-4): cut short by MIDI note 64"}},
      {"two notes struck together on one voice",
       {{0, 60, 3, 8}, {0, 64, 3, 5}},
       {{0, 3, 5, 76}},
       {"0:00.375 (row 3), channel 0, MIDI note 60 (C-4): cut to nothing by MIDI note 64"}},
      {"a chord, each note on the track of its channel",
       {{4, 60, 0, 4}, {3, 64, 0, 4}, {2, 67, 0, 4}},
       {{2, 0, 4, 79}, {3, 0, 4, 76}, {4, 0, 4, 72}},
       {}},
      // The group deals the unused voices first: channel 3's note gets
      // track 3 only when struck first.
      {"a chord after a voice was used",
       {{2, 60, 0, 4}, {2, 62, 8, 12}, {3, 65, 8, 12}},
       {{2, 0, 4, 72}, {3, 8, 12, 77}, {4, 8, 12, 74}},
       {}},
      {"a chord on the group's first channel",
       {{2, 67, 0, 4}, {2, 60, 0, 4}, {2, 64, 0, 4}},
       {{2, 0, 4, 72}, {3, 0, 4, 76}, {4, 0, 4, 79}},
       {}},
      {"a note held while another starts is struck again",
       {{2, 60, 0, 8}, {3, 64, 4, 8}},
       {{2, 0, 4, 72}, {2, 4, 8, 72}, {3, 4, 8, 76}},
       {}},
      {"more notes than voices",
       {{2, 60, 0, 4}, {3, 64, 0, 4}, {4, 67, 0, 4}, {2, 71, 1, 4}},
       {{2, 0, 4, 72}, {3, 0, 4, 76}, {4, 0, 4, 79}},
       {"0:00.125 (row 1), channel 2, MIDI note 71 (B-4): one note more than the 3 voices"}},
      {"a note above the highest", {{0, 116, 0, 4}}, {}, {"channel 0, MIDI note 116: above"}},
      {"the lowest MIDI note", {{0, 0, 0, 4}}, {{0, 0, 4, 12}}, {}},
      {"a channel without a track",
       {{1, 60, 0, 4}, {5, 60, 0, 4}},
       {},
       {"channel 1, MIDI note 60 (C-4): the instruments file has no track 1",
        "channel 5, MIDI note 60 (C-4): the instruments file has no track 5"}},
      {"past the longest song",
       {{0, 60, 4000, 5000}, {0, 62, 4096, 4100}},
       {{0, 4000, 4096, 72}},
       {"8:32.000 (row 4096), channel 0, MIDI note 62 (D-4): after the end"}},
  };
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string messages;
    // Options are left at their defaults, and `messages` collects what the assembler says while
    // checking the result.
    tools::Result<tools::MidiImport> song =
        tools::importMidi(fileOf(c.notes), kInstruments, "instruments", {}, messages);
    ASSERT_TRUE(song) << song.error().message << "\n" << messages;
    std::vector<SongNote> got = notesOf(song->text);
    // The expected notes are listed by track and then by start row, so the imported ones are
    // sorted the same way before comparing.
    std::sort(got.begin(), got.end(), [](const SongNote& a, const SongNote& b) {
      return std::tie(a.track, a.start) < std::tie(b.track, b.start);
    });
    EXPECT_EQ(got, c.expected) << song->text;
    // The warning count must match exactly; each warning is then matched by substring, in order,
    // so a warning only needs to contain its expected text.
    ASSERT_EQ(song->warnings.size(), c.warned.size());
    for (size_t i = 0; i < c.warned.size(); ++i) {
      EXPECT_NE(song->warnings[i].find(c.warned[i]), std::string::npos) << song->warnings[i];
    }
  }
}

// Returns the text from "clock " up to its line's end, or an empty string when there is none. With
// no newline after it, find gives npos and substr stops at the end of the text.
std::string clockLine(const std::string& text) {
  const size_t at = text.find("clock ");
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

TEST(MidiImport, ClockFromTheFileOrTheOptions) {
  // A note of 17 ticks at 4 ticks a quarter lasts 17 rows at the default of 4 rows a beat.
  File file = fileOf({{0, 60, 0, 17}});
  // 100 bpm: 600,000 microseconds a quarter.
  file.tracks[0].events.insert(file.tracks[0].events.begin(),
                               {0, 0xFF, 0x51, 0, {0x09, 0x27, 0xC0}});
  struct Clock {
    // Given in aggregate order as rows a beat, bpm and samples a tick; an empty optional leaves
    // that value to the file.
    tools::ImportOptions options;
    const char* line;
  };
  // At 100 bpm a quarter lasts 0.6 s. At 4 rows a beat a row is 0.15 s × 44,100 = 6,615 samples,
  // and at 3 rows it is 0.2 s, or 8,820 samples. A bpm option replaces the file's tempo, and a
  // tick option sets the samples directly.
  const std::vector<Clock> clocks = {
      {{}, "clock tick=6615 slots=3"},
      {{3, std::nullopt, std::nullopt}, "clock tick=8820 slots=2"},
      {{4, 126.0, std::nullopt}, "clock tick=5250 slots=3"},  // 17 rows at 100 bpm are 21 at 126
      {{4, std::nullopt, 44100}, "clock tick=44100 slots=2"},
  };
  for (const Clock& c : clocks) {
    std::string messages;
    tools::Result<tools::MidiImport> song =
        tools::importMidi(file, kInstruments, "instruments", c.options, messages);
    ASSERT_TRUE(song) << song.error().message;
    EXPECT_EQ(clockLine(song->text), c.line);
  }
  std::string messages;
  // One row a beat at 2 bpm is 30 s a row, or 1,323,000 samples, far past the allowed range, so
  // the import fails instead of warning.
  tools::Result<tools::MidiImport> slow =
      tools::importMidi(file, kInstruments, "instruments", {1, 2.0, std::nullopt}, messages);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().message.find("outside 1000..44100"), std::string::npos)
      << slow.error().message;
}

TEST(MidiImport, KeepsTheInstrumentsFileAroundTheNewNotes) {
  // The instruments text already holds a clock, patterns and orders. The import must replace those
  // while keeping the comments, the track headers and the units.
  const std::string instruments = R"(# My song.
clock bpm=90 rows=4 slots=8

# The old tune.
pattern old-tune  C-4 --- --- ---  === === === ===
  === === === ===  === === === ===   # its second line
pattern old-rest  === === === ===  === === === ===  === === === ===  === === === ===

track 0 lead  # the lead
  order old-tune*4
  order old-rest*4
  Envelope attack=12
  Oscillator flags=pulse
  StackOp operation=multiply
  Pan
  Output

global
  Accumulate selector=main
  Output
)";
  std::string messages;
  tools::Result<tools::MidiImport> song =
      tools::importMidi(fileOf({{0, 62, 0, 4}}), instruments, "instruments", {}, messages);
  ASSERT_TRUE(song) << song.error().message << messages;
  const std::string& text = song->text;
  for (const char* kept : {"# My song.", "# The old tune.", "track 0 lead  # the lead",
                           "  Envelope attack=12", "  Accumulate selector=main"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  // The old patterns go, and with them the comment on a pattern's continuation line. The old
  // clock's bpm is replaced.
  for (const char* gone : {"old-tune", "old-rest", "its second line", "bpm=90"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
  }
  // The new clock line comes before the first pattern, since the patterns are written after it.
  EXPECT_LT(text.find("clock "), text.find("pattern "));
  // Key 62 over ticks 0 to 4 becomes byte 74 over rows 0 to 4 on track 0.
  EXPECT_EQ(notesOf(text), (std::vector<SongNote>{{0, 0, 4, 74}}));
}

TEST(MidiImport, InstrumentsThatAreNoSongFail) {
  std::string messages;
  // This instruments text does not assemble, so the import fails even with no notes to place.
  tools::Result<tools::MidiImport> song =
      tools::importMidi(fileOf({}), "track 0\n  Envelop\n", "bad.song", {}, messages);
  ASSERT_FALSE(song);
  EXPECT_NE(song.error().message.find("bad.song"), std::string::npos);
  // The assembler's messages give the name passed in and the line, 2, that failed.
  EXPECT_NE(messages.find("bad.song:2:"), std::string::npos) << messages;
}

// Every example's notes come back from its MIDI file: same track, start
// row, end row and note byte.
TEST(MidiRoundTrip, ExampleSongsKeepTheirNotes) {
  // Covers the shipped song and every .song file directly in the examples and tutorial folders.
  std::vector<fs::path> songs = {kSourceDir / "song" / "shipped.song"};
  for (const fs::path& dir : {kSourceDir / "examples", kSourceDir / "examples" / "tutorial"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".song") songs.push_back(entry.path());
    }
  }
  for (const fs::path& path : songs) {
    SCOPED_TRACE(path.filename().string());
    const std::string text = readFile(path);
    const lang::AssembledSong original = lang::assemble(text);
    ASSERT_TRUE(original.song);
    std::vector<SongNote> expected;
    for (const SongNote& n : tools::songNotes(original.song->view())) {
      if (n.byte >= 12) expected.push_back(n);  // lower ones have no MIDI note
    }
    // Guards against a song with no MIDI-range notes passing the test without checking anything.
    ASSERT_FALSE(expected.empty());
    // Export and import use the same rows a beat, so the rebuilt clock should match the original's
    // samples a tick exactly; two spacings are tried.
    for (int rows : {4, 3}) {
      const tools::MidiExport exported =
          tools::songAsMidi(original.song->view(), original.trackNames, rows);
      // The export goes to bytes and back, so the file writer and reader are exercised as well as
      // the note mapping.
      tools::Result<File> file = tools::midi::read(tools::midi::write(exported.file));
      ASSERT_TRUE(file) << file.error().message;
      std::string messages;
      tools::Result<tools::MidiImport> song = tools::importMidi(
          *file, text, path.string(), {rows, std::nullopt, std::nullopt}, messages);
      ASSERT_TRUE(song) << song.error().message << messages;
      EXPECT_TRUE(song->warnings.empty()) << song->warnings.front();
      const lang::AssembledSong imported = lang::assemble(song->text);
      ASSERT_TRUE(imported.song);
      EXPECT_EQ(imported.song->view().clock.samplesPerTick,
                original.song->view().clock.samplesPerTick);
      EXPECT_EQ(tools::songNotes(imported.song->view()), expected) << "rows " << rows;
    }
  }
}

}  // namespace
