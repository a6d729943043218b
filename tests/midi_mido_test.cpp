// MIDI files from another writer, mido (tests/midi_mido_files.py), imported:
// format 0 and 1, a tempo change, a chord on a voice group's channels, an
// overlap on a track of one voice, a note out of range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lang/assembler.h"
#include "tools/midi_export.h"
#include "tools/midi_file.h"
#include "tools/midi_import.h"

namespace fs = std::filesystem;

namespace {

using tools::SongNote;

// Track 0 plays one note at a time; tracks 2 to 4 are a voice group.
constexpr const char* kInstruments = R"(track 0 lead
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

struct MidoCase {
  const char* file;
  std::vector<SongNote> expected;   // at 120 bpm, 4 rows a beat: a beat is 4 rows
  std::vector<const char*> warned;  // what the warnings say, in order
};

TEST(MidiFromMido, ImportedNotes) {
  const fs::path folder =
      fs::temp_directory_path() / ("midi_mido_test." + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string command = std::string(SYNTH_PYTHON3) + " " + SYNTH_SOURCE_DIR +
                              "/tests/midi_mido_files.py " + folder.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command << ": needs Debian's python3-mido";
  const std::vector<MidoCase> cases = {
      {"format0", {{0, 0, 4, 72}, {0, 4, 6, 74}}, {}},
      // 120 bpm for two beats (one second), then 60: a beat is a second,
      // eight rows of the song's clock, which the first tempo sets.
      {"tempo-change", {{0, 8, 16, 76}, {0, 16, 24, 77}}, {}},
      {"chord", {{2, 0, 8, 72}, {3, 0, 8, 76}, {4, 0, 8, 79}}, {}},
      {"overlap",
       {{0, 0, 4, 72}, {0, 4, 8, 79}},
       {"0:00.000 (row 0), channel 0, MIDI note 60 (C-4): cut short by MIDI note 67 (G-4) at "
        "0:00.500"}},
      {"out-of-range", {{0, 0, 4, 60}}, {"0:00.000 (row 0), channel 0, MIDI note 120: above"}},
  };
  for (const MidoCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(folder / (std::string(c.file) + ".mid"), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    tools::Result<tools::midi::File> file = tools::midi::read(bytes);
    ASSERT_TRUE(file) << file.error().message;
    std::string messages;
    tools::Result<tools::MidiImport> song =
        tools::importMidi(*file, kInstruments, "instruments", {}, messages);
    ASSERT_TRUE(song) << song.error().message << messages;
    const lang::AssembledSong assembled = lang::assemble(song->text);
    ASSERT_TRUE(assembled.song) << song->text;
    EXPECT_EQ(assembled.song->view().clock.samplesPerTick, 5513);
    EXPECT_EQ(tools::songNotes(assembled.song->view()), c.expected) << song->text;
    ASSERT_EQ(song->warnings.size(), c.warned.size());
    for (size_t i = 0; i < c.warned.size(); ++i) {
      EXPECT_NE(song->warnings[i].find(c.warned[i]), std::string::npos) << song->warnings[i];
    }
  }
  fs::remove_all(folder);
}

}  // namespace
