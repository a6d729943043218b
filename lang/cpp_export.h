// A song as a C++ header of constant tables, for programs that build the
// engine in (the demo's song, the shipped song's tables at build time): the
// five tables as std::arrays and a synth::SongView of them, in the namespace
// the caller names.
#pragma once

#include <string>
#include <string_view>

#include "synth/synth.h"

namespace lang {

// True for a name that may stand as a C++ namespace.
bool isCppIdentifier(std::string_view name);

// `source` names the song in the header's first comment. The song must be
// valid.
std::string songAsCppHeader(const synth::SongView& song, std::string_view nameSpace,
                            std::string_view source);

}  // namespace lang
