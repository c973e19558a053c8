// host/cli: the stand-in's command line: one source per command (commands.h
// lists them), the words' parsing shared by all (here), and main.cpp. The one
// folder that may use every other part of the stand-in.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/run/session.h"

namespace CLI {
class App;
class Formatter;
class Option;
}

namespace gaugehost {

// A command's words asked for its help: carries the text to print.
struct HelpRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses the arguments of `run` (everything after the word "run").
// Throws HostError on a malformed option.
RunOptions parse_run(const std::vector<std::string>& arguments);

// TOKEN=VALUE of --set; throws HostError when malformed.
std::pair<ID32, double> parse_variable_setting(const std::string& text);

// A whole number in decimal or 0x hex, and a number as strtod reads it (nan
// and inf when written so; a value too large for a double is an error);
// `what` names it in the error.
long long parse_integer(const std::string& text, const std::string& what);
double parse_number(const std::string& text, const std::string& what);

// The --background of a picture, RRGGBB, as 0xRRGGBB; throws HostError when malformed.
std::uint32_t background_colour(const std::string& text);

// An option's whole number within [lowest, highest]; throws HostError
// "<option> must be a whole number from <lowest> to <highest>, not '<text>'".
int parse_count(const std::string& text, const std::string& option, int lowest, int highest);

// Parses `words` (the arguments after a command's name) into `command`.
// Throws HelpRequest for --help, and HostError, on one line, when the words
// are malformed: an option without its value, an unknown option, a missing or
// an extra argument.
void parse_words(CLI::App& command, const std::vector<std::string>& words);

// CLI11's help, with each option's needs and exclusions listed in `order`
// (parse_words gives the command's options as it declares them): CLI11 lists
// them in the order of their addresses, which may differ from run to run.
std::shared_ptr<CLI::Formatter> formatter_in_order(std::vector<const CLI::Option*> order);

// Splits one line of a batch file into arguments: at white space, with '...'
// and "..." (in which \" and \\ stand for " and \) keeping spaces in a word.
// Throws HostError for a quote left open.
std::vector<std::string> split_arguments(const std::string& line);

// `text` on one line: line breaks become spaces, trailing spaces go.
std::string one_line(std::string text);

// The program's help: every command's usage and what it does.
std::string program_help();

// Standard output could not be written (`error`, an errno value): its reader
// has gone, or the disk is full. Ends the command, and a batch.
struct OutputLost {
  int error = 0;
};
inline constexpr int kStatusOutputClosed = 141;  // as a shell reports a program ended by SIGPIPE

// Flushes `out`; throws OutputLost when what was written did not arrive.
void check_output(std::ostream& out);

// Any error of a command as its one line: HostError as it is, the file
// system's errors as path and reason in plain words, memory as "out of memory".
std::string error_text(const std::exception& error);

// The whole program on its arguments (UTF-8, without the program's name);
// returns the exit status.
int gaugehost_main(const std::vector<std::string>& arguments);

}  // namespace gaugehost
