/*
 * Turns a standard MIDI file into song text built on an instruments song text. midiNotes pairs
 * note-ons with note-offs into notes timed in seconds. importMidi picks a clock and maps each MIDI
 * channel to the part of the song track with that number. Importer then places each part's notes
 * on rows: one note at a time for a single track, as chords for a voice group. The rows are cut
 * into shared patterns and written with order lines into the instruments text in place of its
 * clock, patterns and orders, and the result is assembled again as a check.
 */
#include "tools/midi_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "lang/assembler.h"
#include "lang/parser.h"
#include "lang/rows.h"
#include "lang/voices.h"
#include "tools/midi_export.h"

namespace tools {
namespace {

constexpr int kRows = synth::kRowsPerPattern;
constexpr int kMaxRows = synth::kMaxOrderSlots * kRows;
constexpr const char* kHold = "---";
constexpr const char* kRelease = "===";
constexpr const char* kRestPattern = "rest";

// A note of the file on the song's rows.
struct Placed {
  // start and end are song rows with end exclusive.
  MidiNote note;
  int start = 0;
  int end = 0;
};

// A part of the song that notes go to: a track, or a voice group.
struct Part {
  int first = 0;
  int voices = 1;
  std::string name;  // for its patterns' names
  std::vector<Placed> notes;
  std::vector<std::string> rows;
};

// Adds the song's note name when noteName gives one, and leaves it out when that name is empty.
std::string noteText(int key) {
  const std::string name = lang::noteName(lang::noteByteOfMidi(key));
  return "MIDI note " + std::to_string(key) + (name.empty() ? "" : " (" + name + ")");
}

// Places each part's notes onto row texts. It holds the samples per tick for timing warnings, the
// row count set by setRowCount before any placing, and the warnings list it appends to.
class Importer {
 public:
  Importer(int samplesPerTick, std::vector<std::string>& warnings)
      : samplesPerTick_(samplesPerTick), warnings_(warnings) {}

  void warn(const MidiNote& note, const std::string& what) {
    warnings_.push_back(timeText(note.start) + " (row " +
                        std::to_string(rowAt(note.start, samplesPerTick_)) + "), channel " +
                        std::to_string(note.channel) + ", " + noteText(note.key) + ": " + what);
  }

  // Notes of one voice, by start: the later cuts the earlier.
  std::vector<Placed> oneAtATime(const std::vector<Placed>& notes, const std::string& voice) {
    // Takes notes sorted by start and trims each kept note still sounding at the next start: one
    // starting on the same row or later is dropped, an earlier one ends there. A cut-short warning
    // needs the MIDI times to overlap, not just the rounded rows.
    std::vector<Placed> kept;
    for (const Placed& p : notes) {
      // A loop, since after dropping a note the one kept before it may also reach past the new
      // start.
      while (!kept.empty() && kept.back().end > p.start) {
        Placed& last = kept.back();
        if (last.start >= p.start) {
          warn(last.note, "cut to nothing by " + noteText(p.note.key) +
                              " on the same row: " + voice + " plays one note at a time");
          kept.pop_back();
          continue;
        }
        if (last.note.end > p.note.start) {
          warn(last.note, "cut short by " + noteText(p.note.key) + " at " + timeText(p.note.start) +
                              ": " + voice + " plays one note at a time");
        }
        last.end = p.start;
      }
      kept.push_back(p);
    }
    return kept;
  }

  // Every row starts as a release; a note writes its text on its start row and holds until its
  // end. A note on rows 4 to 7 gives a note at 4, holds at 5 and 6, and a release at 7 unless
  // another note starts there.
  void placeMonophonic(Part& part) {
    part.rows.assign(static_cast<size_t>(rowCount_), kRelease);
    for (const Placed& p : oneAtATime(part.notes, "track " + std::to_string(part.first))) {
      part.rows[static_cast<size_t>(p.start)] =
          lang::rowText(static_cast<uint8_t>(lang::noteByteOfMidi(p.note.key)));
      for (int r = p.start + 1; r < std::min(p.end, rowCount_); ++r) {
        part.rows[static_cast<size_t>(r)] = kHold;
      }
    }
  }

