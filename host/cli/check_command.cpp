// `gaugehost check`: module files read without running them.
#include <CLI/CLI.hpp>

#include "host/check/module_check.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"

namespace gaugehost {
namespace {

struct CheckWords {
  std::vector<std::string> files;
  bool json = false;
};

CheckWords parse_check(const std::vector<std::string>& words) {
  CLI::App command{"check module files against the host's conventions without running them", "check"};
  command.allow_windows_style_options(false);
  CheckWords parsed;
  command.add_option("modules", parsed.files, "the .gau files")->required();
  command.add_flag("--json", parsed.json, "print the findings as one JSON object");
  parse_words(command, {words.begin() + 1, words.end()});
  return parsed;
}

}  // namespace

int check_command(const std::vector<std::string>& words, std::ostream& out) {
  CheckWords parsed = parse_check(words);
  return run_check_command(parsed.files, parsed.json, out);
}

nlohmann::ordered_json check_batch_line(const std::vector<std::string>& words) {
  return check_modules_json({words.begin() + 1, words.end()});
}

}  // namespace gaugehost
