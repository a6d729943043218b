#include "tools/render_stream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "synth/large_buffer.h"
#include "tools/track_mix.h"

namespace tools {
namespace {

constexpr uint32_t kBlockFrames = synth::kRenderBlockFrames;
// The rings the render writes into: a lane that runs side mixes ahead of the
// mix may be this many blocks ahead.
constexpr uint32_t kRingBlocks = 32;
// Blocks copied out of the rings that the consumer has not yet had.
constexpr uint32_t kQueuedBlocks = 16;

// Blocks on their way from the render to the consumer: a fixed ring of
// slots, each with room for every stream of one block (the mix, then with
// stems the global instrument alone and each stem). The render waits for a
// free slot; the consumer waits for a full one.
class BlockQueue {
 public:
  explicit BlockQueue(size_t streams)
      : streams_(streams), frames_(size_t{kQueuedBlocks} * streams * kBlockFrames) {}

  size_t streams() const { return streams_; }

  // The render's side: the slot for the next block, once one is free.
  synth::Frame* nextSlot() {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return pushed_ - popped_ < kQueuedBlocks; });
    return slot(pushed_);
  }
  void push(uint32_t first, uint32_t count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocks_[pushed_ % kQueuedBlocks] = {first, count};
      ++pushed_;
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
  }

  // The consumer's side: the next block, or false once the queue is closed
  // and empty. release() hands its slot back.
  bool pop(uint32_t& first, uint32_t& count, synth::Frame*& frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return popped_ < pushed_ || closed_; });
    if (popped_ == pushed_) return false;
    first = blocks_[popped_ % kQueuedBlocks].first;
    count = blocks_[popped_ % kQueuedBlocks].count;
    frames = slot(popped_);
    return true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++popped_;
    }
    room_.notify_one();
  }

 private:
  synth::Frame* slot(uint64_t block) {
    return frames_.data() + (block % kQueuedBlocks) * streams_ * kBlockFrames;
  }

  struct Block {
    uint32_t first;
    uint32_t count;
  };
  size_t streams_;
  synth::LargeArray<synth::Frame> frames_;
  Block blocks_[kQueuedBlocks] = {};
  uint64_t pushed_ = 0;
  uint64_t popped_ = 0;
  bool closed_ = false;
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable ready_;
};

// What the render's blockDone reads: the rings, and where the last block
// ended.
struct Producer {
  const synth::Frame* mix;
  std::vector<const synth::Frame*> alone;  // each stem track's side mix
  const synth::Frame* none = nullptr;      // the side mix hearing no track
  uint32_t ringFrames;
  BlockQueue* queue;
  uint32_t done = 0;
};

// Copies the block just rendered out of the rings before the render may
// write over it: no more, so that the mix lane is held up as little as may
// be; the consumer's thread works out the stems.
void handOn(void* context, uint32_t framesDone) {
  Producer& p = *static_cast<Producer*>(context);
  const uint32_t first = p.done;
  const uint32_t count = framesDone - first;
  // Blocks start at multiples of the block size, and the rings hold whole
  // blocks: a block never wraps.
  const uint32_t at = first % p.ringFrames;
  synth::Frame* slot = p.queue->nextSlot();
  std::copy_n(p.mix + at, count, slot);
  if (p.none != nullptr) {
    std::copy_n(p.none + at, count, slot + kBlockFrames);
    for (size_t i = 0; i < p.alone.size(); ++i)
      std::copy_n(p.alone[i] + at, count, slot + (2 + i) * kBlockFrames);
  }
  p.queue->push(first, count);
  p.done = framesDone;
}

// The consumer's thread, which ends (and is waited for) however the render
// does.
class ConsumerThread {
 public:
  ConsumerThread(BlockQueue& queue, size_t stemCount, const BlockConsumer& consume,
                 std::atomic<bool>& stop)
      : queue_(queue), thread_([&queue, stemCount, &consume, &stop] {
          bool wanted = true;
          StreamedBlock block;
          uint32_t first = 0;
          uint32_t count = 0;
          synth::Frame* frames = nullptr;
          while (queue.pop(first, count, frames)) {
            // After a refusal the rest is drained unread, so that the render
            // never waits for room that would not come.
            if (wanted) {
              block.first = first;
              block.mix = {frames, count};
              block.stems.clear();
              if (queue.streams() > 1) {
                // Each side mix hearing a track alone becomes its stem in
                // place.
                const synth::Frame* none = frames + kBlockFrames;
                block.global = {none, count};
                for (size_t i = 0; i < stemCount; ++i) {
                  synth::Frame* stem = frames + (2 + i) * kBlockFrames;
                  for (uint32_t n = 0; n < count; ++n) stem[n] = stemFrame(stem[n], none[n]);
                  block.stems.emplace_back(stem, count);
                }
              }
              wanted = consume(block);
              if (!wanted) stop.store(true, std::memory_order_relaxed);
            }
            queue.release();
          }
        }) {}
  ~ConsumerThread() {
    queue_.close();
    thread_.join();
  }
  ConsumerThread(const ConsumerThread&) = delete;
  ConsumerThread& operator=(const ConsumerThread&) = delete;

 private:
  BlockQueue& queue_;
  std::thread thread_;
};

}  // namespace

StreamedRender renderStreamed(const synth::SongView& song, const StreamSettings& settings,
                              const BlockConsumer& consume) {
  StreamedRender out;
  const uint32_t ringFrames = kRingBlocks * kBlockFrames;
  synth::LargeArray<synth::Frame> mixRing(ringFrames);

  // A side mix per stem track heard alone, and one hearing no track.
  if (settings.stems) out.stemTracks = trackList(*settings.stems);
  const size_t sideCount = settings.stems ? out.stemTracks.size() + 1 : 0;
  const size_t lines = sideCount > 0 ? static_cast<size_t>(synth::sideMixLines(song)) : 0;
  // Zeroed and mapped lazily, like the engine's own pool.
  synth::LargeArray<synth::DelayLine> pool(sideCount * lines, synth::Filling::kSparse);
  synth::LargeArray<synth::Frame> sideRings(sideCount * ringFrames);
  std::vector<synth::SideMix> sides(sideCount);
  Producer producer{mixRing.data(), {}, nullptr, ringFrames, nullptr};
  for (size_t i = 0; i < sideCount; ++i) {
    const bool none = i == out.stemTracks.size();
    sides[i].mutedTracks =
        none ? synth::kAllTracks : synth::kAllTracks & ~(1u << out.stemTracks[i]);
    sides[i].lines = pool.data() + i * lines;
    sides[i].frames = sideRings.data() + i * ringFrames;
    if (none) {
      producer.none = sides[i].frames;
    } else {
      producer.alone.push_back(sides[i].frames);
    }
  }

  BlockQueue queue(settings.stems ? 2 + out.stemTracks.size() : 1);
  producer.queue = &queue;
  std::atomic<bool> stop{false};
  synth::EnginePtr engine = synth::makeEngine();
  synth::RenderJob job;
  job.threads = settings.threads;
  job.path = settings.path;
  job.mutedTracks = settings.muted;
  job.progress = settings.progress;
  job.stats = &out.stats;
  job.stop = &stop;
  job.sides = sides.data();
  job.sideCount = static_cast<int>(sides.size());
  job.blockDone = handOn;
  job.context = &producer;
  job.ringFrames = ringFrames;
  {
    ConsumerThread consumer(queue, out.stemTracks.size(), consume, stop);
    out.frames =
        synth::renderFramesThreaded(*engine, song, mixRing.data(), settings.frameCount, job);
  }
  return out;
}

}  // namespace tools
