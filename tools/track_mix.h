// Choices of tracks: --solo and --mute lists, the tracks that never sound
// and why, and a render that mixes the song once with a side mix per track
// (stems).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "synth/large_buffer.h"
#include "synth/song_facts.h"
#include "synth/synth.h"
#include "tools/result.h"

namespace tools {

using TrackNames = std::array<std::string, synth::kTrackCount>;

// Reads "0,3,bass" (track numbers 0..15 and names a song text gives its
// tracks) into a bit per track.
Result<uint32_t> parseTrackList(const std::string& list, const TrackNames& names);

// The tracks left out of the mix: all but the soloed ones (if any), and
// the muted ones.
uint32_t mutedTracks(uint32_t solo, uint32_t mute);

// ---------------------------------------------------------------------------
// Tracks that never sound

// Why a track never sounds (synth::trackSounds): "its program is empty", or
// for several tracks "their programs are empty". Empty for a track that
// sounds.
std::string_view describe(synth::TrackSound sound, bool several = false);

// "3", "1, 3 to 15", "none".
std::string trackSetText(uint32_t tracks);

// ---------------------------------------------------------------------------
// --solo and --mute, as render and play take them

struct TrackChoiceOptions {
  std::optional<std::string> solo;
  std::optional<std::string> mute;
};

struct TrackChoice {
  uint32_t muted = 0;  // left out of the mix
  // A line for each track a list names that never sounds, which the
  // command passes on as a warning: "--solo: track 7 never sounds (its
  // program is empty)".
  std::vector<std::string> warnings;
};

// The lists read against a song's track names; fails on the first list
// that does not read, naming it ("--solo: 'drums' is neither ...").
Result<TrackChoice> chooseTracks(const TrackChoiceOptions& options, const synth::SongView& song,
                                 const TrackNames& names);

// "03-kick" for a named track, "03" for one without a name.
std::string stemName(int track, const TrackNames& names);

// ---------------------------------------------------------------------------
// Stems

// One render of the song that also mixes each track of `tracks` alone
// (through the GlobalInstrument, its main and aux pairs) and no track at
// all. Side mixes are the GlobalInstrument's unclamped output; a track's
// stem is its side mix less the empty one, so that the stems and `global`
// add up to the mix (but for rounding and the clamp).
struct StemRender {
  synth::LargeArray<synth::Frame> mix;  // the clamped frames, as render writes them
  std::vector<int> tracks;              // the tracks with a stem, in order
  std::vector<synth::LargeArray<synth::Frame>> stems;
  synth::LargeArray<synth::Frame> global;  // the GlobalInstrument with no track heard
  // The mix before the clamp, when asked for (empty otherwise): where the
  // clamp first changed a frame, or a frame first went non-finite.
  synth::LargeArray<synth::Frame> unclamped;
  synth::RenderStats stats{};                      // of the mix
  synth::SongClock clock = synth::kStandardClock;  // the song's: where a frame falls
};

// `muted` applies to the mix only. Publishes progress as it goes.
StemRender renderStems(const synth::SongView& song, uint32_t tracks, uint32_t muted,
                       uint32_t frameCount, synth::RenderProgress* progress, int threads = 1,
                       bool unclampedMix = false);

}  // namespace tools
