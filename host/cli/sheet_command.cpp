// `gaugehost sheet`: every module of a folder side by side, or the gauges of
// one panel window, drawn into one PNG.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>

#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/draw/panel_layout.h"
#include "host/draw/png.h"
#include "host/draw/render.h"

namespace gaugehost {

int sheet_command(const std::vector<std::string>& words, std::ostream& out) {
  out << sheet_batch_line(words).dump() << '\n';
  return 0;
}

nlohmann::ordered_json sheet_batch_line(const std::vector<std::string>& words) {
  CLI::App command{"draw every module of a folder", "sheet"};
  command.allow_windows_style_options(false);
  std::string directory;
  std::vector<std::string> sets;
  std::string png;
  std::optional<std::string> layout;  // a panel configuration whose window places the gauges
  std::string window = "Window00";
  command.add_option("directory", directory, "the folder of .gau files")->required();
  command.add_option("--set", sets, "host variable TOKEN=VALUE")->allow_extra_args(false);
  command.add_option("--png", png, "the PNG file to write")->required();
  command.add_option("--layout", layout, "a panel configuration (or snippet) that places the gauges");
  command.add_option("--window", window, "the window of --layout to draw (default Window00)");
  parse_words(command, {words.begin() + 1, words.end()});

  std::vector<std::pair<ID32, double>> variables;
  for (const std::string& set : sets) variables.push_back(parse_variable_setting(set));
  nlohmann::ordered_json gauges = nlohmann::ordered_json::array();
  if (layout) {
    std::vector<PanelPlace> places = read_panel_layout(*layout, window);
    write_png(draw_panel(places, directory, variables), png);
    for (const PanelPlace& place : places) gauges.push_back(place.gauge);
    return {{"sheet", gauges}};
  }
  std::vector<std::string> modules = gauge_files(directory);
  write_png(draw_sheet(modules, variables), png);
  for (const std::string& module : modules) gauges.push_back(std::filesystem::path(module).stem().string());
  return {{"sheet", gauges}};
}

}  // namespace gaugehost
