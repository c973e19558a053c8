// The stand-in's command line.
#pragma once

#include <string>
#include <vector>

#include "host/session.h"

namespace gaugehost {

// Parses the arguments of `run` (everything after the word "run").
// Throws HostError on a malformed option.
RunOptions parse_run(const std::vector<std::string>& arguments);

// TOKEN=VALUE of --set; throws HostError when malformed.
std::pair<ID32, double> parse_variable_setting(const std::string& text);

// An error text on one line: line breaks become spaces.
std::string single_line(const std::string& text);

// Splits one line of a batch file into arguments at white space.
std::vector<std::string> split_arguments(const std::string& line);

// The whole program; returns the exit status.
int gaugehost_main(int argc, char** argv);

}  // namespace gaugehost
