// What a song's tables say once read: its programs decoded into units, and
// which tracks play notes and can sound. The one place that reads the
// streams unit by unit and the patterns row by row for everyone else: the
// loader's checks, the fast path, the language and the tools.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "synth/synth.h"
#include "synth/units.h"

namespace synth {

inline constexpr int kProgramCount = kRecordCount;

// "track N" or "global".
std::string programName(int program);

// ---------------------------------------------------------------------------
// The streams, unit by unit

// One unit as decoded from the streams.
struct UnitListing {
  uint8_t opcode;
  uint32_t commandOffset;    // of its opcode byte
  uint32_t parameterOffset;  // of its first parameter byte
  int depthBefore;           // SignalStack depth when it runs
};

// Reads the CommandStream and the ParameterStream program by program and
// unit by unit, as the interpreter does, and checks every read against the
// streams' ends. It allocates nothing, so the render may use it.
class StreamDecoder {
 public:
  enum Step : uint8_t {
    kUnit,              // unit() is the next unit of program()
    kProgramEnd,        // program() has ended at its 0 byte
    kSongEnd,           // all 17 programs have ended
    kCommandsRunOut,    // the CommandStream ends inside program()
    kUnknownOpcode,     // unit()'s opcode is no unit type
    kParametersRunOut,  // the ParameterStream ends inside unit()'s bytes
  };

  explicit StreamDecoder(const SongView& song) : song_(song) {}

  // The next step. After kSongEnd or a fault, the same step again.
  Step next();

  int program() const { return program_; }      // the program being read, or that has ended
  int unitIndex() const { return unitIndex_; }  // unit()'s position in its program
  const UnitListing& unit() const { return unit_; }
  const uint8_t* unitBytes() const { return song_.parameterStream + unit_.parameterOffset; }
  int depth() const { return depth_; }  // SignalStack depth after the units read so far
  uint32_t commandPosition() const { return command_; }  // past what has been read
  uint32_t parameterPosition() const { return parameter_; }

 private:
  Step halt(Step step) {
    halted_ = true;
    haltedAt_ = step;
    return step;
  }

  SongView song_;
  uint32_t command_ = 0;
  uint32_t parameter_ = 0;
  int program_ = 0;
  int unitIndex_ = -1;
  int depth_ = 0;
  UnitListing unit_{};
  bool programEnded_ = false;
  bool halted_ = false;
  Step haltedAt_ = kSongEnd;
};

struct ProgramListing {
  std::vector<UnitListing> units;
  int depthAtEnd = 0;  // SignalStack depth after its last unit
  int delayLines = 0;  // lines its Delay units take per sample
};

// The programs as far as the streams decode: all 17 for a valid song.
std::vector<ProgramListing> decodePrograms(const SongView& song);

// What `synth check` tells of a valid song: its programs and the figures
// read off them.
struct SongSummary {
  std::vector<ProgramListing> programs;
  uint32_t commandBytes = 0;
  uint32_t parameterBytes = 0;
  int patternCount = 0;
  int delayLinesPerSample = 0;
  int deepestStack = 0;  // between units, not counting working room
};

SongSummary summarizeSong(const SongView& song);

// The delay lines the song's Delay units take in one sample. The pool must
// hold one more, for the last DC blocker.
int delayLinesPerSample(const SongView& song);

// ---------------------------------------------------------------------------
// Notes and sound, track by track (a bit per track in the masks)

// The pattern that track `track` plays in order slot `slot`.
inline const uint8_t* slotRows(const SongView& song, int track, int slot) {
  return song.patternTable + song.orderEntry(track, slot) * kRowsPerPattern;
}

// Whether the slot's pattern starts a note.
bool slotStartsNote(const SongView& song, int track, int slot);

// The tracks whose order lists start a note somewhere.
uint32_t tracksStartingNotes(const SongView& song);

// The tracks whose program has at least one unit.
uint32_t tracksWithUnits(const std::vector<ProgramListing>& programs);

// Whether a track can put anything but silence into the mix, and if not,
// why. A track sounds when its program writes its output words (an Output
// unit, or a Store aimed at one) and it starts a note or has no unit that
// waits for one; no other track can, whatever the mix does with it.
enum class TrackSound : uint8_t {
  kSounds,
  kEmptyProgram,   // its program has no unit (a song text that leaves the track out)
  kNoWayToTheMix,  // its program writes nothing the mix reads
  kNoNote,         // its units wait for a note, and its order list starts none
};

std::array<TrackSound, kTrackCount> trackSounds(const SongView& song);

// The tracks whose TrackSound is kSounds.
uint32_t soundingTracks(const SongView& song);

// ---------------------------------------------------------------------------
// The song's timing: its notes and sections, in ticks (rows from the song's
// start: slot * kRowsPerPattern + row), as the note bytes alone say them.
// Whether a track's program sounds plays no part.

// A note on a track: from the tick its byte starts it to the tick a release
// or the track's next note ends it, or the song's last tick + 1 when
// neither comes.
struct NoteSpan {
  int track;
  int startTick;
  int endTick;
  uint8_t byte;  // the note byte that starts it
  bool operator==(const NoteSpan&) const = default;
};

// Every track's notes, in order of start, then of track.
std::vector<NoteSpan> noteSpans(const SongView& song);

// A run of slots in which the same tracks have a note sounding (started or
// held) somewhere in each slot. It lasts until the next section's first
// slot, or the song's end.
struct SongSection {
  int firstSlot;
  uint32_t tracks;  // a bit per track
  bool operator==(const SongSection&) const = default;
};

// The song's sections in order: the first at slot 0, then one at every slot
// whose tracks differ from the slot before.
std::vector<SongSection> songSections(const SongView& song);

}  // namespace synth
