// The unit types: one table that the interpreter dispatches through and that
// the song loader, the tools and the tests read for every count and rule.
#pragma once

#include <array>
#include <cstdint>

#include "synth/synth.h"

namespace synth {

// ---------------------------------------------------------------------------
// EngineConstants: nine 32-bit words used in arithmetic exactly as stored.
// Position 5 is the noise seed's starting value; the running seed lives in
// Engine::noiseSeed.

struct EngineConstants {
  float parameterScale;     // 1: 1/128
  int32_t noiseDivisor;     // 2: -2^31
  float half;               // 3: 0.5
  float dcBlockerDecay;     // 4: 255/256
  int32_t noiseSeed;        // 5: starting value of the noise state
  int32_t exp2Factor;       // 6: 24
  float twelfth;            // 7: 1/12, one float32 step low
  float pitchScale;         // 8: cycles per sample at semitone 0
  float lowFrequencyScale;  // 9: the same in low-frequency mode
};

inline constexpr EngineConstants kEngineConstants = {
    std::bit_cast<float>(0x3C000000u),
    INT32_MIN,
    std::bit_cast<float>(0x3F000000u),
    std::bit_cast<float>(0x3F7F0000u),
    1,
    24,
    std::bit_cast<float>(0x3DAAAAAAu),
    std::bit_cast<float>(0x38C265DCu),
    std::bit_cast<float>(0x38D62B83u),
};

// ---------------------------------------------------------------------------
// Opcodes

enum Opcode : uint8_t {
  kEnd = 0,
  kEnvelope = 1,
  kOscillator = 2,
  kFilter = 3,
  kDistortion = 4,
  kDelay = 5,
  kStackOp = 6,
  kStore = 7,
  kPan = 8,
  kOutput = 9,
  kAccumulate = 10,
  kNoOp = 11,
};
inline constexpr int kOpcodeCount = 12;

// A unit routine: fetch parameters, test the note if the unit does, then work
// on its own workspace and the SignalStack.
using UnitRoutine = void (*)(Engine& engine, InstrumentRecord& record, UnitWorkspace& workspace);

void runEnvelope(Engine&, InstrumentRecord&, UnitWorkspace&);
void runOscillator(Engine&, InstrumentRecord&, UnitWorkspace&);
void runFilter(Engine&, InstrumentRecord&, UnitWorkspace&);
void runDistortion(Engine&, InstrumentRecord&, UnitWorkspace&);
void runDelay(Engine&, InstrumentRecord&, UnitWorkspace&);
void runStackOp(Engine&, InstrumentRecord&, UnitWorkspace&);
void runStore(Engine&, InstrumentRecord&, UnitWorkspace&);
void runPan(Engine&, InstrumentRecord&, UnitWorkspace&);
void runOutput(Engine&, InstrumentRecord&, UnitWorkspace&);
void runAccumulate(Engine&, InstrumentRecord&, UnitWorkspace&);
void runNoOp(Engine&, InstrumentRecord&, UnitWorkspace&);

// ---------------------------------------------------------------------------
// Parameter encodings shared by the units, the loader and the tools

// StackOp operation bytes. Every byte outside 1..9 multiplies pairs.
enum StackOperation : uint8_t {
  kStackPop = 1,
  kStackAdd = 2,
  kStackMultiply = 3,
  kStackDuplicate = 4,
  kStackExchange = 5,
  kStackAddKeep = 6,
  kStackMultiplyKeep = 7,
  kStackAddPairs = 8,
  kStackPushNote = 9,
  kStackMultiplyPairs = 0,  // and 10..255
};

struct StackEffect {
  int takes;
  int leaves;
};

inline constexpr StackEffect stackOpEffect(unsigned operation) {
  switch (operation) {
    case kStackPop: return {1, 0};
    case kStackAdd:
    case kStackMultiply: return {2, 1};
    case kStackDuplicate: return {1, 2};
    case kStackExchange:
    case kStackAddKeep:
    case kStackMultiplyKeep: return {2, 2};
    case kStackAddPairs: return {4, 2};
    case kStackPushNote: return {0, 1};
    default: return {4, 2};
  }
}

// Store's 16-bit word: bits 0..13 record word index, 14 add, 15 pop.
inline constexpr unsigned kStoreIndexMask = 0x3FFF;
inline constexpr unsigned kStoreAddFlag = 0x4000;
inline constexpr unsigned kStorePopFlag = 0x8000;

// Accumulate selectors.
inline constexpr unsigned kAccumulateMain = 0;
inline constexpr unsigned kAccumulateAux = 8;

// Oscillator flags.
inline constexpr unsigned kWaveSine = 1;
inline constexpr unsigned kWaveTriangleSaw = 2;
inline constexpr unsigned kWavePulse = 4;
inline constexpr unsigned kWaveNoise = 8;
inline constexpr unsigned kWaveformBits = 15;
inline constexpr unsigned kLowFrequencyMode = 16;

// Filter type bits.
inline constexpr unsigned kFilterLow = 1;
inline constexpr unsigned kFilterHigh = 2;
inline constexpr unsigned kFilterBand = 4;
inline constexpr unsigned kFilterPeak = 8;

// How a unit reads one of its parameters. Every parameter byte is still
// scaled into the ParameterScratch by fetchParameters; the form says which
// reading the unit uses, and how a song text writes the value.
enum ParameterForm : uint8_t {
  kScaledParameter,     // byte/128 from its scratch slot: 64 is the neutral middle, 128 is 1.0
  kCountParameter,      // raw unsigned byte: a table index or a count
  kChoiceParameter,     // raw unsigned byte: one of a few meanings, named below
  kBitsParameter,       // raw unsigned byte: a set of named bits
  kStoreWordParameter,  // Store's 16-bit word, low byte first: record word index and flags
};

// A name for a value of a raw parameter (kChoiceParameter) or for one bit (kBitsParameter,
// kStoreWordParameter). The first name listed for a value is the one tools print.
struct NamedValue {
  const char* name;
  uint16_t value;
};

// Every StackOp operation byte outside 1..9 multiplies pairs; 0 is the one
// that has the name.
inline constexpr NamedValue kStackOperationNames[] = {
    {"pop", kStackPop},
    {"add", kStackAdd},
    {"multiply", kStackMultiply},
    {"duplicate", kStackDuplicate},
    {"exchange", kStackExchange},
    {"add-keep", kStackAddKeep},
    {"multiply-keep", kStackMultiplyKeep},
    {"add-pairs", kStackAddPairs},
    {"note", kStackPushNote},
    {"multiply-pairs", kStackMultiplyPairs},
};
inline constexpr NamedValue kOscillatorFlagNames[] = {
    {"sine", kWaveSine},   {"triangle-saw", kWaveTriangleSaw},   {"pulse", kWavePulse},
    {"noise", kWaveNoise}, {"low-frequency", kLowFrequencyMode},
};
inline constexpr NamedValue kFilterTypeNames[] = {
    {"low", kFilterLow},
    {"high", kFilterHigh},
    {"band", kFilterBand},
    {"peak", kFilterPeak},
};
inline constexpr NamedValue kAccumulateSelectorNames[] = {{"main", kAccumulateMain},
                                                          {"aux", kAccumulateAux}};
// The record's output words, by their Store word index.
inline constexpr NamedValue kOutputWordNames[] = {
    {"aux-left", kRecordIndexAuxLeft},
    {"aux-right", kRecordIndexAuxRight},
    {"main-left", kRecordIndexMainLeft},
    {"main-right", kRecordIndexMainRight},
};
inline constexpr NamedValue kStoreFlagNames[] = {{"add", kStoreAddFlag}, {"pop", kStorePopFlag}};

inline constexpr int kNoDefault = -1;

struct Parameter {
  const char* name;
  ParameterForm form;
  int16_t defaultValue;  // what a song text means when it leaves the parameter out
  const NamedValue* names = nullptr;
  uint8_t nameCount = 0;

