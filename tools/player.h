// The logic of `synth play`: what the sound device hears, frame by frame,
// given the song versions rendered so far and the user's commands. It knows
// no sound library and no terminal: a sink (the SDL device, or a fake one in
// tests and benchmarks) pulls frames through fill() on its own thread, and
// the command's control thread pauses, jumps, offers new versions of the
// song and reads the status. Every public call is safe from any thread.
//
// A version is one whole render of the song, filled from frame 0 by a
// render thread that publishes its progress as it goes (the engine's state
// depends on everything before, so there is no other way to reach a
// position). The player reads only published frames; a frame whose turn
// comes before it is published plays as silence, and the position moves on
// all the same, so the player always keeps time with the device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "synth/large_buffer.h"
#include "synth/synth.h"

namespace tools {

// ---------------------------------------------------------------------------
// Song positions

inline constexpr uint32_t kFramesPerSlot = synth::kRowsPerPattern * synth::kSamplesPerTick;

inline uint32_t slotStart(int slot) {
  return static_cast<uint32_t>(slot) * kFramesPerSlot;
}
inline int slotOf(uint32_t frame) {
  return static_cast<int>(frame / kFramesPerSlot);
}
inline int rowOf(uint32_t frame) {
  return static_cast<int>(frame / synth::kSamplesPerTick) % synth::kRowsPerPattern;
}

// "m:ss.s", tenths cut off rather than rounded: the song's last frame shows
// as 0:56.8, never as a time the song does not reach.
std::string formatTime(uint32_t frame);

// The value of --from: "12.5" or "0:12.5" (a time, from which the first
// frame at or after it plays), or "slot:16" (the first frame of an order
// slot). An error message names what is wrong.
struct FromParse {
  std::optional<uint32_t> frame;
  std::string error;
};
FromParse parseFrom(const std::string& text);

// The value of --loop: "A-B", order slots A to B, both played (0 <= A <= B
// <= 63); "A" alone is A-A.
struct LoopParse {
  std::optional<std::pair<int, int>> slots;
  std::string error;
};
LoopParse parseLoop(const std::string& text);

// ---------------------------------------------------------------------------
// Song versions

// One render of the song: kSongFrameCount frames, of which the first
// progress.framesWritten are final. The render thread writes; the player
// only reads published frames.
struct SongVersion {
  explicit SongVersion(uint32_t frameCount = synth::kSongFrameCount) : frames(frameCount) {}

  uint32_t published() const { return progress.framesWritten.load(std::memory_order_acquire); }

  uint32_t frameCount() const { return static_cast<uint32_t>(frames.size()); }

  synth::LargeArray<synth::Frame> frames;
  synth::RenderProgress progress{};
};

// Renders `song` into `version` from frame 0 on `threads` threads,
// publishing a block of frames at a time, to the end or until `stop` is set
// (looked at once per block). The one place where the play command renders:
// whatever changes what is heard (soloed or muted tracks) belongs to the
// engine set up here. `mutedTracks` are left out of the mix
// (synth::Engine::mutedTracks).
void renderVersion(const synth::SongView& song, SongVersion& version,
                   const std::atomic<bool>* stop = nullptr, uint32_t mutedTracks = 0,
                   int threads = 1);

// The render threads of one run, one per version; each renders its version
// whole, in well under a second, and ends.
class RenderThreads {
 public:
  // Every version renders on `threads` threads with `mutedTracks` left out
  // of the mix.
  explicit RenderThreads(uint32_t mutedTracks = 0, int threads = 1)
      : mutedTracks_(mutedTracks), threads_(threads) {}
  ~RenderThreads();  // stops every render at its next block and waits for it
  RenderThreads(const RenderThreads&) = delete;
  RenderThreads& operator=(const RenderThreads&) = delete;

  // Starts rendering `song` into a new version and returns the version at
  // once. `keepAlive` holds what the view points into until the render ends.
  std::shared_ptr<const SongVersion> start(const synth::SongView& song,
                                           std::shared_ptr<const void> keepAlive = nullptr);
  // Joins the renders that have ended, and stops those whose version no one
  // holds any more (replaced by a newer one before it was played).
  void reap();
  // Renders not yet joined.
  size_t count() const { return renders_.size(); }

