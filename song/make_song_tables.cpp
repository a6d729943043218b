// make_song_tables: a song file as a C++ header of constant tables, run at
// build time for the programs that build a song in (the shipped song's
// tables, and the demo's song with -DDEMO_SONG). The header is the
// language's own C++ export, byte for byte what 'synth export --format cpp'
// writes; this small program exists because the synth tool links the
// shipped song and so cannot be what makes it.
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/cpp_export.h"
#include "lang/rows.h"
#include "lang/song_file.h"
#include "synth/song_facts.h"

namespace {

using synth::kRowsPerPattern;
using synth::kSampleRate;
using synth::kTrackCount;
using synth::NoteKind;
using synth::noteKind;
using synth::NoteSpan;
using synth::SongSection;
using synth::SongView;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: make_song_tables SONG NAMESPACE OUT [--timing GLSL RUN_HEADER]\n"
    "                        [--seconds S] [--pulse-track N] [--melody-track N]\n"
    "\n"
    "Writes SONG (a song text or image) to OUT as a C++ header: its five tables\n"
    "and a synth::SongView named NAMESPACE::kSong. The song's errors and\n"
    "warnings print at their line and column; any error fails with exit code 1\n"
    "and leaves OUT as it was. OUT is written under a temporary name beside it\n"
    "and renamed into place when complete.\n"
    "\n"
    "With --timing, also the song's timing as GLSL for the demo's shader (its\n"
    "head comment says what it defines), and RUN_HEADER, a C++ header with\n"
    "song::kDemoRunMilliseconds: how long the demo runs, S seconds, or without\n"
    "--seconds (or with an empty S) the song's length and 5 seconds more. The\n"
    "shader follows the pulse and melody tracks: by default a track named\n"
    "kick, else the one with the most note starts, and a track named melody\n"
    "or lead, else the one with the most different keys.\n";

int failed(const std::string& message) {
  std::fprintf(stderr, "make_song_tables: %s\n", message.c_str());
  return kExitFailed;
}

// Writes `bytes` to `temporary` and renames it to `path`; on failure removes
// the temporary file and says what went wrong where.
int writeWholeFile(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".writing";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return failed(temporary + ": cannot create: " + std::strerror(errno));
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  const int writeError = errno;
  // A full disk may show itself only when the buffer is flushed on close.
  const bool closed = std::fclose(out) == 0;
  if (!wrote || !closed) {
    const int error = !wrote ? writeError : errno;
    std::remove(temporary.c_str());
    return failed(temporary + ": cannot write: " + std::strerror(error));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(temporary.c_str());
    return failed(path + ": cannot rename " + temporary + " to it: " + std::strerror(error));
  }
  return kExitOk;
}

// ---------------------------------------------------------------------------
// The song's timing as GLSL for the demo's shader.
//
// A shader asks, for every pixel, which note a track plays at a tick. So the
// tables mirror the song's own structure instead of listing its notes: per
// track, the order list as a chain of runs (with stretches that repeat a
// phrase folded onto their first period), and per slot the pattern as a row
// mask. A query is a few dozen comparisons, and a song that repeats itself
// costs few bytes. Only int, float and if are used, so that the text is
// also C++ (the tests compile it so).

// Which tracks the picture follows, and how long the demo runs.
struct TimingChoice {
  int pulseTrack = -1;  // -1: by the rule in pickTracks
  int melodyTrack = -1;
  std::string seconds;  // empty: the song's length and kRunTailMilliseconds
};

// The run after the music: the picture's "music is over" cue takes about
// three seconds and the echoes of the last notes a little more.
constexpr int kRunTailMilliseconds = 5000;

constexpr int kPartSlots = 4;      // slots in a part, the span over which the picture
                                   // counts the sounding tracks
constexpr int kKeyScale = 8192;    // a note as key * kKeyScale + start tick
constexpr int kMaskScale = 65536;  // a slot as key code * kMaskScale + row mask

// A repeating stretch: slots [first, end) repeat the `period` slots from
// `first`, so a slot in it reads as first + (slot - first) mod period.
struct Fold {
  int first;
  int end;
  int period;
};

// Stretches of `order` that repeat a phrase, found greedily from the start:
// each is worth its fold line when it saves more than two entries of the
// chain.
std::vector<Fold> findFolds(const std::vector<int>& order) {
  std::vector<Fold> folds;
  const int n = static_cast<int>(order.size());
  int a = 0;
  while (a < n) {
    Fold best{a, a, 0};
    int bestGain = 0;
    for (int period = 1; period <= kRowsPerPattern && a + period < n; ++period) {
      int end = a + period;
      int saved = 0;
      while (end < n && order[end] == order[end - period]) {
        if (order[end] != order[end - 1]) ++saved;
        ++end;
      }
      if (saved - 2 > bestGain) {
        bestGain = saved - 2;
        best = {a, end, period};
      }
    }
    if (bestGain > 0) {
      folds.push_back(best);
      a = best.end;
    } else {
      ++a;
    }
  }
  return folds;
}

// `return value;` for `variable` in [0, values.size()) as a chain of runs;
// positions without a value are never asked for and join either run.
std::string chain(const std::string& variable, const std::vector<std::optional<int>>& values) {
  std::string text;
  std::optional<int> run;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) continue;
    if (run && *values[i] != *run) {
      text += "if(" + variable + "<" + std::to_string(i) + ")return " + std::to_string(*run) + ";";
    }
    run = values[i];
  }
  return text + "return " + std::to_string(run.value_or(0)) + ";";
}

