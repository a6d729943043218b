/*
 * Exposes the engine and the song language to JavaScript as extern "C" functions keyed by integer
 * handles. synth_load stores a read song in a static slot list, and viewOf maps a handle to a
 * SongView; handle 0 is the shipped song. Every render and query starts from that view.
 * synth_render and the synth_begin/synth_render_next pair share one static engine, so a whole
 * render resets the engine a piece render is using. Live play keeps its own engine, song copy and
 * voice dealers in `live`. Returned strings and buffers are statics or live in a slot, and stay
 * valid until rewritten or freed.
 */
#include "web/synth_web.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/diagnostics.h"
#include "lang/disassembler.h"
#include "lang/rows.h"
#include "lang/song_file.h"
#include "lang/voices.h"
#include "song/shipped_song.h"
#include "synth/engine.h"
#include "synth/fast_path.h"
#include "synth/song_facts.h"
#include "synth/song_image.h"
#include "synth/song_tables.h"
#include "synth/units.h"

namespace {

// tables stays empty when the bytes do not read as a valid song, but the diagnostics are kept
// either way so synth_diagnostics can explain why.
struct LoadedSong {
  std::optional<synth::SongTables> tables;
  std::string diagnostics;  // as JSON
  std::array<std::string, synth::kTrackCount> trackNames;
  std::array<uint8_t, synth::kTrackCount> voices = lang::soloVoices();
};

// Slot i holds handle i + 1; a freed slot is empty until reused.
std::vector<std::unique_ptr<LoadedSong>>& songs() {
  static std::vector<std::unique_ptr<LoadedSong>> list;
  return list;
}

LoadedSong* find(int handle) {
  // A handle of 0, a negative handle or one past the end gives null. A freed slot also gives null,
  // because its unique_ptr is empty.
  if (handle < 1 || static_cast<size_t>(handle) > songs().size()) return nullptr;
  return songs()[static_cast<size_t>(handle) - 1].get();
}

std::optional<synth::SongView> viewOf(int handle) {
  // Handle 0 never touches the slot list.
  if (handle == 0) return song::shippedSong();
  const LoadedSong* loaded = find(handle);
  // An unknown handle and a loaded but invalid song both give nullopt, so callers treat the two
  // alike.
  if (loaded == nullptr || !loaded->tables) return std::nullopt;
  return loaded->tables->view();
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string diagnosticsJson(const lang::SongFile& file) {
  std::string out = "{\"valid\":";
  out += file.song ? "true" : "false";
  out += ",\"errors\":" + std::to_string(file.errorCount);
  out += ",\"warnings\":" + std::to_string(file.warningCount);
  out += ",\"diagnostics\":[";
  bool first = true;
  for (const lang::Diagnostic& d : file.diagnostics) {
    if (!first) out += ',';
    first = false;
    out += "{\"line\":" + std::to_string(d.span.line);
    out += ",\"column\":" + std::to_string(d.span.column);
    // "end" is the column just past the marked span: column 5 with length 4 gives 9.
    out += ",\"end\":" + std::to_string(d.span.column + d.span.length);
    out += ",\"severity\":";
    appendJsonString(out, lang::severityName(d.severity));
    out += ",\"message\":";
    appendJsonString(out, d.message);
    out += '}';
  }
  out += "],\"messages\":";
  appendJsonString(out, file.messages);
  out += '}';
  return out;
}

// Writes `count` items, comma-separated inside brackets, with `each` appending item i. A count of
// 0 gives "[]".
template <typename Each>
void appendList(std::string& out, int count, Each each) {
  out += '[';
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    each(i);
  }
  out += ']';
}

std::string songInfoJson(const synth::SongView& song,
                         const std::array<std::string, synth::kTrackCount>& names,
                         const std::array<uint8_t, synth::kTrackCount>& voices) {
  const std::array<synth::TrackSound, synth::kTrackCount> sounds = synth::trackSounds(song);
  std::string out = "{\"samplesPerTick\":" + std::to_string(song.clock.samplesPerTick);
  out += ",\"slots\":" + std::to_string(song.clock.slots);
  out += ",\"rowsPerPattern\":" + std::to_string(synth::kRowsPerPattern);
  out += ",\"frames\":" + std::to_string(song.clock.frames());
  out += ",\"tracks\":";
  appendList(out, synth::kTrackCount, [&](int t) {
    out += "{\"name\":";
    appendJsonString(out, names[static_cast<size_t>(t)]);
    out += ",\"voices\":" + std::to_string(voices[static_cast<size_t>(t)]);
    out += ",\"sounds\":";
    out += sounds[static_cast<size_t>(t)] == synth::TrackSound::kSounds ? "true" : "false";
    out += ",\"orders\":";
    // Each track gets one order entry per slot: the pattern it plays in that slot.
    appendList(out, song.clock.slots, [&](int k) { out += std::to_string(song.orderEntry(t, k)); });
    out += '}';
  });
  out += ",\"patterns\":";
  appendList(out, song.patternCount, [&](int p) {
    appendList(out, synth::kRowsPerPattern, [&](int row) {
      // patternTable is flat, with pattern p's rows stored one after another. With 16 rows per
      // pattern, pattern 2 row 3 is at index 35.
      out += std::to_string(song.patternTable[p * synth::kRowsPerPattern + row]);
    });
  });
  out += '}';
  return out;
}

std::string_view formName(synth::ParameterForm form) {
  switch (form) {
    case synth::kScaledParameter: return "scaled";
    case synth::kCountParameter: return "count";
    case synth::kChoiceParameter: return "choice";
    case synth::kBitsParameter: return "bits";
    case synth::kStoreWordParameter: return "store-word";
  }
  return "";
}

std::string_view limitName(synth::ParameterLimit limit) {
  switch (limit) {
    case synth::kAnyValue: return "any";
    case synth::kRange: return "range";
    case synth::kNamedValue: return "named";
    case synth::kOneBitOf: return "one-bit-of";
  }
  return "";
}

std::string unitsJson() {
  std::string out;
  // Slot 0 (End) is no unit a text writes.
  appendList(out, synth::kOpcodeCount - 1, [&](int i) {
    const synth::UnitType& type = synth::UnitTypeTable[i + 1];
    out += "{\"name\":";
    appendJsonString(out, type.name);
    out += ",\"opcode\":" + std::to_string(i + 1);
    out += ",\"takes\":" + std::to_string(type.takes);
    out += ",\"leaves\":" + std::to_string(type.leaves);
    out += ",\"noteTest\":";
    out += type.noteTest ? "true" : "false";
    out += ",\"parameters\":";
    appendList(out, type.parameterCount, [&](int k) {
      const synth::Parameter& p = type.parameters[k];
      out += "{\"name\":";
      appendJsonString(out, p.name);
      out += ",\"form\":";
      appendJsonString(out, formName(p.form));
      out += ",\"default\":";
      // A parameter without a default is written as JSON null rather than a number.
      out += p.defaultValue == synth::kNoDefault ? "null" : std::to_string(p.defaultValue);
      out += ",\"limit\":";
      appendJsonString(out, limitName(p.limit));
      out += ",\"least\":" + std::to_string(p.least);
      out += ",\"most\":" + std::to_string(p.most);
      out += ",\"values\":";
      appendList(out, p.nameCount, [&](int v) {
        out += "{\"name\":";
        appendJsonString(out, p.names[v].name);
        out += ",\"value\":" + std::to_string(p.names[v].value) + '}';
      });
      out += '}';
    });
    out += '}';
  });
  return out;
}

// One engine serves every render: its 256 MiB pool is real memory here, so
// it is made once and reset between songs, not made again for each.
synth::FastEngine& sharedEngine() {
  // The engine is made on the first call and reset by each user; it is never made again.
  static synth::EnginePtr engine = synth::makeEngine();
  return *engine;
}

}  // namespace

