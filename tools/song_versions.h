// The versions of a song that `synth play` renders: each one whole render
// of the song, filled from frame 0 by a render thread that publishes its
// progress as it goes (the engine's state depends on everything before, so
// there is no other way to reach a position). The player reads only
// published frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "synth/large_buffer.h"
#include "synth/synth.h"

namespace tools {

// One render of the song: all its frames, of which the first
// progress.framesWritten are final. The render thread writes; the player
// only reads published frames.
struct SongVersion {
  explicit SongVersion(uint32_t frameCount) : frames(frameCount) {}

  uint32_t published() const { return progress.framesWritten.load(std::memory_order_acquire); }

  uint32_t frameCount() const { return static_cast<uint32_t>(frames.size()); }

  // The render's stats, once it has rendered every frame: read them only
  // after finished() says so.
  bool finished() const { return whole.load(std::memory_order_acquire); }

  synth::LargeArray<synth::Frame> frames;
  synth::RenderProgress progress{};
  synth::RenderStats stats{};
  std::atomic<bool> whole{false};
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

// The renders of one run's versions, each on a thread of its own that
// renders its version whole, in well under a second, and ends.
class VersionRenders {
 public:
  // Every version renders on `threads` threads with `mutedTracks` left out
  // of the mix.
  explicit VersionRenders(uint32_t mutedTracks = 0, int threads = 1)
      : mutedTracks_(mutedTracks), threads_(threads) {}
  ~VersionRenders();  // stops every render at its next block and waits for it
  VersionRenders(const VersionRenders&) = delete;
  VersionRenders& operator=(const VersionRenders&) = delete;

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

}  // namespace tools
