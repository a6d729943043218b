// The song language's disassembler: any valid song as text in one
// canonical layout, from which the assembler gives back exactly the same
// bytes.
#pragma once

#include <string>

#include "synth/synth.h"

namespace lang {

// The song as text. The song must pass validateSong.
std::string disassemble(const synth::SongView& song);

}  // namespace lang