 private:
  struct Render {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    std::shared_ptr<std::atomic<bool>> stop;
    std::weak_ptr<const SongVersion> version;
  };
  std::vector<Render> renders_;
  uint32_t mutedTracks_;
  int threads_;
};

// ---------------------------------------------------------------------------
// The switch between versions

// Frames over which a new version fades in over the old one.
inline constexpr uint32_t kCrossfadeFrames = 512;

// Frame i (0 <= i < kCrossfadeFrames) of the crossfade: linear, since the two
// versions are mostly the same music and a linear fade keeps correlated
// signals at their level. Frame 0 already holds a little of the new version,
// and the frame after the last one is the new version alone.
inline synth::Frame crossfadeFrame(synth::Frame oldFrame, synth::Frame newFrame, uint32_t i) {
  const float in = static_cast<float>(i + 1) / static_cast<float>(kCrossfadeFrames + 1);
  const float out = 1.0f - in;
  return {oldFrame.left * out + newFrame.left * in, oldFrame.right * out + newFrame.right * in};
}

// ---------------------------------------------------------------------------
// Sink and clock

// Where the player's frames go: a sound device, or a stand-in. Once
// started, the sink calls `source` from one thread of its own for each block
// of frames it needs, in order.
class AudioSink {
 public:
  using Source = std::function<void(synth::Frame* out, uint32_t count)>;
  virtual ~AudioSink() = default;
  // Opens the device and starts pulling. On failure, false and the reason.
  virtual bool start(Source source, std::string& reason) = 0;
  // Stops pulling: no call of the source is running or will be made after.
  virtual void stop() = 0;
  // Frames per block: the device's request size.
  virtual uint32_t blockFrames() const = 0;
};

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

// The system's steady clock.
const Clock& steadyClock();

// ---------------------------------------------------------------------------
// The player

struct PlayerSettings {
  uint32_t from = 0;                               // first frame played
  uint32_t rangeStart = 0;                         // with loop: the range played over and over
  uint32_t rangeEnd = synth::kSongFrameCount;      // exclusive: playback ends or wraps here
  bool loop = false;                               // else playback ends at the song's end
  uint32_t startLead = 8192;                       // frames published past `from` before sound
  uint32_t switchMargin = 8192;                    // frames a new version must be ahead by
  uint32_t meterWindow = synth::kSampleRate / 10;  // frames the meters look back over
};

// The meters: the largest magnitude of each channel over the last window of
// frames handed to the sink, and whether a sample reached +-1.0 (the engine
// clamps its output there, so a full-scale sample is where it clipped).
struct Meters {
  float peakLeft = 0;
  float peakRight = 0;
  bool clipLeft = false;
  bool clipRight = false;
};

struct PlayerStatus {
  uint32_t position = 0;  // the next song frame the sink gets
  bool started = false;   // the first frame has gone to the sink
  bool paused = false;
  bool ended = false;             // past the song's end without a loop: silence from here on
  uint32_t rendered = 0;          // frames of the playing version published
  uint32_t frameCount = 0;        // frames of the playing version
  int version = 0;                // versions taken over since the start, 0 for the first
  uint32_t switchFrame = 0;       // the song frame at which the playing version took over
  Clock::TimePoint switchTime{};  // when the sink asked for that frame
  uint64_t blocks = 0;            // calls of fill() so far
  uint64_t blocksSinceEnd = 0;    // calls of fill() since the end was reached
  Meters meters;
};

class Player {
 public:
  Player(const PlayerSettings& settings, const Clock& clock);

  // What the sink calls: fills out[0, count) with the next frames.
  void fill(synth::Frame* out, uint32_t count);

  // The version to play from the start. Before playback begins only.
  void setVersion(std::shared_ptr<const SongVersion> version);
  // A new version to take over at the current position, at the start of the
  // first block for which it has rendered the block and the switch margin,
  // fading in over kCrossfadeFrames frames. A version offered before it took
  // over is replaced.
  void offer(std::shared_ptr<const SongVersion> version);

  void togglePause();
  // Moves to the first frame of the order slot `slots` away from the current
  // one. With a loop, the target wraps round within the loop's slots;
  // without, it stops at the song's first and last slot.
  void jump(int slots);

  PlayerStatus status() const;

  // Versions the player no longer plays, handed over so that they are freed
  // by the caller, never on the sink's thread.
  std::vector<std::shared_ptr<const SongVersion>> takeRetired();

 private:
  bool readyAt(const SongVersion& version, uint32_t count) const;
  void retire(std::shared_ptr<const SongVersion>& version);
  void meter(const synth::Frame* frames, uint32_t count);

  const PlayerSettings settings_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::shared_ptr<const SongVersion> current_;
  std::shared_ptr<const SongVersion> pending_;
  std::shared_ptr<const SongVersion> fading_;  // the old version during a crossfade
  uint32_t fadeDone_ = 0;
  std::vector<std::shared_ptr<const SongVersion>> retired_;
  uint32_t position_;
  bool started_ = false;
  bool paused_ = false;
  bool ended_ = false;
  int version_ = 0;
  uint32_t switchFrame_ = 0;
  Clock::TimePoint switchTime_{};
  uint64_t blocks_ = 0;
  uint64_t blocksSinceEnd_ = 0;

  // The meters over the window in kMeterCells cells: the cell being filled
  // and the cells before it. A status shows the largest of them, so a frame
  // shows for between nine tenths of a window and a whole window after it
  // went to the sink.
  static constexpr int kMeterCells = 10;
  Meters cells_[kMeterCells];
  int cell_ = 0;
  uint32_t cellFill_ = 0;
};

// The one line a terminal shows while playing, redrawn over itself:
//   >  slot 34 row  2  0:34.2/0:56.8  L ##########-- R #########---! render +21.9s
// The first two columns: "> " playing, "||" paused, ".." waiting for the
// render, "[]" at the end. The meters are bars of 12 cells over -48..0 dBFS,
// each followed by '!' when a sample in its window reached +-1.0. Last, how
// far the render is ahead of what plays, or "render done".
std::string statusLine(const PlayerStatus& status);

// Cells of a peak meter bar for a peak magnitude: 12 over -48..0 dBFS.
int meterCells(float peak);
inline constexpr int kMeterBarCells = 12;

}  // namespace tools
