// The engine as a program that plays songs sees it: make an engine, render
// a song into frames on one thread or several, with side mixes (a share of
// the mix per choice of tracks) and tracks left out. Tools, the demo, the
// benchmarks and the fuzz targets come in here; what the fast path derives
// from a song to run it stays behind this header.
//
// The engine's state as the rules define it (records, stack, delay lines)
// and the plain interpreter are in synth.h, which this header includes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "synth/synth.h"

namespace synth {

// ---------------------------------------------------------------------------
// Engines

// The engine with what the fast path derives from its song. Its parts are
// the engine's own; engineState() opens the state the rules define.
struct FastEngine;

struct EngineDeleter {
  void operator()(FastEngine* engine) const;
};
using EnginePtr = std::unique_ptr<FastEngine, EngineDeleter>;

// A fresh, zeroed engine on the heap. The 256 MiB pool is mapped lazily, so
// only the delay lines a song touches cost memory. Throws std::bad_alloc.
EnginePtr makeEngine();

// The engine's state as the rules define it: records, stack, read
// positions, noise seed, delay lines.
Engine& engineState(FastEngine& engine);
const Engine& engineState(const FastEngine& engine);

// Zeroes the state that a render of `song` can reach, so that one engine
// serves song after song as if it were fresh. `song` must be valid.
void resetEngine(FastEngine& engine, const SongView& song);

// Attaches the song and compiles its programs: what every render below does
// first. Call once on a zeroed engine before the first sample.
void startEngine(FastEngine& engine, const SongView& song);

// One sample of the song clock on the fast path, as renderSample gives it
// on the plain interpreter.
Frame renderSampleFast(FastEngine& engine, int tick, int sample);

// ---------------------------------------------------------------------------
// Live play: notes from a player instead of the order lists

// As startEngine, for a render driven by playNoteByte and renderLiveSample
// alone: the song's programs and delay table play; its patterns and order
// lists are never read, and the render has no end.
void startLive(FastEngine& engine, const SongView& song);

// Back to the start of a live render: every record, echo and the noise as
// startLive left them, with no allocation (a player's audio thread calls it).
void silenceLive(FastEngine& engine);

// Plays a note byte on a track (0..15) before the next sample, as a row
// holding it does at the first sample of a tick: 2..127 a new note, 0 and
// 128..255 a release, 1 nothing. The frames are those of a song whose rows
// hold the same bytes at the same samples.
void playNoteByte(FastEngine& engine, int track, uint8_t byte);

// The next sample of a live render: the 17 programs and the output clamp,
// with no note update from the order lists.
Frame renderLiveSample(FastEngine& engine);

// ---------------------------------------------------------------------------
// Side mixes

// The GlobalInstrument run a second time, on a record and delay lines of its
// own, over the same tracks with another choice of them heard: a stem's
// share of the mix. Aligned to a cache line, since side mixes next to each
// other may run on different threads.
struct alignas(64) SideMix {
  InstrumentRecord record;  // zero at the start; its main pair is the side mix's frame
  uint32_t mutedTracks;
  DelayLine* lines;  // sideMixLines(song) zeroed lines, which the caller owns
  Frame* frames;     // where the render writes its unclamped main pair, if not null
};

// The delay lines a SideMix needs for the song: the GlobalInstrument's own,
// and the one after them that holds its last DC blocker.
int sideMixLines(const SongView& song);

// ---------------------------------------------------------------------------
// Renders

enum class RenderPath {
  kFast,       // the programs compiled once, on one thread or several
  kReference,  // the plain interpreter, reading the streams at every unit
};

struct RenderSnapshots;

// How a render by renderFramesThreaded runs and what it reports.
struct RenderJob {
  int threads = 1;                      // 1 runs everything on the calling thread
  RenderPath path = RenderPath::kFast;  // kReference runs on the calling thread alone
  uint32_t mutedTracks = 0;             // tracks left out of the mix (Engine::mutedTracks)
  RenderProgress* progress = nullptr;   // published a block of frames at a time
  RenderStats* stats = nullptr;
  // Looked at before each block: once set, the render ends early.
  const std::atomic<bool>* stop = nullptr;
  SideMix* sides = nullptr;  // run at every sample before the engine's own mix (fast path)
  int sideCount = 0;
  // Called on the calling thread after each block with the frames done,
  // before any frame of the block can be written over (see ringFrames).
  void (*blockDone)(void* context, uint32_t framesDone) = nullptr;
  void* context = nullptr;
  // The first frame to render, a multiple of kRenderBlockFrames. At 0 the
  // engine starts afresh; past it, the engine must hold the song's state at
  // that frame (restoreSnapshot) and the render carries on from there.
  uint32_t firstFrame = 0;
  // 0: `out` and the side mixes' frames hold the song's frames at their own
  // indices. Otherwise they are rings of this many frames (a multiple of
  // kRenderBlockFrames, two blocks or more): frame n goes to index
  // n % ringFrames, and a block's frames stand until blockDone has returned
  // for the block ringFrames later, so that memory is bounded by the ring
  // and not by the song's length.
  uint32_t ringFrames = 0;
  // Where the render leaves the engine's state as it passes their frames.
  RenderSnapshots* snapshots = nullptr;
};

// Frames of a block: the unit of hand-over between threads and of progress.
inline constexpr uint32_t kRenderBlockFrames = 1024;
inline constexpr int kMaxRenderThreads = 8;

// One thread per processor, within 1..kMaxRenderThreads.
inline int defaultRenderThreads() {
  const unsigned processors = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(processors, 1u, unsigned{kMaxRenderThreads}));
}

