// The LV2 instrument in a host of lilv: its description, the frames of
// MIDI played on tick boundaries against the render of a song whose rows
// hold the same notes, block sizes that change nothing, another rate, its
// state, a bad song, and no allocation on the audio thread.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/worker/worker.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lang/assembler.h"
#include "lang/rows.h"
#include "lv2_host.h"
#include "plugin/plugin_uris.h"
#include "plugin/rate_bridge.h"
#include "synth/engine.h"

using namespace lv2_host;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// An allocation watch: malloc and its kin, counted while the host is inside
// the instrument's audio-thread functions. The sanitizers bring allocators
// of their own, so the watch is built without them.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SYNTH_WATCH_ALLOCATION 0
#else
#define SYNTH_WATCH_ALLOCATION 1
#endif

namespace {
std::atomic<bool> insideAudioThread{false};
std::atomic<int> audioThreadAllocations{0};
void watchAudioThread(bool inside) {
  insideAudioThread.store(inside);
}
[[maybe_unused]] void noteAllocation() {
  if (insideAudioThread.load(std::memory_order_relaxed)) audioThreadAllocations.fetch_add(1);
}
}  // namespace

#if SYNTH_WATCH_ALLOCATION
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t size) {
  noteAllocation();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  noteAllocation();
  return __libc_realloc(p, size);
}
int posix_memalign(void** p, size_t alignment, size_t size) {
  noteAllocation();
  *p = __libc_memalign(alignment, size);
  return *p == nullptr ? 12 : 0;
}
void* aligned_alloc(size_t alignment, size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
}
#endif

namespace {

constexpr double kRate = synth::kSampleRate;
constexpr int kTick = 2000;

// A folder of the test's own, removed at the end.
struct TempFolder {
  fs::path path;
  TempFolder() {
    char name[] = "/tmp/synth-lv2-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { fs::remove_all(path); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name) << text;
    return (path / name).string();
  }
};

// The band the tests play: a lead, a pad of three voices, hi-hats, and a
// reverb in the global instrument.
const char* const kLead = R"(
  Envelope attack=16 decay=60 sustain=80 release=40
  Oscillator flags=triangle-saw colour=96 gain=80
  StackOp operation=multiply
  Pan pan=-0.3
  Output gain=80 aux=64
)";
const char* const kPad = R"(
  Envelope attack=40 decay=0 sustain=128 release=50
  Oscillator flags=triangle-saw colour=120 detune=60 gain=40
  Oscillator flags=sine gain=40
  StackOp operation=add
  StackOp operation=multiply
  Pan
  Output gain=56 aux=40
)";
const char* const kHats = R"(
  Envelope attack=0 decay=48 sustain=0 release=48
  Oscillator flags=noise gain=48
  StackOp operation=multiply
  Filter frequency=112 resonance=128 type=high
  Pan pan=0.4
  Output aux=32
)";
const char* const kReverb = R"(
global
  Accumulate selector=aux
  Delay pregain=40 dry=0 feedback=120 damp=64 index=1 count=5
  StackOp operation=exchange
  Delay pregain=40 dry=0 feedback=120 damp=64 index=9 count=5
  StackOp operation=exchange
  Accumulate selector=main
  StackOp operation=add-pairs
  Output gain=64
)";

// A part of the band: its first track, its voices, its program, and one row
// word per tick ("---" where nothing is written).
struct Part {
  int track;
  int voices;
  const char* program;
  std::vector<std::string> rows;
};

std::string partName(const Part& p) {
  return "part" + std::to_string(p.track);
}

// The band's song: its parts' rows cut into patterns, played in order.
std::string songText(const std::vector<Part>& parts, int slots) {
  std::string text =
      "clock tick=" + std::to_string(kTick) + " slots=" + std::to_string(slots) + "\n";
  for (const Part& p : parts) {
    for (int s = 0; s < slots; ++s) {
      text += "pattern " + partName(p) + "-" + std::to_string(s);
      for (int r = 0; r < synth::kRowsPerPattern; ++r) {
        text += " " + p.rows[static_cast<size_t>(s * synth::kRowsPerPattern + r)];
      }
      text += "\n";
    }
  }
  for (const Part& p : parts) {
    text += "track " + std::to_string(p.track);
    if (p.voices > 1) text += "-" + std::to_string(p.track + p.voices - 1);
    text += " " + partName(p) + "\n  order";
    for (int s = 0; s < slots; ++s) text += " " + partName(p) + "-" + std::to_string(s);
    text += p.program;
  }
  return text + kReverb;
}

