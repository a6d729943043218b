/*
 * Warns of unit settings that are valid yet almost surely wrong, by redoing the engine's own
 * arithmetic on the parameter bytes. The free functions each answer one question about a Filter,
 * an Oscillator or an Envelope. Checker turns those answers into SoundFindings whose messages
 * suggest bytes that would work. checkSounds first scans each program's Stores to learn which unit
 * words can change at run time, then passes every unit with those masks to the Checker, which
 * skips a check wherever a Store could change its outcome.
 */
#include "lang/sound_checks.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "lang/text.h"
#include "synth/envelope.h"
#include "synth/filter.h"
#include "synth/oscillator.h"
#include "synth/song_facts.h"
#include "synth/units.h"

namespace lang {

// ---------------------------------------------------------------------------
// The Filter

FilterStability filterStability(int frequency, int resonance) {
  // At frequency 0, f is 0 and one step is the identity on low and band, so the resonance cannot
  // change the answer.
  if (frequency == 0) return FilterStability::kHolds;
  // f^2 + 2 f q against 4, times 2^28: whole numbers, so the border is exact.
  const int64_t b2 = int64_t{frequency} * frequency;
  // Example: frequency 128, resonance 192 gives b2 = 2^14, so b2^2 = 2^28 and 256 * 2^14 * 192 = 3
  // * 2^28. The sum is exactly 2^30, the eigenvalue -1 case. Bytes up to 255 keep each term near
  // 2^32, far inside int64.
  const int64_t scaled = b2 * b2 + 256 * b2 * resonance;
  constexpr int64_t kFour = int64_t{1} << 30;
  if (scaled > kFour) return FilterStability::kGrows;
  // With resonance 0 the determinant is 1, so below the border both eigenvalues lie on the unit
  // circle.
  if (scaled == kFour || resonance == 0) return FilterStability::kNeverDamps;
  return FilterStability::kDecays;
}

double filterGrowthPerSample(int frequency, int resonance) {
  // The same f and q as the header's matrix, in floating point, only for the growth figure a
  // message prints; stability itself is decided by filterStability.
  const double scale = synth::kEngineConstants.parameterScale;
  const double root = frequency * scale;
  const double f = root * root;
  const double q = resonance * scale;
  const double trace = 2 - f * f - f * q;
  const double determinant = 1 - f * q;
  // The eigenvalues are (trace ± sqrt(trace^2 - 4 det)) / 2. A complex square root also covers a
  // complex-conjugate pair, whose discriminant is negative.
  const std::complex<double> d = std::sqrt(std::complex<double>(trace * trace - 4 * determinant));
  return std::max(std::abs((trace + d) / 2.0), std::abs((trace - d) / 2.0));
}

std::optional<int> mostStableResonance(int frequency) {
  // Scanning down from 255 makes the first hit the largest. Resonance 0 is left out because
  // filterStability never returns kDecays for it.
  for (int r = 255; r >= 1; --r) {
    if (filterStability(frequency, r) == FilterStability::kDecays) return r;
  }
  // Nothing decays, for instance, at frequency 0, which only holds, or where f^2 alone reaches 4.
  return std::nullopt;
}

namespace {

int highestStableFrequency() {
  // The largest frequency byte with some decaying resonance, suggested when no resonance can cure
  // a growing Filter; it is 0 only if no byte 1..255 has one.
  for (int b = 255; b >= 1; --b) {
    if (mostStableResonance(b)) return b;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The Oscillator

ColourSound oscillatorColourSound(unsigned flags, int colour) {
  // The first waveform bit decides, as in synth::oscillatorWave.
  const double w = colour * static_cast<double>(synth::kEngineConstants.parameterScale);
  if (flags & synth::kWaveSine) return colour == 0 ? ColourSound::kSilent : ColourSound::kSounds;
  if (flags & synth::kWaveTriangleSaw) return ColourSound::kSounds;
  // Since q stays in [0, 1), colour 0 leaves only the -1 part of the pulse, and w of 1 or more
  // leaves only the 1 part.
  if (flags & synth::kWavePulse)
    return colour == 0 || w >= 1 ? ColourSound::kConstant : ColourSound::kSounds;
  return ColourSound::kSounds;
}

// ---------------------------------------------------------------------------
// The Envelope

double envelopeStep(int rate) {
  // Runs the rate through the engine's own exp2Parameter on a scratch slot, so the step is the
  // value the engine computes, rounding included.
  synth::ParameterScratch scratch{};
  scratch.slots[0] = static_cast<float>(rate) * synth::kEngineConstants.parameterScale;
  return synth::exp2Parameter(scratch, 0);
}

bool stepMovesLevel(int rate, float from, bool up) {
  const double step = envelopeStep(rate);
  const double next = up ? double{from} + step : double{from} - step;
  // Only the rounding back to float32 can lose the step. An equal result means the level can never
  // leave `from`.
  return static_cast<float>(next) != from;
}

std::optional<float> attackStallLevel(int attack) {
  // Below a power of two the spacing is half that above it, so a step that
  // moves the level off a power of two moves it up to the next one.
  for (int exponent = -126; exponent <= -1; ++exponent) {
    // 2^-126 is the smallest normal float32 and 2^-1 the last power of two below 1. The first
    // power the step cannot leave is the stall level; nullopt means the attack climbs all the way
    // to 1.
    const float level = std::ldexp(1.0f, exponent);
    if (!stepMovesLevel(attack, level, true)) return level;
  }
  return std::nullopt;
}

namespace {

// ---------------------------------------------------------------------------
// The findings

struct UnitAt {
  int program;
  int unit;
  uint8_t opcode;
  // The unit's own parameter bytes: a pointer into the song's parameter stream at the unit's
  // offset, read at the synth's byte positions.
  const uint8_t* bytes;
  uint16_t storedWords;       // bit w: a Store of the program writes the unit's word w
  uint16_t overwrittenWords;  // the same for Stores that set the word rather than add to it
};

std::string levelText(double level) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", level);
  return text;
}

std::string growthText(double growth) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", growth);
  return text;
}

// The bytes 0..255 of which `holds` holds, as "0..133", or "none".
template <class Holds>
std::string bytesWhere(Holds holds) {
  std::string text;
  for (int b = 0; b < 256;) {
    if (!holds(b)) {
      ++b;
      continue;
    }
    // Extends the run while the next byte also holds. For bytes 0..133 and 200 the text is
    // "0..133, 200".
    int end = b;
    while (end + 1 < 256 && holds(end + 1)) ++end;
    if (!text.empty()) text += ", ";
    text += end == b ? std::to_string(b) : range(b, end);
    b = end + 1;
  }
  return text.empty() ? "none" : text;
}

// Appends findings to a vector it does not own, which must outlive it. check() is called once per
// unit, and opcodes other than Filter, Oscillator and Envelope get no checks.
class Checker {
 public:
  explicit Checker(std::vector<SoundFinding>& out) : out_(out) {}

  void check(const UnitAt& u) {
    switch (u.opcode) {
      case synth::kFilter: filter(u); break;
      case synth::kOscillator: oscillator(u); break;
      case synth::kEnvelope: envelope(u); break;
      default: break;
    }
  }

 private:
  // The number of arguments picks CheckedId<N>; the id is kept out of deduction and only
  // converted. The diagnostic's place stays empty, because the finding is placed by program, unit
  // and parameter instead.
  template <class... Arguments>
  void find(const UnitAt& u, int parameter,
            std::type_identity_t<CheckedId<sizeof...(Arguments)>> id,
            const Arguments&... arguments) {
    out_.push_back({u.program,
                    u.unit,
                    u.opcode,
                    parameter,
                    {id.id, diagnosticType(id.id).severity, {}, message(id, arguments...)}});
  }

  // Used only to initialise constexpr locals, so each lookup runs at compile time. A name the unit
  // type lacks reaches synth::noParameterOfThatName instead of returning an index.
  static constexpr int parameterIndex(synth::Opcode opcode, std::string_view name) {
    const synth::UnitType& type = synth::UnitTypeTable[opcode];
    for (int i = 0; i < type.parameterCount; ++i) {
      if (name == type.parameters[i].name) return i;
    }
    synth::noParameterOfThatName();
    return synth::kNone;
  }

  void filter(const UnitAt& u) {
    const int frequency = u.bytes[synth::kFilterFrequency];
    const int resonance = u.bytes[synth::kFilterResonance];
    const unsigned type = u.bytes[parameterByte(synth::kFilter, "type")];
    constexpr int kFrequency = parameterIndex(synth::kFilter, "frequency");
    constexpr int kResonance = parameterIndex(synth::kFilter, "resonance");
    constexpr int kType = parameterIndex(synth::kFilter, "type");
    constexpr unsigned kOutputs =
        synth::kFilterLow | synth::kFilterHigh | synth::kFilterBand | synth::kFilterPeak;
    // A Store that sets low or band at every sample restarts the
    // recurrence from its value; one that adds to them only feeds it.
    constexpr uint16_t kLowAndBand = 0b101;
    // Bits 0 and 2 of the masks are the words this check treats as low and band. A Store that sets
    // either one outright forces the switch to kDecays, so only the no-output check below still
    // runs.
    const bool restarted = (u.overwrittenWords & kLowAndBand) != 0;
    switch (restarted ? FilterStability::kDecays : filterStability(frequency, resonance)) {
      case FilterStability::kGrows: {
        const std::string growth = growthText(filterGrowthPerSample(frequency, resonance));
        // When some resonance decays at this frequency, the finding blames resonance and suggests
        // the largest such value. Otherwise no resonance helps, so it blames frequency and
        // suggests the highest frequency that can decay.
        if (std::optional<int> most = mostStableResonance(frequency)) {
          find(u, kResonance, DiagnosticId::kFilterGrows, frequency, resonance, growth, *most);
        } else {
          find(u, kFrequency, DiagnosticId::kFilterGrowsAtAnyResonance, frequency, growth,
               highestStableFrequency());
        }
        break;
      }
      case FilterStability::kNeverDamps:
        find(u, kResonance, DiagnosticId::kFilterNeverDamps, frequency, resonance);
        break;
      case FilterStability::kHolds:
        // High and peak pass the input; low and band stay at their words,
        // which a Store may move.
        if ((type & kOutputs) != 0 && (type & (synth::kFilterHigh | synth::kFilterPeak)) == 0 &&
            (u.storedWords & kLowAndBand) == 0) {
          // Reported only when some output is selected, none of the selected outputs passes the
          // input, and no Store can move low or band.
          find(u, kFrequency, DiagnosticId::kFilterFrequencyZero);
        }
        break;
      case FilterStability::kDecays: break;
    }
    // Sits outside the stability switch, so a type with no output bit is reported even for a
    // restarted or decaying Filter.
    if ((type & kOutputs) == 0)
      find(u, kType, DiagnosticId::kFilterHasNoOutput, "low, high, band, peak");
  }

  void oscillator(const UnitAt& u) {
    const unsigned flags = u.bytes[synth::kOscillatorFlagsByte];
    const int colour = u.bytes[synth::kOscillatorColour];
    constexpr int kColour = parameterIndex(synth::kOscillator, "colour");
    constexpr int kGain = parameterIndex(synth::kOscillator, "gain");
    constexpr unsigned kPhaseModulation = 1u << 4;
    constexpr unsigned kColourModulation = 1u << 5;
    // At gain 0 the unit is silent whatever its colour, so this is then its only finding.
    if (u.bytes[synth::kOscillatorGain] == 0) {
      find(u, kGain, DiagnosticId::kGainSilences, "Oscillator");
      return;
    }
    // A Store to the colour word (bit 5) can give any colour at run time, so no colour finding
    // would hold.
    if (u.storedWords & kColourModulation) return;
    // The shaping phase keeps the sign of what is added to it: a phase
    // modulation can take it below 0, where colour 0 no longer holds still.
    if (colour == 0 && (u.storedWords & kPhaseModulation)) return;
    // The bits are tested in the same order as oscillatorColourSound tests them, so the message
    // names the waveform that was actually judged.
    const char* waveform = (flags & synth::kWaveSine)          ? "sine"
                           : (flags & synth::kWaveTriangleSaw) ? "triangle-saw"
                                                               : "pulse";
    // The colour bytes at which this waveform sounds, listed in the message as the alternatives.
    const std::string sounding =
        bytesWhere([&](int c) { return oscillatorColourSound(flags, c) == ColourSound::kSounds; });
    switch (oscillatorColourSound(flags, colour)) {
      case ColourSound::kSilent:
        find(u, kColour, DiagnosticId::kOscillatorSilentColour, waveform, colour, sounding);
        break;
      case ColourSound::kConstant:
        // The constant is -1 at colour 0 and 1 at high colours: the pulse's two fixed outputs.
        find(u, kColour, DiagnosticId::kOscillatorConstantColour, waveform, colour,
             colour == 0 ? "-1" : "1", sounding);
        break;
      case ColourSound::kSounds: break;
    }
  }

  void envelope(const UnitAt& u) {
    constexpr int kAttack = parameterIndex(synth::kEnvelope, "attack");
    constexpr int kDecay = parameterIndex(synth::kEnvelope, "decay");
    constexpr int kRelease = parameterIndex(synth::kEnvelope, "release");
    constexpr int kGain = parameterIndex(synth::kEnvelope, "gain");
    constexpr uint16_t kStateAndLevel = 0b011;
    constexpr uint16_t kGainModulation = 0b100;
    const int attack = u.bytes[parameterByte(synth::kEnvelope, "attack")];
    const int decay = u.bytes[parameterByte(synth::kEnvelope, "decay")];
    const int release = u.bytes[parameterByte(synth::kEnvelope, "release")];
    const int sustainByte = u.bytes[synth::kEnvelopeSustain];
    // A gain byte of 0 counts only while no Store touches the gain word (bit 2). The unit is then
    // silent, and the stall checks are skipped.
    if (u.bytes[synth::kEnvelopeGain] == 0 && (u.storedWords & kGainModulation) == 0) {
      find(u, kGain, DiagnosticId::kGainSilences, "Envelope");
      return;
    }
    // A Store to the state or level word (bits 0 and 1) can put the level anywhere at run time, so
    // no stall can be predicted.
    if (u.storedWords & kStateAndLevel) return;
    const float sustain = static_cast<float>(sustainByte) * synth::kEngineConstants.parameterScale;
    // Attack, decay and release are judged in that order, and each stall found returns, so at most
    // one is reported. Each message lists that rate's bytes that would not stall.
    if (std::optional<float> stall = attackStallLevel(attack)) {
      find(u, kAttack, DiagnosticId::kEnvelopeAttackStalls, attack, levelText(*stall),
           bytesWhere([](int a) { return !attackStallLevel(a); }));
      return;
    }
    // The decay leaves 1 on its first step or never; below 1 the float32
    // spacing only gets finer. A sustain at or above 1 ends it at once.
    auto decayStalls = [&](int d) {
      // 1 - step > sustain means the first step does not already reach the sustain; only then can
      // a step lost to rounding at 1 freeze the decay.
      return 1 - envelopeStep(d) > sustain && !stepMovesLevel(d, 1.0f, false);
    };
    if (decayStalls(decay)) {
      find(u, kDecay, DiagnosticId::kEnvelopeDecayStalls, decay,
           bytesWhere([&](int d) { return !decayStalls(d); }));
      return;
    }
    // A held note releases from its sustain level; once the release moves
    // the level off it, it goes on to 0.
    auto releaseStalls = [&](int r) {
      // With sustain 0, or a step that reaches 0 at once, nothing can stall. Otherwise the release
      // freezes exactly when its step cannot move the sustain level.
      return sustain - envelopeStep(r) > 0 && !stepMovesLevel(r, sustain, false);
    };
    if (releaseStalls(release)) {
      find(u, kRelease, DiagnosticId::kEnvelopeReleaseStalls, release, levelText(sustain),
           bytesWhere([&](int r) { return !releaseStalls(r); }));
    }
  }

  std::vector<SoundFinding>& out_;
};

}  // namespace

std::vector<SoundFinding> checkSounds(const synth::SongView& song) {
  std::vector<SoundFinding> findings;
  Checker checker(findings);
  const std::vector<synth::ProgramListing> programs = synth::decodePrograms(song);
  // A unit's masks come from Stores anywhere in its own program, before or after it.
  for (size_t p = 0; p < programs.size(); ++p) {
    const auto& units = programs[p].units;
    // The words each unit of the program has written by a Store.
    std::vector<uint16_t> stored(units.size(), 0);
    std::vector<uint16_t> overwritten(units.size(), 0);
    for (const synth::UnitListing& unit : units) {
      if (unit.opcode != synth::kStore) continue;
      const uint8_t* bytes = song.parameterStream + unit.parameterOffset;
      // The Store's word holds a workspace index under kStoreIndexMask plus an add flag. The index
      // is the unit position times kWorkspaceWords plus the word within that unit.
      const unsigned word = synth::readLittle16(bytes + synth::kStoreWordByte);
      const unsigned index = word & synth::kStoreIndexMask;
      const unsigned position = index / synth::kWorkspaceWords;
      // An index past the program's last unit names no unit to mark, so that Store is skipped.
      if (position >= units.size()) continue;
      const auto bit = static_cast<uint16_t>(1u << (index % synth::kWorkspaceWords));
      stored[position] |= bit;
      // A Store without the add flag sets its word, so the word is marked in both masks; with the
      // flag, only in stored.
      if ((word & synth::kStoreAddFlag) == 0) overwritten[position] |= bit;
    }
    for (size_t u = 0; u < units.size(); ++u) {
      checker.check({static_cast<int>(p), static_cast<int>(u), units[u].opcode,
                     song.parameterStream + units[u].parameterOffset, stored[u], overwritten[u]});
    }
  }
  return findings;
}

std::string findingPlace(const SoundFinding& finding) {
  return synth::programName(finding.program) + " unit " + std::to_string(finding.unit) + " (" +
         synth::UnitTypeTable[finding.opcode].name + ")";
}

}  // namespace lang
