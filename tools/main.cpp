// synth: render songs to audio files (render), play them (play), draw them
// (plot), check them (check), assemble and disassemble song texts (asm,
// disasm), export songs (export), import MIDI files (import), time renders
// (bench), serve the studio page (studio) and serve editors as a language
// server (lsp). This file holds the
// command line as a whole; each command is a file of its own (see
// commands.h).
//
// Exit codes: 0 success, 1 bad input or failed output (the commands' own),
// 2 bad usage (any CLI11 parse error, and no command at all). Help goes to
// stdout and exits 0; usage errors go to stderr as one "synth: ..." line
// (report.h), the usage line of the command concerned and a hint.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/atomic_file.h"
#include "tools/commands.h"
#include "tools/report.h"
#include "tools/version.h"

namespace {

using tools::kToolName;

// The commands a user is shown: named, and not in the empty group, where
// the helpers for the shell's completion sit.
std::vector<const CLI::App*> commandsOf(const CLI::App& app) {
  return app.get_subcommands(
      [](const CLI::App* sub) { return !sub->get_name().empty() && !sub->get_group().empty(); });
}

// --version says all it does in the options list; the usage line leaves it
// out, as it does --help.
bool isVersionFlag(const CLI::Option* opt) {
  return opt->check_lname("version");
}

// Help in the tool's own layout: the usage line first, then the summary, the
// arguments, the commands or options, and the notes. The usage lines are
// built from the options themselves, so they cannot fall out of step.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() {
    column_width(18);
    label("Positionals", "arguments");
  }

  // " [SONG] [-o OUT] [--frames N]" for a command, " <command> [options]"
  // for the tool.
  std::string synopsis(const CLI::App* app) const {
    if (!commandsOf(*app).empty()) return " <command> [options]";
    std::string out;
    for (const CLI::Option* opt :
         app->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
      out += " " + make_option_usage(opt);
    }
    const CLI::Option* help = app->get_help_ptr();
    for (const CLI::Option* opt : app->get_options([help](const CLI::Option* o) {
           return o->nonpositional() && o != help && !isVersionFlag(o) && !o->get_group().empty();
         })) {
      std::string item = opt->get_name();
      const std::string value = opt->get_type_name();  // empty for a flag
      if (!value.empty()) item += " " + value;
      out += opt->get_required() ? " " + item : " [" + item + "]";
    }
    return out;
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    return "usage: " + name + synopsis(app) + "\n";
  }

  // A positional's name says all; options show their value's name alone.
  std::string make_option_opts(const CLI::Option* opt) const override {
    const std::string value = opt->get_type_name();
    return opt->get_positional() || value.empty() ? "" : " " + value;
  }

  // The option's text, then on a line of their own the options it needs
  // or excludes.
  std::string make_option_desc(const CLI::Option* opt) const override {
    std::string out = opt->get_description();
    auto names = [](const std::set<CLI::Option*>& options) {
      std::string list;
      for (const CLI::Option* o : options) list += (list.empty() ? "" : " or ") + o->get_name();
      return list;
    };
    if (!opt->get_needs().empty()) out += "\n(only with " + names(opt->get_needs()) + ")";
    if (!opt->get_excludes().empty()) out += "\n(not with " + names(opt->get_excludes()) + ")";
    return out;
  }

  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_name() + synopsis(sub), sub->get_description(),
                             column_width_);
    return out.str();
  }

  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode) const override {
    std::vector<const CLI::App*> commands = commandsOf(*app);
    if (commands.empty()) return "";
    std::string out = "\ncommands:\n";
    for (const CLI::App* sub : commands) out += make_subcommand(sub);
    return out;
  }

  // One list of options, --help and --version last: the commands do not
  // group them.
  std::string makeOptions(const CLI::App* app) const {
    const CLI::Option* help = app->get_help_ptr();
    std::vector<const CLI::Option*> options = app->get_options([help](const CLI::Option* o) {
      return o->nonpositional() && o != help && !isVersionFlag(o) && !o->get_group().empty();
    });
    if (help != nullptr) options.push_back(help);
    for (const CLI::Option* opt : app->get_options(isVersionFlag)) options.push_back(opt);
    if (options.empty()) return "";
    std::string out = "\noptions:\n";
    for (const CLI::Option* opt : options) out += make_option(opt, false);
    return out;
  }

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::string out = make_usage(app, name);
    if (!app->get_description().empty()) out += "\n" + make_description(app);
    out += make_positionals(app);
    out += make_subcommands(app, mode);
    out += makeOptions(app);
    if (!app->get_footer().empty()) out += "\n" + make_footer(app);
    return out;
  }
};

// The command the user chose, or the tool itself before one was chosen.
const CLI::App* chosen(const CLI::App& tool) {
  std::vector<CLI::App*> chosen = tool.get_subcommands();
  return chosen.empty() ? &tool : chosen.front();
}

std::string pathOf(const CLI::App& app) {
  return app.get_parent() == nullptr ? app.get_name()
                                     : pathOf(*app.get_parent()) + " " + app.get_name();
}

int usageError(const CLI::App& app, const HelpFormatter& formatter, const std::string& message) {
  const std::string path = pathOf(app);
  tools::report(app.get_parent() == nullptr ? "" : app.get_name(), message);
  std::fputs(formatter.make_usage(&app, path).c_str(), stderr);
  std::fprintf(stderr, "Run '%s --help' for %s.\n", path.c_str(),
               app.get_parent() == nullptr ? "the commands" : "its options");
  return tools::kExitUsage;
}

