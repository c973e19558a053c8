// `gaugehost batch FILE`: one command line per line of a file, one JSON
// object per line, all in one process (which matters under Wine).
#include <fstream>
#include <iostream>

#include "host/base/host_error.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"

namespace gaugehost {

int batch_command(const std::vector<std::string>& words, std::ostream& out) {
  if (words.size() != 2) throw HostError(words.size() < 2 ? "file is required" : "batch takes one file");
  const std::string& path = words[1];
  std::ifstream file(path);
  if (!file) throw HostError("cannot read batch file " + path);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> line_words = split_arguments(line);
    if (line_words.empty() || line_words[0].starts_with("#")) continue;
    nlohmann::ordered_json answer;
    try {
      const Command* command = find_command(line_words[0]);
      if (command == nullptr || command->batch_line == nullptr) {
        throw HostError("batch lines must start with 'run', 'sheet', 'check', 'replay' or a robustness command: '" + line +
                        "'");
      }
      answer = command->batch_line(line_words);
    } catch (const HostError& e) {
      answer = {{"error", one_line(e.what())}};
    }
    // Names read from a damaged file may be any bytes: never let them stop the batch.
    out << answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n' << std::flush;
  }
  return 0;
}

}  // namespace gaugehost
