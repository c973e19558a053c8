#include "host/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "host/base/host_error.h"
#include "host/cli/commands.h"

namespace gaugehost {
namespace {

std::string usage() {
  std::string text;
  for (const Command& command : commands()) text += command.usage;
  return text;
}

}  // namespace

long long parse_integer(const std::string& text, const std::string& what) {
  long long value = 0;
  int base = 10;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    first += 2;
  }
  auto [end, error] = std::from_chars(first, last, value, base);
  if (error != std::errc() || end != last || first == last) throw HostError("malformed " + what + ": '" + text + "'");
  return value;
}

double parse_number(const std::string& text, const std::string& what) {
  // strtod accepts "nan" and "inf", which are useful readings to feed a gauge.
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) throw HostError("malformed " + what + ": '" + text + "'");
  return value;
}

std::pair<ID32, double> parse_variable_setting(const std::string& text) {
  auto equals = text.find('=');
  if (equals == std::string::npos) throw HostError("malformed --set '" + text + "': expected TOKEN=VALUE");
  long long token = parse_integer(text.substr(0, equals), "--set token");
  if (token < 0 || token > 0xFFFFFFFFll) throw HostError("--set token out of range: '" + text + "'");
  return {static_cast<ID32>(token), parse_number(text.substr(equals + 1), "--set value")};
}

void parse_words(CLI::App& command, const std::vector<std::string>& words) {
  // CLI11 takes the words of a vector last first.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    command.parse(reversed);
  } catch (const CLI::ParseError& e) {
    throw HostError(one_line(e.what()));
  }
}

std::vector<std::string> split_arguments(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  std::string word;
  while (stream >> word) words.push_back(word);
  return words;
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int gaugehost_main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  try {
    if (!words.empty()) {
      if (const Command* command = find_command(words[0])) return command->run(words, std::cout);
    }
    // No command: the program's own options.
    CLI::App app{"Host stand-in for the Korvan panel's gauge modules.\n" + usage(), "gaugehost"};
    app.require_subcommand(1);
    app.allow_windows_style_options(false);
    for (const Command& command : commands()) app.add_subcommand(std::string(command.name));
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      std::cout << app.help();
      return 0;
    } catch (const CLI::ParseError& e) {
      throw HostError(one_line(e.what()));
    }
    return 0;
  } catch (const HostError& e) {
    std::cerr << "gaugehost: " << one_line(e.what()) << '\n';
    return 2;
  }
}

}  // namespace gaugehost
