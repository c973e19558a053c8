// The stand-in's commands, each in a source of its own: what it is called,
// its usage, its answer on the command line and as a line of a batch.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gaugehost {

struct Command {
  std::string_view name;
  std::string_view summary;  // what it does, in a line
  std::string_view usage;    // its lines of the program's usage
  // The command line `gaugehost <name> ...`, `words` from the name on: prints
  // its answer to `out` and returns the exit status. Throws HostError on bad
  // input.
  int (*run)(const std::vector<std::string>& words, std::ostream& out);
  // The same words as a batch line: one JSON object. Throws HostError.
  // Null for a command that is not taken in a batch.
  nlohmann::ordered_json (*batch_line)(const std::vector<std::string>& words);
};

// Every command, in the order of the usage.
std::span<const Command> commands();
const Command* find_command(std::string_view name);

// Each command's entry points, defined in <name>_command.cpp.
int run_command(const std::vector<std::string>& words, std::ostream& out);
nlohmann::ordered_json run_batch_line(const std::vector<std::string>& words);
int explain_command(const std::vector<std::string>& words, std::ostream& out);
nlohmann::ordered_json explain_batch_line(const std::vector<std::string>& words);
int sheet_command(const std::vector<std::string>& words, std::ostream& out);
nlohmann::ordered_json sheet_batch_line(const std::vector<std::string>& words);
int check_command(const std::vector<std::string>& words, std::ostream& out);
nlohmann::ordered_json check_batch_line(const std::vector<std::string>& words);
int replay_command(const std::vector<std::string>& words, std::ostream& out);
nlohmann::ordered_json replay_batch_line(const std::vector<std::string>& words);
int batch_command(const std::vector<std::string>& words, std::ostream& out);
int robustness_command(const std::vector<std::string>& words, std::ostream& out);
int serve_command(const std::vector<std::string>& words, std::ostream& out);
nlohmann::ordered_json robustness_batch_line(const std::vector<std::string>& words);

}  // namespace gaugehost
