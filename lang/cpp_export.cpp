/*
 * Turns a decoded song into the text of a C++ header that holds its five tables as inline
 * constexpr std::arrays, plus a synth::SongView and a frame count over them, all inside the
 * namespace the caller names. songAsCppHeader first decodes the programs to learn each unit's
 * opcode and parameter offset. It then prints every table through numbers, which writes one
 * comment-tagged line of values, and through array, which wraps those lines in a definition.
 * isCppIdentifier stands apart from that path: it checks a namespace name before the name is
 * written into the header.
 */
#include "lang/cpp_export.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "synth/song_facts.h"
#include "synth/units.h"

namespace lang {
namespace {

// These are the words isCppIdentifier turns down even when their spelling is a valid identifier.
// Besides language keywords, the list holds "synth" and "std", the two namespaces that the written
// header itself names.
constexpr std::string_view kCppKeywords[] = {
    "alignas", "alignof", "and",      "asm",      "auto",     "bool",      "break",   "case",
    "catch",   "char",    "class",    "const",    "continue", "default",   "delete",  "do",
    "double",  "else",    "enum",     "export",   "extern",   "false",     "float",   "for",
    "friend",  "goto",    "if",       "inline",   "int",      "long",      "mutable", "namespace",
    "new",     "not",     "operator", "or",       "private",  "protected", "public",  "register",
    "return",  "short",   "signed",   "sizeof",   "static",   "struct",    "switch",  "template",
    "this",    "throw",   "true",     "try",      "typedef",  "typename",  "union",   "unsigned",
    "using",   "virtual", "void",     "volatile", "while",    "xor",       "synth",   "std",
};

// Numbers, comma-separated, from `first` to `last`, as one indented line.
template <class T>
std::string numbers(const T* values, size_t first, size_t last) {
  // The line starts with three spaces, and each value adds its own leading space and a trailing
  // comma. So values {3, 7} from 0 to 2 give "    3, 7,". An empty range gives the three spaces
  // alone. std::to_string has no uint8_t overload, so bytes are promoted and print as numbers
  // rather than as characters.
  std::string out = "   ";
  for (size_t i = first; i < last; ++i) out += " " + std::to_string(values[i]) + ",";
  return out;
}

// The double braces initialize the C array inside std::array. The trailing comma that numbers
// leaves after the last value is allowed in that list. The size is written out from the caller's
// count rather than taken from the body.
std::string array(const char* type, const char* name, size_t size, const std::string& comment,
                  const std::string& body) {
  return "\n// " + comment + "\ninline constexpr std::array<" + type + ", " + std::to_string(size) +
         "> " + name + " = {{\n" + body + "}};\n";
}

}  // namespace

// An empty name, or one whose first character is not a letter or '_', fails at once. Every
// character is then checked, and finally the keyword list. For example, "my_song" passes, while
// "2tune", "my-song" and "class" fail. The casts to unsigned char keep the <cctype> calls defined
// for bytes above 127.
bool isCppIdentifier(std::string_view name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
    return false;
  }
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  for (std::string_view keyword : kCppKeywords) {
    if (name == keyword) return false;
  }
  return true;
}

