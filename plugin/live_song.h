// A song made ready for live play, off the audio thread: read (text or
// image), assembled, its engine made and started, the delay lines it uses
// touched, so that the audio thread only swaps a pointer to play it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "synth/engine.h"
#include "synth/song_tables.h"

namespace plugin {

struct LiveSong {
  std::string path;  // the file it was read from; empty for the shipped song or a saved text
  std::string text;  // the song as text (an image's disassembly); empty for the shipped song
  synth::SongTables tables;
  std::array<uint8_t, synth::kTrackCount> voices{};  // lang::AssembledSong::voices
  synth::EnginePtr engine;                           // started live, silent

  synth::SongView view() const { return tables.view(); }
};

// What making a song ready gives: the song, or the messages that say why
// not, each naming the song and, in a text, its line and column.
struct Prepared {
  std::unique_ptr<LiveSong> song;
  std::string messages;
};

// The song in `bytes` (a text or an image), named `name` in messages.
Prepared prepareSong(std::span<const uint8_t> bytes, const std::string& name);
// The song in the file at `path`.
Prepared prepareSongFile(const std::string& path);
// The shipped song: what the instrument plays until it is given another.
Prepared prepareShippedSong();

// Back to the silence of a fresh start: every voice, echo and the reverb
// stopped, the noise at its start. No allocation: the audio thread may call
// it.
void silence(LiveSong& song);

}  // namespace plugin