  // Bytes in the ParameterStream: the Store word takes two.
  constexpr int width() const { return form == kStoreWordParameter ? 2 : 1; }
};

// Shorthands for the table below.
constexpr Parameter scaledParameter(const char* name, int16_t byDefault) {
  return {name, kScaledParameter, byDefault};
}
constexpr Parameter countParameter(const char* name, int16_t byDefault) {
  return {name, kCountParameter, byDefault};
}
template <size_t N>
constexpr Parameter namedParameter(const char* name, ParameterForm form, int16_t byDefault,
                                   const NamedValue (&names)[N]) {
  return {name, form, byDefault, names, static_cast<uint8_t>(N)};
}

inline constexpr int kMaxParameters = 6;

struct UnitType {
  const char* name;
  UnitRoutine routine;
  uint8_t parameterBytes;  // fetched through fetchParameters
  uint8_t furtherBytes;    // read straight from the ParameterStream after them
  bool noteTest;           // silent voices skip the unit's work
  uint8_t takes;           // values popped (StackOp and Store refine this)
  uint8_t leaves;          // values pushed
  uint8_t room;            // stack room needed above the depth found
  uint8_t parameterCount;  // the parameters below, in stream order
  Parameter parameters[kMaxParameters];
  const char* wordNames[kWorkspaceWords];  // workspace words with a meaning (nullptr: none)
  uint16_t wordsRead;                      // bit w: the unit reads word w before writing it