  // A voice group's notes as rows of chords. A row that strikes a note or
  // ends one while others go on strikes every note sounding then: the
  // group can only strike all its voices' notes together or release them
  // all. The chord's notes are ordered so that the dealing puts each on the
  // track of its channel where it can.
  void placeGroup(Part& part) {
    // The same key twice at once is one voice: the later cuts the earlier.
    std::map<int, std::vector<Placed>> byKey;
    for (const Placed& p : part.notes) byKey[p.note.key].push_back(p);
    std::vector<Placed> notes;
    const std::string voice = "a voice of tracks " + std::to_string(part.first) + "-" +
                              std::to_string(part.first + part.voices - 1);
    for (const auto& [key, list] : byKey) {
      const std::vector<Placed> kept = oneAtATime(list, voice);
      notes.insert(notes.end(), kept.begin(), kept.end());
    }
    std::stable_sort(notes.begin(), notes.end(), [](const Placed& a, const Placed& b) {
      return a.start != b.start ? a.start < b.start : a.note.order < b.note.order;
    });
    std::set<int> changes;
    for (const Placed& p : notes) {
      changes.insert(p.start);
      changes.insert(p.end);
    }
    part.rows.assign(static_cast<size_t>(rowCount_), kRelease);
    std::vector<const Placed*> sounding;
    lang::VoiceDealer dealer(part.voices);
    size_t next = 0;
    for (int row : changes) {
      if (row >= rowCount_) break;
      const size_t before = sounding.size();
      // Ends are exclusive, so a note ending on this row no longer sounds here.
      std::erase_if(sounding, [row](const Placed* p) { return p->end <= row; });
      const bool ended = sounding.size() != before;
      bool struck = false;
      for (; next < notes.size() && notes[next].start == row; ++next) {
        if (static_cast<int>(sounding.size()) >= part.voices) {
          warn(notes[next].note, "one note more than the " + std::to_string(part.voices) +
                                     " voices of tracks " + std::to_string(part.first) + "-" +
                                     std::to_string(part.first + part.voices - 1) +
                                     ", which sound already");
          continue;
        }
        sounding.push_back(&notes[next]);
        struck = true;
      }
      if (!struck && !ended) continue;
      // All notes ended: the row keeps its release, and the dealer is told every voice is released
      // so the next chord starts from free voices.
      if (sounding.empty()) {
        for (int v = 0; v < part.voices; ++v) dealer.releaseVoice(v, row);
        continue;  // the row releases already
      }
      part.rows[static_cast<size_t>(row)] = chordWord(part, sounding, dealer, row);
      // Holds run only to the soonest end among the sounding notes, since that row is itself a
      // change: a note on rows 0 to 8 with another on 0 to 4 gives both at 0, the first alone at
      // 4, and a release at 8.
      const int end = std::min(rowCount_, std::ranges::min(sounding, {}, &Placed::end)->end);
      for (int r = row + 1; r < end; ++r) part.rows[static_cast<size_t>(r)] = kHold;
    }
  }