// The row masks of a track's slots, folded and chained: `value(pattern)`
// gives each pattern's entry.
template <typename Value>
std::string slotFunction(const SongView& song, int track, const std::string& name, Value value) {
  std::vector<int> order(static_cast<size_t>(song.clock.slots));
  for (int s = 0; s < song.clock.slots; ++s) order[s] = static_cast<int>(song.orderEntry(track, s));
  const std::vector<Fold> folds = findFolds(order);
  std::vector<std::optional<int>> values(order.size());
  for (int s = 0; s < song.clock.slots; ++s) values[s] = value(order[s]);
  std::string body;
  for (const Fold& fold : folds) {
    for (int s = fold.first + fold.period; s < fold.end; ++s) values[s].reset();
    const std::string first = std::to_string(fold.first);
    const std::string period = std::to_string(fold.period);
    body += "if(" + (fold.first > 0 ? "s>=" + first + "&&" : std::string()) + "s<" +
            std::to_string(fold.end) + ")s-=" + period + "*(" +
            (fold.first > 0 ? "(s-" + first + ")" : std::string("s")) + "/" + period + ");";
  }
  return "int " + name + "(int s){" + body + chain("s", values) + "}\n";
}

// The tracks the picture follows: a track named for its part, else the one
// with the most note starts (pulse) or the most different keys (melody).
// Ties go to the lower track.
void pickTracks(const std::vector<NoteSpan>& notes,
                const std::array<std::string, kTrackCount>& names, TimingChoice& choice) {
  std::array<int, kTrackCount> starts{};
  std::array<std::set<int>, kTrackCount> keys;
  for (const NoteSpan& note : notes) {
    ++starts[note.track];
    keys[note.track].insert(note.byte);
  }
  auto named = [&](std::initializer_list<std::string_view> wanted) {
    for (int t = 0; t < kTrackCount; ++t) {
      for (std::string_view name : wanted) {
        if (names[t] == name) return t;
      }
    }
    return -1;
  };
  auto most = [&](auto count) {
    int best = 0;
    for (int t = 1; t < kTrackCount; ++t) {
      if (count(t) > count(best)) best = t;
    }
    return best;
  };
  if (choice.pulseTrack < 0) choice.pulseTrack = named({"kick"});
  if (choice.pulseTrack < 0) choice.pulseTrack = most([&](int t) { return starts[t]; });
  if (choice.melodyTrack < 0) choice.melodyTrack = named({"melody", "lead"});
  if (choice.melodyTrack < 0) {
    choice.melodyTrack = most([&](int t) { return static_cast<int>(keys[t].size()); });
  }
}

std::string floatLiteral(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  std::string literal = text;
  if (literal.find_first_of(".e") == std::string::npos) literal += ".";
  return literal;
}