extern "C" {

// The song is kept under a handle whether it is valid or not. The first empty slot is reused, so
// after freeing handle 2 of 3, the next load gets handle 2.
EMSCRIPTEN_KEEPALIVE int synth_load(const uint8_t* bytes, uint32_t length) {
  auto loaded = std::make_unique<LoadedSong>();
  const lang::SongFile file = lang::readSongBytes(std::span(bytes, length), "song");
  loaded->tables = file.song;
  loaded->diagnostics = diagnosticsJson(file);
  loaded->trackNames = file.trackNames;
  loaded->voices = file.voices;
  std::vector<std::unique_ptr<LoadedSong>>& list = songs();
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i]) {
      list[i] = std::move(loaded);
      return static_cast<int>(i) + 1;
    }
  }
  list.push_back(std::move(loaded));
  return static_cast<int>(list.size());
}

EMSCRIPTEN_KEEPALIVE const char* synth_diagnostics(int handle) {
  if (handle == 0) {
    // The shipped song always reports valid with no diagnostics; this static string keeps its
    // pointer valid for the module's lifetime.
    static const std::string shipped =
        "{\"valid\":true,\"errors\":0,\"warnings\":0,\"diagnostics\":[],\"messages\":\"\"}";
    return shipped.c_str();
  }
  const LoadedSong* loaded = find(handle);
  return loaded == nullptr ? nullptr : loaded->diagnostics.c_str();
}