std::string songAsCppHeader(const synth::SongView& song, std::string_view nameSpace,
                            std::string_view source) {
  // Each listing gives a program's units in order, with each unit's opcode and its offset into the
  // parameter stream; the command and parameter tables below are laid out from it.
  const std::vector<synth::ProgramListing> programs = synth::decodePrograms(song);

  std::string patterns;
  // Each pattern takes one line: pattern p holds bytes p*kRowsPerPattern up to
  // (p+1)*kRowsPerPattern, and its number becomes the line's comment.
  for (int p = 0; p < song.patternCount; ++p) {
    patterns +=
        numbers(song.patternTable, p * synth::kRowsPerPattern, (p + 1) * synth::kRowsPerPattern) +
        "  // " + std::to_string(p) + "\n";
  }
  std::string order;
  // A track's slots, 32 a line.
  constexpr int kSlotsPerLine = 32;
  // The order list is track-major, so track t's slots start at t*slots. With slots = 40, each
  // track prints a line of 32 numbers and then a line of 8, and only the first of them carries the
  // track comment.
  const int slots = song.clock.slots;
  for (int t = 0; t < synth::kTrackCount; ++t) {
    for (int k = 0; k < slots; k += kSlotsPerLine) {
      order +=
          numbers(song.orderList, t * slots + k, t * slots + std::min(k + kSlotsPerLine, slots));
      order += k == 0 ? "  // track " + std::to_string(t) + "\n" : "\n";
    }
  }
  std::string commands;
  std::string parameters;
  // at walks the command stream program by program. Each program takes its unit count plus one
  // closing byte, so a program of 3 units at 0 covers bytes 0 to 3, and the next program starts at
  // 4.
  uint32_t at = 0;
  for (size_t p = 0; p < programs.size(); ++p) {
    const auto& units = programs[p].units;
    const std::string program = synth::programName(static_cast<int>(p));
    std::string kinds;
    for (size_t u = 0; u < units.size(); ++u) {
      const synth::UnitType& type = synth::UnitTypeTable[units[u].opcode];
      kinds += std::string(" ") + type.name;
      // A unit whose type takes no stream bytes gets no parameter line. Every other unit's line is
      // read from its own parameterOffset, and the lines follow program and unit order.
      if (type.streamBytes() > 0) {
        parameters += numbers(song.parameterStream, units[u].parameterOffset,
                              units[u].parameterOffset + type.streamBytes()) +
                      "  // " + program + ", unit " + std::to_string(u) + ": " + type.name + "\n";
      }
    }
    uint32_t end = at + static_cast<uint32_t>(units.size()) + 1;
    commands += numbers(song.commandStream, at, end) + "  // " + program + ":" + kinds + "\n";
    at = end;
  }
  std::string delays = numbers(song.delayLengthTable, 0, synth::kDelayLengthEntries) + "\n";

  const std::string ns(nameSpace);
  // The header includes synth/synth.h for synth::SongView and synth::SongClock, and <array> and
  // <cstdint> for the tables.
  std::string out =
      "// Written by 'synth export --format cpp' from " + std::string(source) +
      ":\n"
      "// the song as constant tables for the synth engine. Edit the song and\n"
      "// export it again rather than editing this file.\n"
      "#pragma once\n\n#include <array>\n#include <cstdint>\n\n#include \"synth/synth.h\"\n\n"
      "namespace " +
      ns + " {\n";
  // Each array's declared size comes from the song's own counts. The pattern table, for example,
  // holds patternCount * kRowsPerPattern bytes.
  out += array("uint8_t", "kPatternTable", song.patternCount * synth::kRowsPerPattern,
               std::to_string(song.patternCount) + " patterns of 16 note bytes, one a line.",
               patterns);
  out += array("uint8_t", "kOrderList", song.orderListBytes(),
               "Each track's " + std::to_string(slots) + " pattern numbers, 32 a line.", order);
  out += array("uint8_t", "kCommandStream", song.commandLength,
               "The 17 unit programs, one a line, each ended by 0.", commands);
  out += array("uint8_t", "kParameterStream", song.parameterLength,
               "Every unit's parameter bytes, one unit a line.", parameters);
  out += array("uint16_t", "kDelayLengthTable", synth::kDelayLengthEntries,
               "Delay line lengths in samples.", delays);
  // kSong lists its fields in position order, so its order must follow SongView's members. The
  // clock is rebuilt from samplesPerTick and slots, and kFrameCount asks that clock for the song's
  // length.
  out +=
      "\ninline constexpr synth::SongView kSong = {\n"
      "    kPatternTable.data(), " +
      std::to_string(song.patternCount) +
      ",\n    kOrderList.data(),\n"
      "    kCommandStream.data(), static_cast<uint32_t>(kCommandStream.size()),\n"
      "    kParameterStream.data(), static_cast<uint32_t>(kParameterStream.size()),\n"
      "    kDelayLengthTable.data(),\n"
      "    synth::SongClock{" +
      std::to_string(song.clock.samplesPerTick) + ", " + std::to_string(slots) +
      "},\n};\n\n"
      "// The frames of the whole song, for a buffer that holds it.\n"
      "inline constexpr uint32_t kFrameCount = kSong.clock.frames();\n\n"
      "}  // namespace " +
      ns + "\n";
  return out;
}

}  // namespace lang