// The queries of track k's notes under the given names, read off its
// songNote, songEvents and songEndFrom.
std::string noteQueries(const std::string& k, const std::string& start, const std::string& end,
                        const std::string& key) {
  const std::string scale = std::to_string(kKeyScale);
  return "int " + start + "(int t){int n=songNote" + k + "(t);return n<0?-1:n-n/" + scale + "*" +
         scale + ";}\n" + "int " + key + "(int t){int n=songNote" + k + "(t);return n<0?0:n/" +
         scale + "-" + std::to_string(lang::kMidiNoteOffset) + ";}\n" + "int " + end +
         "(int t){int n=" + start + "(t);if(n<0)return -1;int s=n/16;int e=songRow(songEvents" + k +
         "(s),14-n+16*s);if(e>=0)return 16*s+15-e;return songEndFrom" + k + "(s+1);}\n";
}

// One track's functions: its slots, its notes, their keys and ends.
std::string trackFunctions(const SongView& song, int track, const std::vector<NoteSpan>& notes) {
  const std::string k = std::to_string(track);
  const int slots = song.clock.slots;
  const int ticks = song.clock.ticks();
  auto rows = [&](int pattern) { return song.patternTable + pattern * kRowsPerPattern; };

  // Each pattern's starts: a row mask, and its key when all starts share one,
  // else a code for the key table.
  // A track that plays one key throughout (a drum) leaves it out of the
  // slots' entries: it is a constant of the query.
  std::set<int> trackKeys;
  for (const NoteSpan& note : notes) trackKeys.insert(note.byte);
  const bool oneKey = trackKeys.size() == 1;
  std::vector<std::vector<std::pair<int, int>>> mixed;  // (row, key) of each such pattern
  std::map<int, int> slotValue;
  std::map<int, int> eventValue;  // the rows that end a note, reversed: row r is bit 15 - r
  for (int s = 0; s < slots; ++s) {
    const int p = static_cast<int>(song.orderEntry(track, s));
    if (slotValue.count(p) != 0) continue;
    int mask = 0;
    int events = 0;
    std::set<int> keys;
    std::vector<std::pair<int, int>> starts;
    for (int r = 0; r < kRowsPerPattern; ++r) {
      const NoteKind kind = noteKind(rows(p)[r]);
      if (kind == NoteKind::kNewNote) {
        mask |= 1 << r;
        keys.insert(rows(p)[r]);
        starts.emplace_back(r, rows(p)[r]);
      }
      if (kind != NoteKind::kHold) events |= 1 << (kRowsPerPattern - 1 - r);
    }
    int code = keys.empty() ? 0 : *keys.begin();
    if (keys.size() > 1) {
      code = 128 + static_cast<int>(mixed.size());
      mixed.push_back(starts);
    }
    slotValue[p] = mask + (oneKey ? 0 : kMaskScale * code);
    eventValue[p] = events;
  }

  std::string text;
  text += slotFunction(song, track, "songSlot" + k, [&](int p) { return slotValue[p]; });
  text += slotFunction(song, track, "songEvents" + k, [&](int p) { return eventValue[p]; });
  std::string key =
      oneKey ? std::to_string(*trackKeys.begin()) : "(v/" + std::to_string(kMaskScale) + ")";
  if (!mixed.empty()) {
    text += "int songKeys" + k + "(int c,int r){";
    for (size_t i = 0; i < mixed.size(); ++i) {
      text += "if(c==" + std::to_string(128 + i) + "){";
      const auto& starts = mixed[i];
      for (size_t j = 0; j + 1 < starts.size(); ++j) {
        text += "if(r<" + std::to_string(starts[j + 1].first) + ")return " +
                std::to_string(starts[j].second) + ";";
      }
      text += "return " + std::to_string(starts.back().second) + ";}";
    }
    text += "return 0;}\n";
    key = "(v/" + std::to_string(kMaskScale) + ">127?songKeys" + k + "(v/" +
          std::to_string(kMaskScale) + ",x):v/" + std::to_string(kMaskScale) + ")";
  }

  // The note sounding or last sounded before each slot, where a query can
  // need it: slot 0 without a start at its first row, and a slot without
  // starts that the next slot looks back through, having no start at its
  // first row.
  std::vector<std::optional<int>> before(static_cast<size_t>(slots));
  std::vector<std::optional<int>> endFrom(static_cast<size_t>(slots) + 1);
  {
    int last = -1;
    int beforePrevious = -1;
    bool noStarts = false;
    size_t next = 0;
    for (int s = 0; s < slots; ++s) {
      const int p = static_cast<int>(song.orderEntry(track, s));
      const bool startsFirst = slotValue[p] % 2 == 1;
      if (s == 0 && !startsFirst) before[0] = last;
      if (s > 0 && !startsFirst && noStarts) before[s - 1] = beforePrevious;
      noStarts = slotValue[p] % kMaskScale == 0;
      beforePrevious = last;
      while (next < notes.size() && notes[next].startTick < (s + 1) * kRowsPerPattern) {
        last = kKeyScale * notes[next].byte + notes[next].startTick;
        ++next;
      }
    }
  }
  // The first tick at or after a slot that ends a note, where a note
  // started in the slot before holds past its end.
  for (const NoteSpan& note : notes) {
    const int s = note.startTick / kRowsPerPattern;
    if (note.endTick >= (s + 1) * kRowsPerPattern) endFrom[s + 1] = note.endTick;
  }
  text += "int songBefore" + k + "(int s){" + chain("s", before) + "}\n";
  text += "int songEndFrom" + k + "(int s){" + chain("s", endFrom) + "}\n";

  // The note at tick t as key * 8192 + its start, -1 before the first.
  text += "int songNote" + k + "(int t){if(t<0)return -1;if(t>" + std::to_string(ticks - 1) +
          ")t=" + std::to_string(ticks - 1) + ";int s=t/16;int v=songSlot" + k +
          "(s);int x=songRow(v,t-16*s);if(x<0&&s>0){s--;v=songSlot" + k +
          "(s);x=songRow(v,15);}if(x<0)return songBefore" + k + "(s);return " +
          std::to_string(kKeyScale) + "*" + key + "+16*s+x;}\n";
  text += noteQueries(k, "noteStart" + k, "noteEnd" + k, "noteKey" + k);
  return text;
}

