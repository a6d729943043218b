// The unit types: one table, UnitTypeTable, holds every fact about each
// type (its routine, the bytes it consumes, its parameters with their names,
// defaults and limits, its stack effect, its workspace words, its cost).
// The interpreter dispatches through the UnitHandlerTable taken from it; the
// song loader, the fast path, the language, the tools and the tests read it
// for every count and rule.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

// The values a song may give a parameter: the engine's arithmetic, or the
// tables it indexes, hold only within them. The loader refuses the rest.
enum ParameterLimit : uint8_t {
  kAnyValue,
  kRange,       // least..most; for a Store's word, of its record word index
  kNamedValue,  // one of the named values, no other
  kOneBitOf,    // exactly one of the bits in `bits` set
};

struct Parameter {
  const char* name;
  ParameterForm form;
  int16_t defaultValue = kNoDefault;  // what a song text means when it leaves the parameter out
  const NamedValue* names = nullptr;
  uint8_t nameCount = 0;
  ParameterLimit limit = kAnyValue;
  uint16_t least = 0;
  uint16_t most = 0;
  uint16_t bits = 0;

  // Bytes in the ParameterStream: the Store word takes two.
  constexpr int width() const { return form == kStoreWordParameter ? 2 : 1; }
};

// Shorthands for the table below.
constexpr Parameter scaledParameter(const char* name, int16_t byDefault) {
  return {.name = name, .form = kScaledParameter, .defaultValue = byDefault};
}
constexpr Parameter countParameter(const char* name, int16_t byDefault) {
  return {.name = name, .form = kCountParameter, .defaultValue = byDefault};
}
template <size_t N>
constexpr Parameter namedParameter(const char* name, ParameterForm form, int16_t byDefault,
                                   const NamedValue (&names)[N]) {
  return {.name = name,
          .form = form,
          .defaultValue = byDefault,
          .names = names,
          .nameCount = static_cast<uint8_t>(N)};
}
constexpr Parameter inRange(Parameter p, uint16_t least, uint16_t most) {
  p.limit = kRange;
  p.least = least;
  p.most = most;
  return p;
}
constexpr Parameter namedOnly(Parameter p) {
  p.limit = kNamedValue;
  return p;
}
constexpr Parameter oneBitOf(Parameter p, uint16_t bits) {
  p.limit = kOneBitOf;
  p.bits = bits;
  return p;
}

inline constexpr int kMaxParameters = 6;
inline constexpr int kNone = -1;

// Everything about one unit type: what the interpreter calls, the bytes it
// consumes, the stack it needs, how a song text writes it, what it costs.
struct UnitType {
  const char* name;
  UnitRoutine routine;
  uint8_t parameterBytes;      // fetched through fetchParameters
  uint8_t furtherBytes = 0;    // read straight from the ParameterStream after them
  bool noteTest = false;       // silent voices skip the unit's work
  uint8_t takes = 0;           // values popped (StackOp and Store refine this)
  uint8_t leaves = 0;          // values pushed
  uint8_t room = 0;            // stack room needed above the depth found
  uint8_t parameterCount = 0;  // the parameters below, in stream order
  Parameter parameters[kMaxParameters] = {};
  const char* wordNames[kWorkspaceWords] = {};  // workspace words with a meaning (nullptr: none)
  uint16_t wordsRead = 0;                       // bit w: the unit reads word w before writing it
  // A unit that takes delay lines from the pool: its parameters that give
  // the first DelayLengthTable entry and the number of lines.
  int8_t lineIndex = kNone;
  int8_t lineCount = kNone;
  // A rough cost of one run, in runs of a StackOp, for sharing out work:
  // `cost`, plus `costPerLine` for each delay line it takes.
  uint8_t cost = 1;
  uint8_t costPerLine = 0;

  constexpr int streamBytes() const { return parameterBytes + furtherBytes; }
};