EMSCRIPTEN_KEEPALIVE uint32_t synth_frame_count(int handle) {
  const std::optional<synth::SongView> view = viewOf(handle);
  return view ? view->clock.frames() : 0;
}

EMSCRIPTEN_KEEPALIVE int synth_render(int handle, uint32_t frameCount, float* out) {
  const std::optional<synth::SongView> view = viewOf(handle);
  // frameCount may be smaller than the song, to render a prefix, but never larger. `out` must hold
  // frameCount left/right float pairs.
  if (!view || frameCount > view->clock.frames() || out == nullptr) return -1;
  synth::FastEngine& engine = sharedEngine();
  // Resetting first keeps state from a previous render, piece render or song from carrying into
  // this one.
  synth::resetEngine(engine, *view);
  synth::RenderJob job;  // one thread, the fast path
  synth::renderFramesThreaded(engine, *view, reinterpret_cast<synth::Frame*>(out), frameCount, job);
  return 0;
}

namespace {

// The render synth_begin started: its song's handle and where it stands.
struct PieceRender {
  // The default -1 means no render was begun: viewOf(-1) gives nullopt, so synth_render_next
  // writes nothing.
  int handle = -1;
  uint32_t done = 0;
  synth::ClockPosition at{};
};
PieceRender pieceRender;

}  // namespace

EMSCRIPTEN_KEEPALIVE int synth_begin(int handle, uint32_t mutedTracks) {
  // Cleared up front so that a begin that fails leaves no earlier render for synth_render_next to
  // continue.
  pieceRender.handle = -1;
  const std::optional<synth::SongView> view = viewOf(handle);
  if (!view) return -1;
  synth::FastEngine& engine = sharedEngine();
  synth::resetEngine(engine, *view);
  synth::startEngine(engine, *view);
  engine.mutedTracks = mutedTracks;
  // Position tracking starts at frame 0 of this song's clock.
  pieceRender = {handle, 0, synth::ClockPosition::at(view->clock, 0)};
  return 0;
}

EMSCRIPTEN_KEEPALIVE uint32_t synth_render_next(uint32_t frameCount, float* out) {
  // The song may have been freed since: its tables went with it.
  const std::optional<synth::SongView> view = viewOf(pieceRender.handle);
  if (!view || out == nullptr) return 0;
  // The count is clamped to the frames left: with a 1000-frame song, 900 done and 256 asked, 100
  // are written, and then 0 on later calls.
  const uint32_t count = std::min(frameCount, view->clock.frames() - pieceRender.done);
  synth::FastEngine& engine = sharedEngine();
  auto* frames = reinterpret_cast<synth::Frame*>(out);
  // The position moves one frame after each sample, and its tick and sample are what
  // renderSampleFast plays.
  for (uint32_t n = 0; n < count; ++n, pieceRender.at.advance())
    frames[n] = synth::renderSampleFast(engine, pieceRender.at.tick, pieceRender.at.sample);
  pieceRender.done += count;
  return count;
}

