/*
 * Plays MIDI channel messages on a song's engine. Each channel's VoiceDealer picks a voice for
 * each note, and the note byte goes to track channel + voice, so a group's voices sit on the
 * tracks after its first. render() advances frame_, the clock that stamps every strike and
 * release, so all messages between two renders share one time.
 */
#include "plugin/live_player.h"

#include <algorithm>

#include "lang/rows.h"

namespace plugin {
namespace {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kController = 0xB0;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;

// The note byte of a MIDI note, or 0 where the engine has none.
uint8_t noteByte(int midiNote) {
  // Notes the engine cannot play come back as 0, which noteOn and noteOff take as a note to drop.
  const int byte = lang::noteByteOfMidi(midiNote);
  return byte >= lang::kLowestNote && byte <= lang::kHighestNote ? static_cast<uint8_t>(byte) : 0;
}

}  // namespace

void LivePlayer::play(LiveSong* song) {
  song_ = song;
  frame_ = 0;
  for (int c = 0; c < kMidiChannels; ++c) {
    // A channel marked with 0 voices still gets a one-voice dealer, but midi() returns before it
    // is used.
    dealers_[c] = lang::VoiceDealer(song != nullptr ? std::max<int>(song->voices[c], 1) : 1);
  }
}

void LivePlayer::midi(const uint8_t* message, uint32_t size) {
  if (song_ == nullptr || size < 3) return;
  const int channel = message[0] & 0x0F;
  const uint8_t kind = message[0] & 0xF0;
  // A track that is a later voice of a group has no channel of its own.
  if (song_->voices[channel] == 0) return;
  const int data1 = message[1] & 0x7F;
  const int data2 = message[2] & 0x7F;
  // A note-on with velocity 0 falls to the next branch and releases, since MIDI counts it as a
  // note-off.
  if (kind == kNoteOn && data2 > 0) {
    noteOn(channel, data1);
  } else if (kind == kNoteOff || kind == kNoteOn) {
    noteOff(channel, data1);
  } else if (kind == kController && data1 == kAllNotesOff) {
    allNotesOff(channel);
  } else if (kind == kController && data1 == kAllSoundOff) {
    // The reverb is every channel's, so nothing less than the whole engine
    // falls silent at once.
    silence(*song_);
    // Giving the same song again rebuilds every dealer and restarts the clock at frame 0.
    play(song_);
  }
}

void LivePlayer::noteOn(int channel, int midiNote) {
  const uint8_t byte = noteByte(midiNote);
  if (byte == 0) return;
  const int voice = dealers_[channel].strike(byte, frame_);
  synth::playNoteByte(*song_->engine, channel + voice, byte);
}

void LivePlayer::noteOff(int channel, int midiNote) {
  const uint8_t byte = noteByte(midiNote);
  if (byte == 0) return;
  // A release for a note that no voice holds, because it was taken over or never struck, sends
  // nothing to the engine.
  const int voice = dealers_[channel].release(byte, frame_);
  if (voice >= 0) synth::playNoteByte(*song_->engine, channel + voice, lang::kReleaseByte);
}

void LivePlayer::allNotesOff(int channel) {
  lang::VoiceDealer& dealer = dealers_[channel];
  for (int v = 0; v < dealer.voices(); ++v) {
    if (dealer.noteOf(v) < 0) continue;
    dealer.releaseVoice(v, frame_);
    synth::playNoteByte(*song_->engine, channel + v, lang::kReleaseByte);
  }
}

void LivePlayer::render(synth::Frame* out, uint32_t count) {
  if (song_ == nullptr) {
    std::fill_n(out, count, synth::Frame{0, 0});
    return;
  }
  synth::FastEngine& engine = *song_->engine;
  for (uint32_t n = 0; n < count; ++n) out[n] = synth::renderLiveSample(engine);
  frame_ += count;
}

}  // namespace plugin
