// The stand-in's robustness commands: sweep, services, clickmap, instances
// and cycles, each on one module, each printing one JSON object.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace gaugehost {

bool is_robustness_command(const std::string& word);

// Runs one robustness command line (`words[0]` is the command).
// Throws HostError on a malformed command line or a module that cannot be run.
nlohmann::ordered_json run_robustness_command(const std::vector<std::string>& words);

}  // namespace gaugehost
