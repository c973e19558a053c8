// The stand-in's robustness commands: sweep, services, clickmap, instances
// and cycles, each on one module, each printing one JSON object.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace gaugehost {

inline constexpr const char* kRobustnessUsage =
    "gaugehost sweep MODULE [--pairs]             (every value callback over bad and ordinary values,\n"
    "                                              in each rounding mode)\n"
    "gaugehost services MODULE [--set TOKEN=VALUE]...  (service codes -1000 to 1000 and both 32-bit extremes)\n"
    "gaugehost clickmap MODULE [--margin N]        (a click on every pixel and N pixels around; default 20)\n"
    "gaugehost instances MODULE                    (two instances: pre-initialise and pre-kill twice)\n"
    "gaugehost cycles MODULE [--count N]           (N load-run-unload cycles; default 1000)\n"
    "  each also takes --no-sound and --sound-library FILE\n";

bool is_robustness_command(const std::string& word);

// Runs one robustness command line (`words[0]` is the command).
// Throws HostError on a malformed command line or a module that cannot be run.
nlohmann::ordered_json run_robustness_command(const std::vector<std::string>& words);

}  // namespace gaugehost