// `int name(int p)`: the sum of values[q] for q < p, for any p >= 0; the
// last value holds on past the end. Within a run of equal values the sum
// grows linearly: one line per run.
std::string sumFunction(const std::string& name, const std::vector<int>& values) {
  const int last = static_cast<int>(values.size()) - 1;
  std::string text = "int " + name + "(int p){";
  int sum = 0;
  for (int start = 0; start <= last;) {
    int end = start;
    while (end <= last && values[end] == values[start]) ++end;
    const int offset = sum - values[start] * start;
    std::string line = values[start] == 0   ? ""
                       : values[start] == 1 ? "p"
                                            : std::to_string(values[start]) + "*p";
    if (offset != 0 || line.empty()) {
      line += (offset < 0 || line.empty() ? "" : "+") + std::to_string(offset);
    }
    line += ";";
    if (end > last) return text + "return " + line + "}\n";
    text += "if(p<" + std::to_string(end) + ")return " + line;
    sum += values[start] * (end - start);
    start = end;
  }
  return text + "return 0;}\n";
}

std::string songTimingGlsl(const SongView& song, const std::vector<NoteSpan>& notes,
                           const std::vector<SongSection>& sections, const TimingChoice& choice,
                           int runMilliseconds, const std::string& source) {
  const double tickSeconds = static_cast<double>(song.clock.samplesPerTick) / kSampleRate;
  const double songSeconds = static_cast<double>(song.clock.frames()) / kSampleRate;
  std::string text;
  text += "// Generated by make_song_tables from " + source + "; do not edit.\n";
  text +=
      "// The song's timing in ticks (pattern rows from the start): songTick\n"
      "// seconds or songTickSamples samples at 44100 Hz each. For each track K\n"
      "// with notes: noteStartK(t) the tick at which the note sounding or last\n"
      "// sounded at tick t started (-1 before the first), noteEndK(t) the tick\n"
      "// at which it ends (-1 before the first), noteKeyK(t) its key as a MIDI\n"
      "// number (0 before the first). A tick past the song's end reads as its\n"
      "// last. Sections are runs of slots in which the same tracks sound:\n"
      "// sectionAt(slot) the one holding a slot, sectionSlot(i) its first slot,\n"
      "// sectionTracks(i) a bit per sounding track (bit k is 2^k), and\n"
      "// songSections how many. pulseTrack drives the beat, melodyTrack the\n"
      "// colour. songRow(mask, r) is a helper: the highest of the mask's low 16\n"
      "// bits at or below r, -1 if none. pulseStart, pulseEnd, pulseKey and\n"
      "// melodyStart, melodyEnd, melodyKey are those tracks' noteStartK,\n"
      "// noteEndK and noteKeyK.\n"
      "// Parts are four slots each: partTracks(p) how many tracks besides the\n"
      "// melody sound in part p (0 past the song), partCalm(p) 1 when that is\n"
      "// fewer than in the part before, else 0; partBusy(p) the sum of\n"
      "// partTracks over the parts before p that are not calm, partCalms(p)\n"
      "// how many calm parts come before p.\n";
  text += "const float songTick=" + floatLiteral(tickSeconds) + ";\n";
  text += "const float songTickSamples=" + floatLiteral(song.clock.samplesPerTick) + ";\n";
  text += "const int songSlotRows=" + std::to_string(kRowsPerPattern) + ";\n";
  text += "const int songTicks=" + std::to_string(song.clock.ticks()) + ";\n";
  text += "const float songSeconds=" + floatLiteral(songSeconds) + ";\n";
  text += "const float runSeconds=" + floatLiteral(runMilliseconds / 1000.0) + ";\n";
  text += "const int pulseTrack=" + std::to_string(choice.pulseTrack) + ";\n";
  text += "const int melodyTrack=" + std::to_string(choice.melodyTrack) + ";\n";
  text += "const int songSections=" + std::to_string(sections.size()) + ";\n";
  // exp2 of a small integer is exact once rounded; log2 may round either
  // way at a power of two, hence the two corrections.
  text +=
      "int songRow(int v,int r){v-=v/65536*65536;int p=int(exp2(float(r+1))+.5);v-=v/p*p;"
      "if(v<1)return -1;int h=int(log2(float(v)));if(int(exp2(float(h))+.5)>v)h--;"
      "if(int(exp2(float(h+1))+.5)<=v)h++;return h;}\n";
  std::vector<std::optional<int>> at(static_cast<size_t>(song.clock.slots));
  std::vector<std::optional<int>> firstSlot(sections.size());
  std::vector<std::optional<int>> tracks(sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    const int end = i + 1 < sections.size() ? sections[i + 1].firstSlot : song.clock.slots;
    for (int s = sections[i].firstSlot; s < end; ++s) at[s] = static_cast<int>(i);
    firstSlot[i] = sections[i].firstSlot;
    tracks[i] = static_cast<int>(sections[i].tracks);
  }
  // Parts of four slots: how many tracks besides the melody sound in each,
  // and how many such track-slots come before each part. A part beyond the
  // song holds none.
  const int parts = (song.clock.slots + kPartSlots - 1) / kPartSlots;
  std::vector<int> partCount(static_cast<size_t>(parts) + 1, 0);
  std::vector<uint32_t> partBits(static_cast<size_t>(parts) + 1, 0);
  for (const NoteSpan& note : notes) {
    if (note.track == choice.melodyTrack) continue;
    std::set<int> held;
    for (int s = note.startTick / kRowsPerPattern; s <= (note.endTick - 1) / kRowsPerPattern; ++s) {
      held.insert(s / kPartSlots);
    }
    for (int part : held) partBits[part] |= 1u << note.track;
  }
  for (int part = 0; part < parts; ++part) partCount[part] = std::popcount(partBits[part]);
  std::vector<std::optional<int>> partValues(partCount.begin(), partCount.end());
  std::vector<int> partCalm(static_cast<size_t>(parts) + 1, 0);
  for (int part = 1; part < parts; ++part) partCalm[part] = partCount[part] < partCount[part - 1];
  std::vector<std::optional<int>> calmValues(partCalm.begin(), partCalm.end());
  text += "int partTracks(int p){" + chain("p", partValues) + "}\n";
  text += "int partCalm(int p){" + chain("p", calmValues) + "}\n";
  std::vector<int> lively(partCount);
  for (int part = 0; part <= parts; ++part) lively[part] *= 1 - partCalm[part];
  text += sumFunction("partBusy", lively);
  text += sumFunction("partCalms", partCalm);
  text += "int sectionAt(int s){" + chain("s", at) + "}\n";
  text += "int sectionSlot(int i){" + chain("i", firstSlot) + "}\n";
  text += "int sectionTracks(int i){" + chain("i", tracks) + "}\n";
  for (int track = 0; track < kTrackCount; ++track) {
    std::vector<NoteSpan> own;
    for (const NoteSpan& note : notes) {
      if (note.track == track) own.push_back(note);
    }
    if (!own.empty() || track == choice.pulseTrack || track == choice.melodyTrack) {
      text += trackFunctions(song, track, own);
    }
  }
  const std::string pulse = std::to_string(choice.pulseTrack);
  const std::string melody = std::to_string(choice.melodyTrack);
  // The same queries again under the parts' names rather than calls to
  // them: a shader that uses these carries no second function per query.
  text += noteQueries(pulse, "pulseStart", "pulseEnd", "pulseKey");
  text += noteQueries(melody, "melodyStart", "melodyEnd", "melodyKey");
  return text;
}

}  // namespace

