// What a unit's parameters make of its sound, worked out from the engine's
// arithmetic: a Filter whose recurrence grows without bound or never damps,
// an Oscillator colour that leaves a constant or silence, an Envelope rate
// too small to move a float32 level, a gain of 0. Each is valid but almost
// surely a mistake, so the assembler warns of it at the parameter's place,
// and an image is warned of by track and unit position.
//
// Only the bytes in the ParameterStream are judged. A Store that writes a
// word a finding depends on (an Oscillator's colour modulation, or its
// phase modulation at colour 0; an Envelope's level or gain modulation; a
// Filter's low or band word at frequency 0) may change the sound at run
// time, so that unit is left alone. A Filter's growth is its recurrence's
// own and holds whatever a Store adds to its words; only a Store that sets
// low or band outright restarts it, and then the Filter is left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lang/diagnostics.h"
#include "synth/song_tables.h"

namespace lang {

// ---------------------------------------------------------------------------
// The Filter: low' = low + f band, high = x - low' - q band, band' = band + f
// high, with f = (frequency/128)^2 and q = resonance/128. On (low, band) one
// step is the matrix [[1, f], [-f, 1 - f^2 - f q]], with trace 2 - f^2 - f q
// and determinant 1 - f q. Its eigenvalues lie inside the unit circle when
// f > 0, q > 0 and f^2 + 2 f q < 4; on it when f > 0 and q = 0 (f < 2), or
// when f^2 + 2 f q = 4 (frequency 128, resonance 192: an eigenvalue of -1);
// outside it when f^2 + 2 f q > 4. The comparison is done on whole numbers:
// f^2 + 2 f q > 4 is frequency^4 + 256 frequency^2 resonance > 2^30.
enum class FilterStability : uint8_t {
  kHolds,       // frequency 0: low and band never move
  kDecays,      // every eigenvalue inside the unit circle
  kNeverDamps,  // an eigenvalue on the unit circle: it rings forever
  kGrows,       // an eigenvalue outside it: the output grows without bound
};
FilterStability filterStability(int frequency, int resonance);

// The largest eigenvalue modulus of the step: the factor by which a
// growing Filter's output grows per sample.
double filterGrowthPerSample(int frequency, int resonance);

// The largest resonance byte at which the Filter decays at this frequency,
// if any does.
std::optional<int> mostStableResonance(int frequency);

// ---------------------------------------------------------------------------
// The Oscillator: the shaping phase q runs over [0, 1) and colour w =
// colour/128 splits it. A sine is sin(2 pi q / w) for q <= w and 0 after: at
// colour 0 it is 0 (q = 0 exactly aside). A pulse is 1 for q <= w and -1
// after: at colour 0 it is -1 and from colour 128 on it is 1. The
// triangle-saw sounds at every colour; noise takes no colour.
enum class ColourSound : uint8_t { kSounds, kSilent, kConstant };
ColourSound oscillatorColourSound(unsigned flags, int colour);

// ---------------------------------------------------------------------------
// The Envelope: each sample the level (stored as float32) moves by the
// rate's step, 2^(-3 rate/16), computed in double and rounded back to
// float32. A step below half the float32 spacing at a level leaves that
// level where it is, for ever.

// The step of a rate byte, as the engine computes it.
double envelopeStep(int rate);

// Whether the step of `rate` moves a float32 level `from` up (toward 1)
// or down (toward 0).
bool stepMovesLevel(int rate, float from, bool up);

// Where an attack at this rate stalls below 1, if it does: the power of
// two it climbs to and cannot leave.
std::optional<float> attackStallLevel(int attack);

// ---------------------------------------------------------------------------
// The findings in a song

// One finding: a unit of a program and the parameter that causes it (an
// index into the unit type's parameters), with its diagnostic (no place).
struct SoundFinding {
  int program = 0;
  int unit = 0;
  uint8_t opcode = 0;
  int parameter = 0;
  Diagnostic diagnostic;
};

std::vector<SoundFinding> checkSounds(const synth::SongView& song);

// "track 3 unit 2 (Filter)" or "global unit 0 (Output)": where an image's
// finding is, since an image has no lines.
std::string findingPlace(const SoundFinding& finding);

}  // namespace lang
