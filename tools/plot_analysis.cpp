#include "tools/plot_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/song_facts.h"
#include "tools/plot_libraries.h"

namespace tools::plot {

// ---------------------------------------------------------------------------
// The arrangement

std::array<TrackLane, synth::kTrackCount> arrangementOf(const synth::SongView& song) {
  std::array<TrackLane, synth::kTrackCount> lanes;
  const uint32_t withUnits = synth::tracksWithUnits(synth::decodePrograms(song));
  for (int t = 0; t < synth::kTrackCount; ++t) {
    TrackLane& lane = lanes[t];
    const int slots = song.clock.slots;
    const int ticks = song.clock.ticks();
    for (int s = 0; s < slots; ++s)
      lane.patterns.push_back(static_cast<uint8_t>(song.orderEntry(t, s)));
    lane.startsNotes.assign(static_cast<size_t>(slots), false);
    // A track without units plays nothing, whatever its order list names.
    lane.emptyProgram = ((withUnits >> t) & 1) == 0;
    if (lane.emptyProgram) continue;
    for (int s = 0; s < slots; ++s) lane.startsNotes[s] = synth::slotStartsNote(song, t, s);
    // The rows as the engine meets them, one per tick.
    int open = -1;  // index in lane.notes of the note still sounding
    for (int tick = 0; tick < ticks; ++tick) {
      const uint8_t row =
          synth::slotRows(song, t, tick / synth::kRowsPerPattern)[tick % synth::kRowsPerPattern];
      const synth::NoteKind kind = synth::noteKind(row);
      if (kind == synth::NoteKind::kHold) continue;
      if (open >= 0) lane.notes[open].endTick = tick;
      open = -1;
      if (kind == synth::NoteKind::kNewNote) {
        lane.notes.push_back({tick, ticks, row});
        open = static_cast<int>(lane.notes.size()) - 1;
      }
    }
  }
  return lanes;
}

// ---------------------------------------------------------------------------
// The waveform

std::vector<WaveColumn> waveColumns(std::span<const synth::Frame> frames, int columns) {
  std::vector<WaveColumn> out(std::max(columns, 0));
  const size_t n = frames.size();
  if (n == 0) return out;
  for (int c = 0; c < columns; ++c) {
    size_t begin = std::min(static_cast<size_t>(uint64_t{n} * c / columns), n - 1);
    size_t end = std::max(static_cast<size_t>(uint64_t{n} * (c + 1) / columns), begin + 1);
    WaveColumn column{frames[begin].left,
                      frames[begin].left,
                      frames[begin].right,
                      frames[begin].right,
                      false,
                      false};
    for (size_t i = begin; i < end; ++i) {
      const synth::Frame f = frames[i];
      column.minLeft = std::min(column.minLeft, f.left);
      column.maxLeft = std::max(column.maxLeft, f.left);
      column.minRight = std::min(column.minRight, f.right);
      column.maxRight = std::max(column.maxRight, f.right);
      column.clippedLeft = column.clippedLeft || std::fabs(f.left) == 1.0f;
      column.clippedRight = column.clippedRight || std::fabs(f.right) == 1.0f;
    }
    out[c] = column;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The spectrogram

namespace {

// FFTW's buffers and plan, released together.
class RealFft {
 public:
  explicit RealFft(int size)
      : size_(size),
        in_(fftw().alloc_real(size)),
        out_(fftw().alloc_complex(size / 2 + 1)),
        plan_(fftw().plan_dft_r2c_1d(size, in_, out_, FFTW_ESTIMATE)) {}
  ~RealFft() {
    fftw().destroy_plan(plan_);
    fftw().free(out_);
    fftw().free(in_);
  }
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  double* input() { return in_; }
  void run() { fftw().execute(plan_); }
  double magnitude(int bin) const { return std::hypot(out_[bin][0], out_[bin][1]); }
  int size() const { return size_; }

 private:
  int size_;
  double* in_;
  fftw_complex* out_;
  fftw_plan plan_;
};

}  // namespace

Spectrogram spectrogramOf(std::span<const synth::Frame> frames, int columns, int fftSize) {
  Spectrogram result;
  result.columns = std::max(columns, 0);
  result.bins = fftSize / 2 + 1;
  result.binHz = static_cast<double>(synth::kSampleRate) / fftSize;
  result.levels.assign(static_cast<size_t>(result.columns) * result.bins, kSilenceDb);

  // The periodic Hann window. A sine of amplitude A at a bin's frequency
  // gives that bin a magnitude of A * sum(window) / 2, hence the scale that
  // makes a full-scale sine 0 dB.
  std::vector<double> window(fftSize);
  double windowSum = 0;
  for (int i = 0; i < fftSize; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / fftSize);
    windowSum += window[i];
  }
  const double scale = 2 / windowSum;

  RealFft fft(fftSize);
  const auto n = static_cast<int64_t>(frames.size());
  for (int c = 0; c < result.columns; ++c) {
    const int64_t centre = n * (2 * c + 1) / (2 * int64_t{result.columns});
    const int64_t first = centre - fftSize / 2;
    double* in = fft.input();
    for (int i = 0; i < fftSize; ++i) {
      const int64_t f = first + i;
      const double mono =
          f >= 0 && f < n ? 0.5 * (double{frames[f].left} + double{frames[f].right}) : 0.0;
      in[i] = mono * window[i];
    }
    fft.run();
    float* column = &result.levels[static_cast<size_t>(c) * result.bins];
    for (int k = 0; k < result.bins; ++k) {
      const double magnitude = fft.magnitude(k) * scale;
      column[k] = magnitude > 0
                      ? std::max(static_cast<float>(20 * std::log10(magnitude)), kSilenceDb)
                      : kSilenceDb;
    }
  }
  return result;
}

double LogFrequencyAxis::frequencyAt(double row) const {
  return lowHz * std::pow(highHz / lowHz, row / rows);
}

double LogFrequencyAxis::rowOf(double hz) const {
  return rows * std::log(hz / lowHz) / std::log(highHz / lowHz);
}

std::vector<float> logFrequencyRows(const Spectrogram& spectrogram, const LogFrequencyAxis& axis) {
  const int columns = spectrogram.columns;
  std::vector<float> out(static_cast<size_t>(std::max(axis.rows, 0)) * columns, kSilenceDb);
  const int lastBin = spectrogram.bins - 1;
  for (int r = 0; r < axis.rows; ++r) {
    float* row = &out[static_cast<size_t>(r) * columns];
    // Bins inside the band [low, high).
    const int firstBin = static_cast<int>(std::ceil(axis.frequencyAt(r) / spectrogram.binHz));
    const int endBin = std::min(
        static_cast<int>(std::ceil(axis.frequencyAt(r + 1) / spectrogram.binHz)), lastBin + 1);
    if (firstBin < endBin) {
      for (int c = 0; c < columns; ++c) {
        float loudest = kSilenceDb;
        for (int k = firstBin; k < endBin; ++k)
          loudest = std::max(loudest, spectrogram.level(c, k));
        row[c] = loudest;
      }
      continue;
    }
    // No bin inside: between the two around the band's centre.
    const double x = std::min(axis.frequencyAt(r + 0.5) / spectrogram.binHz, double(lastBin));
    const int below = std::min(static_cast<int>(x), lastBin - 1);
    const auto t = static_cast<float>(x - below);
    for (int c = 0; c < columns; ++c) {
      const float a = spectrogram.level(c, below);
      row[c] = a + (spectrogram.level(c, below + 1) - a) * t;  // exact where both are equal
    }
  }
  return out;
}

}  // namespace tools::plot
