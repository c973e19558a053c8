/*
 * Runs the robustness commands, which share one parser and one pair of entry points and are told
 * apart by their first word. Both entry points hand the words to run_robustness_command, which
 * declares the options that word takes, parses them and calls the matching run. The command line
 * adds a progress bar and turns faults into status 1, while a batch line returns the report and
 * lets exceptions pass.
 */
#include "host/cli/robustness_command.h"

#include <nlohmann/json.hpp>

#include <CLI/CLI.hpp>

#include <optional>


#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/cli/run_options.h"
#include "host/base/host_error.h"
#include "host/run/runner.h"
#include "host/robustness/robustness.h"

namespace gaugehost {
// Asks the command table instead of keeping a second list of names: a word belongs here when its
// row's `run` is robustness_command.
bool is_robustness_command(const std::string& word) {
  const Command* command = find_command(word);
  return command != nullptr && command->run == robustness_command;
}

int robustness_command(const std::vector<std::string>& words, std::ostream& out) {
  nlohmann::ordered_json report;
  try {
    // Only the runs that can take long tell how far they are, on a terminal.
    TerminalProgress bar(words.empty() ? "" : words[0], words.empty() || words[0] != "cycles" ? "frames" : "cycles");
    // Empty `words` get this far and are refused inside the call with a HostError, which is not
    // caught here.
    report = run_robustness_command(words, bar.callback());
  } catch (const ModuleFault& fault) {
    // A fault that ended the whole run (at load, or in `instances` or
    // `cycles`) is its finding, not bad input.
    out << nlohmann::ordered_json{{"fault", fault.finding().json()}}.dump() << '\n';
    return 1;
  }
  // The presence of the key `faults` decides the status, not what it holds.
  out << report.dump() << '\n';
  // Faults the run went on after are findings too.
  return report.contains("faults") ? 1 : 0;
}

nlohmann::ordered_json robustness_batch_line(const std::vector<std::string>& words) {
  return run_robustness_command(words);
}

nlohmann::ordered_json run_robustness_command(const std::vector<std::string>& words, const ProgressCallback& progress) {
  // Emptiness is tested first, as words[0] needs a word. After this line find_command(name) cannot
  // be null, which the description below relies on.
  if (words.empty() || !is_robustness_command(words[0])) throw HostError("not a robustness command");
  const std::string& name = words[0];
  CLI::App command{"A robustness run of one gauge module (" + std::string(find_command(name)->summary) +
                       "); prints one JSON object.",
                   name};
  command.allow_windows_style_options(false);
  RunOptions options;
  bool pairs = false;
  std::optional<std::string> margin, count;
  command.add_option("MODULE", options.module_path, "the .gau file")->required()->type_name("");
  add_sound_options(command);
  // Options are declared only for the commands that take them, so --set after `sweep` is an
  // unknown option and throws.
  if (name == "services") add_variable_options(command, "host variable TOKEN=VALUE, as for run");
  if (name == "sweep") command.add_flag("--pairs", pairs, "each input against each input in the other variables");
  if (name == "clickmap") {
    command.add_option("--margin", margin, "pixels around the background, 0 to 1000 (default 20)")->type_name("N");
  }
  if (name == "cycles") command.add_option("--count", count, "cycles, 1 to 1000000 (default 1000)")->type_name("N");
  parse_words(command, std::vector<std::string>(words.begin() + 1, words.end()));
  // The condition must match the one that declared the options, since this reads them back from
  // `command`.
  if (name == "services") options.variables = variable_settings(command);
  apply_sound_options(command, options);

  if (name == "sweep") return sweep(options, pairs, progress);
  if (name == "services") return services(options);
  // The bounds are inclusive: 0 and 1000 pass, 1001 throws, and no --margin means 20.
  if (name == "clickmap") return clickmap(options, margin ? parse_count(*margin, "--margin", 0, 1000) : 20);
  if (name == "instances") return instances(options);
  // The remaining name is `cycles`; any other name that shares the table's `run` would end here
  // too.
  return cycles(options, count ? parse_count(*count, "--count", 1, 1000000) : 1000, progress);
}

}  // namespace gaugehost
