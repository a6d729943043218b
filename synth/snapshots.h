// Inside the engine: where each program's delay lines lie in the pool, the
// copy of one program's state between engines, and the snapshots a render
// takes as it goes (engine.h says what they are for).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "synth/engine.h"
#include "synth/large_buffer.h"
#include "synth/synth.h"

namespace synth {

inline constexpr int kProgramTotal = kRecordCount;
inline constexpr uint32_t kAllPrograms = (1u << kProgramTotal) - 1;
inline constexpr uint32_t kGlobalProgram = 1u << kGlobalRecord;

// The delay lines of one program: its own lines from firstLine on, and the
// lines that hold its Delay units' DC blockers (each the line after the
// unit's last), counted from firstLine. The last of those may be the next
// program's first line, whose other fields are that program's.
struct ProgramLines {
  uint16_t firstLine;
  uint16_t lineCount;
  uint16_t dcCount;
  uint16_t dcLines[kWorkspaceCount];
};

struct SongLines {
  ProgramLines programs[kProgramTotal];
  uint16_t lengths[kMaxDelayLinesPerSample];  // of each line in use, in samples
  int total;                                  // lines in use per sample
};

// The song's lines as its programs take them. The song must be valid.
// Allocates nothing.
void layOutLines(const SongView& song, SongLines& lines);

// Samples of a line that a render can reach: its length, and one for the
// lengths 0 and 1, which use their first slot.
inline uint32_t reachedSamples(uint16_t length) {
  return length > 1 ? length : 1u;
}

// Program p's state, record and delay lines, from one engine into another
// that renders the same song.
void copyProgramState(Engine& to, const Engine& from, const SongLines& lines, int program);

// A line's state but for its samples.
struct LineState {
  int32_t position;
  float dampState;
  float dcIn;
  float dcOut;
};

struct RenderSnapshots {
  SongLines lines;
  uint32_t every = 0;  // frames between snapshots
  uint32_t count = 0;
  uint32_t sampleOffset[kMaxDelayLinesPerSample + 1];  // within one snapshot's samples
  uint32_t samplesEach = 0;
  LargeArray<InstrumentRecord> records;            // count x kProgramTotal
  LargeArray<LineState> lineStates;                // count x (lines.total + 1)
  LargeArray<float> samples;                       // count x samplesEach
  LargeArray<int32_t> seeds;                       // count
  std::unique_ptr<std::atomic<uint32_t>[]> taken;  // per snapshot: programs taken, a bit each
};

// Whether a render passing `frame` takes a snapshot there.
inline bool snapshotDue(const RenderSnapshots* snapshots, uint32_t frame) {
  return snapshots != nullptr && frame % snapshots->every == 0 &&
         frame / snapshots->every < snapshots->count;
}

// Takes the state of `programs` (a bit per program) at `frame` from
// `engine`, which holds them there; the GlobalInstrument's bit takes the
// noise seed too. Lanes take their own programs; the snapshot is whole once
// every program is in. Allocates nothing.
void takeSnapshotPart(RenderSnapshots& snapshots, uint32_t frame, const Engine& engine,
                      uint32_t programs);

}  // namespace synth
