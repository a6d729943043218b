// Choices of tracks: --solo and --mute lists, the tracks that never sound
// and why, and the names of stems (a render with them: render_stream.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The tracks of a set, in order: {1, 4} for 0b10010.
std::vector<int> trackList(uint32_t tracks);

// "03-kick" for a named track, "03" for one without a name.
std::string stemName(int track, const TrackNames& names);

}  // namespace tools