// What the user reads for a parse error: CLI11's message, but an unknown word
// where a command belongs is called an unknown command.
std::string describe(const CLI::ParseError& e, const CLI::App& app) {
  if (app.get_parent() == nullptr && dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    std::vector<std::string> extras = app.remaining();
    if (!extras.empty() && !extras.front().starts_with("-")) {
      return "unknown command '" + extras.front() + "'";
    }
  }
  std::string message = e.what();
  // "The following argument ..." reads as the start of a sentence; after
  // "synth: render: " it continues one.
  if (message.size() > 1 && std::isupper(static_cast<unsigned char>(message[0])) &&
      std::islower(static_cast<unsigned char>(message[1]))) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  return message;
}

// synth help [COMMAND]: the tool's help, or a command's.
void addHelpCommand(CLI::App& tool) {
  auto topic = std::make_shared<std::string>();
  CLI::App* command = tool.add_subcommand("help", "show this help, or a command's");
  command->add_option("COMMAND", *topic, "the command to describe")
      ->check(CLI::Validator(
          [&tool](std::string& name) -> std::string {
            for (const CLI::App* sub : commandsOf(tool)) {
              if (sub->check_name(name)) return "";
            }
            return "unknown command '" + name + "'";
          },
          ""));
  command->callback([&tool, topic] {
    // tool.help() would describe the chosen command: this one.
    std::string text = topic->empty() ? tool.get_formatter()->make_help(&tool, kToolName,
                                                                        CLI::AppFormatMode::Normal)
                                      : tool.get_subcommand(*topic)->help(kToolName);
    std::fputs(text.c_str(), stdout);
  });
}

// Whether --help was given to the tool or to the chosen command, even
// alongside a mistake: then the help is what the user asked for.
bool helpAsked(const CLI::App& tool) {
  for (const CLI::App* app : {&tool, chosen(tool)}) {
    if (app->get_help_ptr() != nullptr && app->get_help_ptr()->count() > 0) return true;
  }
  return false;
}

// Whether --version was given to the tool or to the chosen command, even
// alongside a mistake, as with --help.
bool versionAsked(const CLI::App& tool) {
  for (const CLI::App* app : {&tool, chosen(tool)}) {
    const CLI::Option* version = app->get_option_no_throw("--version");
    if (version != nullptr && version->count() > 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  tools::removeTemporaryFilesOnSignal();

  CLI::App tool(
      "Renders songs to audio files (render), plays them (play), draws them\n"
      "(plot), checks them (check), assembles song texts into song images and\n"
      "back (asm, disasm), exports them (export), imports MIDI files (import),\n"
      "times renders (bench), serves the studio page to a browser (studio) and\n"
      "serves editors as a language server (lsp).",
      kToolName);
  auto formatter = std::make_shared<HelpFormatter>();
  // Set before the commands are added: each takes these over from the tool.
  tool.formatter(formatter);
  tool.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  tool.set_help_flag("-h,--help", "show this help and exit");
  // One command at a time: a command's name among another's arguments is an
  // unexpected argument, not a second command to run after the first. None
  // at all is reported below, in the tool's words.
  tool.require_subcommand(0, 1);

  int exitCode = tools::kExitOk;
  tools::addRenderCommand(tool, exitCode);
  tools::addCheckCommand(tool, exitCode);
  tools::addExportCommand(tool, exitCode);
  tools::addImportCommand(tool, exitCode);
  tools::addBenchCommand(tool, exitCode);
  tools::addAsmCommand(tool, exitCode);
  tools::addDisasmCommand(tool, exitCode);
  tools::addPlayCommand(tool, exitCode);
  tools::addPlotCommand(tool, exitCode);
  tools::addStudioCommand(tool, exitCode);
  tools::addLspCommand(tool, exitCode);
  addHelpCommand(tool);
  tools::addCompleteCommand(tool, exitCode);

  // Every command answers --version too, as programs that read a command's
  // help and version (manual page generators) expect.
  tool.set_version_flag("--version", tools::versionText(), "show the version and exit");
  for (const CLI::App* command : commandsOf(tool)) {
    tool.get_subcommand(command->get_name())
        ->set_version_flag("--version", tools::versionText(), "show the version and exit");
  }

  // After the commands, which would otherwise take it over as their own.
  tool.footer(
      "Run 'synth <command> --help' for a command's options.\n"
      "Exit codes: 0 success, 1 bad input or failed output, 2 bad usage.");

  try {
    tool.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (!helpAsked(tool) && versionAsked(tool)) {
      std::printf("%s\n", tools::versionText().c_str());
      return tools::kExitOk;
    }
    // --help arrives as CLI::CallForHelp, one of CLI11's "errors" that are
    // a success.
    if (dynamic_cast<const CLI::Success*>(&e) != nullptr || helpAsked(tool)) {
      std::fputs(tool.help().c_str(), stdout);
      return tools::kExitOk;
    }
    return usageError(*chosen(tool), *formatter, describe(e, *chosen(tool)));
  }
  if (tool.get_subcommands().empty()) return usageError(tool, *formatter, "no command given");
  return exitCode;
}