// An event at a frame of the whole performance.
struct Timed {
  uint64_t frame;
  Event event;
};

// What a keyboard sends to play the parts' rows, each row at the first
// sample of its tick: a new note ends the note a monophonic part holds; a
// chord ends the group's held notes it leaves out and strikes all of its
// own; a release ends every held note, by note-offs or by all notes off.
std::vector<Timed> eventsForRows(const std::vector<Part>& parts, std::mt19937& rng) {
  std::vector<Timed> events;
  for (const Part& p : parts) {
    std::set<int> held;  // MIDI notes
    for (size_t tick = 0; tick < p.rows.size(); ++tick) {
      const uint64_t frame = tick * kTick;
      const std::string& row = p.rows[tick];
      if (row == "---") continue;
      std::vector<int> notes;
      if (row != "===") {
        size_t start = 0;
        while (start < row.size()) {
          const size_t end = std::min(row.find('+', start), row.size());
          lang::Diagnostics unused;
          const auto byte = lang::parseRow(row.substr(start, end - start), {}, unused);
          notes.push_back(lang::midiNoteOfByte(*byte));
          start = end + 1;
        }
      }
      if (notes.empty() && p.voices > 1 && rng() % 2 == 0) {
        events.push_back({frame, controller(0, p.track, 123, 0)});
        held.clear();
        continue;
      }
      for (auto it = held.begin(); it != held.end();) {
        if (std::find(notes.begin(), notes.end(), *it) != notes.end()) {
          ++it;
          continue;
        }
        events.push_back({frame, noteOff(0, p.track, *it)});
        it = held.erase(it);
      }
      for (int n : notes) {
        events.push_back({frame, noteOn(0, p.track, n, 1 + static_cast<int>(rng() % 127))});
        held.insert(n);
      }
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
  return events;
}

std::string noteName(int midi) {
  return lang::noteName(lang::noteByteOfMidi(midi));
}

// Random rows for the band over `ticks` ticks.
std::vector<Part> randomBand(int ticks, std::mt19937& rng) {
  auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
  auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  std::vector<Part> band = {{0, 1, kLead, {}}, {1, 3, kPad, {}}, {4, 1, kHats, {}}};
  for (Part& p : band) {
    bool sounding = false;
    for (int t = 0; t < ticks; ++t) {
      std::string row = "---";
      if (p.voices > 1 && chance(20)) {
        // A chord of one to three notes of a scale, or a release.
        if (sounding && chance(30)) {
          row = "===";
        } else {
          std::set<int> chord;
          const int size = pick(1, 3);
          while (static_cast<int>(chord.size()) < size) chord.insert(pick(48, 72));
          row.clear();
          for (int n : chord) row += (row.empty() ? "" : "+") + noteName(n);
        }
      } else if (p.voices == 1 && chance(p.track == 4 ? 40 : 25)) {
        row = sounding && chance(40) ? "===" : noteName(pick(p.track == 4 ? 84 : 45, 90));
      }
      if (row != "---") sounding = row != "===";
      p.rows.push_back(row);
    }
  }
  return band;
}

// Plays `events` from the first frame on, in blocks of the sizes `sizes`
// gives in turn, until `frames` frames are out; the song is set in a block
// of one frame before, whose frame is dropped.
std::vector<float> perform(Host& host, const std::string& songPath,
                           const std::vector<Timed>& events, uint64_t frames,
                           const std::vector<uint32_t>& sizes) {
  std::vector<float> out;
  if (!songPath.empty()) {
    host.run(1, {setSong(0, songPath)}, out);
    out.clear();
  }
  size_t next = 0;
  uint64_t done = 0;
  for (size_t b = 0; done < frames; ++b) {
    const auto n =
        static_cast<uint32_t>(std::min<uint64_t>(sizes[b % sizes.size()], frames - done));
    std::vector<Event> block;
    while (next < events.size() && events[next].frame < done + n) {
      Event e = events[next++].event;
      e.frame = static_cast<uint32_t>(events[next - 1].frame - done);
      block.push_back(e);
    }
    host.run(n, block, out);
    done += n;
  }
  return out;
}

std::vector<float> renderSong(const std::string& text, uint32_t frames) {
  lang::AssembledSong song = lang::assemble(text);
  EXPECT_TRUE(song.song.has_value())
      << (song.diagnostics.empty() ? "" : song.diagnostics[0].message);
  if (!song.song) return {};
  std::vector<synth::Frame> rendered(frames);
  synth::EnginePtr engine = synth::makeEngine();
  synth::renderFrames(*engine, song.song->view(), rendered.data(), frames);
  std::vector<float> out;
  for (const synth::Frame& f : rendered) {
    out.push_back(f.left);
    out.push_back(f.right);
  }
  return out;
}

// The first frame at which two performances differ, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i / 2);
  }
  return -1;
}

