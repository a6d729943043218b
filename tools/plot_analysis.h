// What `synth plot` draws, computed without drawing anything: the
// arrangement read from the song's tables, the mix's waveform reduced to one
// min/max pair per pixel column, and the mix's spectrogram. Kept apart from
// the drawing so that tests can check the numbers behind each lane.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "synth/synth.h"

namespace tools::plot {

// ---------------------------------------------------------------------------
// The arrangement

// One note of a track, in ticks of the song clock: from the row that starts
// it to the row that ends it (a release row or the next new note), or to the
// song's end. Hold rows keep it going.
struct NoteSpan {
  int startTick;
  int endTick;  // exclusive
  uint8_t note;

  bool operator==(const NoteSpan&) const = default;
};

struct TrackLane {
  std::vector<uint8_t> patterns;  // the pattern each slot names
  // Whether the slot's pattern starts a note. One of nothing but releases
  // and holds starts none: the track is silent there, or at most rings out.
  std::vector<bool> startsNotes;
  std::vector<NoteSpan> notes;  // in tick order
  // The track's program has no units: it never sounds, so no slot starts
  // a note and it has no notes, whatever its order list names.
  bool emptyProgram = false;
};

std::array<TrackLane, synth::kTrackCount> arrangementOf(const synth::SongView& song);

// ---------------------------------------------------------------------------
// The waveform

// The extremes of each channel over one pixel column's frames, and whether
// the clamp to [-1, 1] touched any of them: the engine clamps the mix, so a
// sample of exactly +1 or -1 is one the clamp (almost surely) changed.
struct WaveColumn {
  float minLeft, maxLeft;
  float minRight, maxRight;
  bool clippedLeft, clippedRight;
};

// Splits n frames into `columns` runs of (nearly) equal length, column c
// covering frames [c * n / columns, (c + 1) * n / columns), at least one
// each, taking the frames a block at a time as a render streams them.
class WaveformBuilder {
 public:
  WaveformBuilder(uint32_t frameCount, int columns);
  // The frames after those added so far.
  void add(std::span<const synth::Frame> frames);
  // Once all n frames are in.
  const std::vector<WaveColumn>& columns() const { return columns_; }

 private:
  uint64_t begin(int column) const;
  uint64_t end(int column) const;

  uint32_t frameCount_;
  std::vector<WaveColumn> columns_;
  uint64_t added_ = 0;  // frames so far
  int open_ = 0;        // the first column not yet whole
};

// The same of frames at once.
std::vector<WaveColumn> waveColumns(std::span<const synth::Frame> frames, int columns);

// ---------------------------------------------------------------------------
// The spectrogram

inline constexpr int kDefaultFftSize = 4096;

// Levels of the mono mix (the average of left and right) in dBFS, where 0 dB
// is a full-scale sine: one FFT of fftSize Hann-windowed samples per column,
// centred on the column's middle frame, the samples beyond the buffer's ends
// taken as silence.
struct Spectrogram {
  int columns = 0;
  int bins = 0;               // fftSize / 2 + 1, from 0 Hz to half the sample rate
  double binHz = 0;           // bin k is k * binHz
  std::vector<float> levels;  // column-major: levels[c * bins + k]

  float level(int column, int bin) const {
    return levels[static_cast<size_t>(column) * bins + bin];
  }
};

inline constexpr float kSilenceDb = -240.0f;  // the level given to an exact zero

// Built as a render streams the frames: each column's window is taken from
// a ring of the last fftSize mono samples once the frames it spans are in.
class SpectrogramBuilder {
 public:
  SpectrogramBuilder(uint32_t frameCount, int columns, int fftSize = kDefaultFftSize);
  ~SpectrogramBuilder();
  SpectrogramBuilder(const SpectrogramBuilder&) = delete;
  SpectrogramBuilder& operator=(const SpectrogramBuilder&) = delete;

  // The frames after those added so far.
  void add(std::span<const synth::Frame> frames);
  // Once all n frames are in: the columns still open, and the result.
  Spectrogram finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same of frames at once.
Spectrogram spectrogramOf(std::span<const synth::Frame> frames, int columns,
                          int fftSize = kDefaultFftSize);

// A logarithmic frequency axis of `rows` bands from lowHz to highHz; row 0
// is the lowest band, and row r covers [frequencyAt(r), frequencyAt(r + 1)).
struct LogFrequencyAxis {
  double lowHz = 20;
  double highHz = 20000;
  int rows = 0;

  double frequencyAt(double row) const;
  double rowOf(double hz) const;  // fractional; frequencyAt's inverse
};

// The spectrogram on that axis, row-major: result[r * columns + c]. A band
// that holds bins takes their loudest; a band narrower than a bin
// interpolates between the two bins around its centre.
std::vector<float> logFrequencyRows(const Spectrogram& spectrogram, const LogFrequencyAxis& axis);

}  // namespace tools::plot
