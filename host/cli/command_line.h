// The stand-in's command line.
#pragma once

#include <string>
#include <vector>

#include "host/run/session.h"

namespace CLI {
class App;
}

namespace gaugehost {

// Parses the arguments of `run` (everything after the word "run").
// Throws HostError on a malformed option.
RunOptions parse_run(const std::vector<std::string>& arguments);

// TOKEN=VALUE of --set; throws HostError when malformed.
std::pair<ID32, double> parse_variable_setting(const std::string& text);

// Parses `words` (the arguments after a command's name) into `command`;
// throws HostError, on one line, when they are malformed.
void parse_words(CLI::App& command, const std::vector<std::string>& words);

// Splits one line of a batch file into arguments at white space.
std::vector<std::string> split_arguments(const std::string& line);

// The whole program; returns the exit status.
int gaugehost_main(int argc, char** argv);

}  // namespace gaugehost
