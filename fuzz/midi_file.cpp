// Any bytes as a MIDI file: refused with a message naming a byte inside
// the file, or a file that writes and reads back to the same events, and
// whose notes import against a small song of a track and a voice group
// into a song text that assembles.
#include "tools/midi_file.h"

#include <cstdint>
#include <string>

#include "tools/midi_import.h"

namespace {

constexpr const char* kInstruments = R"(track 0 lead
  Envelope
  Oscillator
  StackOp operation=multiply
  Pan
  Output
track 1-3 pad
  Envelope
  Oscillator flags=pulse
  StackOp operation=multiply
  Pan
  Output
global
  Accumulate selector=main
  Output
)";

bool sameEvents(const tools::midi::File& a, const tools::midi::File& b) {
  if (a.tracks.size() != b.tracks.size() || a.division != b.division ||
      a.framesPerSecond != b.framesPerSecond) {
    return false;
  }
  for (size_t t = 0; t < a.tracks.size(); ++t) {
    const auto& x = a.tracks[t].events;
    const auto& y = b.tracks[t].events;
    if (x.size() != y.size() || a.tracks[t].endTick != b.tracks[t].endTick) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i].tick != y[i].tick || x[i].status != y[i].status || x[i].data1 != y[i].data1 ||
          x[i].data2 != y[i].data2 || x[i].meta != y[i].meta) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tools::Result<tools::midi::File> file = tools::midi::read({data, size});
  if (!file) {
    const std::string& message = file.error().message;
    if (!message.starts_with("byte ")) __builtin_trap();
    if (std::stoull(message.substr(5)) > size) __builtin_trap();
    return 0;
  }
  // Every delta read fits the four bytes a file gives it, so the file
  // writes back.
  tools::Result<tools::midi::File> again = tools::midi::read(tools::midi::write(*file));
  if (!again || !sameEvents(*file, *again)) __builtin_trap();
  std::string messages;
  tools::Result<tools::MidiImport> song =
      tools::importMidi(*file, kInstruments, "fuzz.song", {}, messages);
  // Only a tempo too slow or fast for a tick, or notes too varied for a
  // song's patterns, may refuse the notes.
  if (!song && song.error().message.find("is a tick of") == std::string::npos &&
      song.error().message.find("different patterns") == std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
