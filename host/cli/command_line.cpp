#include "host/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "host/base/host_error.h"
#include "host/check/module_check.h"
#include "host/draw/panel_layout.h"
#include "host/draw/png.h"
#include "host/draw/render.h"
#include "host/run/report.h"
#include "host/cli/robustness_command.h"

namespace gaugehost {
namespace {

constexpr const char* kUsage =
    "gaugehost run MODULE [--set TOKEN=VALUE]... [--frames N] [--click X,Y]... [--hold X,Y,N]...\n"
    "                     [--rounding nearest|upward|downward|towardzero] [--no-sound]\n"
    "                     [--sound-library FILE] [--png FILE]\n"
    "gaugehost sheet DIR [--set TOKEN=VALUE]... [--layout PANEL_CFG [--window NAME]] --png FILE\n"
    "gaugehost check MODULE... [--json]   (reads each file without running it; prints <file>: ok or its\n"
    "                                     findings; exit 0 all clean, 1 findings, 2 a file cannot be read)\n"
    "gaugehost batch FILE   (one run, sheet, check or robustness command line per line; one JSON object per line)\n";

std::string one_line(std::string text);

// `run`, with the last frame drawn into --png.
RunReport run_and_draw(const RunOptions& options) {
  if (!options.png) return run_gauge(options);
  return run_gauge(options, [&](const GaugeRun& run) { write_png(draw_run(run), *options.png); });
}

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

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

MousePress parse_press(const std::string& text, bool held) {
  std::vector<std::string> parts = split(text, ',');
  const char* option = held ? "--hold" : "--click";
  if (parts.size() != (held ? 3u : 2u)) {
    throw HostError(std::string("malformed ") + option + " '" + text + "': expected " + (held ? "X,Y,N" : "X,Y"));
  }
  auto coordinate = [&](const std::string& part) {
    long long v = parse_integer(part, std::string(option) + " coordinate");
    if (v < -100000 || v > 100000) throw HostError(std::string(option) + " coordinate out of range: '" + text + "'");
    return static_cast<int>(v);
  };
  MousePress press{.x = coordinate(parts[0]), .y = coordinate(parts[1]), .held_repeats = std::nullopt};
  if (held) {
    long long repeats = parse_integer(parts[2], "--hold count");
    if (repeats < 1 || repeats > 100000) throw HostError("--hold count must be 1 to 100000: '" + text + "'");
    press.held_repeats = static_cast<int>(repeats);
  }
  return press;
}

void add_run_options(CLI::App& command, RunOptions& options, std::vector<std::string>& sets,
                     std::vector<std::string>& clicks, std::vector<std::string>& holds, std::string& rounding,
                     bool& no_sound) {
  command.add_option("module", options.module_path, "the .gau file")->required();
  command.add_option("--set", sets, "host variable TOKEN=VALUE")->allow_extra_args(false);
  command.add_option("--frames", options.frames, "frames before the mouse input (default 1)")
      ->check(CLI::Range(0, 100000));
  command.add_option("--click", clicks, "a click at background pixel X,Y")->allow_extra_args(false);
  command.add_option("--hold", holds, "the button held at X,Y for N repeats")->allow_extra_args(false);
  command.add_option("--rounding", rounding, "rounding mode while module code runs")
      ->check(CLI::IsMember({"nearest", "upward", "downward", "towardzero"}));
  command.add_flag("--no-sound", no_sound, "the sound library cannot be loaded");
  command.add_option("--sound-library", options.sound_library, "the file that answers for the sound library");
  command.add_option("--png", options.png, "draw the last frame into this PNG file");
}

// The command `sheet`: every module of a directory drawn side by side.
struct SheetOptions {
  std::string directory;
  std::vector<std::string> sets;
  std::string png;
  std::optional<std::string> layout;  // a panel configuration whose window places the gauges
  std::string window = "Window00";
};

void add_sheet_options(CLI::App& command, SheetOptions& options) {
  command.add_option("directory", options.directory, "the folder of .gau files")->required();
  command.add_option("--set", options.sets, "host variable TOKEN=VALUE")->allow_extra_args(false);
  command.add_option("--png", options.png, "the PNG file to write")->required();
  command.add_option("--layout", options.layout, "a panel configuration (or snippet) that places the gauges");
  command.add_option("--window", options.window, "the window of --layout to draw (default Window00)");
}

nlohmann::ordered_json run_sheet(const SheetOptions& options) {
  std::vector<std::pair<ID32, double>> variables;
  for (const std::string& set : options.sets) variables.push_back(parse_variable_setting(set));
  nlohmann::ordered_json gauges = nlohmann::ordered_json::array();
  if (options.layout) {
    std::vector<PanelPlace> places = read_panel_layout(*options.layout, options.window);
    write_png(draw_panel(places, options.directory, variables), options.png);
    for (const PanelPlace& place : places) gauges.push_back(place.gauge);
    return {{"sheet", gauges}};
  }
  std::vector<std::string> modules = gauge_files(options.directory);
  write_png(draw_sheet(modules, variables), options.png);
  for (const std::string& module : modules) gauges.push_back(std::filesystem::path(module).stem().string());
  return {{"sheet", gauges}};
}

nlohmann::ordered_json parse_and_run_sheet(const std::vector<std::string>& arguments) {
  CLI::App command{"draw every module of a folder", "sheet"};
  command.allow_windows_style_options(false);
  SheetOptions options;
  add_sheet_options(command, options);
  parse_words(command, arguments);
  return run_sheet(options);
}

void finish_run_options(CLI::App& command, RunOptions& options, const std::vector<std::string>& sets,
                        const std::vector<std::string>& clicks, const std::vector<std::string>& holds,
                        const std::string& rounding, bool no_sound) {
  for (const std::string& set : sets) options.variables.push_back(parse_variable_setting(set));
  if (!rounding.empty()) options.rounding = *parse_rounding(rounding);
  options.sound = !no_sound;
  // Clicks and holds apply in the order they were given.
  std::size_t next_click = 0;
  std::size_t next_hold = 0;
  for (const CLI::Option* option : command.parse_order()) {
    if (option->get_name() == "--click" && next_click < clicks.size()) {
      options.presses.push_back(parse_press(clicks[next_click++], false));
    } else if (option->get_name() == "--hold" && next_hold < holds.size()) {
      options.presses.push_back(parse_press(holds[next_hold++], true));
    }
  }
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int run_batch(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw HostError("cannot read batch file " + path);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words = split_arguments(line);
    if (words.empty() || words[0].starts_with("#")) continue;
    nlohmann::ordered_json out;
    try {
      if (is_robustness_command(words[0])) {
        std::cout << run_robustness_command(words).dump() << '\n' << std::flush;
        continue;
      }
      if (words[0] != "run" && words[0] != "sheet" && words[0] != "check") {
        throw HostError("batch lines must start with 'run', 'sheet', 'check' or a robustness command: '" + line +
                        "'");
      }
      std::string command = words[0];
      words.erase(words.begin());
      if (command == "check") {
        out = check_modules_json(words);
      } else {
        out = command == "sheet" ? parse_and_run_sheet(words) : to_json(run_and_draw(parse_run(words)));
      }
    } catch (const HostError& e) {
      out = {{"error", one_line(e.what())}};
    }
    // Names read from a damaged file may be any bytes: never let them stop the batch.
    std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n' << std::flush;
  }
  return 0;
}

}  // namespace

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

RunOptions parse_run(const std::vector<std::string>& arguments) {
  CLI::App command{"run a gauge module", "run"};
  command.allow_windows_style_options(false);
  RunOptions options;
  std::vector<std::string> sets, clicks, holds;
  std::string rounding;
  bool no_sound = false;
  add_run_options(command, options, sets, clicks, holds, rounding, no_sound);
  parse_words(command, arguments);
  finish_run_options(command, options, sets, clicks, holds, rounding, no_sound);
  return options;
}

int gaugehost_main(int argc, char** argv) {
  // The robustness commands parse their own options (host/robustness_command.cpp).
  if (argc >= 2 && is_robustness_command(argv[1])) {
    try {
      std::cout << run_robustness_command(std::vector<std::string>(argv + 1, argv + argc)).dump() << '\n';
      return 0;
    } catch (const HostError& e) {
      std::cerr << "gaugehost: " << one_line(e.what()) << '\n';
      return 2;
    }
  }
  CLI::App app{"Host stand-in for the Korvan panel's gauge modules.\n" + std::string(kUsage) + kRobustnessUsage,
               "gaugehost"};
  app.require_subcommand(1);
  // Paths like /tmp/x under Wine must stay paths, not options.
  app.allow_windows_style_options(false);
  CLI::App* run = app.add_subcommand("run", "run one gauge module and print its report as JSON");
  run->allow_windows_style_options(false);
  RunOptions options;
  std::vector<std::string> sets, clicks, holds;
  std::string rounding;
  bool no_sound = false;
  add_run_options(*run, options, sets, clicks, holds, rounding, no_sound);
  CLI::App* batch = app.add_subcommand("batch", "run every command line of a file, one JSON object per line");
  batch->allow_windows_style_options(false);
  std::string batch_file;
  batch->add_option("file", batch_file, "the batch file")->required();
  CLI::App* check = app.add_subcommand("check", "check module files against the host's conventions without running them");
  check->allow_windows_style_options(false);
  std::vector<std::string> check_files;
  bool check_as_json = false;
  check->add_option("modules", check_files, "the .gau files")->required();
  check->add_flag("--json", check_as_json, "print the findings as one JSON object");
  CLI::App* sheet = app.add_subcommand("sheet", "draw every module of a folder side by side into one PNG");
  sheet->allow_windows_style_options(false);
  SheetOptions sheet_options;
  add_sheet_options(*sheet, sheet_options);

  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      std::cout << app.help();
      return 0;
    } catch (const CLI::ParseError& e) {
      throw HostError(one_line(e.what()));
    }
    if (*batch) return run_batch(batch_file);
    if (*check) return run_check_command(check_files, check_as_json, std::cout);
    if (*sheet) {
      std::cout << run_sheet(sheet_options).dump() << '\n';
      return 0;
    }
    finish_run_options(*run, options, sets, clicks, holds, rounding, no_sound);
    std::cout << report_text(to_json(run_and_draw(options)));
    return 0;
  } catch (const HostError& e) {
    std::cerr << "gaugehost: " << one_line(e.what()) << '\n';
    return 2;
  }
}

}  // namespace gaugehost