EMSCRIPTEN_KEEPALIVE const char* synth_song_info(int handle) {
  // One string is shared by all handles, so each call overwrites the text an earlier call
  // returned.
  static std::string info;
  const std::optional<synth::SongView> view = viewOf(handle);
  if (!view) return nullptr;
  if (handle == 0) {
    // The shipped song has no track names, so every name is written as an empty string.
    info = songInfoJson(*view, {}, lang::soloVoices());
  } else {
    // find cannot be null here: viewOf already succeeded for a non-zero handle.
    const LoadedSong& loaded = *find(handle);
    info = songInfoJson(*view, loaded.trackNames, loaded.voices);
  }
  return info.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* synth_units() {
  // Built once on the first call; the text never changes afterwards.
  static const std::string units = unitsJson();
  return units.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* synth_note_name(uint32_t byte) {
  static std::string name;
  // A value above 255 is no note byte and gives an empty string.
  name = byte > 255 ? std::string() : lang::rowText(static_cast<uint8_t>(byte));
  return name.c_str();
}

namespace {

// Live play's song, engine and voice dealers. The engine is a second one,
// made when a piano first plays: most pages never need its memory.
struct LivePlay {
  // Stays null until the first synth_live_start, and is then reused by each later start.
  synth::EnginePtr engine;
  std::optional<synth::SongTables> song;  // a copy: the handle may go first
  // A 0 marks a later track of a voice group; synth_live_note walks back past these to the group's
  // first track.
  std::array<uint8_t, synth::kTrackCount> voices{};
  std::array<lang::VoiceDealer, synth::kTrackCount> dealers;  // a part's, on its first track
  int64_t frame = 0;  // frames rendered: the clock notes are dealt by
};
// While `song` is empty there is no live play, and every live function returns early.
LivePlay live;

void resetDealers() {
  for (int t = 0; t < synth::kTrackCount; ++t) {
    // Each dealer gets at least one voice, even on tracks with a voice count of 0, which never
    // receive notes themselves.
    live.dealers[t] = lang::VoiceDealer(std::max<int>(live.voices[t], 1));
  }
}

}  // namespace

EMSCRIPTEN_KEEPALIVE int synth_live_start(int handle) {
  // Cleared before the lookup, so a start on a handle with no valid song stops live play.
  live.song.reset();
  const std::optional<synth::SongView> view = viewOf(handle);
  if (!view) return -1;
  // The copy lets synth_free of the handle leave live play intact.
  live.song = synth::copySong(*view);
  const LoadedSong* loaded = find(handle);
  // Handle 0, or an unknown handle, falls back to one voice per track.
  live.voices = loaded != nullptr ? loaded->voices : lang::soloVoices();
  if (!live.engine) live.engine = synth::makeEngine();
  synth::resetEngine(*live.engine, live.song->view());
  synth::startLive(*live.engine, live.song->view());
  resetDealers();
  live.frame = 0;
  return 0;
}

EMSCRIPTEN_KEEPALIVE void synth_live_note(int track, int midiNote, int on) {
  if (!live.song || track < 0 || track >= synth::kTrackCount) return;
  const int byte = lang::noteByteOfMidi(midiNote);
  // Notes without a note byte in range are dropped.
  if (byte < lang::kLowestNote || byte > lang::kHighestNote) return;
  // A later track of a voice group starts no part: its group's first does.
  int first = track;
  while (first > 0 && live.voices[first] == 0) --first;
  lang::VoiceDealer& dealer = live.dealers[first];
  if (on != 0) {
    const int voice = dealer.strike(byte, live.frame);
    // The dealer picks a voice index within the group, so a 3-voice group starting at track 4
    // plays on tracks 4 to 6.
    synth::playNoteByte(*live.engine, first + voice, static_cast<uint8_t>(byte));
  } else if (const int voice = dealer.release(byte, live.frame); voice >= 0) {
    synth::playNoteByte(*live.engine, first + voice, lang::kReleaseByte);
  }
}

EMSCRIPTEN_KEEPALIVE void synth_live_silence() {
  if (!live.song) return;
  // The engine exists here, because `song` is only set after the engine is made.
  synth::silenceLive(*live.engine);
  // The dealers are reset too, so none of them still counts a voice as holding a note.
  resetDealers();
}

EMSCRIPTEN_KEEPALIVE uint32_t synth_live_render(uint32_t frameCount, float* out) {
  if (!live.song || out == nullptr) return 0;
  auto* frames = reinterpret_cast<synth::Frame*>(out);
  for (uint32_t n = 0; n < frameCount; ++n) frames[n] = synth::renderLiveSample(*live.engine);
  // live.frame is the clock passed to strike and release.
  live.frame += frameCount;
  return frameCount;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* synth_image(int handle, uint32_t* length) {
  static std::vector<uint8_t> image;
  const std::optional<synth::SongView> view = viewOf(handle);
  if (!view || length == nullptr) return nullptr;
  // The buffer is static and overwritten on each call, which invalidates the earlier pointer.
  image = synth::encodeSongImage(*view);
  *length = static_cast<uint32_t>(image.size());
  return image.data();
}

EMSCRIPTEN_KEEPALIVE const char* synth_disasm(int handle) {
  static std::string text;
  const std::optional<synth::SongView> view = viewOf(handle);
  if (!view) return nullptr;
  text = lang::disassemble(*view);
  return text.c_str();
}

EMSCRIPTEN_KEEPALIVE void synth_free(int handle) {
  // An emptied slot is reused by the next synth_load. A piece render on this handle stops at its
  // next call, since viewOf then fails; live play keeps its own copy. find(0) is null, so the
  // shipped song is never freed.
  if (find(handle) != nullptr) songs()[static_cast<size_t>(handle) - 1].reset();
}
}
