/*
 * Registers the shared options on a CLI11 command and turns their values into settings once the
 * command line is parsed. The options are bound to no variable: their text stays inside the
 * command and is looked up again by option name. Each reading function therefore needs its adding
 * function to have run on the same command, with the parse in between.
 */
#include "host/cli/run_options.h"

#include <CLI/CLI.hpp>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/cli/command_line.h"
#include "host/run/loader.h"

namespace gaugehost {

void add_variable_options(CLI::App& command, const std::string& description) {
  // One value per use, so the word after TOKEN=VALUE is not taken as another setting; TakeAll
  // below keeps every repeated --set, in order.
  command.add_option("--set", description)->allow_extra_args(false)->type_name("TOKEN_OR_NAME=VALUE")->expected(1);
  command.get_option("--set")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

std::vector<std::pair<ID32, double>> variable_settings(const CLI::App& command) {
  std::vector<std::pair<ID32, double>> variables;
  const CLI::Option* option = command.get_option("--set");
  if (option->count() == 0) return variables;
  for (const std::string& set : option->as<std::vector<std::string>>()) {
    variables.push_back(parse_variable_setting(set));
  }
  return variables;
}

void add_sound_options(CLI::App& command) {
  command.add_flag("--no-sound")->description("the sound library GaugeSound cannot be loaded");
  command.add_option("--sound-library", "the library that answers for GaugeSound: a path, or a bare name looked "
                                        "for beside the stand-in")
      ->type_name("FILE");
}

void apply_sound_options(const CLI::App& command, RunOptions& options) {
  bool no_sound = command.get_option("--no-sound")->count() > 0;
  const CLI::Option* library = command.get_option("--sound-library");
  options.sound = !no_sound;
  if (library->count() == 0) return;
  if (no_sound) throw HostError("--no-sound and --sound-library exclude each other");
  std::string name = library->as<std::string>();
  if (name.empty()) throw HostError("--sound-library needs a file name");
  // Looked up now so that a missing library fails before any module runs; the name is stored as
  // typed, not as the path found.
  std::optional<std::string> found = find_library(name);
  if (!found) throw HostError("--sound-library " + name + ": no such library where the loader looks");
  note_input(*found);
  options.sound_library = name;
}

}  // namespace gaugehost
