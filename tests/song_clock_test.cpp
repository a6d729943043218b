// Songs of their own clocks, from the text to the frames: the clock line and
// its musician's form, a song as long as its slots at its ticks, and the
// clock kept through the image and the disassembly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/assembler.h"
#include "lang/disassembler.h"
#include "synth/engine.h"
#include "synth/large_buffer.h"
#include "synth/song_image.h"

namespace {

// One note at the start of slot `noteSlot`, every other slot silent.
std::string songWithNoteIn(const std::string& clock, int slots, int noteSlot) {
  std::string order;
  for (int k = 0; k < slots; ++k) order += k == noteSlot ? " note" : " rest";
  return clock +
         "\npattern rest === === === ===  === === === ===  === === === ===  === === === ===\n"
         "pattern note A-4 --- --- ---  === === === ===  === === === ===  === === === ===\n"
         "track 0\n"
         "  order" +
         order +
         "\n"
         "  Envelope attack=0 decay=64 sustain=96 release=64\n"
         "  Oscillator flags=sine\n"
         "  StackOp operation=multiply\n"
         "  Pan\n"
         "  Output\n"
         "global\n"
         "  Accumulate selector=main\n"
         "  Output\n";
}

lang::AssembledSong assembled(const std::string& text) {
  lang::AssembledSong song = lang::assemble(text);
  EXPECT_TRUE(song.song.has_value());
  for (const lang::Diagnostic& d : song.diagnostics) {
    if (d.severity == lang::Severity::kError) ADD_FAILURE() << d.message;
  }
  return song;
}

// The exact tick of a tempo, a half rounding up, and whether the text is
// told that the tick is not exact.
TEST(SongClock, TempoAsAMusicianWritesIt) {
  struct Case {
    const char* clock;
    int tick;
    bool rounded;
  };
  const Case cases[] = {
      {"clock bpm=100", 6615, false},          // 4 rows a beat unless told
      {"clock bpm=120", 5513, true},           // 5,512.5
      {"clock bpm=120 rows=2", 11025, false},  //
      {"clock bpm=140 rows=4", 4725, false},   //
      {"clock bpm=174 rows=4", 3802, true},    // 3,801.72
      {"clock bpm=60 rows=3", 14700, false},   //
      {"clock tick=3000", 3000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    lang::AssembledSong song = lang::assemble(songWithNoteIn(c.clock, 64, 0));
    ASSERT_TRUE(song.song.has_value());
    EXPECT_EQ(song.song->clock.samplesPerTick, c.tick);
    EXPECT_EQ(song.song->clock.slots, 64);
    const bool noted =
        !song.diagnostics.empty() && song.diagnostics[0].id == lang::DiagnosticId::kTempoRounded;
    EXPECT_EQ(noted, c.rounded);
    EXPECT_EQ(song.warningCount, 0);
  }
}

// 128 slots of 3,000-sample ticks: 6,144,000 frames, silent until the one
// note at the first frame of slot 127, and sounding from there.
TEST(SongClock, ASongLastsItsSlotsAtItsTicks) {
  lang::AssembledSong song = assembled(songWithNoteIn("clock tick=3000 slots=128", 128, 127));
  ASSERT_TRUE(song.song.has_value());
  const synth::SongView view = song.song->view();
  ASSERT_EQ(view.clock.frames(), 128u * 16 * 3000);
  synth::LargeArray<synth::Frame> frames(view.clock.frames());
  synth::EnginePtr engine = synth::makeEngine();
  synth::RenderJob job;
  job.threads = 2;
  ASSERT_EQ(synth::renderFramesThreaded(*engine, view, frames.data(), view.clock.frames(), job),
            view.clock.frames());
  const uint32_t noteStart = 127u * 16 * 3000;
  uint32_t firstSound = 0;
  while (firstSound < view.clock.frames() && frames[firstSound].left == 0.0f) ++firstSound;
  EXPECT_EQ(firstSound, noteStart);
  EXPECT_NE(frames[noteStart + 100].left, 0.0f);
}

// The clock goes through the image and back into the text as one line
// before the patterns, and the text assembles into the same image.
TEST(SongClock, TheClockSurvivesImageAndDisassembly) {
  for (const char* clock : {"clock tick=1000 slots=1", "clock tick=44100 slots=256",
                            "clock tick=2448 slots=100", "clock slots=64"}) {
    SCOPED_TRACE(clock);
    const std::string line = clock;
    const int slots = std::stoi(line.substr(line.find("slots=") + 6));
    lang::AssembledSong song = assembled(songWithNoteIn(clock, slots, 0));
    ASSERT_TRUE(song.song.has_value());
    const std::vector<uint8_t> image = synth::encodeSongImage(song.song->view());
    const std::string text = lang::disassemble(song.song->view());
    const bool standard = song.song->clock == synth::kStandardClock;
    EXPECT_EQ(text.starts_with("clock tick="), !standard) << text.substr(0, 60);
    lang::AssembledSong back = assembled(text);
    ASSERT_TRUE(back.song.has_value());
    EXPECT_EQ(synth::encodeSongImage(back.song->view()), image);
  }
}

}  // namespace