// Renders frames [job.firstFrame, frameCount) of the song, frameCount <=
// song.clock.frames(), as the job says: on the fast path on job.threads
// threads (1..8), the calling thread being one of them, or on the reference
// path. Returns the frames rendered up to: frameCount, or fewer when
// stopped.
uint32_t renderFramesThreaded(FastEngine& engine, const SongView& song, Frame* out,
                              uint32_t frameCount, const RenderJob& job);

// Renders frames [0, frameCount) on the calling thread, a frame at a time,
// publishing each frame as it is written. The tracks the engine has muted
// stay muted.
void renderFrames(FastEngine& engine, const SongView& song, Frame* out, uint32_t frameCount,
                  RenderProgress* progress = nullptr, RenderStats* stats = nullptr,
                  RenderPath path = RenderPath::kFast);

// ---------------------------------------------------------------------------
// Starting part-way through a song

// The engine's state at frames of a render, taken as the render passes
// them (RenderJob::snapshots): each program's record and delay lines, and
// the noise seed. A render can start at such a frame (restoreSnapshot)
// instead of at the song's start, and give the same frames from there.
struct RenderSnapshots;
struct SnapshotsDeleter {
  void operator()(RenderSnapshots* snapshots) const;
};
using SnapshotsPtr = std::unique_ptr<RenderSnapshots, SnapshotsDeleter>;

// Bytes one snapshot of `song` takes: records and delay lines as far as
// their lengths reach.
size_t snapshotBytes(const SongView& song);

// Room for a snapshot of a render of `song` every `everyFrames` frames (a
// multiple of kRenderBlockFrames) from frame 0 up to frameCount. The memory
// is mapped as snapshots are taken. Throws std::bad_alloc.
SnapshotsPtr makeSnapshots(const SongView& song, uint32_t everyFrames, uint32_t frameCount);

// The latest snapshot taken whole at or before `frame`, by its frame, if
// any. Safe while the render that takes them runs.
std::optional<uint32_t> latestSnapshot(const RenderSnapshots& snapshots, uint32_t frame);

// How far the renders of two versions of a song agree: up to `frame` (a
// frame at the start of a tick), the two give the same frames, and the
// state of a render of `after` at any frame up to it is that of a render of
// `before` with the tracks in freshTracks started anew. Those are tracks
// whose programs changed but which sound in neither version before `frame`.
// A version with another clock, delay lengths or global instrument agrees
// with none: frame 0.
struct ResumePoint {
  uint32_t frame = 0;
  uint32_t freshTracks = 0;  // a bit per track
};
ResumePoint resumePoint(const SongView& before, const SongView& after);

// Sets `engine` to the state of a render of `song` at `frame`, from the
// snapshot at that frame in `snapshots`, which a render of a song that
// agrees with `song` up to there took (resumePoint, whose freshTracks are
// passed on). A render with firstFrame = frame then carries on. The engine
// may hold anything before.
void restoreSnapshot(FastEngine& engine, const SongView& song, const RenderSnapshots& snapshots,
                     uint32_t frame, uint32_t freshTracks = 0);
// The snapshot at `frame` of `from`, restored as above for the song that
// `into` was made for, taken into `into`, that song's own snapshots: so
// that a new version keeps the points its predecessor could start from.
// A copy of the snapshot's bytes, with no engine: a reload carries every
// earlier snapshot before its render starts. Does nothing where `into`
// takes no snapshot or already holds one whole; allocates nothing.
void carrySnapshot(RenderSnapshots& into, const RenderSnapshots& from, uint32_t frame,
                   uint32_t freshTracks);

// The whole song into a RenderBuffer of song.clock.frames() frames, publishing
// each frame as it is written, on an engine in static storage: for a
// program that plays one song once, such as the demo. Call it once.
void renderSong(const SongView& song, Frame* renderBuffer, RenderProgress* progress = nullptr);

}  // namespace synth