double peakOf(const std::vector<float>& frames) {
  double peak = 0;
  for (float v : frames) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  return peak;
}

std::vector<uint32_t> randomSizes(std::mt19937& rng, int count) {
  std::vector<uint32_t> sizes;
  for (int i = 0; i < count; ++i) sizes.push_back(1 + rng() % 4096);
  return sizes;
}

class Lv2Instrument : public ::testing::Test {
 protected:
  void SetUp() override {
    if (world_.instrument() == nullptr) {
      FAIL() << "the bundle " << plugin::kPluginUri << " is not on LV2_PATH ("
             << (std::getenv("LV2_PATH") ? std::getenv("LV2_PATH") : "unset") << ")";
    }
  }
  World world_;
  TempFolder folder_;
};

// ---------------------------------------------------------------------------

TEST_F(Lv2Instrument, DescribesItselfAsAnInstrument) {
  LilvWorld* w = world_.get();
  const LilvPlugin* p = world_.instrument();
  EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(p))),
               LV2_CORE__InstrumentPlugin);
  const char* symbols[] = {"control", "notify", "out_left", "out_right", "latency"};
  ASSERT_EQ(lilv_plugin_get_num_ports(p), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, lilv_plugin_get_port_by_index(p, i))),
                 symbols[i]);
  }
  EXPECT_TRUE(lilv_plugin_has_latency(p));
  EXPECT_EQ(lilv_plugin_get_latency_port_index(p), 4u);
  auto has = [w](LilvNodes* nodes, const char* uri) {
    LilvNode* node = lilv_new_uri(w, uri);
    const bool found = nodes != nullptr && lilv_nodes_contains(nodes, node);
    lilv_node_free(node);
    lilv_nodes_free(nodes);
    return found;
  };
  EXPECT_TRUE(has(lilv_plugin_get_required_features(p), LV2_WORKER__schedule));
  EXPECT_TRUE(has(lilv_plugin_get_required_features(p), LV2_URID__map));
  EXPECT_TRUE(has(lilv_plugin_get_optional_features(p), LV2_CORE__hardRTCapable));
  LilvNode* writable = lilv_new_uri(w, LV2_PATCH__writable);
  EXPECT_TRUE(has(lilv_plugin_get_value(p, writable), plugin::kSongParameterUri));
  lilv_node_free(writable);
}

// Random notes and chords of the band on tick boundaries: the frames the
// instrument plays are the frames of the song whose rows hold them.
TEST_F(Lv2Instrument, PlaysTheFramesOfASongHoldingTheSameNotes) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    constexpr int kSlots = 3;
    const std::vector<Part> band = randomBand(kSlots * synth::kRowsPerPattern, rng);
    const std::string text = songText(band, kSlots);
    const std::string path = folder_.write("band.song", text);
    const uint32_t frames = kSlots * synth::kRowsPerPattern * kTick;
    const std::vector<float> song = renderSong(text, frames);
    ASSERT_GT(peakOf(song), 0.01) << "the band must sound for the comparison to say anything";
    Host host(world_, kRate);
    ASSERT_TRUE(host.ok());
    const std::vector<float> played = perform(host, path, eventsForRows(band, rng), frames, {512});
    EXPECT_EQ(firstDifference(played, song), -1) << host.log();
    EXPECT_EQ(host.latency(), 0.0f);
    EXPECT_EQ(host.announced(), std::vector<std::string>{path});
  }
}

