// The synth tool's commands. Each lives in a file of its own
// (command_NAME.cpp) and adds itself to the tool as a CLI11 subcommand: its
// name, the one-line summary the tool's help lists, its arguments and options
// with their help text, and a callback that runs it once the whole command
// line has been parsed. A new command is one new file that defines its add
// function, declared here, and one line in main.cpp that calls it.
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
#include <optional>
#include <string>

#include "synth/engine.h"

namespace tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // bad input or failed output
inline constexpr int kExitUsage = 2;   // bad usage, reported by main.cpp

// Each adds its command to `tool`. When the command runs, it leaves kExitOk or
// kExitFailed in `exitCode`, which must outlive the parse.
void addRenderCommand(CLI::App& tool, int& exitCode);
void addCheckCommand(CLI::App& tool, int& exitCode);
void addExportCommand(CLI::App& tool, int& exitCode);
void addBenchCommand(CLI::App& tool, int& exitCode);
void addAsmCommand(CLI::App& tool, int& exitCode);
void addDisasmCommand(CLI::App& tool, int& exitCode);
void addPlayCommand(CLI::App& tool, int& exitCode);  // with SDL2 and inotify (SYNTH_HAVE_PLAY)
void addPlotCommand(CLI::App& tool, int& exitCode);

// --solo and --mute, as render and play take them: lists of track numbers
// or a song text's track names.
struct TrackChoiceOptions {
  std::optional<std::string> solo;
  std::optional<std::string> mute;
};

inline void addTrackChoiceOptions(CLI::App& command, TrackChoiceOptions& options) {
  command
      .add_option("--solo", options.solo,
                  "hear only these tracks: numbers or a song text's track\n"
                  "names, separated by commas (e.g. 0,bass)")
      ->type_name("TRACKS");
  command.add_option("--mute", options.mute, "leave these tracks out of the mix")
      ->type_name("TRACKS");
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
