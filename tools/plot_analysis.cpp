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

WaveformBuilder::WaveformBuilder(uint32_t frameCount, int columns)
    : frameCount_(frameCount), columns_(std::max(columns, 0)) {}

uint64_t WaveformBuilder::begin(int column) const {
  const uint64_t n = frameCount_;
  return std::min(n * column / columns_.size(), n - 1);
}

uint64_t WaveformBuilder::end(int column) const {
  const uint64_t n = frameCount_;
  return std::max(n * (column + 1) / columns_.size(), begin(column) + 1);
}

void WaveformBuilder::add(std::span<const synth::Frame> frames) {
  const uint64_t first = added_;
  const uint64_t last = added_ + frames.size();
  added_ = last;
  if (frameCount_ == 0) return;
  const auto columnCount = static_cast<int>(columns_.size());
  // Columns run in order, and when there are more columns than frames
  // several of them take the same frame.
  for (int c = open_; c < columnCount && begin(c) < last; ++c) {
    WaveColumn& column = columns_[c];
    const uint64_t from = std::max(begin(c), first);
    const uint64_t to = std::min(end(c), last);
    if (from == begin(c)) {
      const synth::Frame f = frames[from - first];
      column = {f.left, f.left, f.right, f.right, false, false};
    }
    for (uint64_t i = from; i < to; ++i) {
      const synth::Frame f = frames[i - first];
      column.minLeft = std::min(column.minLeft, f.left);
      column.maxLeft = std::max(column.maxLeft, f.left);
      column.minRight = std::min(column.minRight, f.right);
      column.maxRight = std::max(column.maxRight, f.right);
      column.clippedLeft = column.clippedLeft || std::fabs(f.left) == 1.0f;
      column.clippedRight = column.clippedRight || std::fabs(f.right) == 1.0f;
    }
    if (c == open_ && end(c) <= last) ++open_;
  }
}

std::vector<WaveColumn> waveColumns(std::span<const synth::Frame> frames, int columns) {
  WaveformBuilder builder(static_cast<uint32_t>(frames.size()), columns);
  builder.add(frames);
  return builder.columns();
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

struct SpectrogramBuilder::State {
  State(uint32_t frameCount, int columns, int fftSize)
      : n(frameCount), fftSize(fftSize), window(fftSize), ring(fftSize), fft(fftSize) {
    result.columns = std::max(columns, 0);
    result.bins = fftSize / 2 + 1;
    result.binHz = static_cast<double>(synth::kSampleRate) / fftSize;
    result.levels.assign(static_cast<size_t>(result.columns) * result.bins, kSilenceDb);
    // The periodic Hann window. A sine of amplitude A at a bin's frequency
    // gives that bin a magnitude of A * sum(window) / 2, hence the scale
    // that makes a full-scale sine 0 dB.
    double windowSum = 0;
    for (int i = 0; i < fftSize; ++i) {
      window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / fftSize);
      windowSum += window[i];
    }
    scale = 2 / windowSum;
    if (result.columns > 0) due = dueAt(0);
  }

  // The first frame of a column's window, centred on the column's middle
  // frame; the window may start before the song and end after it.
  int64_t windowStart(int c) const {
    const int64_t centre = n * (2 * c + 1) / (2 * int64_t{result.columns});
    return centre - fftSize / 2;
  }
  // Frames in once the column's window is whole (or the song is).
  int64_t dueAt(int c) const { return std::min(windowStart(c) + fftSize, n); }

  // The column from the ring, which holds the last fftSize frames in, and
  // so every frame of the window: columns are done as soon as they are due.
  void column(int c) {
    const int64_t first = windowStart(c);
    double* in = fft.input();
    for (int i = 0; i < fftSize; ++i) {
      const int64_t f = first + i;
      in[i] = (f >= 0 && f < std::min(n, fed) ? ring[f % fftSize] : 0.0) * window[i];
    }
    fft.run();
    float* levels = &result.levels[static_cast<size_t>(c) * result.bins];
    for (int k = 0; k < result.bins; ++k) {
      const double magnitude = fft.magnitude(k) * scale;
      levels[k] = magnitude > 0
                      ? std::max(static_cast<float>(20 * std::log10(magnitude)), kSilenceDb)
                      : kSilenceDb;
    }
  }

  int64_t n;
  int fftSize;
  std::vector<double> window;
  double scale = 1;
  std::vector<double> ring;  // mono samples, frame f at f % fftSize
  RealFft fft;
  Spectrogram result;
  int64_t fed = 0;  // frames in
  int next = 0;     // the first column not yet done
  int64_t due = 0;  // frames in when it is due
};

SpectrogramBuilder::SpectrogramBuilder(uint32_t frameCount, int columns, int fftSize)
    : state_(std::make_unique<State>(frameCount, columns, fftSize)) {}

SpectrogramBuilder::~SpectrogramBuilder() = default;

void SpectrogramBuilder::add(std::span<const synth::Frame> frames) {
  State& s = *state_;
  for (const synth::Frame& f : frames) {
    // The mono mix, as the window reads it.
    s.ring[s.fed % s.fftSize] = 0.5 * (double{f.left} + double{f.right});
    ++s.fed;
    while (s.next < s.result.columns && s.fed >= s.due) {
      s.column(s.next++);
      if (s.next < s.result.columns) s.due = s.dueAt(s.next);
    }
  }
}

Spectrogram SpectrogramBuilder::finish() {
  State& s = *state_;
  while (s.next < s.result.columns) s.column(s.next++);
  return std::move(s.result);
}

Spectrogram spectrogramOf(std::span<const synth::Frame> frames, int columns, int fftSize) {
  SpectrogramBuilder builder(static_cast<uint32_t>(frames.size()), columns, fftSize);
  builder.add(frames);
  return builder.finish();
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
