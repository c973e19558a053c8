#include "host/cli/robustness_command.h"

#include <CLI/CLI.hpp>


#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/base/host_error.h"
#include "host/robustness/robustness.h"

namespace gaugehost {
bool is_robustness_command(const std::string& word) {
  const Command* command = find_command(word);
  return command != nullptr && command->run == robustness_command;
}

int robustness_command(const std::vector<std::string>& words, std::ostream& out) {
  out << run_robustness_command(words).dump() << '\n';
  return 0;
}

nlohmann::ordered_json robustness_batch_line(const std::vector<std::string>& words) {
  return run_robustness_command(words);
}

nlohmann::ordered_json run_robustness_command(const std::vector<std::string>& words) {
  if (words.empty() || !is_robustness_command(words[0])) throw HostError("not a robustness command");
  const std::string& name = words[0];
  CLI::App command{"robustness run of a gauge module", name};
  command.allow_windows_style_options(false);
  RunOptions options;
  std::vector<std::string> sets;
  bool no_sound = false;
  bool pairs = false;
  int margin = 20;
  int count = 1000;
  command.add_option("module", options.module_path, "the .gau file")->required();
  command.add_flag("--no-sound", no_sound, "the sound library cannot be loaded");
  command.add_option("--sound-library", options.sound_library, "the file that answers for the sound library");
  if (name == "services") command.add_option("--set", sets, "host variable TOKEN=VALUE")->allow_extra_args(false);
  if (name == "sweep") command.add_flag("--pairs", pairs, "each input against each input in the other variables");
  if (name == "clickmap") command.add_option("--margin", margin, "pixels around the background")->check(CLI::Range(0, 1000));
  if (name == "cycles") command.add_option("--count", count, "cycles")->check(CLI::Range(1, 1000000));
  parse_words(command, std::vector<std::string>(words.begin() + 1, words.end()));
  for (const std::string& set : sets) options.variables.push_back(parse_variable_setting(set));
  options.sound = !no_sound;

  if (name == "sweep") return sweep(options, pairs);
  if (name == "services") return services(options);
  if (name == "clickmap") return clickmap(options, margin);
  if (name == "instances") return instances(options);
  return cycles(options, count);
}

}  // namespace gaugehost