// Notes anywhere within blocks of any size: the block sizes change nothing.
TEST_F(Lv2Instrument, BlockSizesChangeNothing) {
  std::mt19937 rng(42);
  const std::vector<Part> band = randomBand(16, rng);
  const std::string path = folder_.write("band.song", songText(band, 1));
  std::vector<Timed> events;
  const uint64_t frames = 60000;
  for (int i = 0; i < 120; ++i) {
    const uint64_t at = rng() % frames;
    const int channel = std::vector<int>{0, 1, 4}[rng() % 3];
    const int note = 40 + static_cast<int>(rng() % 50);
    events.push_back({at, rng() % 3 == 0 ? noteOff(0, channel, note) : noteOn(0, channel, note)});
  }
  events.push_back({frames / 2, controller(0, 1, 123, 0)});
  std::stable_sort(events.begin(), events.end(),
                   [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
  Host whole(world_, kRate);
  const std::vector<float> reference = perform(whole, path, events, frames, {4096});
  ASSERT_GT(peakOf(reference), 0.01);
  for (int trial = 0; trial < 3; ++trial) {
    Host host(world_, kRate);
    const std::vector<uint32_t> sizes =
        trial == 0 ? std::vector<uint32_t>{1, 2, 3, 127} : randomSizes(rng, 50);
    EXPECT_EQ(firstDifference(perform(host, path, events, frames, sizes), reference), -1)
        << "trial " << trial;
  }
}

// All sound off: silence from that frame on, and a fresh start after it.
TEST_F(Lv2Instrument, AllSoundOffSilencesEverythingAtOnce) {
  std::mt19937 rng(5);
  const std::string path = folder_.write("band.song", songText(randomBand(16, rng), 1));
  const std::vector<Timed> chord = {
      {0, noteOn(0, 1, 60)}, {0, noteOn(0, 1, 64)}, {0, noteOn(0, 0, 72)}};
  std::vector<Timed> events = chord;
  events.push_back({10000, controller(0, 5, 120, 0)});
  for (const Timed& e : chord) events.push_back({20000, e.event});
  Host host(world_, kRate);
  const std::vector<float> out = perform(host, path, events, 30000, {256});
  ASSERT_GT(peakOf({out.begin(), out.begin() + 20000}), 0.01);
  EXPECT_EQ(peakOf({out.begin() + 20000, out.begin() + 40000}), 0.0);
  Host fresh(world_, kRate);
  const std::vector<float> again = perform(fresh, path, chord, 10000, {256});
  EXPECT_EQ(firstDifference({out.begin() + 40000, out.end()}, again), -1);
}

// At 48,000 Hz a sine voice on A sounds at 440 Hz, and the delay of the rate
// conversion is reported.
TEST_F(Lv2Instrument, OtherRatesKeepThePitchAndReportTheLatency) {
  const std::string path = folder_.write("sine.song", R"(
clock slots=1
pattern rest === === === === === === === === === === === === === === === ===
track 0 sine
  order rest
  Envelope attack=0 decay=0 sustain=128 release=64
  Oscillator flags=sine gain=64
  StackOp operation=multiply
  Pan
  Output
global
  Accumulate selector=main
  Output
)");
  double onsetAtEngineRate = 0;  // seconds from the note to its sound, at 44,100 Hz
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE("at " + std::to_string(rate) + " Hz");
    Host host(world_, rate);
    ASSERT_TRUE(host.ok()) << host.log();
    const auto frames = static_cast<uint64_t>(rate);
    const auto noteAt = static_cast<uint64_t>(rate / 10);
    const std::vector<float> out = perform(host, path, {{noteAt, noteOn(0, 0, 69)}}, frames, {333});
    // The note sounds as late as the latency port says, within the frames
    // rendered at a time.
    uint64_t onset = 0;
    while (std::fabs(out[2 * onset]) < 0.2f * peakOf(out)) ++onset;
    const double late = static_cast<double>(onset - noteAt) / rate;
    if (rate == synth::kSampleRate) onsetAtEngineRate = late;
    EXPECT_NEAR((late - onsetAtEngineRate) * rate, host.latency(),
                plugin::RateBridge::kChunk * rate / synth::kSampleRate);
    // The strongest of the frequencies around A, over the middle half.
    double best = 0, bestPower = 0;
    for (double f = 400; f <= 480; f += 0.25) {
      double re = 0, im = 0;
      for (uint64_t n = frames / 4; n < 3 * frames / 4; ++n) {
        const double phase = 2 * std::numbers::pi * f * static_cast<double>(n) / rate;
        re += out[2 * n] * std::cos(phase);
        im += out[2 * n] * std::sin(phase);
      }
      if (re * re + im * im > bestPower) {
        bestPower = re * re + im * im;
        best = f;
      }
    }
    ASSERT_EQ(host.announced(), std::vector<std::string>{path}) << host.log();
    EXPECT_NEAR(best, 440.0, 0.5);
    if (rate == synth::kSampleRate) {
      EXPECT_EQ(host.latency(), 0.0f);
    } else {
      EXPECT_GT(host.latency(), 0.0f);
      EXPECT_LT(host.latency(), 0.01f * static_cast<float>(rate)) << "more than 10 ms";
    }
  }
}

// The session keeps the song's text: restored in a fresh instance after
// the file has gone, the instrument plays as before.
TEST_F(Lv2Instrument, StateRestoresTheSongWithoutItsFile) {
  std::mt19937 rng(9);
  const std::vector<Part> band = randomBand(32, rng);
  const std::string path = folder_.write("band.song", songText(band, 2));
  const std::vector<Timed> events = eventsForRows(band, rng);
  const uint64_t frames = 2 * synth::kRowsPerPattern * kTick;
  Host first(world_, kRate);
  const std::vector<float> before = perform(first, path, events, frames, {1024});
  ASSERT_GT(peakOf(before), 0.01);
  const std::string session = (folder_.path / "session").string();
  first.saveState(session);
  fs::remove(path);
  Host restored(world_, kRate);
  ASSERT_TRUE(restored.restoreState(session));
  EXPECT_EQ(firstDifference(perform(restored, "", events, frames, {1024}), before), -1)
      << restored.log();
  Host shipped(world_, kRate);
  EXPECT_NE(firstDifference(perform(shipped, "", events, frames, {1024}), before), -1)
      << "the shipped song's instruments sound alike: the comparison says nothing";
}

// A song with a fault: the host's log says where, and the last good song
// plays on.
TEST_F(Lv2Instrument, ABadSongKeepsTheLastGoodOnePlaying) {
  std::mt19937 rng(3);
  const std::vector<Part> band = randomBand(32, rng);
  const std::string good = folder_.write("band.song", songText(band, 2));
  const std::string bad = folder_.write("bad.song", "pattern a C-4\n\ntrack 0\n  Oscilator\n");
  std::vector<Timed> events = eventsForRows(band, rng);
  const uint64_t frames = 2 * synth::kRowsPerPattern * kTick;
  Host plain(world_, kRate);
  const std::vector<float> expected = perform(plain, good, events, frames, {500});
  events.push_back({frames / 3, setSong(0, bad)});
  events.push_back({frames / 2, setSong(0, (folder_.path / "missing.song").string())});
  std::stable_sort(events.begin(), events.end(),
                   [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
  Host host(world_, kRate);
  EXPECT_EQ(firstDifference(perform(host, good, events, frames, {500}), expected), -1);
  EXPECT_NE(host.log().find(bad + ":4:3: error"), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("missing.song: cannot open"), std::string::npos) << host.log();
}

// Nothing on the audio thread allocates: notes, controllers, songs set and
// swapped in, at the engine's rate and another.
TEST_F(Lv2Instrument, TheAudioThreadNeverAllocates) {
  if (!SYNTH_WATCH_ALLOCATION) GTEST_SKIP() << "the sanitizers bring allocators of their own";
  std::mt19937 rng(11);
  const std::vector<Part> band = randomBand(32, rng);
  const std::string path = folder_.write("band.song", songText(band, 2));
  std::vector<Timed> events = eventsForRows(band, rng);
  events.push_back({5000, controller(0, 1, 123, 0)});
  events.push_back({7000, controller(0, 0, 120, 0)});
  events.push_back({9000, setSong(0, path)});
  std::stable_sort(events.begin(), events.end(),
                   [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
  for (double rate : {44100.0, 48000.0}) {
    Host host(world_, rate);
    host.audioThread = watchAudioThread;
    audioThreadAllocations = 0;
    const std::vector<float> out = perform(host, path, events, 40000, {0, 64, 4096, 1});
    host.audioThread = nullptr;
    EXPECT_GT(peakOf(out), 0.01);
    EXPECT_EQ(audioThreadAllocations.load(), 0) << "at " << rate << " Hz";
    EXPECT_EQ(host.announced().size(), 2u) << "the song was set twice";
  }
}

}  // namespace
