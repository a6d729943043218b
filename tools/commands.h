// The synth tool's commands. Each lives in a file of its own
// (command_NAME.cpp) and adds itself to the tool as a CLI11 subcommand
// through addCommand: its name, the one-line summary the tool's help lists,
// its arguments and options with their help text, and the function that
// runs it once the whole command line has been parsed. That function gives
// back a Status; its error is reported as "synth: NAME: ..." and exits 1. A
// new command is one new file that defines its add function, declared here,
// and one line in main.cpp that calls it.
//
// What main.cpp provides every command: a parse error exits 2 with a message
// and the command's usage line, --help prints the command's help, and a
// repeated option keeps its last value. The usage line and the help are built
// from the options themselves, so each option names its value with
// type_name() (N, OUT, wav|f32), and validators get an empty description, so
// that the name shows alone.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "synth/engine.h"
#include "tools/report.h"
#include "tools/result.h"
#include "tools/track_mix.h"

namespace tools {

// Each adds its command to `tool`. When the command runs, it leaves kExitOk or
// kExitFailed in `exitCode`, which must outlive the parse. Every command is
// there in every build; one whose feature the build lacks says so in its
// help and when it runs.
void addRenderCommand(CLI::App& tool, int& exitCode);
void addCheckCommand(CLI::App& tool, int& exitCode);
void addExportCommand(CLI::App& tool, int& exitCode);
void addImportCommand(CLI::App& tool, int& exitCode);
void addBenchCommand(CLI::App& tool, int& exitCode);
void addAsmCommand(CLI::App& tool, int& exitCode);
void addDisasmCommand(CLI::App& tool, int& exitCode);
void addPlayCommand(CLI::App& tool, int& exitCode);
void addPlotCommand(CLI::App& tool, int& exitCode);
void addStudioCommand(CLI::App& tool, int& exitCode);
void addLspCommand(CLI::App& tool, int& exitCode);
// The hidden helper the shell's completion asks (command_complete.cpp).
void addCompleteCommand(CLI::App& tool, int& exitCode);

// A command as its add function fills it in: the CLI11 subcommand, and the
// options its arguments are read into, which live as long as the tool.
template <class Options>
struct Command {
  CLI::App& app;
  Options& options;
};

// Adds the command `name`; once the command line is parsed, `run` runs on
// the options read and its failure is reported in the command's name.
template <class Options>
Command<Options> addCommand(CLI::App& tool, int& exitCode, const char* name,
                            const std::string& summary, Status (*run)(const Options&)) {
  auto options = std::make_shared<Options>();
  CLI::App* app = tool.add_subcommand(name, summary);
  app->callback([options, run, name, &exitCode] { exitCode = exitCodeOf(name, run(*options)); });
  return {*app, *options};
}

// -o, as the commands that write a file take it.
inline CLI::Option* addOutputOption(CLI::App& command, std::optional<std::string>& out,
                                    const std::string& help) {
  return command.add_option("-o", out, help)->type_name("OUT");
}

// Writes `bytes` as the whole of the file `out` and says so on stdout:
// "SONG -> OUT: N bytes".
Status writeOutput(const std::string& song, const std::string& out, std::string_view bytes);

// Says in the help of a command whose feature this build lacks that it is
// unavailable and why (`reason`, empty where the feature is built): after
// its summary, and as the help's last line. Call once the footer is set.
inline void noteUnavailable(CLI::App& command, const std::string& reason) {
  if (reason.empty()) return;
  command.description(command.get_description() + " (unavailable in this build)");
  std::string note = reason;
  note[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(note[0])));
  command.footer(command.get_footer() + "\n\n" + note + "; the command says so and exits 1.");
}

// SONG, as the commands that read any song take it.
inline void addSongArgument(CLI::App& command, std::optional<std::string>& song) {
  command.add_option("SONG", song, "a song text or image (default: the shipped song)");
}

// --strict, as every command that reads a song takes it: the song's
// warnings fail the command as errors do, like a compiler's -Werror.
inline void addStrictFlag(CLI::App& command, bool& strict, const std::string& more = "") {
  command.add_flag("--strict", strict,
                   "treat warnings as errors: a song with warnings fails\n"
                   "with exit 1" +
                       more);
}

// The line every command that writes files ends its help with.
inline constexpr const char* kWholeFilesNote =
    "The file is written under a temporary name and renamed when complete.";

// --solo and --mute, as render and play take them: lists of track numbers
// or a song text's track names.
inline void addTrackChoiceOptions(CLI::App& command, TrackChoiceOptions& options) {
  command
      .add_option("--solo", options.solo,
                  "hear only these tracks: numbers or a song text's track\n"
                  "names, separated by commas (e.g. 0,bass)")
      ->type_name("TRACKS");
  command.add_option("--mute", options.mute, "leave these tracks out of the mix")
      ->type_name("TRACKS");
}

// The tracks --solo and --mute leave out of the mix; a warning for each
// track they name that never sounds.
inline Result<uint32_t> mutedTracksFor(const char* command, const TrackChoiceOptions& options,
                                       const synth::SongView& song, const TrackNames& names) {
  Result<TrackChoice> choice = chooseTracks(options, song, names);
  if (!choice) return choice.error();
  for (const std::string& warning : choice->warnings) report(command, warning);
  return choice->muted;
}

// Counts are decimal digits only: CLI11's conversion on its own would also
// take 0x10, and read 010 as octal 8. Given as a transform, so that it runs
// before any check (a CLI::Range) and hands on the digits without leading
// zeros.
inline CLI::Validator decimalCount() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        if (!digits) return "Value " + value + " is not a decimal number";
        value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
        return "";
      },
      "");
}

// --threads, as the commands that render take it.
using synth::defaultRenderThreads;

inline CLI::Option* addThreadsOption(CLI::App& command, int& threads) {
  return command
      .add_option("--threads", threads,
                  "render on N threads (1..8; default: one per processor,\n"
                  "here " +
                      std::to_string(defaultRenderThreads()) +
                      "); every choice gives the same frames")
      ->type_name("N")
      ->transform(decimalCount())
      ->check(CLI::Range(1, synth::kMaxRenderThreads).description(""));
}

}  // namespace tools
