// `gaugehost sheet`: every module of a folder side by side, or the gauges of
// one panel window, drawn into one PNG.
#include <CLI/CLI.hpp>

#include <optional>
#include <nlohmann/json.hpp>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/cli/run_options.h"
#include "host/draw/panel_layout.h"
#include "host/draw/png.h"
#include "host/draw/panel.h"
#include "host/draw/render.h"

namespace gaugehost {

// Prints the object on a single line, since dump() without an indent adds no line breaks. It is
// printed only after the PNG has been written, so an error leaves no output behind.
int sheet_command(const std::vector<std::string>& words, std::ostream& out) {
  out << sheet_batch_line(words).dump() << '\n';
  return 0;
}

// Takes one of two paths after parsing: with --layout the gauges of one window at their configured
// places, otherwise every module of the folder in a row. Both write the PNG first and then return
// the gauges' names in drawing order.
nlohmann::ordered_json sheet_batch_line(const std::vector<std::string>& words) {
  CLI::App command{"Draws every module of a folder side by side after one frame, or the gauges of one window of a "
                   "panel configuration where its gauge lines place them, into one PNG; prints the gauges drawn.",
                   "sheet"};
  command.allow_windows_style_options(false);
  std::string directory;
  std::string png;
  // Optional rather than an empty string, so that whether it was given decides the path and the
  // --window check below.
  std::optional<std::string> layout;  // a panel configuration whose window places the gauges
  std::optional<std::string> window;
  command.add_option("DIR", directory, "the folder of .gau files")->required()->type_name("");
  add_variable_options(command, "host variable TOKEN=VALUE, as for run");
  command.add_option("--png", png, "the PNG file to write")->required()->type_name("FILE");
  command.add_option("--layout", layout,
                     "a panel configuration (or snippet) whose gauge lines place the gauges: "
                     "gaugeNN=<module>!<gauge>, x, y[, width, height]; at most " +
                         std::to_string(kLargestPictureSide) + " pixels a side and " +
                         std::to_string(kMostPicturePixels) + " pixels in all, for each gauge and the window")
      ->type_name("PANEL_CFG");
  command.add_option("--window", window, "the window of --layout to draw (default Window00)")->type_name("NAME");
  std::optional<std::string> background;
  command.add_option("--background", background, "an opaque colour RRGGBB under the gauges (default: none, "
                                                 "transparent)")
      ->type_name("RRGGBB");
  parse_words(command, {words.begin() + 1, words.end()});
  if (window && !layout) throw HostError("--window needs --layout");
  // Parsed before any module is run, so a mistyped colour costs no drawing. Without one the
  // picture stays transparent where no gauge covers it.
  Rgba ground = background ? opaque_colour(background_colour(*background)) : kNoGround;

  // One list for the whole picture: each module is run with the same settings.
  std::vector<std::pair<ID32, double>> variables = variable_settings(command);
  nlohmann::ordered_json gauges = nlohmann::ordered_json::array();
  if (layout) {
    // The configuration is read before any module is loaded, and Window00 is taken when no window
    // is named.
    PanelWindow panel = read_panel_window(*layout, window.value_or("Window00"));
    write_png(draw_panel(panel.places, directory, variables, ground, panel.size), png);
    // The names come from the configuration, but they are also the modules' own: draw_panel has
    // thrown by now if a module's gauge name differed from its place.
    for (const PanelPlace& place : panel.places) gauges.push_back(place.gauge);
    return {{"sheet", gauges}};
  }
  std::vector<std::string> modules = gauge_files(directory);
  write_png(draw_sheet(modules, variables, ground), png);
  // Here a gauge is listed by its file name without the extension, fuel.gau as "fuel", because
  // draw_sheet returns only the picture and not the names the modules give. The UTF-8 helpers keep
  // names outside ASCII intact.
  for (const std::string& module : modules) gauges.push_back(utf8_from_path(path_from_utf8(module).stem()));
  return {{"sheet", gauges}};
}

}  // namespace gaugehost