  // Builds the row text for a chord and advances the dealer as the assembler would. The chord is
  // taken by copy, so reordering it leaves the caller's list alone; notes are joined with '+'.
  std::string chordWord(const Part& part, std::vector<const Placed*> chord,
                        lang::VoiceDealer& dealer, int row) {
    std::vector<int> keys;
    for (const Placed* p : chord) keys.push_back(lang::noteByteOfMidi(p->note.key));
    // As the assembler deals the row: held notes not in it are released.
    for (int v = 0; v < part.voices; ++v) {
      const int held = dealer.noteOf(v);
      if (held >= 0 && std::find(keys.begin(), keys.end(), held) == keys.end()) {
        dealer.releaseVoice(v, row);
      }
    }
    // Channel then key decides which note is tried first, and which is taken when none fits.
    std::stable_sort(chord.begin(), chord.end(), [](const Placed* a, const Placed* b) {
      return a->note.channel != b->note.channel ? a->note.channel < b->note.channel
                                                : a->note.key < b->note.key;
    });
    std::string word;
    while (!chord.empty()) {
      // The first note whose trial strike lands on the voice of its channel, the channel minus the
      // part's first track, is taken; when none does, the first note in order is.
      auto chosen = chord.begin();
      for (auto it = chord.begin(); it != chord.end(); ++it) {
        lang::VoiceDealer trial = dealer;
        if (trial.strike(lang::noteByteOfMidi((*it)->note.key), row) ==
            (*it)->note.channel - part.first) {
          chosen = it;
          break;
        }
      }
      const int byte = lang::noteByteOfMidi((*chosen)->note.key);
      dealer.strike(byte, row);
      word += (word.empty() ? "" : "+") + lang::rowText(static_cast<uint8_t>(byte));
      chord.erase(chosen);
    }
    return word;
  }

  void setRowCount(int rows) { rowCount_ = rows; }

