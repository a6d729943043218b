// The example songs and the documents of the song language. Every song text
// under examples/ assembles without a diagnostic, passes validation, comes
// back byte for byte through the disassembler and renders to sound; the
// tutorial shows exactly its song files; the reference names everything the
// unit table names, with the table's defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lang/assembler.h"
#include "lang/disassembler.h"
#include "lang/parser.h"
#include "synth/fast_path.h"
#include "synth/song_check.h"
#include "synth/song_image.h"
#include "synth/synth.h"
#include "synth/units.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSourceDir = SYNTH_SOURCE_DIR;
const fs::path kExamplesDir = kSourceDir / "examples";
const fs::path kTutorialDir = kExamplesDir / "tutorial";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every song text under examples/, found by walking the folder, so that a
// new example is covered without being listed here.
std::vector<fs::path> exampleSongs() {
  std::vector<fs::path> songs;
  if (!fs::is_directory(kExamplesDir)) return songs;
  for (const auto& entry : fs::recursive_directory_iterator(kExamplesDir)) {
    if (entry.is_regular_file() && entry.path().extension() == lang::kSongTextExtension) {
      songs.push_back(entry.path());
    }
  }
  std::sort(songs.begin(), songs.end());
  return songs;
}

// The path from the source folder, as messages show it.
std::string shown(const fs::path& path) {
  return fs::relative(path, kSourceDir).generic_string();
}

// Assembles a file, which must give a song; the diagnostics go into the
// failure message.
bool assembleFile(const fs::path& path, lang::AssembledSong& out) {
  const std::string text = readFile(path);
  out = lang::assemble(text);
  EXPECT_TRUE(out.song) << lang::formatDiagnostics(out.diagnostics, shown(path), text);
  return out.song.has_value();
}

TEST(Examples, TheExpectedSongsAreFound) {
  const std::vector<fs::path> songs = exampleSongs();
  std::set<std::string> found;
  for (const fs::path& song : songs) found.insert(shown(song));
  for (const char* expected :
       {"examples/every-unit.song", "examples/night-drive.song", "examples/tutorial/01-beep.song",
        "examples/tutorial/02-melody.song", "examples/tutorial/03-band.song",
        "examples/tutorial/04-modulation.song", "examples/tutorial/05-reverb.song",
        "examples/tutorial/06-chords.song"}) {
    EXPECT_TRUE(found.count(expected)) << expected << " is missing";
  }
}

TEST(Examples, AssembleWithoutErrorsOrWarnings) {
  for (const fs::path& path : exampleSongs()) {
    SCOPED_TRACE(shown(path));
    lang::AssembledSong song;
    assembleFile(path, song);
    EXPECT_EQ(song.errorCount, 0);
    EXPECT_EQ(song.warningCount, 0)
        << lang::formatDiagnostics(song.diagnostics, shown(path), readFile(path));
  }
}

TEST(Examples, PassValidationAndRoundTrip) {
  for (const fs::path& path : exampleSongs()) {
    SCOPED_TRACE(shown(path));
    lang::AssembledSong song;
    if (!assembleFile(path, song)) continue;
    const synth::SongView view = song.song->view();
    EXPECT_EQ(synth::validateSong(view, shown(path)), std::vector<std::string>{});

    const std::string text = lang::disassemble(view);
    lang::AssembledSong back = lang::assemble(text);
    ASSERT_TRUE(back.song) << lang::formatDiagnostics(back.diagnostics, "disassembled", text);
    EXPECT_EQ(synth::encodeSongImage(back.song->view()), synth::encodeSongImage(view)) << text;
  }
}

// The whole song at its own clock, on the fast path the demo and the tool
// use: no NaN, no infinity and nothing beyond full scale reaches the output
// (the clamp would change any of them), and there is sound in most of the
// song's slots.
TEST(Examples, RenderToSoundWithinFullScale) {
  for (const fs::path& path : exampleSongs()) {
    SCOPED_TRACE(shown(path));
    lang::AssembledSong song;
    if (!assembleFile(path, song)) continue;
    const synth::SongView view = song.song->view();
    const synth::SongClock& clock = view.clock;
    std::vector<synth::Frame> frames(clock.frames());
    synth::EnginePtr engine = synth::makeEngine();
    synth::RenderStats stats{};
    synth::renderFrames(*engine, view, frames.data(), clock.frames(), nullptr, &stats);
    EXPECT_EQ(stats.clampedLeft, 0u) << "peak " << stats.peakLeft;
    EXPECT_EQ(stats.clampedRight, 0u) << "peak " << stats.peakRight;
    EXPECT_GE(stats.peakLeft, 0.05f);
    EXPECT_GE(stats.peakRight, 0.05f);

    int sounding = 0;
    for (int slot = 0; slot < clock.slots; ++slot) {
      const uint32_t begin = static_cast<uint32_t>(slot) * clock.framesPerSlot();
      float peak = 0;
      for (uint32_t n = begin; n < begin + clock.framesPerSlot(); ++n) {
        peak = std::max({peak, std::fabs(frames[n].left), std::fabs(frames[n].right)});
      }
      if (peak >= 0.01f) ++sounding;
    }
    EXPECT_GE(sounding, clock.slots / 2) << "slots with sound";
  }
}