  constexpr int streamBytes() const { return parameterBytes + furtherBytes; }
};

// Slot 0 ends a program before any lookup and holds no routine. The
// parameters' defaults are what a song text means when it leaves one out.
// clang-format off
inline constexpr UnitType UnitHandlerTable[kOpcodeCount] = {
    {"End", nullptr, 0, 0, false, 0, 0, 0, 0, {}, {}, 0},
    // Words: 0 state, 1 level, 2 gain modulation.
    {"Envelope", runEnvelope, 5, 0, true, 0, 1, 4, 5,
     {scaledParameter("attack", 0), scaledParameter("decay", 64),
      scaledParameter("sustain", 64), scaledParameter("release", 64),
      scaledParameter("gain", 128)},
     {"state", "level", "gain-modulation"}, 0b111},
    // Words: 0 phase, 1 transpose modulation, 4 phase modulation, 5 colour
    // modulation.
    {"Oscillator", runOscillator, 6, 0, true, 0, 1, 3, 6,
     {scaledParameter("transpose", 64), scaledParameter("detune", 64),
      scaledParameter("phase", 0), scaledParameter("colour", 64), scaledParameter("gain", 128),
      namedParameter("flags", kBitsParameter, kWaveSine, kOscillatorFlagNames)},
     {"phase", "transpose-modulation", nullptr, nullptr, "phase-modulation",
      "colour-modulation"},
     0b110011},
    // Words: 0 low, 1 high (written before it is read), 2 band.
    {"Filter", runFilter, 3, 0, true, 1, 1, 2, 3,
     {scaledParameter("frequency", 64), scaledParameter("resonance", 64),
      namedParameter("type", kBitsParameter, kFilterLow, kFilterTypeNames)},
     {"low", "high", "band"}, 0b101},
    {"Distortion", runDistortion, 1, 0, true, 1, 1, 3, 1, {scaledParameter("drive", 64)}, {}, 0},
    {"Delay", runDelay, 6, 0, false, 1, 1, 3, 6,
     {scaledParameter("pregain", 64), scaledParameter("dry", 128),
      scaledParameter("feedback", 64), scaledParameter("damp", 64),
      countParameter("index", 0), countParameter("count", 1)},
     {}, 0},
    {"StackOp", runStackOp, 1, 0, false, 1, 1, 1, 1,
     {namedParameter("operation", kChoiceParameter, kNoDefault, kStackOperationNames)}, {}, 0},
    {"Store", runStore, 1, 2, false, 1, 1, 1, 2,
     {scaledParameter("amount", 128),
      namedParameter("word", kStoreWordParameter, kNoDefault, kStoreFlagNames)},
     {}, 0},
    {"Pan", runPan, 0, 0, false, 1, 2, 1, 0, {}, {}, 0},
    {"Output", runOutput, 2, 0, false, 2, 0, 3, 2,
     {scaledParameter("gain", 128), scaledParameter("aux", 0)}, {}, 0},
    {"Accumulate", runAccumulate, 1, 0, false, 0, 2, 2, 1,
     {namedParameter("selector", kChoiceParameter, kAccumulateMain, kAccumulateSelectorNames)},
     {}, 0},
    {"NoOp", runNoOp, 0, 0, false, 0, 0, 0, 0, {}, {}, 0},
};
// clang-format on

// The parameters account for exactly the bytes each unit consumes.
constexpr bool parametersCoverTheStream() {
  for (const UnitType& type : UnitHandlerTable) {
    int bytes = 0;
    for (int i = 0; i < type.parameterCount; ++i) bytes += type.parameters[i].width();
    if (bytes != type.streamBytes()) return false;
  }
  return true;
}
static_assert(parametersCoverTheStream());

// The stack effect of one unit given its stream bytes.
inline constexpr StackEffect unitStackEffect(unsigned opcode, const uint8_t* bytes) {
  if (opcode == kStackOp) return stackOpEffect(bytes[0]);
  if (opcode == kStore) {
    unsigned word = bytes[1] | (bytes[2] << 8);
    return {1, (word & kStorePopFlag) ? 0 : 1};
  }
  return {UnitHandlerTable[opcode].takes, UnitHandlerTable[opcode].leaves};
}

// The routines alone, by opcode, taken from the table above at compile time:
// what the interpreter reads at every unit. The names and the rest of the
// table stay out of a program that needs only to play.
inline constexpr auto kUnitRoutines = [] {
  std::array<UnitRoutine, kOpcodeCount> routines{};
  for (int opcode = 0; opcode < kOpcodeCount; ++opcode) {
    routines[opcode] = UnitHandlerTable[opcode].routine;
  }
  return routines;
}();

}  // namespace synth
