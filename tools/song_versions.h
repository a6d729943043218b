// The versions of a song that `synth play` renders: each one a whole render
// of the song, filled by a render thread that publishes its progress as it
// goes. The player reads only published frames.
//
// The engine's state at a frame depends on everything before it, so the
// first version renders from frame 0, as fast as every core allows, and
// leaves snapshots of its state as it goes. A version after it (a save
// under --watch) need not start there: up to the frame where the two
// versions of the song part (synth::resumePoint) its frames are its
// predecessor's, copied; its render starts from the predecessor's latest
// snapshot before that frame, and gives the very frames a render from the
// song's start would. It takes over the predecessor's earlier snapshots
// too, so that the version after it can start as early.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "synth/engine.h"
#include "synth/large_buffer.h"
#include "synth/synth.h"

namespace tools {

// What the snapshots of one version may take, at most: they are taken as
// the render passes them, so the memory is used as far as the render has
// come. With a snapshot every `spacing` frames, a version starts at most
// that many frames before the point where it parts from its predecessor,
// and renders them again: at a hundred times real time, 1.5 s of song
// cost some 15 ms. A three-minute song with a long reverb (snapshots of
// 400 KB) fits a snapshot every 1.5 s in this; the shipped song (100 KB)
// one every 0.37 s, the spacing's floor, below which a closer snapshot
// would save less render than its copy costs.
inline constexpr size_t kSnapshotBudget = size_t{48} << 20;
inline constexpr uint32_t kMinSnapshotSpacing = 16 * synth::kRenderBlockFrames;

// Frames between snapshots of `song`: kMinSnapshotSpacing times a power of
// two, the least that keeps them within kSnapshotBudget. As powers of two,
// the spacings of two versions whose snapshots differ in size still meet
// at every snapshot of the wider one, where a snapshot can be carried.
uint32_t snapshotSpacing(const synth::SongView& song);

// One render of the song: all its frames, of which the first published()
// are final. The render thread writes; the player only reads published
// frames.
struct SongVersion {
  // A version of `song`, with room for its snapshots if `withSnapshots`;
  // `keepAlive` holds what the view points into for as long as the version
  // lives.
  explicit SongVersion(const synth::SongView& song, std::shared_ptr<const void> keepAlive = nullptr,
                       bool withSnapshots = true);
  // Frames alone, for a player's tests: no song, no snapshots.
  explicit SongVersion(uint32_t frameCount) : frames(frameCount) {}

  uint32_t published() const { return progress.framesWritten.load(std::memory_order_acquire); }

  uint32_t frameCount() const { return static_cast<uint32_t>(frames.size()); }

  // The render's stats, once it has rendered every frame: read them only
  // after finished() says so. They cover the frames it rendered itself,
  // from renderedFrom() on.
  bool finished() const { return whole.load(std::memory_order_acquire); }
  // The first frame this version rendered; those before it are its
  // predecessor's. Final once the render has published past it.
  uint32_t renderedFrom() const { return firstRendered.load(std::memory_order_acquire); }

  synth::LargeArray<synth::Frame> frames;
  synth::RenderProgress progress{};
  synth::RenderStats stats{};
  std::atomic<bool> whole{false};
  std::atomic<uint32_t> firstRendered{0};
  // Set before the render starts and never changed after: what a later
  // version reads to start from this one.
  synth::SongView song{};
  std::shared_ptr<const void> keepAlive;
  synth::SnapshotsPtr snapshots;  // taken by the render, or carried; none without versions after
};

// Renders `version` (made for its song) on `threads` threads, publishing a
// block of frames at a time, to the end or until `stop` is set (looked at
// once per block). The one place where the play command renders: whatever
// changes what is heard (soloed or muted tracks) belongs to the engine set
// up here. `mutedTracks` are left out of the mix (synth::Engine::mutedTracks).
//
// With a `predecessor`, a version of the same run (the same muted tracks)
// whose render may still be running, the frames up to its latest snapshot
// before the versions part are copied from it and the render starts there;
// its earlier snapshots are carried into the version's own. The
// predecessor is let go before the render starts.
void renderVersion(SongVersion& version, const std::atomic<bool>* stop = nullptr,
                   uint32_t mutedTracks = 0, int threads = 1,
                   std::shared_ptr<const SongVersion> predecessor = nullptr);

// The renders of one run's versions, each on a thread of its own that
// renders its version whole, in well under a second, and ends.
class VersionRenders {
 public:
  // Every version renders on `threads` threads with `mutedTracks` left out
  // of the mix. Without `reloads` (a run that plays one version, with no
  // --watch) the versions keep no snapshots, which would serve nothing.
  explicit VersionRenders(uint32_t mutedTracks = 0, int threads = 1, bool reloads = true)
      : mutedTracks_(mutedTracks), threads_(threads), reloads_(reloads) {}
  ~VersionRenders();  // stops every render at its next block and waits for it
  VersionRenders(const VersionRenders&) = delete;
  VersionRenders& operator=(const VersionRenders&) = delete;

  // Starts rendering `song` into a new version and returns the version at
  // once. `keepAlive` holds what the view points into. The version started
  // last before it, if it is still held (playing, or offered to the
  // player), is its predecessor (renderVersion).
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
  std::weak_ptr<const SongVersion> latest_;
  uint32_t mutedTracks_;
  int threads_;
  bool reloads_;
};

}  // namespace tools
