// The synthesizer engine: a small virtual machine that runs one unit program
// per instrument for every output sample.
//
// All engine state lives in one plain struct, `Engine`. It is all zero before
// the render starts; `attachSong` sets the only non-zero starting value, the
// noise seed. This header holds the engine as the rules define it and the
// reference path that runs it; fast_path.h adds what the fast path derives
// from a song to run it faster.
#pragma once

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace synth {

// ---------------------------------------------------------------------------
// Song clock

inline constexpr int kSampleRate = 44100;  // playback rate; the engine never uses it
inline constexpr int kTrackCount = 16;
inline constexpr int kRecordCount = 17;  // 16 tracks, then the GlobalInstrument
inline constexpr int kGlobalRecord = 16;
inline constexpr int kGlobalNote = 16;
inline constexpr int kRowsPerPattern = 16;
inline constexpr int kMaxPatterns = 256;
inline constexpr uint32_t kAllTracks = (1u << kTrackCount) - 1;  // a bit per track

// A song's clock: how many samples a tick (one row) lasts, and how many
// order slots of 16 ticks the song plays. Only these two numbers change
// from song to song; everything within a sample is the same at any clock.
//
// The limits are for the sound: a tick of 1,000 samples (22.7 ms) is
// already shorter than the Envelope's quickest audible attack and release
// take to be heard as notes, and one of 44,100 (a second) is slower than
// any row a musician would write rather than holding a note over several.
// 256 slots of the slowest ticks make 68 minutes.
struct SongClock {
  int samplesPerTick;
  int slots;

  constexpr int ticks() const { return slots * kRowsPerPattern; }
  constexpr uint32_t frames() const {
    return static_cast<uint32_t>(ticks()) * static_cast<uint32_t>(samplesPerTick);
  }
  constexpr uint32_t framesPerSlot() const {
    return static_cast<uint32_t>(kRowsPerPattern * samplesPerTick);
  }
  constexpr bool operator==(const SongClock&) const = default;
};

inline constexpr int kMinSamplesPerTick = 1000;
inline constexpr int kMaxSamplesPerTick = 44100;
inline constexpr int kMaxOrderSlots = 256;

// The clock of a song that states none: 1,024 ticks of 2,448 samples,
// 2,506,752 frames, 56.84 s.
inline constexpr SongClock kStandardClock{2448, 64};
static_assert(kStandardClock.frames() == 2506752);

// The longest song any clock makes: 180,633,600 frames, 68 minutes.
inline constexpr SongClock kLongestClock{kMaxSamplesPerTick, kMaxOrderSlots};

// Frame by frame through the clock: the tick and the sample within it,
// without a division per frame.
struct ClockPosition {
  int tick;
  int sample;
  int samplesPerTick;

  static ClockPosition at(const SongClock& clock, uint32_t frame) {
    const auto perTick = static_cast<uint32_t>(clock.samplesPerTick);
    return {static_cast<int>(frame / perTick), static_cast<int>(frame % perTick),
            clock.samplesPerTick};
  }
  void advance() {
    if (++sample == samplesPerTick) {
      sample = 0;
      ++tick;
    }
  }
};

// What a note byte does to its track at the first sample of a tick. The
// byte is read as signed: 1 holds, 2..127 start a note, and anything below
// 1 (0 and 128..255) releases.
enum class NoteKind : uint8_t { kRelease, kHold, kNewNote };

inline constexpr NoteKind noteKind(uint8_t byte) {
  const auto b = static_cast<int8_t>(byte);
  return b == 1 ? NoteKind::kHold : b > 1 ? NoteKind::kNewNote : NoteKind::kRelease;
}

// ---------------------------------------------------------------------------
// InstrumentRecord: 438 32-bit words whose order is part of the song format.

inline constexpr int kWorkspaceWords = 9;
inline constexpr int kWorkspaceCount = 48;  // also the most units a program may have

// Nine words of one unit's state. Each unit decides which words it reads as
// float32 and which as int32; a Store writes any of them as float32.
struct UnitWorkspace {
  uint32_t words[kWorkspaceWords];

  float asFloat(int w) const { return std::bit_cast<float>(words[w]); }
  void setFloat(int w, float v) { words[w] = std::bit_cast<uint32_t>(v); }
  int32_t asInt(int w) const { return static_cast<int32_t>(words[w]); }
  void setInt(int w, int32_t v) { words[w] = static_cast<uint32_t>(v); }
};

struct InstrumentRecord {
  int32_t releaseCount;  // release rows since the last new note
  int32_t note;          // 0 = silent voice
  UnitWorkspace workspaces[kWorkspaceCount];
  float auxLeft;
  float auxRight;
  float mainLeft;
  float mainRight;
};
static_assert(sizeof(InstrumentRecord) == 438 * 4);

// Store addresses a record by word index counted from word 0 of workspace 0:
// 9u + w is word w of workspace u, then the four output words.
inline constexpr int kRecordIndexAuxLeft = 432;
inline constexpr int kRecordIndexAuxRight = 433;
inline constexpr int kRecordIndexMainLeft = 434;
inline constexpr int kRecordIndexMainRight = 435;
inline constexpr int kLastStoreIndex = 435;

inline float readRecordWord(const InstrumentRecord& record, int index) {
  if (index < kRecordIndexAuxLeft) {
    return record.workspaces[index / kWorkspaceWords].asFloat(index % kWorkspaceWords);
  }
  switch (index) {
    case kRecordIndexAuxLeft: return record.auxLeft;
    case kRecordIndexAuxRight: return record.auxRight;
    case kRecordIndexMainLeft: return record.mainLeft;
    default: return record.mainRight;
  }
}

inline void writeRecordWord(InstrumentRecord& record, int index, float value) {
  if (index < kRecordIndexAuxLeft) {
    record.workspaces[index / kWorkspaceWords].setFloat(index % kWorkspaceWords, value);
    return;
  }
  switch (index) {
    case kRecordIndexAuxLeft: record.auxLeft = value; break;
    case kRecordIndexAuxRight: record.auxRight = value; break;
    case kRecordIndexMainLeft: record.mainLeft = value; break;
    default: record.mainRight = value; break;
  }
}

// ---------------------------------------------------------------------------
// Interpreter state

inline constexpr int kStackCapacity = 8;

// Double-precision values passed between units. Top = values[depth - 1].
// A stereo pair has its left value on top.
struct SignalStack {
  double values[kStackCapacity];
  int depth;

  void push(double v) { values[depth++] = v; }
  double pop() { return values[--depth]; }
  double& top() { return values[depth - 1]; }
  double& below(int n) { return values[depth - 1 - n]; }  // below(0) is the top
};

inline constexpr int kScratchSlots = 16;

// Where fetchParameters leaves a unit's parameter bytes, scaled by 1/128.
struct ParameterScratch {
  float slots[kScratchSlots];
};

// ---------------------------------------------------------------------------
// Delay lines

inline constexpr int kDelayLineSamples = 65536;
inline constexpr int kDelayLinePoolSize = 1024;
inline constexpr int kDelayLengthEntries = 31;
inline constexpr int kMaxDelayLinesPerSample =
    kDelayLinePoolSize - 1;  // the DC blocker needs one more

// The standard DelayLengthTable: two banks of reverb lines, the second a
// little longer than the first, then lines of length 0. A song text that
// gives no table of its own gets this one.
inline constexpr uint16_t kStandardDelayLengthTable[kDelayLengthEntries] = {
    425, 1116, 1188, 1276, 1356, 1422, 1492, 1556, 1618, 1140, 1212, 1300, 1380, 1446, 0, 0,
    0,   0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

struct DelayLine {
  int32_t position;  // next slot to read and then overwrite; always below the line's length
  float dampState;   // the damping low-pass's last output
  float dcIn;        // DC blocker of the Delay unit whose last line is just before this one
  float dcOut;
  float samples[kDelayLineSamples];
};

// ---------------------------------------------------------------------------
// A song: five tables, viewed in place.

struct SongView {
  const uint8_t* patternTable;  // patternCount patterns of 16 note bytes
  int patternCount;
  const uint8_t* orderList;      // 16 tracks x clock.slots pattern numbers, track after track
  const uint8_t* commandStream;  // 17 programs of opcodes, each ended by 0
  uint32_t commandLength;
  const uint8_t* parameterStream;  // parameter bytes of every unit, in unit order
  uint32_t parameterLength;
  const uint16_t* delayLengthTable;  // 31 line lengths in samples
  SongClock clock = kStandardClock;

  int orderListBytes() const { return kTrackCount * clock.slots; }
  // The pattern that track t plays in slot k.
  unsigned orderEntry(int track, int slot) const { return orderList[track * clock.slots + slot]; }
};

// ---------------------------------------------------------------------------
// The engine

struct Engine {
  InstrumentRecord records[kRecordCount];
  SignalStack stack;
  ParameterScratch scratch;
  uint32_t commandPosition;    // CommandStream read position
  uint32_t parameterPosition;  // ParameterStream read position
  uint32_t delayCursor;        // pool index of the next DelayLine handed out
  int32_t noiseSeed;           // the noise source's state; EngineConstants position 5
  SongView song;
  // Tracks whose share of the mix is left out: the GlobalInstrument's
  // Accumulate units skip them (solo, mute and stems in the tools). They
  // still run, so the noise sequence, the delay pool and every other track
  // are as in the full mix. Zero, the engine's starting state, hears all.
  uint32_t mutedTracks;
  DelayLine delayLines[kDelayLinePoolSize];  // never reset: echoes ring across notes
};

// Attaches the song and sets the noise seed to its starting value: all the
// reference path needs. Call once on a zeroed engine before the first
// sample. The song must be valid (see validateSong).
void attachSong(Engine& engine, const SongView& song);

// ---------------------------------------------------------------------------
// Rendering

struct Frame {
  float left;
  float right;
};
static_assert(sizeof(Frame) == 8);

// Published progress of a render: frames [0, framesWritten) are final.
// Readers on other threads acquire it and treat later frames as silence.
struct RenderProgress {
  std::atomic<uint32_t> framesWritten;
};

// One sample of the song clock: note updates (at sample 0 of a tick), the 17
// programs, and the output clamp. Returns the frame. This is the reference
// path: it reads the streams through fetchParameters at every unit, exactly
// as the rules describe. The fast path (fast_path.h) gives the same bits.
Frame renderSample(Engine& engine, int tick, int sample);

// What the clamp did to the GlobalInstrument's main pair over a render.
struct RenderStats {
  float peakLeft;  // largest magnitude before the clamp (NaN not counted)
  float peakRight;
  uint32_t clampedLeft;  // samples the clamp changed
  uint32_t clampedRight;
  uint32_t clampedFrames;  // frames with a sample the clamp changed
  uint32_t nonFinite;      // frames whose unclamped pair held a NaN or an infinity
  // Frames counted, and where among them the clamp first changed a frame
  // and a frame was first not finite: from the first frame these stats
  // counted (a render's first frame), and only once clampedFrames, or
  // nonFinite, is above 0. So a render says from when its mix went bad
  // without keeping the frames.
  uint32_t frames;
  uint32_t firstClamped;
  uint32_t firstNonFinite;
};

// Counts one frame into the stats: the GlobalInstrument's unclamped main
// pair against the frame written.
void addToStats(RenderStats& stats, const InstrumentRecord& global, Frame written);

// Clamps frames holding the GlobalInstrument's unclamped main pair in place
// and counts them into the stats: clampOutput and addToStats frame by frame,
// in a form that runs on whole vectors of frames.
void clampFrames(Frame* frames, uint32_t count, RenderStats& stats);

// The render loop's clamp to [-1, 1]: NaN and +inf give +1, -inf gives -1.
inline float clampOutput(float v) {
  if (v >= 1.0f || v != v) return 1.0f;
  if (v > -1.0f) return v;
  return -1.0f;
}

// ---------------------------------------------------------------------------
// Interpreter (one sample of one instrument)

void updateTrackNote(Engine& engine, int track, int tick);

// What a note byte does to a track's record (noteKind): the note update's
// work, for a byte from the order lists or from a player.
void applyNoteByte(InstrumentRecord& record, uint8_t byte);

// Voice end, after a track's program: the first unit (an Envelope in any
// sensible song) has finished its release when its word 0's low byte is 4.
inline void applyVoiceEnd(InstrumentRecord& record) {
  if ((record.workspaces[0].words[0] & 0xFF) == 4) record.note = 0;
}

void runInstrument(Engine& engine, InstrumentRecord& record);
void runUnitProgram(Engine& engine, InstrumentRecord& record);

// Reads the next count bytes of the ParameterStream into scratch slots
// 0..count-1 as byte/128 and returns the last byte read (0..255).
unsigned fetchParameters(Engine& engine, int count);

// 2^x as 2^f * 2^n with n = x truncated toward zero and f = x - n.
double exp2Value(double x);

// 2^n for a whole number n: built from its bits in the normal range, where
// it is exact, and left to std::exp2 outside it.
inline double exp2Integer(double n) {
  if (n >= -1022 && n <= 1023) {
    return std::bit_cast<double>(static_cast<uint64_t>(static_cast<int64_t>(n) + 1023) << 52);
  }
  return std::exp2(n);
}
// 2^(-24 * slot i): the Envelope's rate for a parameter byte b is 2^(-3b/16).
double exp2Parameter(const ParameterScratch& scratch, int slot);

}  // namespace synth