 private:
  int samplesPerTick_;
  int rowCount_ = 0;
  std::vector<std::string>& warnings_;
};

// The lines of `text`, without their line ends.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // Looping while at is at most the size keeps a last line without a newline; the empty line after
  // a final newline is then dropped, and empty text yields no lines.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// "a*3 b rest*2", at most `perLine` entries an order line.
std::vector<std::string> orderLines(const std::vector<std::string>& slots) {
  // Equal consecutive slots become one entry with a count, so a a a b gives " a*3 b"; a new line
  // begins after kPerLine entries, and each line gets the order keyword prefixed.
  constexpr int kPerLine = 12;
  std::vector<std::string> lines;
  std::string line;
  int entries = 0;
  for (size_t k = 0; k < slots.size();) {
    size_t run = 1;
    while (k + run < slots.size() && slots[k + run] == slots[k]) ++run;
    if (entries == kPerLine) {
      lines.push_back(line);
      line.clear();
      entries = 0;
    }
    line += " " + slots[k] + (run > 1 ? "*" + std::to_string(run) : "");
    ++entries;
    k += run;
  }
  if (!line.empty()) lines.push_back(line);
  for (std::string& l : lines) l = "  order" + l;
  return lines;
}

std::string patternLine(const std::string& name, const std::vector<std::string>& rows) {
  std::string line = "pattern " + name;
  for (size_t r = 0; r < rows.size(); ++r) line += (r % 4 == 0 ? "  " : " ") + rows[r];
  return line;
}

}  // namespace

// Pairs each note-on with the next note-off or note-on for that channel and key in the same track.
// Notes still sounding end at the track's endTick, and times become seconds through the file's
// TimeMap. order breaks ties of start, then becomes each note's sorted position.
std::vector<MidiNote> midiNotes(const midi::File& file) {
  const midi::TimeMap time(file);
  std::vector<MidiNote> notes;
  int struck = 0;  // note-ons so far: ties of start keep the file's order
  for (const midi::Track& track : file.tracks) {
    // Per channel and key, the tick and number of the note-on that sounds.
    struct On {
      int64_t tick = -1;
      int number = 0;
    };
    // Keys index 0 to 127: read refuses data bytes of 0x80 and up.
    std::array<std::array<On, 128>, midi::kChannelCount> on{};
    auto end = [&](int channel, int key, uint64_t tick) {
      On& start = on[static_cast<size_t>(channel)][static_cast<size_t>(key)];
      if (start.tick < 0) return;
      notes.push_back({channel, key, time.seconds(static_cast<uint64_t>(start.tick)),
                       time.seconds(tick), start.number});
      start.tick = -1;
    };
    for (const midi::Event& e : track.events) {
      if (e.status == midi::kMeta) continue;
      const bool noteOn = e.kind() == midi::kNoteOn && e.data2 > 0;
      const bool noteOff =
          e.kind() == midi::kNoteOff || (e.kind() == midi::kNoteOn && e.data2 == 0);
      if (!noteOn && !noteOff) continue;
      // Ending first lets a repeated note-on close the note already sounding on that key before it
      // starts its own.
      end(e.channel(), e.data1, e.tick);
      if (noteOn)
        on[static_cast<size_t>(e.channel())][e.data1] = {static_cast<int64_t>(e.tick), struck++};
    }
    for (int c = 0; c < midi::kChannelCount; ++c) {
      for (int k = 0; k < 128; ++k) end(c, k, track.endTick);
    }
  }
  std::sort(notes.begin(), notes.end(), [](const MidiNote& a, const MidiNote& b) {
    return a.start != b.start ? a.start < b.start : a.order < b.order;
  });
  for (size_t i = 0; i < notes.size(); ++i) notes[i].order = static_cast<int>(i);
  return notes;
}

// Rounds to the nearest row of samplesPerTick samples. Anything at or past twice kMaxRows is
// capped there, keeping huge times in int range while still past every kMaxRows check.
int rowAt(double seconds, int samplesPerTick) {
  const double rows = seconds * synth::kSampleRate / samplesPerTick;
  return rows >= kMaxRows * 2.0 ? kMaxRows * 2 : static_cast<int>(std::lround(rows));
}

// Samples per tick for rows that split a quarter of microsPerQuarter into rowsPerBeat, rounded to
// nearest and capped at 1e9 to keep the cast in range; the caller checks the clock's limits.
int tickForTempo(double microsPerQuarter, int rowsPerBeat) {
  const double tick = synth::kSampleRate * microsPerQuarter / (1e6 * rowsPerBeat);
  return tick >= 1e9 ? 1000000000 : static_cast<int>(std::floor(tick + 0.5));
}

Result<MidiImport> importMidi(const midi::File& file, std::string_view instruments,
                              const std::string& instrumentsName, const ImportOptions& options,
                              std::string& messages) {
  lang::Diagnostics diagnostics;
  // The instruments text is parsed before anything else; its errors go into messages and fail the
  // import.
  const lang::SongSyntax syntax = lang::parseSong(instruments, diagnostics);
  if (diagnostics.errorCount() > 0) {
    messages = lang::formatDiagnostics(diagnostics.sorted(), instrumentsName, instruments);
    return Error{instrumentsName + ": not a valid song text (" +
                 std::to_string(diagnostics.errorCount()) +
                 (diagnostics.errorCount() == 1 ? " error)" : " errors)")};
  }

  // The clock.
  int tick = 0;
  std::string tempoText;
  // --tick is taken over --bpm, and --bpm over the file's first tempo, which is 500000 µs (120
  // bpm) when the file sets none.
  if (options.tick) {
    tick = *options.tick;
    tempoText = "--tick " + std::to_string(tick);
  } else {
    const double micros =
        options.bpm ? 60e6 / *options.bpm : midi::TimeMap(file).firstMicrosPerQuarter();
    tick = tickForTempo(micros, options.rowsPerBeat);
    char bpm[32];
    std::snprintf(bpm, sizeof bpm, "%g", 60e6 / micros);
    tempoText =
        std::string(bpm) + " bpm at " + std::to_string(options.rowsPerBeat) + " rows a beat";
  }
  if (tick < synth::kMinSamplesPerTick || tick > synth::kMaxSamplesPerTick) {
    return Error{tempoText + " is a tick of " + std::to_string(tick) + " samples, outside " +
                 std::to_string(synth::kMinSamplesPerTick) + ".." +
                 std::to_string(synth::kMaxSamplesPerTick) + ": give --rows, --bpm or --tick"};
  }

  MidiImport out;
  Importer importer(tick, out.warnings);

  // The parts the channels play.
  std::vector<Part> parts;
  std::array<int, synth::kTrackCount> partOf;
  partOf.fill(-1);
  // A declared program with groupFirst set shares the part of that track; any other declared
  // program starts a part. Undeclared tracks stay -1, so notes on their channels are dropped with
  // a warning.
  for (int t = 0; t < synth::kTrackCount; ++t) {
    const lang::ProgramSyntax& program = syntax.programs[t];
    if (!program.declared) continue;
    if (program.groupFirst >= 0) {
      partOf[t] = partOf[program.groupFirst];
      continue;
    }
    partOf[t] = static_cast<int>(parts.size());
    Part part;
    part.first = t;
    part.voices = program.groupLast >= 0 ? program.groupLast - t + 1 : 1;
    part.name = program.name.empty() ? "track" + std::to_string(t) : program.name;
    parts.push_back(part);
  }

  int lastRow = 0;
  for (const MidiNote& note : midiNotes(file)) {
    if (note.channel >= synth::kTrackCount || partOf[note.channel] < 0) {
      importer.warn(note, "the instruments file has no track " + std::to_string(note.channel));
      continue;
    }
    if (note.key > lang::kHighestMidiNote) {
      importer.warn(note, "above the highest note, " + noteText(lang::kHighestMidiNote));
      continue;
    }
    // Rows come from seconds at the chosen clock. The end is then made at least one row after the
    // start and at most kMaxRows, so a very short note still gets one row.
    Placed p{note, rowAt(note.start, tick), rowAt(note.end, tick)};
    if (p.start >= kMaxRows) {
      importer.warn(note, "after the end of the longest song, " +
                              std::to_string(synth::kMaxOrderSlots) + " slots");
      continue;
    }
    p.end = std::min(std::max(p.end, p.start + 1), kMaxRows);
    lastRow = std::max(lastRow, p.end);
    parts[static_cast<size_t>(partOf[note.channel])].notes.push_back(p);
  }

  // Enough slots for the last note's release, and one to ring out.
  const int slots = std::min(synth::kMaxOrderSlots, (lastRow + kRows - 1) / kRows + 1);
  importer.setRowCount(slots * kRows);
  for (Part& part : parts) {
    std::stable_sort(part.notes.begin(), part.notes.end(), [](const Placed& a, const Placed& b) {
      return a.start != b.start ? a.start < b.start : a.note.order < b.note.order;
    });
    if (part.voices > 1) {
      importer.placeGroup(part);
    } else {
      importer.placeMonophonic(part);
    }
  }

  // The patterns, each once, and the parts' order lists.
  const std::vector<std::string> rest(kRows, kRelease);
  // Patterns are keyed by their rows, so an identical slot in any part reuses one pattern. The
  // all-release slot is named rest, the others after the part that first makes them, numbered from
  // 1 per part without counting rest.
  std::map<std::vector<std::string>, std::string> names;
  std::vector<std::string> patternLines;
  std::map<int, std::vector<std::string>> orders;  // by the part's first track
  for (const Part& part : parts) {
    int made = 0;
    std::vector<std::string>& order = orders[part.first];
    for (int k = 0; k < slots; ++k) {
      const std::vector<std::string> rows(part.rows.begin() + k * kRows,
                                          part.rows.begin() + (k + 1) * kRows);
      auto [at, added] = names.emplace(
          rows, rows == rest ? kRestPattern : part.name + "-" + std::to_string(made + 1));
      if (added) {
        made += rows == rest ? 0 : 1;
        patternLines.push_back(patternLine(at->second, rows));
      }
      order.push_back(at->second);
    }
  }

  // A song holds a pattern at least.
  if (patternLines.empty()) patternLines.push_back(patternLine(kRestPattern, rest));

  // The instruments file's lines, without its clock, patterns and orders.
  std::vector<std::string> lines = linesOf(instruments);
  std::vector<bool> drop(lines.size() + 1, false);
  auto dropLine = [&](int line) {
    if (line >= 1 && static_cast<size_t>(line) <= lines.size())
      drop[static_cast<size_t>(line)] = true;
  };
  int blockAt = 0;  // where the clock and patterns go: the first line they replace
  auto block = [&](int line) { blockAt = blockAt == 0 ? line : std::min(blockAt, line); };
  if (syntax.clock.declared) {
    dropLine(syntax.clock.header.line);
    block(syntax.clock.header.line);
  }
  for (const lang::PatternSyntax& p : syntax.patterns) {
    int last = p.header.line;
    for (const lang::Span& s : p.rowSpans) last = std::max(last, s.line);
    for (int l = p.header.line; l <= last; ++l) dropLine(l);
    block(p.header.line);
  }
  int firstSection = 0;
  // Notes the first program or instrument header, the place for the block when the text has no
  // clock or patterns, and drops that program's order lines.
  auto section = [&](const lang::ProgramSyntax& program) {
    if (!program.declared) return;
    const int line = program.header.line;
    firstSection = firstSection == 0 ? line : std::min(firstSection, line);
    if (program.hasOrder) dropLine(program.orderSpan.line);
    for (const lang::OrderEntry& e : program.order) dropLine(e.span.line);
  };
  for (const lang::ProgramSyntax& program : syntax.programs) section(program);
  for (const lang::ProgramSyntax& program : syntax.instruments) section(program);
  // With no clock and no patterns, the block goes before the first program or instrument, or at
  // the end when there is none.
  if (blockAt == 0) blockAt = firstSection == 0 ? static_cast<int>(lines.size()) + 1 : firstSection;

  std::vector<std::string> clockBlock{"clock tick=" + std::to_string(tick) +
                                      " slots=" + std::to_string(slots)};
  clockBlock.push_back("");
  clockBlock.insert(clockBlock.end(), patternLines.begin(), patternLines.end());
  clockBlock.push_back("");

  std::map<int, int> orderAfter;  // header line -> part's first track
  for (const Part& part : parts) orderAfter[syntax.programs[part.first].header.line] = part.first;

  std::string text;
  // Dropped lines leave no runs of blank lines behind.
  auto put = [&text](const std::string& line) {
    // A whitespace-only line is left out at the start and after another blank line.
    const bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
    if (blank && (text.empty() || text.ends_with("\n\n"))) return;
    text += line + "\n";
  };
  for (int l = 1; l <= static_cast<int>(lines.size()) + 1; ++l) {
    if (l == blockAt) std::ranges::for_each(clockBlock, put);
    if (l > static_cast<int>(lines.size())) break;
    if (!drop[static_cast<size_t>(l)]) put(lines[static_cast<size_t>(l - 1)]);
    if (auto at = orderAfter.find(l); at != orderAfter.end()) {
      std::ranges::for_each(orderLines(orders[at->second]), put);
    }
  }

  // The new text is assembled once to check it. Too many patterns gets its own message, since it
  // comes from the MIDI notes rather than the instruments text.
  const lang::AssembledSong check = lang::assemble(text);
  const bool tooMany = std::ranges::any_of(check.diagnostics, [](const lang::Diagnostic& d) {
    return d.id == lang::DiagnosticId::kTooManyPatterns ||
           d.id == lang::DiagnosticId::kTooManyMadePatterns;
  });
  if (tooMany) {
    return Error{"the notes need more than " + std::to_string(synth::kMaxPatterns) +
                 " different patterns of 16 rows, more than a song holds: import fewer "
                 "channels or a shorter stretch"};
  }
  if (check.errorCount > 0) {
    messages = lang::formatDiagnostics(check.diagnostics, "imported song", text);
    return Error{"the imported song does not assemble (" + std::to_string(check.errorCount) +
                 (check.errorCount == 1 ? " error)" : " errors)")};
  }
  out.text = std::move(text);
  return out;
}

}  // namespace tools
