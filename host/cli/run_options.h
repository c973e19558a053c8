// Options that several commands share: host variables (--set) and the sound
// library (--no-sound, --sound-library), each added to a command, then read
// back after parsing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/run/session.h"

namespace CLI {
class App;
}

namespace gaugehost {

void add_variable_options(CLI::App& command, const std::string& description);
std::vector<std::pair<ID32, double>> variable_settings(const CLI::App& command);

void add_sound_options(CLI::App& command);
// Sets options.sound and options.sound_library; throws HostError when both
// are given, or when the library named cannot be found where the loader looks.
void apply_sound_options(const CLI::App& command, RunOptions& options);

}  // namespace gaugehost