// Slot 0 ends a program before any lookup and holds no routine. The
// parameters' defaults are what a song text means when it leaves one out.
inline constexpr UnitType UnitTypeTable[kOpcodeCount] = {
    {.name = "End", .routine = nullptr, .parameterBytes = 0, .cost = 0},
    {
        .name = "Envelope",
        .routine = runEnvelope,
        .parameterBytes = 5,
        .noteTest = true,
        .leaves = 1,
        .room = 4,
        .parameterCount = 5,
        .parameters = {scaledParameter("attack", 0), scaledParameter("decay", 64),
                       scaledParameter("sustain", 64), scaledParameter("release", 64),
                       scaledParameter("gain", 128)},
        .wordNames = {"state", "level", "gain-modulation"},
        .wordsRead = 0b111,
        .cost = 3,
    },
    {
        .name = "Oscillator",
        .routine = runOscillator,
        .parameterBytes = 6,
        .noteTest = true,
        .leaves = 1,
        .room = 3,
        .parameterCount = 6,
        .parameters = {scaledParameter("transpose", 64), scaledParameter("detune", 64),
                       scaledParameter("phase", 0), scaledParameter("colour", 64),
                       scaledParameter("gain", 128),
                       oneBitOf(
                           namedParameter("flags", kBitsParameter, kWaveSine, kOscillatorFlagNames),
                           kWaveformBits)},
        .wordNames = {"phase", "transpose-modulation", nullptr, nullptr, "phase-modulation",
                      "colour-modulation"},
        .wordsRead = 0b110011,
        .cost = 5,
    },
    {
        .name = "Filter",
        .routine = runFilter,
        .parameterBytes = 3,
        .noteTest = true,
        .takes = 1,
        .leaves = 1,
        .room = 2,
        .parameterCount = 3,
        .parameters = {scaledParameter("frequency", 64), scaledParameter("resonance", 64),
                       namedParameter("type", kBitsParameter, kFilterLow, kFilterTypeNames)},
        // Word 1 is written before it is read.
        .wordNames = {"low", "high", "band"},
        .wordsRead = 0b101,
        .cost = 3,
    },
    {
        .name = "Distortion",
        .routine = runDistortion,
        .parameterBytes = 1,
        .noteTest = true,
        .takes = 1,
        .leaves = 1,
        .room = 3,
        .parameterCount = 1,
        // Drive 128 and above divide by zero on the way; 0 does at +-1.
        .parameters = {inRange(scaledParameter("drive", 64), 1, 127)},
        .cost = 3,
    },
    {
        .name = "Delay",
        .routine = runDelay,
        .parameterBytes = 6,
        .takes = 1,
        .leaves = 1,
        .room = 3,
        .parameterCount = 6,
        .parameters = {scaledParameter("pregain", 64), scaledParameter("dry", 128),
                       scaledParameter("feedback", 64), scaledParameter("damp", 64),
                       countParameter("index", 0), inRange(countParameter("count", 1), 1, 255)},
        .lineIndex = 4,
        .lineCount = 5,
        .cost = 2,
        .costPerLine = 4,
    },
    {
        .name = "StackOp",
        .routine = runStackOp,
        .parameterBytes = 1,
        .takes = 1,
        .leaves = 1,
        .room = 1,
        .parameterCount = 1,
        .parameters = {namedParameter("operation", kChoiceParameter, kNoDefault,
                                      kStackOperationNames)},
    },
    {
        .name = "Store",
        .routine = runStore,
        .parameterBytes = 1,
        .furtherBytes = 2,
        .takes = 1,
        .leaves = 1,
        .room = 1,
        .parameterCount = 2,
        .parameters = {scaledParameter("amount", 128),
                       inRange(
                           namedParameter("word", kStoreWordParameter, kNoDefault, kStoreFlagNames),
                           0, kLastStoreIndex)},
    },
    {
        .name = "Pan",
        .routine = runPan,
        .parameterBytes = 0,
        .takes = 1,
        .leaves = 2,
        .room = 1,
    },
    {
        .name = "Output",
        .routine = runOutput,
        .parameterBytes = 2,
        .takes = 2,
        .room = 3,
        .parameterCount = 2,
        .parameters = {scaledParameter("gain", 128), scaledParameter("aux", 0)},
    },
    {
        .name = "Accumulate",
        .routine = runAccumulate,
        .parameterBytes = 1,
        .leaves = 2,
        .room = 2,
        .parameterCount = 1,
        .parameters = {namedOnly(namedParameter("selector", kChoiceParameter, kAccumulateMain,
                                                kAccumulateSelectorNames))},
        .cost = 4,
    },
    {.name = "NoOp", .routine = runNoOp, .parameterBytes = 0, .cost = 0},
};

// The parameters account for exactly the bytes each unit consumes.
constexpr bool parametersCoverTheStream() {
  for (const UnitType& type : UnitTypeTable) {
    int bytes = 0;
    for (int i = 0; i < type.parameterCount; ++i) bytes += type.parameters[i].width();
    if (bytes != type.streamBytes()) return false;
  }
  return true;
}
static_assert(parametersCoverTheStream());

// What reading and running a program needs of each unit type, taken from
// the table above at compile time: a few bytes per type that the render
// keeps at hand, while the names, parameters and limits stay out of a
// program that needs only to play.
struct UnitShape {
  uint8_t parameterBytes;
  uint8_t furtherBytes;
  uint8_t takes;
  uint8_t leaves;
  int8_t lineCount;

  constexpr int streamBytes() const { return parameterBytes + furtherBytes; }
};

