// Which track of a voice group plays a note: one rule for the assembler,
// which deals the chords of a group's rows, and for everything that plays a
// group live from note-on and note-off (the plugin, MIDI import).
//
// A note that a voice holds is struck again on that voice. A new note takes
// a free voice (one holding no note), the one released longest ago, never
// used first, the lowest on ties. When every voice holds a note, which a
// song's row may not ask for but a player's hands may, the voice struck
// longest ago gives way.
//
// Plain data of fixed size, no heap: it runs on a plugin's audio thread.
#pragma once

#include <cstdint>

#include "synth/synth.h"

namespace lang {

class VoiceDealer {
 public:
  static constexpr int kMaxVoices = synth::kTrackCount;

  // `voices` voices, 1..kMaxVoices, all unused.
  explicit constexpr VoiceDealer(int voices = 1) : voices_(voices) {}

  constexpr int voices() const { return voices_; }

  // The voice holding `note`, or -1.
  constexpr int holding(int note) const {
    for (int v = 0; v < voices_; ++v) {
      if (voice_[v].note == note) return v;
    }
    return -1;
  }
  constexpr int noteOf(int voice) const { return voice_[voice].note; }
  constexpr bool allHeld() const {
    for (int v = 0; v < voices_; ++v) {
      if (voice_[v].note < 0) return false;
    }
    return true;
  }

  // The voice that plays `note` struck at `time` (any clock that never runs
  // backwards: rows, frames, events).
  constexpr int strike(int note, int64_t time) {
    int chosen = holding(note);
    if (chosen < 0) chosen = freeVoice();
    if (chosen < 0) chosen = oldestStruck();
    voice_[chosen] = {note, voice_[chosen].releasedAt, time};
    return chosen;
  }

  // Releases `note` at `time`: the voice that held it, or -1.
  constexpr int release(int note, int64_t time) {
    const int v = holding(note);
    if (v >= 0) releaseVoice(v, time);
    return v;
  }

  constexpr void releaseVoice(int v, int64_t time) {
    if (voice_[v].note >= 0) voice_[v] = {-1, time, voice_[v].struckAt};
  }

  // Forgets every note and when it was played: as fresh as at the start.
  constexpr void reset() { *this = VoiceDealer(voices_); }

 private:
  struct Voice {
    int note = -1;            // the note it holds, or -1
    int64_t releasedAt = -1;  // when it was last released; -1 for never
    int64_t struckAt = -1;
  };

  constexpr int freeVoice() const {
    int chosen = -1;
    for (int v = 0; v < voices_; ++v) {
      if (voice_[v].note >= 0) continue;
      if (chosen < 0 || voice_[v].releasedAt < voice_[chosen].releasedAt) chosen = v;
    }
    return chosen;
  }
  constexpr int oldestStruck() const {
    int chosen = 0;
    for (int v = 1; v < voices_; ++v) {
      if (voice_[v].struckAt < voice_[chosen].struckAt) chosen = v;
    }
    return chosen;
  }

  int voices_;
  Voice voice_[kMaxVoices]{};
};

}  // namespace lang
