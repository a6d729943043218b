#include "tools/song_versions.h"

#include <algorithm>
#include <optional>

namespace tools {

uint32_t snapshotSpacing(const synth::SongView& song) {
  const size_t bytes = synth::snapshotBytes(song);
  const uint32_t frames = song.clock.frames();
  uint32_t spacing = kMinSnapshotSpacing;
  while (spacing < frames && (size_t{frames / spacing} + 1) * bytes > kSnapshotBudget) spacing *= 2;
  return spacing;
}

SongVersion::SongVersion(const synth::SongView& view, std::shared_ptr<const void> alive,
                         bool withSnapshots)
    : frames(view.clock.frames()), song(view), keepAlive(std::move(alive)) {
  if (withSnapshots) {
    snapshots = synth::makeSnapshots(view, snapshotSpacing(view), view.clock.frames());
  }
}

namespace {

// Where `version` starts from its predecessor: the latest of the
// predecessor's snapshots at or before the frame where their songs part
// (and that the predecessor has rendered), 0 for none. The frames before it
// are copied and published, the earlier snapshots carried, and `engine`
// holds the song's state there.
uint32_t resumeFrom(SongVersion& version, const SongVersion& predecessor,
                    synth::FastEngine& engine) {
  if (!version.snapshots || !predecessor.snapshots ||
      predecessor.frameCount() != version.frameCount()) {
    return 0;
  }
  const synth::ResumePoint point = synth::resumePoint(predecessor.song, version.song);
  const std::optional<uint32_t> from =
      synth::latestSnapshot(*predecessor.snapshots, std::min(point.frame, predecessor.published()));
  if (!from || *from == 0) return 0;
  std::copy_n(predecessor.frames.data(), *from, version.frames.data());
  version.progress.framesWritten.store(*from, std::memory_order_release);
  for (std::optional<uint32_t> at = synth::latestSnapshot(*predecessor.snapshots, *from - 1); at;
       at = *at == 0 ? std::nullopt : synth::latestSnapshot(*predecessor.snapshots, *at - 1)) {
    synth::carrySnapshot(*version.snapshots, *predecessor.snapshots, *at, point.freshTracks);
  }
  synth::restoreSnapshot(engine, version.song, *predecessor.snapshots, *from, point.freshTracks);
  return *from;
}

}  // namespace

// A render with a way out: a version replaced while it renders, or a player
// that ends, need not wait for the song's end.
void renderVersion(SongVersion& version, const std::atomic<bool>* stop, uint32_t mutedTracks,
                   int threads, std::shared_ptr<const SongVersion> predecessor) {
  synth::EnginePtr engine = synth::makeEngine();
  synth::RenderJob job;
  job.threads = threads;
  job.mutedTracks = mutedTracks;
  job.progress = &version.progress;
  job.stop = stop;
  job.stats = &version.stats;
  job.snapshots = version.snapshots.get();
  if (predecessor) job.firstFrame = resumeFrom(version, *predecessor, *engine);
  // Its frames and snapshots are in this version now; once the player lets
  // it go, nothing keeps it.
  predecessor.reset();
  version.firstRendered.store(job.firstFrame, std::memory_order_release);
  const uint32_t rendered = synth::renderFramesThreaded(
      *engine, version.song, version.frames.data(), version.frameCount(), job);
  if (rendered == version.frameCount()) version.whole.store(true, std::memory_order_release);
}

VersionRenders::~VersionRenders() {
  for (Render& render : renders_) render.stop->store(true);
  for (Render& render : renders_) render.thread.join();
}

std::shared_ptr<const SongVersion> VersionRenders::start(const synth::SongView& song,
                                                         std::shared_ptr<const void> keepAlive) {
  reap();
  auto version = std::make_shared<SongVersion>(song, std::move(keepAlive), reloads_);
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([version, predecessor = latest_.lock(), done, stop, muted = mutedTracks_,
                      threads = threads_]() mutable {
    renderVersion(*version, stop.get(), muted, threads, std::move(predecessor));
    done->store(true, std::memory_order_release);
  });
  renders_.push_back({std::move(thread), std::move(done), std::move(stop), version});
  latest_ = version;
  return version;
}

void VersionRenders::reap() {
  std::erase_if(renders_, [](Render& render) {
    // The render's own thread holds the last reference: no one will play it.
    if (render.version.use_count() <= 1) render.stop->store(true);
    if (!render.done->load(std::memory_order_acquire)) return false;
    render.thread.join();
    return true;
  });
}

}  // namespace tools
