// MIDI played on a song's instruments at the engine's rate, 44,100 frames a
// second: channel k plays track k, a voice group plays on its first track's
// channel across its tracks by the assembler's dealing rule. Runs on the
// audio thread: no allocation, no lock, no file.
#pragma once

#include <cstdint>

#include "lang/voices.h"
#include "plugin/live_song.h"
#include "synth/engine.h"

namespace plugin {

inline constexpr int kMidiChannels = 16;

class LivePlayer {
 public:
  // Plays `song` from the next frame on, every voice silent; nullptr plays
  // silence. The player does not own the song.
  void play(LiveSong* song);
  LiveSong* song() const { return song_; }

  // A MIDI channel message, status byte first, before the next frame: note
  // on and off, all notes off (controller 123) and all sound off (120).
  // Anything else is ignored.
  void midi(const uint8_t* message, uint32_t size);

  // The next `count` frames, each the clamped main pair of the global
  // instrument.
  void render(synth::Frame* out, uint32_t count);

  // Frames rendered since the song was given: the clock voices are dealt by.
  int64_t frame() const { return frame_; }

 private:
  void noteOn(int channel, int midiNote);
  void noteOff(int channel, int midiNote);
  void allNotesOff(int channel);

  LiveSong* song_ = nullptr;
  lang::VoiceDealer dealers_[kMidiChannels];  // a channel's part, from its first track
  int64_t frame_ = 0;
};

}  // namespace plugin
