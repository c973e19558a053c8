// host/cli: the stand-in's command line: one source per command (commands.h
// lists them), the words' parsing shared by all (here), and main.cpp. The one
// folder that may use every other part of the stand-in.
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

// A whole number in decimal or 0x hex, and a number as strtod reads it
// (nan and inf included); `what` names it in the error.
long long parse_integer(const std::string& text, const std::string& what);
double parse_number(const std::string& text, const std::string& what);

// Parses `words` (the arguments after a command's name) into `command`;
// throws HostError, on one line, when they are malformed.
void parse_words(CLI::App& command, const std::vector<std::string>& words);

// Splits one line of a batch file into arguments at white space.
std::vector<std::string> split_arguments(const std::string& line);

// `text` on one line: line breaks become spaces, trailing spaces go.
std::string one_line(std::string text);

// The whole program; returns the exit status.
int gaugehost_main(int argc, char** argv);

}  // namespace gaugehost
