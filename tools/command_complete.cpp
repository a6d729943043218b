// synth complete: what the shell's completion offers, asked of the tool at
// the moment of completing, so that the scripts (completion/) hold no list
// of commands, options or values of their own. Hidden from the help.
//
//   synth complete commands          NAME<tab>SUMMARY, one a line
//   synth complete options [COMMAND] NAME<tab>VALUE<tab>HELP for each option
//                                    (VALUE empty for a flag; "wav|f32" for
//                                    a choice), then positional arguments
//                                    as NAME<tab><tab>HELP
//   synth complete tracks [SONG]     the song's tracks that sound: a song
//                                    text's name, else the number
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "synth/song_facts.h"
#include "tools/commands.h"
#include "tools/song_input.h"

namespace tools {
namespace {

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

bool shown(const CLI::App* command) {
  return !command->get_name().empty() && !command->get_group().empty();
}

void printCommands(const CLI::App& tool) {
  for (const CLI::App* command : tool.get_subcommands(shown)) {
    std::printf("%s\t%s\n", command->get_name().c_str(),
                firstLine(command->get_description()).c_str());
  }
}

void printOptions(const CLI::App& app) {
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_group().empty()) continue;  // hidden
    const std::string help = firstLine(opt->get_description());
    if (opt->get_positional()) {
      std::printf("%s\t\t%s\n", opt->get_name().c_str(), help.c_str());
      continue;
    }
    const std::string value = opt->get_type_name();
    for (const std::string& name : opt->get_lnames()) {
      std::printf("--%s\t%s\t%s\n", name.c_str(), value.c_str(), help.c_str());
    }
    for (const std::string& name : opt->get_snames()) {
      std::printf("-%s\t%s\t%s\n", name.c_str(), value.c_str(), help.c_str());
    }
  }
}

Status printTracks(const std::optional<std::string>& song) {
  Result<SongInput> input = openSong(song);
  if (!input) return input.error();
  const uint32_t withUnits = synth::tracksWithUnits(synth::summarizeSong(input->view()).programs);
  for (int t = 0; t < synth::kTrackCount; ++t) {
    if (((withUnits >> t) & 1) == 0) continue;
    const std::string& name = input->trackNames[static_cast<size_t>(t)];
    std::printf("%s\n", name.empty() ? std::to_string(t).c_str() : name.c_str());
  }
  return {};
}

}  // namespace

void addCompleteCommand(CLI::App& tool, int& exitCode) {
  auto what = std::make_shared<std::string>();
  auto args = std::make_shared<std::vector<std::string>>();
  CLI::App* command =
      tool.add_subcommand("complete", "print candidates for the shell's completion");
  command->group("");
  command->add_option("WHAT", *what, "commands, options or tracks")
      ->required()
      ->check(CLI::IsMember({"commands", "options", "tracks"}).description(""));
  command->add_option("ARGS", *args, "the command, or the song");
  command->callback([&tool, &exitCode, what, args] {
    Status status;
    if (*what == "commands") {
      printCommands(tool);
    } else if (*what == "options") {
      const CLI::App* app = &tool;
      if (!args->empty()) {
        app = nullptr;
        for (const CLI::App* sub : tool.get_subcommands(shown)) {
          if (sub->check_name(args->front())) app = sub;
        }
      }
      if (app == nullptr) {
        status = Error{"unknown command '" + args->front() + "'"};
      } else {
        printOptions(*app);
      }
    } else {
      status = printTracks(args->empty() ? std::nullopt : std::optional(args->front()));
    }
    exitCode = exitCodeOf("complete", status);
  });
}

}  // namespace tools
