#include "web/synth_web.h"

#include <emscripten/emscripten.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/diagnostics.h"
#include "lang/song_file.h"
#include "song/shipped_song.h"
#include "synth/engine.h"
#include "synth/song_tables.h"

namespace {

struct LoadedSong {
  std::optional<synth::SongTables> tables;
  std::string diagnostics;  // as JSON
};

// Slot i holds handle i + 1; a freed slot is empty until reused.
std::vector<std::unique_ptr<LoadedSong>>& songs() {
  static std::vector<std::unique_ptr<LoadedSong>> list;
  return list;
}

LoadedSong* find(int handle) {
  if (handle < 1 || static_cast<size_t>(handle) > songs().size()) return nullptr;
  return songs()[static_cast<size_t>(handle) - 1].get();
}

std::optional<synth::SongView> viewOf(int handle) {
  if (handle == 0) return song::shippedSong();
  const LoadedSong* loaded = find(handle);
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

// One engine serves every render: its 256 MiB pool is real memory here, so
// it is made once and reset between songs, not made again for each.
synth::FastEngine& sharedEngine() {
  static synth::EnginePtr engine = synth::makeEngine();
  return *engine;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int synth_load(const uint8_t* bytes, uint32_t length) {
  auto loaded = std::make_unique<LoadedSong>();
  const lang::SongFile file = lang::readSongBytes(std::span(bytes, length), "song");
  loaded->tables = file.song;
  loaded->diagnostics = diagnosticsJson(file);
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
  if (!view || frameCount > view->clock.frames() || out == nullptr) return -1;
  synth::FastEngine& engine = sharedEngine();
  synth::resetEngine(engine, *view);
  synth::RenderJob job;  // one thread, the fast path
  synth::renderFramesThreaded(engine, *view, reinterpret_cast<synth::Frame*>(out), frameCount, job);
  return 0;
}

EMSCRIPTEN_KEEPALIVE void synth_free(int handle) {
  if (find(handle) != nullptr) songs()[static_cast<size_t>(handle) - 1].reset();
}
}
