#include "tools/song_versions.h"

#include "synth/engine.h"

namespace tools {

// A render with a way out: a version replaced while it renders, or a player
// that ends, need not wait for the song's end.
void renderVersion(const synth::SongView& song, SongVersion& version, const std::atomic<bool>* stop,
                   uint32_t mutedTracks, int threads) {
  synth::EnginePtr engine = synth::makeEngine();
  synth::RenderJob job;
  job.threads = threads;
  job.mutedTracks = mutedTracks;
  job.progress = &version.progress;
  job.stop = stop;
  job.stats = &version.stats;
  const uint32_t rendered =
      synth::renderFramesThreaded(*engine, song, version.frames.data(), version.frameCount(), job);
  if (rendered == version.frameCount()) version.whole.store(true, std::memory_order_release);
}

VersionRenders::~VersionRenders() {
  for (Render& render : renders_) render.stop->store(true);
  for (Render& render : renders_) render.thread.join();
}

std::shared_ptr<const SongVersion> VersionRenders::start(const synth::SongView& song,
                                                         std::shared_ptr<const void> keepAlive) {
  reap();
  auto version = std::make_shared<SongVersion>(song.clock.frames());
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([song, keepAlive = std::move(keepAlive), version, done, stop,
                      muted = mutedTracks_, threads = threads_] {
    renderVersion(song, *version, stop.get(), muted, threads);
    done->store(true, std::memory_order_release);
  });
  renders_.push_back({std::move(thread), std::move(done), std::move(stop), version});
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