inline constexpr auto UnitShapeTable = [] {
  std::array<UnitShape, kOpcodeCount> shapes{};
  for (int opcode = 0; opcode < kOpcodeCount; ++opcode) {
    const UnitType& type = UnitTypeTable[opcode];
    shapes[opcode] = {type.parameterBytes, type.furtherBytes, type.takes, type.leaves,
                      type.lineCount};
  }
  return shapes;
}();

// Never defined: a constant expression that reaches it does not compile.
void noParameterOfThatName();

// Where the parameter `name` of a unit type stands among the unit's own
// bytes: its ParameterScratch slot, for the bytes fetched through
// fetchParameters. Worked out when the program is compiled, in every
// build: a name the table does not hold stops the compile.
consteval int parameterByte(Opcode opcode, std::string_view name) {
  const UnitType& type = UnitTypeTable[opcode];
  int at = 0;
  for (int i = 0; i < type.parameterCount; ++i) {
    if (name == type.parameters[i].name) return at;
    at += type.parameters[i].width();
  }
  noParameterOfThatName();
  return kNone;
}

// The bytes the routines read raw, by name.
inline constexpr int kDelayIndexByte = parameterByte(kDelay, "index");
inline constexpr int kDelayCountByte = parameterByte(kDelay, "count");
inline constexpr int kStoreWordByte = parameterByte(kStore, "word");
inline constexpr int kOscillatorFlagsByte = parameterByte(kOscillator, "flags");
static_assert(UnitTypeTable[kDelay].lineIndex == kDelayIndexByte &&
              UnitTypeTable[kDelay].lineCount == kDelayCountByte);
// fetchParameters returns the last byte it fetched: the raw byte of the
// units that read one.
static_assert(kDelayCountByte == UnitTypeTable[kDelay].parameterBytes - 1 &&
              kOscillatorFlagsByte == UnitTypeTable[kOscillator].parameterBytes - 1);
static_assert(kStoreWordByte == UnitTypeTable[kStore].parameterBytes);

inline constexpr uint16_t readLittle16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The stack effect of one unit given its stream bytes.
inline constexpr StackEffect unitStackEffect(unsigned opcode, const uint8_t* bytes) {
  if (opcode == kStackOp) return stackOpEffect(bytes[0]);
  if (opcode == kStore) {
    unsigned word = readLittle16(bytes + kStoreWordByte);
    return {1, (word & kStorePopFlag) ? 0 : 1};
  }
  return {UnitShapeTable[opcode].takes, UnitShapeTable[opcode].leaves};
}

// The depth a unit leaves, from the depth it found. A unit that finds too
// few values (which the loader refuses) is taken to leave its own.
inline constexpr int depthAfter(int depthBefore, StackEffect effect) {
  return (depthBefore > effect.takes ? depthBefore - effect.takes : 0) + effect.leaves;
}

// The delay lines one unit takes per sample.
inline constexpr int unitDelayLines(unsigned opcode, const uint8_t* bytes) {
  const int lineCount = UnitShapeTable[opcode].lineCount;
  return lineCount == kNone ? 0 : bytes[lineCount];
}

// The rough cost of one run of a unit.
inline constexpr int unitCost(unsigned opcode, const uint8_t* bytes) {
  const UnitType& type = UnitTypeTable[opcode];
  return type.cost + type.costPerLine * unitDelayLines(opcode, bytes);
}

// The UnitHandlerTable: the routines alone, by opcode, taken from the table
// above at compile time. It is what the interpreter reads at every unit; the
// names and the rest of the table stay out of a program that needs only to
// play.
inline constexpr auto UnitHandlerTable = [] {
  std::array<UnitRoutine, kOpcodeCount> routines{};
  for (int opcode = 0; opcode < kOpcodeCount; ++opcode) {
    routines[opcode] = UnitTypeTable[opcode].routine;
  }
  return routines;
}();

// A unit routine's first step: fetches the parameter bytes of its type
// through fetchParameters and returns the last one.
inline unsigned fetchUnitParameters(Engine& engine, Opcode opcode) {
  return fetchParameters(engine, UnitShapeTable[opcode].parameterBytes);
}

// The bytes of the unit whose parameters were just fetched, further bytes
// included: for the raw bytes the routine reads by name.
inline const uint8_t* fetchedUnitBytes(const Engine& engine, Opcode opcode) {
  return engine.song.parameterStream + engine.parameterPosition -
         UnitShapeTable[opcode].parameterBytes;
}

// Moves the ParameterStream position past a unit's further bytes.
inline void skipFurtherBytes(Engine& engine, Opcode opcode) {
  engine.parameterPosition += UnitShapeTable[opcode].furtherBytes;
}

}  // namespace synth