// ---------------------------------------------------------------------------
// The documents

TEST(LanguageDocs, TheTutorialShowsExactlyItsSongFiles) {
  const std::string tutorial = readFile(kSourceDir / "docs/tutorial.md");
  ASSERT_FALSE(tutorial.empty());
  std::set<std::string> files;
  for (const fs::path& song : exampleSongs()) {
    if (song.parent_path() == kTutorialDir) files.insert(song.filename().string());
  }
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    EXPECT_NE(tutorial.find("examples/tutorial/" + file), std::string::npos)
        << "docs/tutorial.md never mentions examples/tutorial/" << file;
  }
  // Every "examples/tutorial/NAME.song" the text mentions.
  const std::string folder = "examples/tutorial/";
  for (size_t at = tutorial.find(folder); at != std::string::npos;
       at = tutorial.find(folder, at + 1)) {
    size_t end = at + folder.size();
    while (end < tutorial.size() &&
           (std::isalnum(static_cast<unsigned char>(tutorial[end])) ||
            std::string_view("_.-").find(tutorial[end]) != std::string_view::npos)) {
      ++end;
    }
    const std::string name = tutorial.substr(at + folder.size(), end - at - folder.size());
    if (!name.ends_with(".song")) continue;
    EXPECT_TRUE(files.count(name))
        << "docs/tutorial.md mentions " << folder << name << ", which does not exist";
  }
}

std::string code(std::string_view name) {
  return "`" + std::string(name) + "`";
}

// Whether the text names `name` as code, in backticks.
::testing::AssertionResult mentions(const std::string& text, std::string_view name) {
  if (text.find(code(name)) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "`" << name << "` is not mentioned";
}

// The text under the heading "### NAME", up to the next heading of the same
// or a higher level; empty when there is no such heading.
std::string section(const std::string& text, std::string_view name) {
  const std::string heading = "\n### " + std::string(name) + "\n";
  size_t begin = text.find(heading);
  if (begin == std::string::npos) return "";
  begin += heading.size();
  size_t end = begin;
  while ((end = text.find("\n#", end)) != std::string::npos) {
    if (text.compare(end, 4, "\n## ") == 0 || text.compare(end, 5, "\n### ") == 0) break;
    ++end;
  }
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The cells of the table row that starts with `first`, trimmed.
std::vector<std::string> tableRow(const std::string& text, const std::string& first) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    std::getline(fields, cell, '|');  // before the first bar
    if (cell.find_first_not_of(' ') != std::string::npos) continue;
    while (std::getline(fields, cell, '|')) {
      size_t from = cell.find_first_not_of(' ');
      size_t to = cell.find_last_not_of(' ');
      cells.push_back(from == std::string::npos ? "" : cell.substr(from, to - from + 1));
    }
    if (!cells.empty() && cells[0] == first) return cells;
  }
  return {};
}

// How the reference writes a parameter's default: its named value where
// the table has one, else its number; "required" where there is none.
std::set<std::string> defaultTexts(const synth::Parameter& parameter) {
  if (parameter.defaultValue == synth::kNoDefault) return {"required"};
  std::set<std::string> texts = {std::to_string(parameter.defaultValue)};
  for (int i = 0; i < parameter.nameCount; ++i) {
    if (parameter.names[i].value == parameter.defaultValue)
      texts.insert(code(parameter.names[i].name));
  }
  return texts;
}

// Each unit type has its own section, whose parameter table gives every
// parameter with the table's default and which names every named value
// and workspace word. Names are written as code, in backticks.
TEST(LanguageDocs, TheReferenceCoversTheUnitTable) {
  const std::string reference = readFile(kSourceDir / "docs/language.md");
  ASSERT_FALSE(reference.empty());
  for (int opcode = 1; opcode < synth::kOpcodeCount; ++opcode) {
    const synth::UnitType& type = synth::UnitTypeTable[opcode];
    SCOPED_TRACE(type.name);
    EXPECT_TRUE(mentions(reference, type.name));
    const std::string unit = section(reference, type.name);
    ASSERT_FALSE(unit.empty()) << "no section '### " << type.name << "'";
    for (int p = 0; p < type.parameterCount; ++p) {
      const synth::Parameter& parameter = type.parameters[p];
      std::vector<std::string> row = tableRow(unit, code(parameter.name));
      if (row.size() < 3) {
        ADD_FAILURE() << "no table row for " << parameter.name;
        continue;
      }
      EXPECT_TRUE(defaultTexts(parameter).count(row[2]))
          << parameter.name << ": the table's default is " << parameter.defaultValue
          << ", the reference says " << row[2];
      for (int i = 0; i < parameter.nameCount; ++i) {
        EXPECT_TRUE(mentions(unit, parameter.names[i].name)) << "a value of " << parameter.name;
      }
    }
    for (const char* word : type.wordNames) {
      if (word == nullptr) continue;
      EXPECT_TRUE(mentions(unit, word)) << "a workspace word";
    }
  }
  for (const synth::NamedValue& word : synth::kOutputWordNames) {
    EXPECT_TRUE(mentions(reference, word.name)) << "an output word";
  }
  for (std::string_view keyword : lang::kKeywords) {
    EXPECT_TRUE(mentions(reference, keyword)) << "a keyword";
  }
}

}  // namespace
