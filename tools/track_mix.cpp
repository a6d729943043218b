/*
 * Turns --solo and --mute lists into masks that hold one bit per track number, and turns masks
 * back into text. parseTrackList reads each comma-separated item as a track number or a track
 * name. mutedTracks folds the solo and mute masks into one mask of tracks left out of the mix.
 * chooseTracks runs both lists through these and adds a warning for each listed track that
 * synth::trackSounds reports as never sounding. trackSetText, trackList and stemName turn masks
 * and track numbers back into text or lists.
 */
#include "tools/track_mix.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "synth/engine.h"
#include "synth/song_facts.h"
#include "synth/units.h"

namespace tools {
namespace {

std::string trackNumbers() {
  return "0.." + std::to_string(synth::kTrackCount - 1);
}

}  // namespace

Result<uint32_t> parseTrackList(const std::string& list, const TrackNames& names) {
  uint32_t tracks = 0;
  size_t start = 0;
  // Using <= gives one last pass after the final comma, so an empty list or a trailing comma
  // yields an empty item, which always fails. For "0,3", the items are "0" (start becomes 2), then
  // "3" (start becomes 4), and the loop ends.
  while (start <= list.size()) {
    // find returns npos when no comma is left; clamping it to the size makes the last item run to
    // the end of the list.
    size_t comma = std::min(list.find(',', start), list.size());
    std::string item = list.substr(start, comma - start);
    start = comma + 1;
    int track = -1;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), track);
    // The item must be all digits to count as a number, so "3x" is looked up as a name instead.
    // "-1" does parse as a number and is caught by the range check below.
    if (ec != std::errc() || end != item.data() + item.size()) {
      // A name picks every track that has it: a voice group's tracks share
      // the group's name.
      uint32_t named = 0;
      for (int t = 0; t < synth::kTrackCount; ++t) {
        if (!item.empty() && names[t] == item) named |= 1u << t;
      }
      if (named == 0) {
        return Error{"'" + item + "' is neither a track number " + trackNumbers() +
                     " nor a track's name"};
      }
      tracks |= named;
      continue;
    } else if (track < 0 || track >= synth::kTrackCount) {
      return Error{"track numbers are " + trackNumbers() + ", got " + item};
    }
    // A track listed twice, or picked both by number and by name, just sets the same bit again.
    tracks |= 1u << track;
  }
  return tracks;
}

uint32_t mutedTracks(uint32_t solo, uint32_t mute) {
  // An empty solo mask mutes nothing by itself. For example, solo 0b0101 with mute 0b0010 mutes
  // every track except 0 and 2, and also mutes 1. A track both soloed and muted stays muted.
  return ((solo != 0 ? ~solo : 0) | mute) & synth::kAllTracks;
}

std::string_view describe(synth::TrackSound sound, bool several) {
  switch (sound) {
    case synth::TrackSound::kSounds: return "";
    case synth::TrackSound::kEmptyProgram:
      return several ? "their programs are empty" : "its program is empty";
    case synth::TrackSound::kNoWayToTheMix:
      return several ? "they never reach the mix" : "it never reaches the mix";
    case synth::TrackSound::kNoNote: return several ? "they play no note" : "it plays no note";
  }
  // This is reached only by a value outside the enumerators.
  return "";
}

std::string trackSetText(uint32_t tracks) {
  std::string text;
  for (int t = 0; t < synth::kTrackCount;) {
    if (!((tracks >> t) & 1)) {
      ++t;
      continue;
    }
    int last = t;
    while (last + 1 < synth::kTrackCount && ((tracks >> (last + 1)) & 1)) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(t);
    if (last > t) text += (last == t + 1 ? ", " : " to ") + std::to_string(last);
    t = last + 1;
  }
  return text.empty() ? "none" : text;
}

Result<TrackChoice> chooseTracks(const TrackChoiceOptions& options, const synth::SongView& song,
                                 const TrackNames& names) {
  // Entry 0 is --solo and entry 1 is --mute; chosen[] keeps this order for mutedTracks. The
  // entries refer to the caller's optionals and do not copy them.
  const struct {
    const char* option;
    const std::optional<std::string>& list;
  } lists[] = {{"--solo", options.solo}, {"--mute", options.mute}};
  const auto sounds = synth::trackSounds(song);
  uint32_t chosen[2] = {0, 0};
  TrackChoice choice;
  for (int i = 0; i < 2; ++i) {
    // An absent list leaves its mask at 0, so an absent --solo mutes nothing.
    if (!lists[i].list) continue;
    Result<uint32_t> tracks = parseTrackList(*lists[i].list, names);
    // The function returns on the first list that fails, so a bad --solo hides any error in
    // --mute.
    if (!tracks) return Error{std::string(lists[i].option) + ": " + tracks.error().message};
    chosen[i] = *tracks;
    for (int t = 0; t < synth::kTrackCount; ++t) {
      // A warning is raised only for a listed track that never sounds. describe is called with
      // several=false, so it uses the singular wording.
      if (!((*tracks >> t) & 1) || sounds[t] == synth::TrackSound::kSounds) continue;
      std::string track = "track " + std::to_string(t);
      if (!names[t].empty()) track += " '" + names[t] + "'";
      choice.warnings.push_back(std::string(lists[i].option) + ": " + track + " never sounds (" +
                                std::string(describe(sounds[t])) + ")");
    }
  }
  choice.muted = mutedTracks(chosen[0], chosen[1]);
  return choice;
}

std::vector<int> trackList(uint32_t tracks) {
  std::vector<int> list;
  for (int t = 0; t < synth::kTrackCount; ++t) {
    if ((tracks >> t) & 1) list.push_back(t);
  }
  return list;
}

std::string stemName(int track, const TrackNames& names) {
  // Track numbers below 10 get a leading zero ("03", "12"), so stem names sort in track order.
  std::string name = (track < 10 ? "0" : "") + std::to_string(track);
  return names[track].empty() ? name : name + "-" + names[track];
}

}  // namespace tools
