// The stand-in's command line.
#pragma once

#include <string>
#include <vector>

#include "host/session.h"

namespace gaugehost {

// Parses the arguments of `run` (everything after the word "run").
// Throws HostError on a malformed option.
RunOptions parse_run(const std::vector<std::string>& arguments);

// Splits one line of a batch file into arguments at white space.
std::vector<std::string> split_arguments(const std::string& line);

// The whole program; returns the exit status.
int gaugehost_main(int argc, char** argv);

}  // namespace gaugehost
