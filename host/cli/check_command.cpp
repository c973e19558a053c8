// `gaugehost check`: module files read without running them.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "host/base/host_error.h"
#include "host/check/module_check.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"

namespace gaugehost {
namespace {

struct CheckWords {
  std::vector<std::string> files;
  bool json = false;
};

// `words` must hold at least the command's own name: words[0] is skipped and parsing starts at
// words[1].
CheckWords parse_check(const std::vector<std::string>& words) {
  CLI::App command{"Reads each module file without running it and reports every way it departs from what the host "
                   "expects of a gauge module: <file>: ok, or one line per finding. Exit status 0 when every module "
                   "is clean, 1 when any has findings, 2 when any file cannot be read.",
                   "check"};
  command.allow_windows_style_options(false);
  CheckWords parsed;
  // Not marked required, so an empty list gets through parse_words and the test below words the
  // error, with its pointer to the help.
  command.add_option("MODULE", parsed.files, "the .gau files")->type_name("");
  command.add_flag("--json", parsed.json, "print the findings as one JSON object");
  parse_words(command, {words.begin() + 1, words.end()});
  if (parsed.files.empty()) throw HostError("check needs at least one module file (see check --help)");
  return parsed;
}

}  // namespace

// The status comes from run_check_command; HelpRequest and HostError from the parsing pass through
// to gaugehost_main.
int check_command(const std::vector<std::string>& words, std::ostream& out) {
  CheckWords parsed = parse_check(words);
  return run_check_command(parsed.files, parsed.json, out);
}

// A batch line may carry --json too, but it changes nothing: the answer is a JSON object either
// way.
nlohmann::ordered_json check_batch_line(const std::vector<std::string>& words) {
  return check_modules_json(parse_check(words).files);
}

}  // namespace gaugehost
