// Choices of tracks: --solo and --mute lists, the tracks that sound, and a
// render that mixes the song once with a side mix per track (stems).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "synth/large_buffer.h"
#include "synth/synth.h"

namespace tools {

using TrackNames = std::array<std::string, synth::kTrackCount>;

// Reads "0,3,bass" (track numbers 0..15 and names a song text gives its
// tracks) into a bit per track. On a fault, says what in `error`.
std::optional<uint32_t> parseTrackList(const std::string& list, const TrackNames& names,
                                       std::string& error);

// The tracks left out of the mix: all but the soloed ones (if any), and
// the muted ones.
uint32_t mutedTracks(uint32_t solo, uint32_t mute);

// The same from the --solo and --mute lists, read against a song's track
// names. On a fault, says which list and why on stderr ("synth: COMMAND:
// --solo: ...") and gives nothing.
std::optional<uint32_t> mutedTracks(const std::optional<std::string>& solo,
                                    const std::optional<std::string>& mute, const TrackNames& names,
                                    const char* command);

// "03-kick" for a named track, "03" for one without a name.
std::string stemName(int track, const TrackNames& names);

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
  synth::RenderStats stats{};              // of the mix
};

// `muted` applies to the mix only. Publishes progress as it goes.
StemRender renderStems(const synth::SongView& song, uint32_t tracks, uint32_t muted,
                       uint32_t frameCount, synth::RenderProgress* progress, int threads = 1);

}  // namespace tools
