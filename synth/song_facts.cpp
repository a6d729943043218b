/*
 * Decodes a song's two streams into per-program unit listings through StreamDecoder, and reads its
 * pattern rows through slotRows to tell which tracks start notes, which can sound, and where notes
 * and sections fall in ticks. decodePrograms feeds summarizeSong, delayLinesPerSample and
 * trackSounds; noteSpans feeds songSections. Nothing is cached, so each of these calls decodes the
 * streams or scans the rows again.
 */
#include "synth/song_facts.h"

#include <algorithm>

namespace synth {

std::string programName(int program) {
  return program == kGlobalRecord ? "global" : "track " + std::to_string(program);
}

std::vector<ProgramListing> decodePrograms(const SongView& song) {
  std::vector<ProgramListing> programs;
  StreamDecoder decoder(song);
  ProgramListing program;
  // The loop stops at kSongEnd or at any fault step and returns what was decoded so far; a program
  // cut short by a fault is never pushed, since only kProgramEnd pushes one.
  for (;;) {
    const StreamDecoder::Step step = decoder.next();
    if (step == StreamDecoder::kUnit) {
      program.units.push_back(decoder.unit());
      // unitDelayLines works from the unit's opcode and its own parameter bytes, so each program's
      // count comes from its Delay units alone.
      program.delayLines += unitDelayLines(decoder.unit().opcode, decoder.unitBytes());
    } else if (step == StreamDecoder::kProgramEnd) {
      // Recorded at the 0 byte, before the decoder moves on to the next program.
      program.depthAtEnd = decoder.depth();
      programs.push_back(std::move(program));
      // Resets the moved-from listing so the next program starts with no units and zero counts.
      program = {};
    } else {
      return programs;
    }
  }
}

SongSummary summarizeSong(const SongView& song) {
  SongSummary summary;
  summary.programs = decodePrograms(song);
  summary.commandBytes = song.commandLength;
  summary.parameterBytes = song.parameterLength;
  summary.patternCount = song.patternCount;
  for (const ProgramListing& program : summary.programs) {
    summary.delayLinesPerSample += program.delayLines;
    // The depth after each unit is the depth before the next, or at the end.
    summary.deepestStack = std::max(summary.deepestStack, program.depthAtEnd);
    for (const UnitListing& unit : program.units) {
      summary.deepestStack = std::max(summary.deepestStack, unit.depthBefore);
    }
  }
  return summary;
}

int delayLinesPerSample(const SongView& song) {
  int lines = 0;
  for (const ProgramListing& program : decodePrograms(song)) lines += program.delayLines;
  return lines;
}

bool slotStartsNote(const SongView& song, int track, int slot) {
  // Scans all kRowsPerPattern rows of the pattern this track plays in this slot.
  const uint8_t* rows = slotRows(song, track, slot);
  return std::any_of(rows, rows + kRowsPerPattern,
                     [](uint8_t b) { return noteKind(b) == NoteKind::kNewNote; });
}

uint32_t tracksStartingNotes(const SongView& song) {
  uint32_t tracks = 0;
  for (int t = 0; t < kTrackCount; ++t) {
    for (int slot = 0; slot < song.clock.slots; ++slot) {
      if (slotStartsNote(song, t, slot)) {
        tracks |= 1u << t;
        // One note-starting slot is enough to set the track's bit.
        break;
      }
    }
  }
  return tracks;
}

uint32_t tracksWithUnits(const std::vector<ProgramListing>& programs) {
  uint32_t tracks = 0;
  // Bounded by the decoded programs too, so when decoding faulted early the later tracks keep
  // their bits clear.
  for (int t = 0; t < kTrackCount && t < static_cast<int>(programs.size()); ++t) {
    if (!programs[t].units.empty()) tracks |= 1u << t;
  }
  return tracks;
}

std::array<TrackSound, kTrackCount> trackSounds(const SongView& song) {
  const std::vector<ProgramListing> programs = decodePrograms(song);
  const uint32_t startingNotes = tracksStartingNotes(song);
  std::array<TrackSound, kTrackCount> sounds;
  sounds.fill(TrackSound::kEmptyProgram);
  // Tracks past the decoded programs, or with no units, keep kEmptyProgram from the fill above.
  for (int t = 0; t < kTrackCount && t < static_cast<int>(programs.size()); ++t) {
    const std::vector<UnitListing>& units = programs[t].units;
    if (units.empty()) continue;
    bool writesOutput = false;
    bool waitsForNotes = false;
    for (const UnitListing& u : units) {
      const uint8_t* bytes = song.parameterStream + u.parameterOffset;
      // A Store counts as output when the index in the 16-bit word at kStoreWordByte, after
      // kStoreIndexMask, is kRecordIndexAuxLeft or above.
      writesOutput = writesOutput || u.opcode == kOutput ||
                     (u.opcode == kStore && (readLittle16(bytes + kStoreWordByte) &
                                             kStoreIndexMask) >= kRecordIndexAuxLeft);
      waitsForNotes = waitsForNotes || UnitTypeTable[u.opcode].noteTest;
    }
    const bool startsNotes = (startingNotes >> t) & 1;
    // Checked in this order: a track that writes no output and also starts no note is
    // kNoWayToTheMix, not kNoNote.
    sounds[t] = !writesOutput                   ? TrackSound::kNoWayToTheMix
                : waitsForNotes && !startsNotes ? TrackSound::kNoNote
                                                : TrackSound::kSounds;
  }
  return sounds;
}

uint32_t soundingTracks(const SongView& song) {
  const std::array<TrackSound, kTrackCount> sounds = trackSounds(song);
  uint32_t sounding = 0;
  for (int t = 0; t < kTrackCount; ++t) {
    if (sounds[t] == TrackSound::kSounds) sounding |= 1u << t;
  }
  return sounding;
}

std::vector<NoteSpan> noteSpans(const SongView& song) {
  std::vector<NoteSpan> notes;
  const int ticks = song.clock.ticks();
  // Where each track's sounding note is in `notes`, or -1.
  std::array<int, kTrackCount> open;
  open.fill(-1);
  // Tick by tick, then track by track: the notes come in order of start.
  for (int tick = 0; tick < ticks; ++tick) {
    for (int t = 0; t < kTrackCount; ++t) {
      // The slot is the tick divided by the rows per pattern and the row is the remainder; with 16
      // rows, tick 37 reads slot 2, row 5.
      const uint8_t byte = slotRows(song, t, tick / kRowsPerPattern)[tick % kRowsPerPattern];
      const NoteKind kind = noteKind(byte);
      // A hold leaves the open note running; any other byte closes it at this tick, and only a new
      // note opens another.
      if (kind == NoteKind::kHold) continue;
      if (open[t] >= 0) notes[open[t]].endTick = tick;
      open[t] = -1;
      if (kind == NoteKind::kNewNote) {
        open[t] = static_cast<int>(notes.size());
        // endTick starts as the song's tick count, the value kept when no later byte closes the
        // note.
        notes.push_back({t, tick, ticks, byte});
      }
    }
  }
  return notes;
}

std::vector<SongSection> songSections(const SongView& song) {
  std::vector<uint32_t> sounding(static_cast<size_t>(song.clock.slots), 0);
  for (const NoteSpan& note : noteSpans(song)) {
    // The slots that hold any of the note's ticks.
    const int last = (note.endTick - 1) / kRowsPerPattern;
    for (int slot = note.startTick / kRowsPerPattern; slot <= last; ++slot) {
      sounding[slot] |= 1u << note.track;
    }
  }
  std::vector<SongSection> sections;
  for (int slot = 0; slot < song.clock.slots; ++slot) {
    // A section begins at slot 0 and at each slot whose track mask differs from the one before.
    if (slot == 0 || sounding[slot] != sounding[slot - 1]) {
      sections.push_back({slot, sounding[slot]});
    }
  }
  return sections;
}

}  // namespace synth
