// The numbers behind `synth plot`'s lanes and the files it draws: note spans
// read from the song tables as the engine reads the rows, waveform columns
// that are blank exactly where the song is silent, clamped samples marked in
// their own columns, spectrogram levels in dBFS with a tone's peak in the row
// of its frequency, and PNG and SVG pictures of the asked size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lang/assembler.h"
#include "song/shipped_song.h"
#include "song_builder.h"
#include "synth/fast_path.h"
#include "synth/song_tables.h"
#include "synth/synth.h"
#include "tools/plot_analysis.h"
#include "tools/plot_draw.h"

namespace tools::plot {
// Found by GoogleTest through the argument's namespace.
void PrintTo(const NoteSpan& n, std::ostream* os) {
  *os << "{ticks " << n.startTick << ".." << n.endTick << ", note " << int{n.note} << "}";
}
}  // namespace tools::plot

namespace {

using tools::plot::NoteSpan;
using tools::plot::TrackLane;

constexpr int kRows = synth::kRowsPerPattern;
using Rows = std::array<uint8_t, kRows>;

constexpr uint8_t kC3 = 60;
constexpr uint8_t kD3 = 62;
constexpr uint8_t H = testing_song::kHold;
constexpr uint8_t R = testing_song::kRelease;

// ---------------------------------------------------------------------------
// The arrangement

// Track 1 plays `slots` from slot 0 on, then pattern 0 (sixteen releases) to
// the end, unless `holdToEnd` fills the rest with holds.
struct ArrangementCase {
  const char* name;
  std::vector<Rows> slots;
  bool holdToEnd;
  std::vector<NoteSpan> notes;
  std::vector<bool> startsNotes;  // for the slots given
};

const Rows kAllHolds = {H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H};

const ArrangementCase kArrangementCases[] = {
    {"note held then released",
     {{kC3, H, H, R, R, R, R, R, R, R, R, R, R, R, R, R}},
     false,
     {{0, 3, kC3}},
     {true}},
    {"a new note ends the one before, even the same note",
     {{kC3, H, H, H, kC3, kD3, H, R, R, R, R, R, R, R, R, R}},
     false,
     {{0, 4, kC3}, {4, 5, kC3}, {5, 7, kD3}},
     {true}},
    {"any byte 128..255 releases",
     {{kC3, H, 200, H, kD3, 128, kC3, 255, R, R, R, R, R, R, R, R}},
     false,
     {{0, 2, kC3}, {4, 5, kD3}, {6, 7, kC3}},
     {true}},
    {"holds after a release do not bring the note back",
     {{kC3, R, H, H, H, H, H, H, H, H, H, H, H, H, H, H}},
     false,
     {{0, 1, kC3}},
     {true}},
    {"bytes 2 and 127 are the lowest and highest notes",
     {{2, 127, R, 1, R, R, R, R, R, R, R, R, R, R, R, R}},
     false,
     {{0, 1, 2}, {1, 2, 127}},
     {true}},
    {"a note rings on through a pattern of holds",
     {{R, R, R, R, R, R, R, R, R, R, R, R, R, R, R, kC3}, kAllHolds},
     false,
     {{15, 32, kC3}},
     {true, false}},
    {"a note never released lasts to the song's end",
     {{R, R, R, R, kD3, H, H, H, H, H, H, H, H, H, H, H}},
     true,
     {{4, synth::kStandardClock.ticks(), kD3}},
     {true}},
    {"releases only start nothing",
     {{R, R, R, R, R, R, R, R, R, R, R, R, R, R, R, R}},
     false,
     {},
     {false}},
};

class Arrangement : public ::testing::TestWithParam<ArrangementCase> {};

TEST_P(Arrangement, NotesAndSlots) {
  const ArrangementCase& c = GetParam();
  constexpr int kTrack = 1;
  testing_song::SongBuilder builder;
  builder.program(kTrack, {testing_song::noOp()});  // a track without units plays nothing
  const int holds = static_cast<int>(c.slots.size()) + 1;
  builder.pattern(holds, kAllHolds);
  for (int slot = 0; slot < synth::kStandardClock.slots; ++slot) {
    if (slot < static_cast<int>(c.slots.size())) {
      builder.pattern(slot + 1, c.slots[slot]).order(kTrack, slot, static_cast<uint8_t>(slot + 1));
    } else if (c.holdToEnd) {
      builder.order(kTrack, slot, static_cast<uint8_t>(holds));
    }
  }
  const synth::SongTables song = builder.build();
  const auto lanes = tools::plot::arrangementOf(song.view());

  const TrackLane& lane = lanes[kTrack];
  EXPECT_EQ(lane.notes, c.notes);
  for (size_t slot = 0; slot < c.slots.size(); ++slot) {
    EXPECT_EQ(lane.patterns[slot], slot + 1) << "slot " << slot;
    EXPECT_EQ(lane.startsNotes[slot], c.startsNotes[slot]) << "slot " << slot;
  }
  for (int slot = static_cast<int>(c.slots.size()); slot < synth::kStandardClock.slots; ++slot) {
    EXPECT_FALSE(lane.startsNotes[slot]) << "slot " << slot;
  }
  // The other tracks play pattern 0 throughout and start nothing.
  EXPECT_TRUE(lanes[0].notes.empty());
  EXPECT_EQ(lanes[0].patterns[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, Arrangement, ::testing::ValuesIn(kArrangementCases),
                         [](const ::testing::TestParamInfo<ArrangementCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// A track without units never sounds: its lane has no notes and no slot
// that starts one, whatever its order list names.
TEST(ArrangementOf, LeavesTracksWithoutUnitsEmpty) {
  const Rows kNotes = {kC3, H, R, R, kD3, R, R, R, R, R, R, R, R, R, R, R};
  testing_song::SongBuilder builder;
  builder.program(3, {testing_song::noOp()})
      .program(7, {testing_song::pan(), testing_song::noOp()})
      .pattern(1, kNotes);
  for (int t : {3, 5}) {
    for (int slot = 0; slot < synth::kStandardClock.slots; ++slot) builder.order(t, slot, 1);
  }
  const synth::SongTables song = builder.build();
  const auto lanes = tools::plot::arrangementOf(song.view());
  for (int t = 0; t < synth::kTrackCount; ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    EXPECT_EQ(lanes[t].emptyProgram, t != 3 && t != 7);
    EXPECT_EQ(lanes[t].notes.size(), t == 3 ? 2u * synth::kStandardClock.slots : 0u);
    EXPECT_EQ(lanes[t].startsNotes[0], t == 3);
  }
  EXPECT_EQ(lanes[5].patterns[0], 1) << "the order list is still what it names";
}

// The shipped song as its text describes it: track 4 plays one note, held
// four rows, at slot 48; track 2's last strike rings through the holds of
// slots 32 to 39.
TEST(ArrangementOf, ReadsTheShippedSong) {
  const auto lanes = tools::plot::arrangementOf(song::shippedSong());
  ASSERT_EQ(lanes[4].notes.size(), 1u);
  EXPECT_EQ(lanes[4].notes[0].startTick, 48 * kRows);
  EXPECT_EQ(lanes[4].notes[0].endTick, 48 * kRows + 4);

  const std::vector<NoteSpan>& zap = lanes[2].notes;
  auto ringing = std::find_if(zap.begin(), zap.end(), [](const NoteSpan& n) {
    return n.startTick < 32 * kRows && n.endTick >= 40 * kRows;
  });
  EXPECT_NE(ringing, zap.end());
  for (int slot = 32; slot < 40; ++slot) EXPECT_FALSE(lanes[2].startsNotes[slot]) << slot;
  EXPECT_TRUE(lanes[2].startsNotes[40]);
}

// ---------------------------------------------------------------------------
// Waveform columns from frames made here

TEST(WaveColumns, SplitsTheFramesEvenlyAndKeepsTheExtremes) {
  // Ten frames in three columns: 0..2, 3..5, 6..9; the right channel is the
  // left one negated.
  std::vector<synth::Frame> frames;
  for (int i = 0; i < 10; ++i) frames.push_back({i * 0.1f, -i * 0.1f});
  const auto columns = tools::plot::waveColumns(frames, 3);
  ASSERT_EQ(columns.size(), 3u);
  const int bounds[][2] = {{0, 2}, {3, 5}, {6, 9}};
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(columns[c].minLeft, bounds[c][0] * 0.1f) << c;
    EXPECT_FLOAT_EQ(columns[c].maxLeft, bounds[c][1] * 0.1f) << c;
    EXPECT_FLOAT_EQ(columns[c].minRight, -bounds[c][1] * 0.1f) << c;
    EXPECT_FLOAT_EQ(columns[c].maxRight, -bounds[c][0] * 0.1f) << c;
  }
}

TEST(WaveColumns, MoreColumnsThanFramesEachShowAFrame) {
  const std::vector<synth::Frame> frames = {{0.25f, 0}, {0.5f, 0}, {0.75f, 0}};
  const auto columns = tools::plot::waveColumns(frames, 7);
  ASSERT_EQ(columns.size(), 7u);
  for (const auto& c : columns) {
    EXPECT_EQ(c.minLeft, c.maxLeft);
    EXPECT_TRUE(c.minLeft == 0.25f || c.minLeft == 0.5f || c.minLeft == 0.75f);
  }
  EXPECT_EQ(columns.front().minLeft, 0.25f);
  EXPECT_EQ(columns.back().minLeft, 0.75f);
}

// Only a sample the clamp could have left, exactly +1 or -1, marks its
// column, and only in its own channel.
TEST(WaveColumns, MarksClampedSamplesInTheirColumnAndChannel) {
  struct Case {
    float value;
    bool clamped;
  };
  const Case cases[] = {{1.0f, true},
                        {-1.0f, true},
                        {std::nextafter(1.0f, 0.0f), false},
                        {std::nextafter(-1.0f, 0.0f), false},
                        {0.0f, false}};
  for (const Case& k : cases) {
    for (bool left : {true, false}) {
      std::vector<synth::Frame> frames(400, synth::Frame{0.5f, -0.5f});
      synth::Frame& f = frames[250];  // in column 2 of 4
      (left ? f.left : f.right) = k.value;
      const auto columns = tools::plot::waveColumns(frames, 4);
      for (int c = 0; c < 4; ++c) {
        const bool marked = k.clamped && c == 2;
        EXPECT_EQ(columns[c].clippedLeft, marked && left) << k.value << " column " << c;
        EXPECT_EQ(columns[c].clippedRight, marked && !left) << k.value << " column " << c;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Spectrogram levels from frames made here

std::vector<synth::Frame> sineFrames(size_t count, double hz, double left, double right) {
  std::vector<synth::Frame> frames(count);
  for (size_t i = 0; i < count; ++i) {
    const double v = std::sin(2 * std::numbers::pi * hz * i / synth::kSampleRate);
    frames[i] = {static_cast<float>(left * v), static_cast<float>(right * v)};
  }
  return frames;
}

// A sine on a bin's frequency in the mono mix, (left + right) / 2: its bin
// reads its amplitude in dBFS, bins well away from it stay far below.
TEST(SpectrogramOf, ReadsASineOnABinInDbfs) {
  struct Case {
    double left, right;
    double db;  // expected level of the sine's bin
  };
  const Case cases[] = {
      {1.0, 1.0, 0.0},
      {0.5, 0.5, -6.0206},
      {1.0, 0.0, -6.0206},  // one channel alone is half the mono mix
      {0.1, 0.1, -20.0},
  };
  constexpr int kFft = tools::plot::kDefaultFftSize;
  constexpr int kBin = 93;  // about 1,001 Hz
  for (const Case& c : cases) {
    const double hz = kBin * double{synth::kSampleRate} / kFft;
    const auto frames = sineFrames(4 * kFft, hz, c.left, c.right);
    const auto s = tools::plot::spectrogramOf(frames, 4);
    ASSERT_EQ(s.bins, kFft / 2 + 1);
    EXPECT_DOUBLE_EQ(s.binHz, double{synth::kSampleRate} / kFft);
    // The middle columns see the sine through the whole window.
    for (int col : {1, 2}) {
      EXPECT_NEAR(s.level(col, kBin), c.db, 0.01) << c.left << "/" << c.right;
      for (int k = 0; k < s.bins; ++k) {
        if (std::abs(k - kBin) < 10) continue;
        EXPECT_LT(s.level(col, k), c.db - 60) << "bin " << k;
      }
    }
  }
}

TEST(SpectrogramOf, OppositeChannelsCancelInTheMonoMix) {
  const auto frames = sineFrames(16384, 1000, 0.5, -0.5);
  const auto s = tools::plot::spectrogramOf(frames, 3);
  for (float level : s.levels) EXPECT_EQ(level, tools::plot::kSilenceDb);
}

// Each column's window is centred on the column's middle frame: a tone that
// fills exactly the window of column 1 of 4 reads at full level there, and
// the windows of its neighbours hear none of it.
TEST(SpectrogramOf, CentresEachWindowOnItsColumn) {
  constexpr int kFft = tools::plot::kDefaultFftSize;
  constexpr int kBin = 93;
  const double hz = kBin * double{synth::kSampleRate} / kFft;
  auto frames = sineFrames(8 * kFft, hz, 1.0, 1.0);  // column c is centred on (2c + 1) * kFft
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i < 3 * kFft - kFft / 2 || i >= 3 * kFft + kFft / 2) frames[i] = {0, 0};
  }
  const auto s = tools::plot::spectrogramOf(frames, 4);
  EXPECT_NEAR(s.level(1, kBin), 0.0, 0.01);
  for (int column : {0, 2, 3}) {
    for (int k = 0; k < s.bins; ++k) EXPECT_EQ(s.level(column, k), tools::plot::kSilenceDb) << k;
  }
}

TEST(LogFrequencyAxis, RowsAndFrequenciesAreInverse) {
  const tools::plot::LogFrequencyAxis axis{20, 20000, 300};
  EXPECT_DOUBLE_EQ(axis.frequencyAt(0), 20);
  EXPECT_NEAR(axis.frequencyAt(300), 20000, 1e-9);
  EXPECT_NEAR(axis.frequencyAt(100), 200, 1e-9);  // a decade every 100 rows
  for (double hz : {20.0, 50.0, 440.0, 1000.0, 12345.0}) {
    EXPECT_NEAR(axis.frequencyAt(axis.rowOf(hz)), hz, hz * 1e-12);
  }
}

// A band holding several bins shows the loudest of them, not their average;
// a band narrower than a bin shows the bin its centre falls near.
TEST(LogFrequencyRows, TakesTheLoudestBinOfEachBand) {
  tools::plot::Spectrogram s;
  s.columns = 2;
  s.bins = 2049;
  s.binHz = double{synth::kSampleRate} / 4096;
  s.levels.assign(static_cast<size_t>(s.columns) * s.bins, -100.0f);
  constexpr int kHighBin = 1500;  // 16.2 kHz, where a band spans many bins
  constexpr int kLowBin = 9;      // 97 Hz, where bins are wider than bands
  for (int c = 0; c < 2; ++c) {
    s.levels[c * s.bins + kHighBin] = -10.0f;
    s.levels[c * s.bins + kLowBin] = -20.0f;
  }
  const tools::plot::LogFrequencyAxis axis{20, 20000, 300};
  const auto rows = tools::plot::logFrequencyRows(s, axis);
  ASSERT_EQ(rows.size(), 600u);

  const int highRow = static_cast<int>(axis.rowOf(kHighBin * s.binHz));
  ASSERT_GT(axis.frequencyAt(highRow + 1) - axis.frequencyAt(highRow), 3 * s.binHz);
  for (int c = 0; c < 2; ++c) EXPECT_EQ(rows[highRow * 2 + c], -10.0f);
  EXPECT_EQ(rows[(highRow + 2) * 2], -100.0f);

  // The low bin's level reaches the rows around it, loudest nearest it.
  const int lowRow = static_cast<int>(axis.rowOf(kLowBin * s.binHz));
  EXPECT_GT(rows[lowRow * 2], -40.0f);
  EXPECT_EQ(rows[(lowRow - 12) * 2], -100.0f);
  float loudest = -1000;
  int loudestRow = -1;
  for (int r = 0; r < axis.rows; ++r) {
    if (r > 150) break;  // below 632 Hz
    if (rows[r * 2] > loudest) loudest = rows[r * 2], loudestRow = r;
  }
  EXPECT_NEAR(loudestRow, axis.rowOf(kLowBin * s.binHz), 1.0);
}

// ---------------------------------------------------------------------------
// A rendered song: sine tones in some slots, silence in the others

// The waveform and the spectrogram gathered a block at a time, as a render
// streams them, whatever the blocks' sizes: the columns they give from the
// frames at once. Windows reach past both ends of the song, and there may
// be more columns than frames.
TEST(PlotBuilders, BlocksOfAnySizeGiveTheSameColumns) {
  const struct {
    size_t frames;
    int columns;
    int fftSize;
  } cases[] = {
      {3 * 4096 + 555, 7, 4096},
      {3 * 4096 + 555, 300, 512},
      {100, 150, 64},
      {1, 3, 16},
  };
  for (const auto& c : cases) {
    auto frames = sineFrames(c.frames, 1234.5, 0.9, -0.3);
    for (size_t i = 0; i < frames.size(); i += 97) frames[i].left = i % 2 == 0 ? 1.0f : -1.0f;
    const auto wave = tools::plot::waveColumns(frames, c.columns);
    const auto spectrogram = tools::plot::spectrogramOf(frames, c.columns, c.fftSize);
    for (size_t block : {size_t{1}, size_t{333}, size_t{1024}, size_t{4096}}) {
      SCOPED_TRACE(std::to_string(c.frames) + " frames, " + std::to_string(c.columns) +
                   " columns, blocks of " + std::to_string(block));
      tools::plot::WaveformBuilder waveBuilder(static_cast<uint32_t>(c.frames), c.columns);
      tools::plot::SpectrogramBuilder spectrogramBuilder(static_cast<uint32_t>(c.frames), c.columns,
                                                         c.fftSize);
      for (size_t at = 0; at < frames.size(); at += block) {
        const std::span<const synth::Frame> part(frames.data() + at,
                                                 std::min(block, frames.size() - at));
        waveBuilder.add(part);
        spectrogramBuilder.add(part);
      }
      const auto& columns = waveBuilder.columns();
      ASSERT_EQ(columns.size(), wave.size());
      for (size_t k = 0; k < wave.size(); ++k) {
        EXPECT_EQ(columns[k].minLeft, wave[k].minLeft) << k;
        EXPECT_EQ(columns[k].maxLeft, wave[k].maxLeft) << k;
        EXPECT_EQ(columns[k].minRight, wave[k].minRight) << k;
        EXPECT_EQ(columns[k].maxRight, wave[k].maxRight) << k;
        EXPECT_EQ(columns[k].clippedLeft, wave[k].clippedLeft) << k;
        EXPECT_EQ(columns[k].clippedRight, wave[k].clippedRight) << k;
      }
      const tools::plot::Spectrogram streamed = spectrogramBuilder.finish();
      EXPECT_EQ(streamed.columns, spectrogram.columns);
      EXPECT_TRUE(streamed.levels == spectrogram.levels);
    }
  }
}

// The last windows reach past the song's end, and read silence there: a
// tone in the song's last quarter alone sounds in the last two columns of
// four and nowhere else, at the level of the part of the window it fills.
TEST(PlotBuilders, TheLastWindowsReachPastTheSongsEnd) {
  constexpr int kFft = 1024;
  constexpr int kBin = 40;
  const double hz = kBin * double{synth::kSampleRate} / kFft;
  // Columns of kFft / 2 frames, windows of kFft centred on them: column 3's
  // is [1.25, 2.25) x kFft, a quarter past the end.
  auto frames = sineFrames(2 * kFft, hz, 1.0, 1.0);
  for (size_t i = 0; i < 3 * kFft / 2; ++i) frames[i] = {0, 0};
  const auto s = tools::plot::spectrogramOf(frames, 4, kFft);
  for (int column : {0, 1}) {
    for (int k = 0; k < s.bins; ++k) EXPECT_EQ(s.level(column, k), tools::plot::kSilenceDb) << k;
  }
  // The tone fills the middle half of column 3's window, where the Hann
  // window holds about 82% of its weight, and a quarter of column 2's.
  EXPECT_NEAR(s.level(3, kBin), 20 * std::log10(0.818), 1.0);
  EXPECT_LT(s.level(2, kBin), s.level(3, kBin) - 6);
}

constexpr const char* kTonesSong = R"(
pattern rest  === === === ===  === === === ===  === === === ===  === === === ===
pattern a4    A-4 --- --- ---  --- --- --- ---  --- --- --- ---  --- --- --- ---
pattern a3    A-3 --- --- ---  --- --- --- ---  --- --- --- ---  --- --- --- ---
pattern e5    E-5 --- --- ---  --- --- --- ---  --- --- --- ---  --- --- --- ---

track 0 tone
  order rest rest a4 a4 rest rest a3 rest rest rest e5 rest*53
  Envelope attack=0 decay=0 sustain=128 release=0
  Oscillator flags=sine colour=128
  StackOp operation=multiply
  Pan
  Output

global
  Accumulate selector=main
  Output
)";

// Which slots sound, and at what frequency.
struct Tone {
  int slot;
  double hz;
};
constexpr Tone kTones[] = {{2, 440.0}, {3, 440.0}, {6, 220.0}, {10, 659.2551}};
constexpr int kSlotColumns = 8;  // waveform and spectrogram columns per slot
constexpr int kColumns = synth::kStandardClock.slots * kSlotColumns;

class RenderedTones : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lang::AssembledSong assembled = lang::assemble(kTonesSong);
    ASSERT_TRUE(assembled.song.has_value());
    song_ = new synth::SongTables(std::move(*assembled.song));
    frames_ = new std::vector<synth::Frame>(synth::kStandardClock.frames());
    synth::EnginePtr engine = synth::makeEngine();
    synth::renderFrames(*engine, song_->view(), frames_->data(), synth::kStandardClock.frames(),
                        nullptr, &stats_);
  }
  static void TearDownTestSuite() {
    delete frames_;
    delete song_;
  }

  static std::optional<double> toneIn(int slot) {
    for (const Tone& t : kTones) {
      if (t.slot == slot) return t.hz;
    }
    return std::nullopt;
  }

  static synth::SongTables* song_;
  static std::vector<synth::Frame>* frames_;
  static synth::RenderStats stats_;
};
synth::SongTables* RenderedTones::song_ = nullptr;
std::vector<synth::Frame>* RenderedTones::frames_ = nullptr;
synth::RenderStats RenderedTones::stats_{};

// Blank (zero min and max) over every column of a silent slot, not blank in
// any column of a slot that plays. The first column after a tone is left
// out: the envelope's release may reach into it.
TEST_F(RenderedTones, WaveformIsBlankExactlyWhereTheSongIsSilent) {
  const auto columns = tools::plot::waveColumns(*frames_, kColumns);
  ASSERT_EQ(columns.size(), static_cast<size_t>(kColumns));
  for (int c = 0; c < kColumns; ++c) {
    const int slot = c / kSlotColumns;
    const auto& col = columns[c];
    const bool blank =
        col.minLeft == 0 && col.maxLeft == 0 && col.minRight == 0 && col.maxRight == 0;
    if (toneIn(slot)) {
      EXPECT_FALSE(blank) << "column " << c << " in playing slot " << slot;
      EXPECT_GT(col.maxLeft, 0.4f) << "column " << c;
      EXPECT_LT(col.minRight, -0.4f) << "column " << c;
    } else if (c % kSlotColumns != 0 || !toneIn(slot - 1)) {
      EXPECT_TRUE(blank) << "column " << c << " in silent slot " << slot;
    }
    EXPECT_FALSE(col.clippedLeft || col.clippedRight) << "column " << c;
  }
}

// The tone's peak lies in the row of its frequency on the plot's axis: not
// an octave off, not a neighbouring semitone.
TEST_F(RenderedTones, SpectrogramPeaksInTheRowOfEachTone) {
  const auto spectrogram = tools::plot::spectrogramOf(*frames_, kColumns);
  const tools::plot::LogFrequencyAxis axis{20, 20000, 400};
  const auto rows = tools::plot::logFrequencyRows(spectrogram, axis);
  for (const Tone& tone : kTones) {
    const int column = tone.slot * kSlotColumns + kSlotColumns / 2;  // mid-slot, no edges
    int peak = 0;
    for (int r = 1; r < axis.rows; ++r) {
      if (rows[r * kColumns + column] > rows[peak * kColumns + column]) peak = r;
    }
    const double found = axis.frequencyAt(peak + 0.5);
    EXPECT_LT(std::abs(std::log2(found / tone.hz)), 1.0 / 24)
        << "slot " << tone.slot << ": " << found << " Hz";
    // A pure sine through Pan: 0.5 on each side, so about -6 dBFS in mono.
    EXPECT_NEAR(rows[peak * kColumns + column], -6.0, 1.5) << "slot " << tone.slot;
  }
  // A silent slot, well away from any tone, is silence at every row.
  const int quiet = 30 * kSlotColumns + kSlotColumns / 2;
  for (int r = 0; r < axis.rows; ++r) {
    EXPECT_EQ(rows[r * kColumns + quiet], tools::plot::kSilenceDb) << "row " << r;
  }
}

TEST_F(RenderedTones, ArrangementShowsTheTonesAndTheirSpans) {
  const auto lanes = tools::plot::arrangementOf(song_->view());
  // Slots 2 and 3 play pattern a4 twice: two notes, the second starting the
  // moment the first ends; each released by the rest after it.
  const std::vector<NoteSpan> expected = {{2 * kRows, 3 * kRows, 81},
                                          {3 * kRows, 4 * kRows, 81},
                                          {6 * kRows, 7 * kRows, 69},
                                          {10 * kRows, 11 * kRows, 88}};
  EXPECT_EQ(lanes[0].notes, expected);
  for (int slot = 0; slot < synth::kStandardClock.slots; ++slot) {
    EXPECT_EQ(lanes[0].startsNotes[slot], toneIn(slot).has_value()) << "slot " << slot;
  }
  EXPECT_FALSE(lanes[0].emptyProgram);
  EXPECT_TRUE(lanes[1].emptyProgram);
}

// ---------------------------------------------------------------------------
// The pictures

TEST(ImageFormatFor, FollowsTheExtension) {
  using tools::plot::ImageFormat;
  struct Case {
    const char* path;
    std::optional<ImageFormat> format;
  };
  const Case cases[] = {
      {"song.png", ImageFormat::kPng},
      {"SONG.PNG", ImageFormat::kPng},
      {"dir.svg/song.png", ImageFormat::kPng},
      {"a/b.svg", ImageFormat::kSvg},
      {"b.Svg", ImageFormat::kSvg},
      {"song.jpg", std::nullopt},
      {"song.png.tmp", std::nullopt},
      {"png", std::nullopt},
      {"dir.png/song", std::nullopt},
      {"song.", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::plot::imageFormatFor(c.path), c.format) << c.path;
}

uint32_t bigEndian32(const std::string& bytes, size_t at) {
  return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

// The value of attribute `name` in the tag starting at `tag`.
std::string attribute(const std::string& text, size_t tag, const std::string& name) {
  const size_t end = text.find('>', tag);
  const size_t at = text.find(" " + name + "=\"", tag);
  if (at == std::string::npos || at > end) return "";
  const size_t value = at + name.size() + 3;
  return text.substr(value, text.find('"', value) - value);
}

class Pictures : public RenderedTones {};

TEST_F(Pictures, HaveTheAskedFormatAndSize) {
  using tools::plot::ImageFormat;
  struct Case {
    ImageFormat format;
    int width, height;
  };
  const Case cases[] = {
      {ImageFormat::kPng, tools::plot::kMinWidth, tools::plot::kMinHeight},
      {ImageFormat::kPng, 1600, 1000},
      {ImageFormat::kPng, 1000, 1400},
      {ImageFormat::kSvg, 800, 600},
  };
  for (const Case& c : cases) {
    const int columns = tools::plot::plotColumns(c.width, c.height);
    const tools::plot::PlotInput input{"tones",
                                       song_->view(),
                                       {"tone"},
                                       static_cast<uint32_t>(frames_->size()),
                                       tools::plot::waveColumns(*frames_, columns),
                                       tools::plot::spectrogramOf(*frames_, columns),
                                       stats_};
    const tools::Result<std::string> drawn =
        tools::plot::drawPlot(input, c.format, c.width, c.height);
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ASSERT_TRUE(drawn) << drawn.error().message;
    const std::string& bytes = *drawn;
    if (c.format == ImageFormat::kPng) {
      ASSERT_GT(bytes.size(), 33u);
      EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
      EXPECT_EQ(bytes.substr(12, 4), "IHDR");  // the first chunk
      EXPECT_EQ(bigEndian32(bytes, 16), static_cast<uint32_t>(c.width));
      EXPECT_EQ(bigEndian32(bytes, 20), static_cast<uint32_t>(c.height));
      EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND");  // whole, not cut short
    } else {
      EXPECT_EQ(bytes.rfind("<?xml", 0), 0u);
      const size_t root = bytes.find("<svg");
      ASSERT_NE(root, std::string::npos);
      EXPECT_EQ(attribute(bytes, root, "width"), std::to_string(c.width) + "px");
      EXPECT_EQ(attribute(bytes, root, "height"), std::to_string(c.height) + "px");
      // The spectrogram goes in as an embedded image; the document closes.
      EXPECT_NE(bytes.find("<image"), std::string::npos);
      EXPECT_NE(bytes.find("</svg>", root), std::string::npos);
    }
  }
  // Columns gathered for another size are refused, not read past.
  const int columns = tools::plot::plotColumns(800, 600);
  const tools::plot::PlotInput other{"tones",
                                     song_->view(),
                                     {"tone"},
                                     static_cast<uint32_t>(frames_->size()),
                                     tools::plot::waveColumns(*frames_, columns),
                                     tools::plot::spectrogramOf(*frames_, columns),
                                     stats_};
  const tools::Result<std::string> refused =
      tools::plot::drawPlot(other, tools::plot::ImageFormat::kPng, 1600, 1000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("cannot draw the picture: the waveform", 0), 0u);
}

}  // namespace
