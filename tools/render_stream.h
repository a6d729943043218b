// A render handed on a block at a time: the mix, and with stems each
// track's share of it and the global instrument alone, go block by block to
// a consumer (meters, audio writers, a picture) as they come out, so that a
// song of any length costs memory for a few blocks, not for its frames.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "synth/engine.h"
#include "synth/synth.h"

namespace tools {

// One block of a render, valid while the consumer holds it.
struct StreamedBlock {
  uint32_t first = 0;                 // the block's first frame in the song
  std::span<const synth::Frame> mix;  // as written: clamped to [-1, 1]
  // With stems: the global instrument hearing no track, unclamped, and each
  // stem track's share of the mix (its side mix less that one), in the
  // order of StreamedRender::stemTracks.
  std::span<const synth::Frame> global;
  std::vector<std::span<const synth::Frame>> stems;
};

struct StreamSettings {
  uint32_t frameCount = 0;  // frames [0, frameCount) of the song
  int threads = 1;
  synth::RenderPath path = synth::RenderPath::kFast;  // stems need the fast path
  uint32_t muted = 0;                                 // tracks left out of the mix
  // A stem for each of these tracks, through the global instrument: a side
  // mix hearing the track alone, and one hearing no track.
  std::optional<uint32_t> stems;
  synth::RenderProgress* progress = nullptr;  // frames rendered, a block at a time
};

struct StreamedRender {
  synth::RenderStats stats{};  // of the mix
  std::vector<int> stemTracks;
  uint32_t frames = 0;  // rendered: frameCount, or fewer when the consumer stopped it
};

// Called for each block in order, on a thread of its own, so that a slow
// consumer (an encoder, a loudness meter, an FFT) does not hold up the
// render's lanes; the render waits for it when a few blocks are queued.
// Returning false stops the render at its next block (a writer that failed
// wants no more).
using BlockConsumer = std::function<bool(const StreamedBlock& block)>;

// Renders the song as the settings say and hands every block to `consume`.
// Returns when the consumer has had the last block.
StreamedRender renderStreamed(const synth::SongView& song, const StreamSettings& settings,
                              const BlockConsumer& consume);

// A track's stem from its side mix and the side mix hearing no track: the
// difference in double precision, rounded once. The stems add up, with the
// global instrument alone, to the mix (but for rounding and the clamp).
inline synth::Frame stemFrame(synth::Frame alone, synth::Frame none) {
  return {static_cast<float>(double{alone.left} - none.left),
          static_cast<float>(double{alone.right} - none.right)};
}

}  // namespace tools
