// The stand-in's robustness commands: sweep, services, clickmap, instances
// and cycles, each on one module, each printing one JSON object.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "host/base/progress.h"

#include <string>
#include <vector>

namespace gaugehost {

bool is_robustness_command(const std::string& word);

// Runs one robustness command line (`words[0]` is the command); `sweep`
// and `cycles` tell `progress` how far they are.
// Throws HostError on a malformed command line or a module that cannot be run.
nlohmann::ordered_json run_robustness_command(const std::vector<std::string>& words,
                                              const ProgressCallback& progress = {});

}  // namespace gaugehost
