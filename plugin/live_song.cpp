/*
 * Builds a LiveSong off the audio thread from bytes, from a file or from the shipped song, then
 * passes it to ready(), which makes its engine, resets it and starts it live. Any failure gives
 * back no song and the messages that explain it. The audio thread only calls silence(), which
 * stops sound without allocating.
 */
#include "plugin/live_song.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "lang/assembler.h"
#include "lang/disassembler.h"
#include "lang/song_file.h"
#include "song/shipped_song.h"

namespace plugin {
namespace {

Prepared ready(std::unique_ptr<LiveSong> song) {
  try {
    song->engine = synth::makeEngine();
  } catch (const std::bad_alloc&) {
    // A failed allocation for the engine becomes a message instead of an exception thrown to the
    // caller.
    return {nullptr, "not enough memory for the engine"};
  }
  // resetEngine writes every line the song uses, so none of them faults in
  // for the first time on the audio thread.
  synth::resetEngine(*song->engine, song->view());
  synth::startLive(*song->engine, song->view());
  return {std::move(song), {}};
}

}  // namespace

void silence(LiveSong& song) {
  synth::silenceLive(*song.engine);
}

Prepared prepareSong(std::span<const uint8_t> bytes, const std::string& name) {
  lang::SongFile file = lang::readSongBytes(bytes, name);
  if (!file.song) return {nullptr, file.messages};
  auto song = std::make_unique<LiveSong>();
  song->tables = std::move(*file.song);
  song->voices = file.voices;
  // A text keeps its bytes as read; an image's text comes from disassembling its tables, which
  // view() reads after they were moved in.
  song->text = file.form == lang::SongFile::kText
                   ? std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())
                   : lang::disassemble(song->view());
  return ready(std::move(song));
}

Prepared prepareSongFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {nullptr, path + ": cannot open: " + std::strerror(errno)};
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) return {nullptr, path + ": cannot read: " + std::strerror(errno)};
  Prepared prepared = prepareSong(bytes, path);
  // The path is set only on success, after prepareSong, which leaves it empty.
  if (prepared.song) prepared.song->path = path;
  return prepared;
}

Prepared prepareShippedSong() {
  auto song = std::make_unique<LiveSong>();
  song->tables = synth::copySong(song::shippedSong());
  song->voices = lang::soloVoices();
  return ready(std::move(song));
}

}  // namespace plugin
