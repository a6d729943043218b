/*
 * Writes a song's timing as JSON with keys in a fixed order. The output holds the clock, the notes
 * of every track that has notes or a name, and the sections with the tracks that play in each.
 * Every start, end and section place gives the same tick as slot and row, tick, frame and seconds,
 * all derived from samplesPerTick.
 */
#include "tools/sync_export.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "lang/rows.h"
#include "synth/song_facts.h"

namespace tools {
namespace {

// Keys in the order the format lists them, not sorted.
using Json = nlohmann::ordered_json;

// A tick as every clock counts it: slot and row, tick, frame and seconds.
Json place(const synth::SongClock& clock, int tick) {
  // Both factors are widened to 64 bits before multiplying, so the product of a large tick and
  // samplesPerTick cannot wrap in 32 bits.
  const uint64_t frame = static_cast<uint64_t>(tick) * static_cast<uint64_t>(clock.samplesPerTick);
  return {{"slot", tick / synth::kRowsPerPattern},
          {"row", tick % synth::kRowsPerPattern},
          {"tick", tick},
          {"frame", frame},
          {"seconds", static_cast<double>(frame) / synth::kSampleRate}};
}

// The tracks of a mask, lowest first.
Json trackList(uint32_t tracks) {
  Json list = Json::array();
  for (int t = 0; t < synth::kTrackCount; ++t) {
    // Bit t of the mask stands for track t: a mask of 0b101 lists tracks 0 and 2.
    if ((tracks >> t) & 1) list.push_back(t);
  }
  return list;
}

}  // namespace

std::string songAsSync(const synth::SongView& song,
                       const std::array<std::string, synth::kTrackCount>& trackNames) {
  const synth::SongClock& clock = song.clock;
  const std::array<synth::TrackSound, synth::kTrackCount> sounds = synth::trackSounds(song);

  std::array<Json, synth::kTrackCount> notes;
  notes.fill(Json::array());
  for (const synth::NoteSpan& span : synth::noteSpans(song)) {
    const std::string name = lang::noteName(span.byte);
    const int midi = lang::midiNoteOfByte(span.byte);
    // A byte with no note name or no MIDI number gets null in that field rather than being
    // dropped, so every span keeps its raw byte.
    notes[span.track].push_back({{"note", name.empty() ? Json(nullptr) : Json(name)},
                                 {"byte", span.byte},
                                 {"midi", midi < 0 ? Json(nullptr) : Json(midi)},
                                 {"start", place(clock, span.startTick)},
                                 {"end", place(clock, span.endTick)}});
  }
  Json tracks = Json::array();
  for (int t = 0; t < synth::kTrackCount; ++t) {
    // A track is left out only when it has neither notes nor a name; a named track without notes
    // still appears, with an empty notes list.
    if (notes[t].empty() && trackNames[t].empty()) continue;
    tracks.push_back({{"track", t},
                      {"name", trackNames[t].empty() ? Json(nullptr) : Json(trackNames[t])},
                      {"sounds", sounds[t] == synth::TrackSound::kSounds},
                      {"notes", std::move(notes[t])}});
  }

  Json sections = Json::array();
  for (const synth::SongSection& section : synth::songSections(song)) {
    // A section starts at the first row of its first slot, so its tick is that slot times
    // kRowsPerPattern.
    Json entry = place(clock, section.firstSlot * synth::kRowsPerPattern);
    entry.erase("row");  // always 0
    entry["tracks"] = trackList(section.tracks);
    sections.push_back(std::move(entry));
  }

  const Json sync = {{"format", "synth-sync"},
                     {"version", kSyncVersion},
                     {"sampleRate", synth::kSampleRate},
                     {"samplesPerTick", clock.samplesPerTick},
                     {"rowsPerPattern", synth::kRowsPerPattern},
                     {"slots", clock.slots},
                     {"frames", clock.frames()},
                     {"seconds", static_cast<double>(clock.frames()) / synth::kSampleRate},
                     {"tracks", std::move(tracks)},
                     {"sections", std::move(sections)}};
  // Indented one space per level, with a trailing newline as the header promises.
  return sync.dump(1) + "\n";
}

}  // namespace tools
