// `gaugehost run`: one module through its life, its report as JSON, and its
// last frame drawn into --png.
#include <CLI/CLI.hpp>

#include <optional>
#include <sstream>

#include "host/base/host_error.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/draw/png.h"
#include "host/draw/render.h"
#include "host/run/report.h"

namespace gaugehost {
namespace {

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

// `run`, with the last frame drawn into --png.
RunReport run_and_draw(const RunOptions& options) {
  if (!options.png) return run_gauge(options);
  return run_gauge(options, [&](const GaugeRun& run) { write_png(draw_run(run), *options.png); });
}

}  // namespace

RunOptions parse_run(const std::vector<std::string>& arguments) {
  CLI::App command{"run a gauge module", "run"};
  command.allow_windows_style_options(false);
  RunOptions options;
  std::vector<std::string> sets, clicks, holds;
  std::string rounding;
  bool no_sound = false;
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
  parse_words(command, arguments);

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
  return options;
}

int run_command(const std::vector<std::string>& words, std::ostream& out) {
  out << report_text(run_batch_line(words));
  return 0;
}

nlohmann::ordered_json run_batch_line(const std::vector<std::string>& words) {
  return to_json(run_and_draw(parse_run({words.begin() + 1, words.end()})));
}

}  // namespace gaugehost