int usage(const std::string& message) {
  std::fprintf(stderr, "make_song_tables: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

// A track number from the command line, or -1 when it is none.
int trackNumber(const std::string& text) {
  char* end = nullptr;
  const long track = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || track < 0 || track >= kTrackCount) return -1;
  return static_cast<int>(track);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
  }
  std::vector<std::string> positional;
  std::string timingPath;
  std::string runHeaderPath;
  TimingChoice choice;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto value = [&](int count) { return i + count < argc; };
    if (argument == "--timing") {
      if (!value(2)) return usage("--timing takes two paths, GLSL and RUN_HEADER");
      timingPath = argv[++i];
      runHeaderPath = argv[++i];
    } else if (argument == "--seconds") {
      if (!value(1)) return usage("--seconds takes a number");
      choice.seconds = argv[++i];
    } else if (argument == "--pulse-track" || argument == "--melody-track") {
      if (!value(1)) return usage(argument + " takes a track number");
      const std::string text = argv[++i];
      const int track = trackNumber(text);
      if (track < 0) return usage(argument + " '" + text + "' is not a track number 0 to 15");
      (argument == "--pulse-track" ? choice.pulseTrack : choice.melodyTrack) = track;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return usage("unknown option '" + argument + "'");
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 3) {
    return usage("takes 3 arguments, got " + std::to_string(positional.size()));
  }
  const std::string song = positional[0];
  const std::string nameSpace = positional[1];
  const std::string out = positional[2];
  if (!lang::isCppIdentifier(nameSpace)) {
    return usage("NAMESPACE '" + nameSpace + "' is not a C++ identifier");
  }
  std::optional<int> runMilliseconds;
  if (!choice.seconds.empty()) {
    char* end = nullptr;
    const double seconds = std::strtod(choice.seconds.c_str(), &end);
    // At most a day: the demo's clock counts milliseconds in 32 bits.
    if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
      return usage("--seconds '" + choice.seconds + "' is not a positive number of seconds");
    }
    runMilliseconds = static_cast<int>(std::lround(seconds * 1000));
    if (*runMilliseconds < 1) return usage("--seconds '" + choice.seconds + "' is under 1 ms");
  }

  const lang::SongFile file = lang::readSongFile(song);
  std::fputs(file.messages.c_str(), stderr);
  if (file.errorCount > 0 || !file.song) {
    return failed(song + ": not a valid song; " + out + " is left as it was");
  }
  const SongView view = file.song->view();
  if (!timingPath.empty()) {
    const std::vector<NoteSpan> notes = synth::noteSpans(view);
    pickTracks(notes, file.trackNames, choice);
    const int songMilliseconds = static_cast<int>(
        (static_cast<int64_t>(view.clock.frames()) * 1000 + kSampleRate - 1) / kSampleRate);
    const int run = runMilliseconds.value_or(songMilliseconds + kRunTailMilliseconds);
    const std::string glsl =
        songTimingGlsl(view, notes, synth::songSections(view), choice, run, song);
    const std::string header = "// Generated by make_song_tables from " + song +
                               "; do not edit.\n#pragma once\n\n#include <cstdint>\n\n"
                               "namespace song {\n\n"
                               "// How long the demo runs: the shader's runSeconds.\n"
                               "inline constexpr int32_t kDemoRunMilliseconds = " +
                               std::to_string(run) + ";\n\n}  // namespace song\n";
    if (const int code = writeWholeFile(timingPath, glsl); code != kExitOk) return code;
    if (const int code = writeWholeFile(runHeaderPath, header); code != kExitOk) return code;
  }
  return writeWholeFile(out, lang::songAsCppHeader(view, nameSpace, song));
}
