// The logic of `synth play`: what the sound device hears, frame by frame,
// given the song versions rendered so far (song_versions.h) and the user's
// commands. It knows no sound library and no terminal: a sink (the SDL
// device, or a fake one in tests and benchmarks) pulls frames through
// fill() on its own thread, and the command's control thread pauses, jumps,
// offers new versions of the song and reads the status. Every public call
// is safe from any thread.
//
// The player reads only published frames of a version. At the start, and
// after a jump past what is rendered, it holds the position in silence
// until the render has reached it and the start lead after it (the render
// runs many times faster than playback, so that is a matter of
// milliseconds to a second): what is heard from there is the song from
// that very frame. A frame whose turn comes later before it is published
// plays as silence, and the position moves on all the same, so that the
// player always keeps time with the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "synth/synth.h"
#include "tools/meters.h"
#include "tools/play_values.h"
#include "tools/result.h"
#include "tools/song_versions.h"

namespace tools {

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
  // Opens the device and starts pulling.
  virtual Status start(Source source) = 0;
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
  synth::SongClock clock = synth::kStandardClock;      // the song's: slots and rows
  uint32_t from = 0;                                   // first frame played
  uint32_t rangeStart = 0;                             // with loop: the range played over and over
  uint32_t rangeEnd = synth::kStandardClock.frames();  // exclusive: playback ends or wraps here
  bool loop = false;                                   // else playback ends at the song's end
  uint32_t startLead = 8192;  // frames published past the position before sound, at a start or jump
  uint32_t switchMargin = 8192;                    // frames a new version must be ahead by
  uint32_t meterWindow = synth::kSampleRate / 10;  // frames the meters look back over
};

struct PlayerStatus {
  synth::SongClock clock = synth::kStandardClock;  // the song's
  uint32_t position = 0;                           // the next song frame the sink gets
  bool started = false;                            // the first frame has gone to the sink
  bool waiting = false;  // holding the position until the render reaches it (a start, a jump)
  bool paused = false;
  bool ended = false;             // past the song's end without a loop: silence from here on
  uint32_t rendered = 0;          // frames of the playing version published
  uint32_t frameCount = 0;        // frames of the playing version
  int version = 0;                // versions taken over since the start, 0 for the first
  uint32_t switchFrame = 0;       // the song frame at which the playing version took over
  Clock::TimePoint switchTime{};  // when the sink asked for that frame
  uint64_t blocks = 0;            // calls of fill() so far
  uint64_t blocksSinceEnd = 0;    // calls of fill() since the end was reached
  Meters meters;                  // over the frames handed to the sink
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
  // without, it stops at the song's first and last slot. Where the render
  // has not yet reached the slot, playback waits for it there.
  void jump(int slots);

  PlayerStatus status() const;

  // Versions the player no longer plays, handed over so that they are freed
  // by the caller, never on the sink's thread.
  std::vector<std::shared_ptr<const SongVersion>> takeRetired();

 private:
  bool readyAt(const SongVersion& version, uint32_t count) const;
  void retire(std::shared_ptr<const SongVersion>& version);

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
  bool waiting_ = true;
  bool paused_ = false;
  bool ended_ = false;
  int version_ = 0;
  uint32_t switchFrame_ = 0;
  Clock::TimePoint switchTime_{};
  uint64_t blocks_ = 0;
  uint64_t blocksSinceEnd_ = 0;
  PeakMeters meters_;
};

// ---------------------------------------------------------------------------
// The start

// Starts playback of `song` as `synth play` does: its first version starts
// rendering at once, from frame 0 on every render thread, and the sink
// opens while it renders (a sound server may take a while to answer); the
// player, which holds the position until the render has reached it, plays
// the version. Returns the version, or the sink's error, the render
// stopped.
Result<std::shared_ptr<const SongVersion>> startPlayback(
    Player& player, VersionRenders& renders, AudioSink& sink, const synth::SongView& song,
    std::shared_ptr<const void> keepAlive = nullptr);

}  // namespace tools
