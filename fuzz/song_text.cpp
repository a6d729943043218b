// Any text as a song text: errors placed inside the text, or a song that
// the image loader accepts and whose disassembly assembles to the same
// bytes, in the one canonical layout.
#include <cstdint>
#include <string>
#include <string_view>

#include "lang/assembler.h"
#include "lang/diagnostics.h"
#include "lang/disassembler.h"
#include "synth/song_check.h"
#include "synth/song_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lang::AssembledSong song = lang::assemble(text);
  int lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  for (const lang::Diagnostic& d : song.diagnostics) {
    if (d.span.line < 0 || d.span.line > lines) __builtin_trap();
    if (d.span.line > 0 && d.span.column < 1) __builtin_trap();
    if (d.message.empty()) __builtin_trap();
    if (static_cast<size_t>(d.id) >= lang::kDiagnosticCount) __builtin_trap();
    if (d.severity != lang::diagnosticType(d.id).severity) __builtin_trap();
  }
  // The report with carets must be drawable for any text.
  const std::string report = lang::formatDiagnostics(song.diagnostics, "fuzz.song", text);
  if (!song.song) {
    if (song.errorCount == 0) __builtin_trap();  // refused without an error
    return 0;
  }
  if (song.errorCount != 0) __builtin_trap();
  const synth::SongView view = song.song->view();
  if (!synth::validateSong(view, "fuzz.song").empty()) __builtin_trap();
  const std::string canonical = lang::disassemble(view);
  lang::AssembledSong again = lang::assemble(canonical);
  if (!again.song) __builtin_trap();
  if (synth::encodeSongImage(again.song->view()) != synth::encodeSongImage(view)) __builtin_trap();
  if (lang::disassemble(again.song->view()) != canonical) __builtin_trap();
  return 0;
}
