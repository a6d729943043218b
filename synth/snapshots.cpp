// Snapshots of a render, and a render that starts from one.
//
// A render's state at a frame is its records, its delay lines and the noise
// seed. A snapshot keeps them program by program: each program's record,
// its lines (position, damping state and the samples its lengths reach) and
// the DC blockers of its Delay units. Kept so, a snapshot taken while
// rendering one version of a song serves another version whose programs
// take their lines elsewhere in the pool: each unchanged program's state
// goes to wherever the new version puts its lines.
//
// A track that has never sounded holds nothing but zeros (a sign of zero at
// most, which no later sum or product turns into anything else) and lines
// whose positions have stepped once per sample: such a track, whatever its
// program, is started anew at the frame of the snapshot.
#include "synth/snapshots.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "synth/fast_path.h"
#include "synth/song_facts.h"
#include "synth/units.h"

namespace synth {

void layOutLines(const SongView& song, SongLines& lines) {
  std::memset(&lines, 0, sizeof lines);
  int line = 0;
  StreamDecoder decoder(song);
  for (StreamDecoder::Step step; (step = decoder.next()) != StreamDecoder::kSongEnd;) {
    const int p = decoder.program();
    ProgramLines& program = lines.programs[p];
    if (step == StreamDecoder::kProgramEnd) {
      if (p + 1 < kProgramTotal) lines.programs[p + 1].firstLine = static_cast<uint16_t>(line);
      continue;
    }
    const int count = unitDelayLines(decoder.unit().opcode, decoder.unitBytes());
    if (count == 0) continue;
    const int index = decoder.unitBytes()[kDelayIndexByte];
    for (int n = 0; n < count; ++n) lines.lengths[line + n] = song.delayLengthTable[index + n];
    line += count;
    program.lineCount = static_cast<uint16_t>(program.lineCount + count);
    program.dcLines[program.dcCount++] = program.lineCount;
  }
  lines.total = line;
}

void copyProgramState(Engine& to, const Engine& from, const SongLines& lines, int program) {
  to.records[program] = from.records[program];
  const ProgramLines& p = lines.programs[program];
  for (int i = p.firstLine; i < p.firstLine + p.lineCount; ++i) {
    to.delayLines[i].position = from.delayLines[i].position;
    to.delayLines[i].dampState = from.delayLines[i].dampState;
    std::copy_n(from.delayLines[i].samples, reachedSamples(lines.lengths[i]),
                to.delayLines[i].samples);
  }
  for (int d = 0; d < p.dcCount; ++d) {
    const int i = p.firstLine + p.dcLines[d];
    to.delayLines[i].dcIn = from.delayLines[i].dcIn;
    to.delayLines[i].dcOut = from.delayLines[i].dcOut;
  }
}

void takeSnapshotPart(RenderSnapshots& snapshots, uint32_t frame, const Engine& engine,
                      uint32_t programs) {
  const uint32_t k = frame / snapshots.every;
  const SongLines& lines = snapshots.lines;
  InstrumentRecord* records = snapshots.records.data() + size_t{k} * kProgramTotal;
  LineState* states = snapshots.lineStates.data() + size_t{k} * (lines.total + 1);
  float* samples = snapshots.samples.data() + size_t{k} * snapshots.samplesEach;
  for (uint32_t left = programs; left != 0; left &= left - 1) {
    const int program = std::countr_zero(left);
    records[program] = engine.records[program];
    const ProgramLines& p = lines.programs[program];
    for (int i = p.firstLine; i < p.firstLine + p.lineCount; ++i) {
      const DelayLine& line = engine.delayLines[i];
      states[i].position = line.position;
      states[i].dampState = line.dampState;
      std::copy_n(line.samples, reachedSamples(lines.lengths[i]),
                  samples + snapshots.sampleOffset[i]);
    }
    for (int d = 0; d < p.dcCount; ++d) {
      const int i = p.firstLine + p.dcLines[d];
      states[i].dcIn = engine.delayLines[i].dcIn;
      states[i].dcOut = engine.delayLines[i].dcOut;
    }
  }
  if ((programs & kGlobalProgram) != 0) snapshots.seeds[k] = engine.noiseSeed;
  snapshots.taken[k].fetch_or(programs, std::memory_order_release);
}

void SnapshotsDeleter::operator()(RenderSnapshots* snapshots) const {
  delete snapshots;
}

namespace {

uint32_t samplesOfLines(const SongLines& lines, uint32_t* offsets) {
  uint32_t total = 0;
  for (int i = 0; i < lines.total; ++i) {
    if (offsets != nullptr) offsets[i] = total;
    total += reachedSamples(lines.lengths[i]);
  }
  if (offsets != nullptr) offsets[lines.total] = total;
  return total;
}

}  // namespace

size_t snapshotBytes(const SongView& song) {
  SongLines lines;
  layOutLines(song, lines);
  return sizeof(InstrumentRecord) * kProgramTotal +
         sizeof(LineState) * static_cast<size_t>(lines.total + 1) +
         sizeof(float) * size_t{samplesOfLines(lines, nullptr)} + sizeof(int32_t);
}

SnapshotsPtr makeSnapshots(const SongView& song, uint32_t everyFrames, uint32_t frameCount) {
  SnapshotsPtr snapshots(new RenderSnapshots);
  RenderSnapshots& s = *snapshots;
  layOutLines(song, s.lines);
  s.every = std::max(everyFrames / kRenderBlockFrames, 1u) * kRenderBlockFrames;
  s.count = frameCount / s.every + 1;
  s.samplesEach = samplesOfLines(s.lines, s.sampleOffset);
  // Snapshots are taken in order, each one's memory from end to end: on
  // large pages, a render or a carry that takes hundreds of them meets a
  // page fault every few snapshots rather than one every 4 KiB.
  s.records = LargeArray<InstrumentRecord>(size_t{s.count} * kProgramTotal);
  s.lineStates = LargeArray<LineState>(size_t{s.count} * (s.lines.total + 1));
  s.samples = LargeArray<float>(size_t{s.count} * s.samplesEach);
  s.seeds = LargeArray<int32_t>(s.count);
  s.taken.reset(new std::atomic<uint32_t>[s.count]);
  for (uint32_t k = 0; k < s.count; ++k) s.taken[k].store(0, std::memory_order_relaxed);
  return snapshots;
}

std::optional<uint32_t> latestSnapshot(const RenderSnapshots& snapshots, uint32_t frame) {
  for (uint32_t k = std::min(frame / snapshots.every + 1, snapshots.count); k-- > 0;) {
    if (snapshots.taken[k].load(std::memory_order_acquire) == kAllPrograms) {
      return k * snapshots.every;
    }
  }
  return std::nullopt;
}

namespace {

// Snapshot k of `from` as a render of a song laid out as `lines` holds it
// at `frame`, program by program, handed to `record(program, record)`,
// `line(i, position, dampState, samples)` (samples: the line's reached
// samples, or nullptr for zeros) and `dcBlocker(i, in, out)` for each of the
// song's lines i: what restoreSnapshot puts in an engine and carrySnapshot
// in another song's snapshots.
template <class Record, class Line, class DcBlocker>
void restoredState(const SongLines& lines, const RenderSnapshots& from, uint32_t frame,
                   uint32_t freshTracks, Record&& record, Line&& line, DcBlocker&& dcBlocker) {
  const uint32_t k = frame / from.every;
  const SongLines& was = from.lines;
  const InstrumentRecord* records = from.records.data() + size_t{k} * kProgramTotal;
  const LineState* states = from.lineStates.data() + size_t{k} * (was.total + 1);
  const float* samples = from.samples.data() + size_t{k} * from.samplesEach;
  for (int program = 0; program < kProgramTotal; ++program) {
    const ProgramLines& to = lines.programs[program];
    if (program < kTrackCount && ((freshTracks >> program) & 1) != 0) {
      // Never sounded: the record's release rows alone have counted, and
      // the lines have stepped once per sample over zeros.
      InstrumentRecord fresh{};
      fresh.releaseCount = records[program].releaseCount;
      record(program, fresh);
      for (int i = to.firstLine; i < to.firstLine + to.lineCount; ++i) {
        line(i, lines.lengths[i] > 0 ? static_cast<int32_t>(frame % lines.lengths[i]) : 0, 0.0f,
             nullptr);
      }
      for (int d = 0; d < to.dcCount; ++d) dcBlocker(to.firstLine + to.dcLines[d], 0.0f, 0.0f);
      continue;
    }
    // The same program: its lines in the same order, perhaps elsewhere.
    record(program, records[program]);
    const ProgramLines& p = was.programs[program];
    for (int i = 0; i < to.lineCount; ++i) {
      const LineState& state = states[p.firstLine + i];
      line(to.firstLine + i, state.position, state.dampState,
           samples + from.sampleOffset[p.firstLine + i]);
    }
    for (int d = 0; d < to.dcCount; ++d) {
      const LineState& state = states[p.firstLine + p.dcLines[d]];
      dcBlocker(to.firstLine + to.dcLines[d], state.dcIn, state.dcOut);
    }
  }
}

}  // namespace

void restoreSnapshot(FastEngine& engine, const SongView& song, const RenderSnapshots& snapshots,
                     uint32_t frame, uint32_t freshTracks) {
  resetEngine(engine, song);
  startEngine(engine, song);
  engine.noiseSeed = snapshots.seeds[frame / snapshots.every];
  SongLines lines;
  layOutLines(song, lines);
  restoredState(
      lines, snapshots, frame, freshTracks,
      [&](int program, const InstrumentRecord& record) { engine.records[program] = record; },
      [&](int i, int32_t position, float dampState, const float* samples) {
        DelayLine& line = engine.delayLines[i];
        line.position = position;
        line.dampState = dampState;
        // A fresh line's samples are the zeros resetEngine left.
        if (samples != nullptr)
          std::copy_n(samples, reachedSamples(lines.lengths[i]), line.samples);
      },
      [&](int i, float in, float out) {
        engine.delayLines[i].dcIn = in;
        engine.delayLines[i].dcOut = out;
      });
}

void carrySnapshot(RenderSnapshots& into, const RenderSnapshots& from, uint32_t frame,
                   uint32_t freshTracks) {
  if (!snapshotDue(&into, frame)) return;
  const uint32_t k = frame / into.every;
  // A snapshot that readers may be restoring from is never written again.
  if (into.taken[k].load(std::memory_order_acquire) == kAllPrograms) return;
  const SongLines& lines = into.lines;
  InstrumentRecord* records = into.records.data() + size_t{k} * kProgramTotal;
  LineState* states = into.lineStates.data() + size_t{k} * (lines.total + 1);
  float* samples = into.samples.data() + size_t{k} * into.samplesEach;
  restoredState(
      lines, from, frame, freshTracks,
      [&](int program, const InstrumentRecord& record) { records[program] = record; },
      [&](int i, int32_t position, float dampState, const float* lineSamples) {
        states[i].position = position;
        states[i].dampState = dampState;
        float* to = samples + into.sampleOffset[i];
        const uint32_t count = reachedSamples(lines.lengths[i]);
        if (lineSamples != nullptr) {
          std::copy_n(lineSamples, count, to);
        } else {
          std::fill_n(to, count, 0.0f);
        }
      },
      [&](int i, float in, float out) {
        states[i].dcIn = in;
        states[i].dcOut = out;
      });
  into.seeds[k] = from.seeds[frame / from.every];
  into.taken[k].fetch_or(kAllPrograms, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Where two versions of a song part

namespace {

// Where each program's bytes lie in the two streams.
struct ProgramBytes {
  uint32_t commandBegin, commandEnd;
  uint32_t parameterBegin, parameterEnd;
  bool readsTracks;  // an Accumulate unit
};

void programBytes(const SongView& song, ProgramBytes (&programs)[kProgramTotal]) {
  StreamDecoder decoder(song);
  uint32_t command = 0;
  uint32_t parameter = 0;
  for (auto& p : programs) p = ProgramBytes{};
  for (StreamDecoder::Step step; (step = decoder.next()) != StreamDecoder::kSongEnd;) {
    ProgramBytes& p = programs[decoder.program()];
    if (step == StreamDecoder::kUnit) {
      p.readsTracks = p.readsTracks || decoder.unit().opcode == kAccumulate;
      continue;
    }
    p = {command, decoder.commandPosition(), parameter, decoder.parameterPosition(), p.readsTracks};
    command = decoder.commandPosition();
    parameter = decoder.parameterPosition();
  }
}

bool sameBytes(const uint8_t* a, uint32_t aBegin, uint32_t aEnd, const uint8_t* b, uint32_t bBegin,
               uint32_t bEnd) {
  return aEnd - aBegin == bEnd - bBegin && std::equal(a + aBegin, a + aEnd, b + bBegin);
}

uint8_t noteByte(const SongView& song, int track, int tick) {
  return slotRows(song, track, tick / kRowsPerPattern)[tick % kRowsPerPattern];
}

}  // namespace

ResumePoint resumePoint(const SongView& before, const SongView& after) {
  if (before.clock != after.clock ||
      !std::equal(before.delayLengthTable, before.delayLengthTable + kDelayLengthEntries,
                  after.delayLengthTable)) {
    return {};
  }
  ProgramBytes was[kProgramTotal];
  ProgramBytes now[kProgramTotal];
  programBytes(before, was);
  programBytes(after, now);
  auto sameProgram = [&](int p) {
    return sameBytes(before.commandStream, was[p].commandBegin, was[p].commandEnd,
                     after.commandStream, now[p].commandBegin, now[p].commandEnd) &&
           sameBytes(before.parameterStream, was[p].parameterBegin, was[p].parameterEnd,
                     after.parameterStream, now[p].parameterBegin, now[p].parameterEnd);
  };
  if (!sameProgram(kGlobalRecord)) return {};

  ResumePoint point;
  int agreeTicks = before.clock.ticks();
  for (int t = 0; t < kTrackCount; ++t) {
    const bool changed = !sameProgram(t);
    // A changed program that reads the other tracks does not hold zeros
    // while silent.
    if (changed && (was[t].readsTracks || now[t].readsTracks)) return {};
    int tick = 0;
    for (; tick < agreeTicks; ++tick) {
      const uint8_t byte = noteByte(before, t, tick);
      if (byte != noteByte(after, t, tick)) break;
      if (changed && noteKind(byte) == NoteKind::kNewNote) break;
    }
    agreeTicks = tick;
    if (changed) point.freshTracks |= 1u << t;
  }
  point.frame =
      static_cast<uint32_t>(agreeTicks) * static_cast<uint32_t>(before.clock.samplesPerTick);
  return point;
}

}  // namespace synth
