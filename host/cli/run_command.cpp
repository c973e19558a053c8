// `gaugehost run`: one module through its life, its report as JSON, and its
// last frame drawn into --png.
#include <CLI/CLI.hpp>

#include <optional>
#include <sstream>
#include <nlohmann/json.hpp>

#include "host/base/host_error.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/cli/run_options.h"
#include "host/draw/png.h"
#include "host/draw/render.h"
#include "host/run/report.h"
#include "host/run/session.h"

namespace gaugehost {
namespace {

// Limits of the options: far beyond any real use, small enough that a run
// always ends soon.
constexpr int kMostRunFrames = 100000;
// Bounds N of --hold, where at least 1 is needed too; --frames has its own limit above and may be
// 0.
constexpr int kMostRepeats = 100000;
constexpr int kFarthestPixel = kFarthestCoordinate;

// Empty pieces are kept, so a malformed value shows up as a wrong count or an empty part. The
// getline loop gives nothing after a final separator, and the line below it adds that piece:
// "3,4," becomes "3", "4" and "", three parts, which --click refuses instead of taking it as 3,4.
// Empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// Turns the text of one --click or --hold into a press; `held` says which of the two it was and so
// how many parts it must have.
MousePress parse_press(const std::string& text, bool held) {
  std::vector<std::string> parts = split(text, ',');
  const char* option = held ? "--hold" : "--click";
  // Checked before any part is indexed below, so parts[0] to parts[2] exist when they are read.
  if (parts.size() != (held ? 3u : 2u)) {
    throw HostError(std::string("malformed ") + option + " '" + text + "': expected " + (held ? "X,Y,N" : "X,Y"));
  }
  // Coordinates may be negative, so a press can lie left of or above the background; errors name
  // the option the text came from.
  auto coordinate = [&](const std::string& part) {
    return parse_count(part, std::string(option) + " coordinate", -kFarthestPixel, kFarthestPixel);
  };
  // An empty held_repeats marks a plain click; a hold carries its count, which is at least 1.
  MousePress press{.x = coordinate(parts[0]), .y = coordinate(parts[1]), .held_repeats = std::nullopt};
  if (held) press.held_repeats = parse_count(parts[2], "--hold count", 1, kMostRepeats);
  return press;
}

// `run`, with the last frame drawn into --png.
RunReport run_and_draw(const RunOptions& options) {
  // Without --png no callback is passed, so nothing is drawn and only the report is made.
  if (!options.png) return run_gauge(options);
  Rgba ground = options.png_ground ? opaque_colour(*options.png_ground) : kNoGround;
  // The GaugeRun is reachable here only inside the callback, so the picture is drawn and written
  // there; the RunReport that comes back is passed on unchanged.
  return run_gauge(options, [&](const GaugeRun& run) { write_png(draw_run(run, ground), *options.png); });
}

}  // namespace

// Numbers, colours and modes are first collected as plain text and converted only after
// parse_words. Range and spelling errors then come from this project's own parsers as HostError,
// and an option that was not given leaves the default of RunOptions standing.
RunOptions parse_run(const std::vector<std::string>& arguments) {
  CLI::App command{"Runs one gauge module through its life as the host does and prints what it showed and did "
                   "as JSON.",
                   "run"};
  // With the Windows style on, CLI11 would read a word starting with '/' as an option, and a
  // module path may start that way.
  command.allow_windows_style_options(false);
  RunOptions options;
  std::vector<std::string> clicks, holds;
  std::optional<std::string> frames, rounding;
  command.add_option("MODULE", options.module_path, "the .gau file")->required()->type_name("");
  add_variable_options(command, "host variable TOKEN=VALUE (token decimal or 0x hex, 0 to 0xFFFFFFFF, or the "
                                "variable's name such as oil_pressure; value a "
                                "number, nan, inf or -inf); variables not set read 0");
  command.add_option("--frames", frames, "frames before the mouse input, 0 to 100000 (default 1)")->type_name("N");
  // A vector option in CLI11 goes on taking the words that follow it. Limited to one value per
  // use, `--click 3,4 fuel.gau` leaves fuel.gau to be MODULE.
  command.add_option("--click", clicks, "a click at background pixel X,Y (each -100000 to 100000), then a frame")
      ->allow_extra_args(false)
      ->type_name("X,Y");
  command.add_option("--hold", holds, "the button held at X,Y for N repeats (1 to 100000), then a frame")
      ->allow_extra_args(false)
      ->type_name("X,Y,N");
  command.add_option("--rounding", rounding, "rounding mode while module code runs: nearest (default), upward, "
                                             "downward or towardzero")
      ->type_name("MODE");
  add_sound_options(command);
  command.add_option("--png", options.png, "draw the last frame into this PNG file")->type_name("FILE");
  std::optional<std::string> background;
  command.add_option("--background", background, "an opaque colour RRGGBB under the --png picture (default: none, "
                                                 "transparent)")
      ->type_name("RRGGBB");
  parse_words(command, arguments);
  // A colour without a picture is refused rather than silently ignored, and before the colour
  // itself is parsed.
  if (background && !options.png) throw HostError("--background needs --png");
  if (background) options.png_ground = background_colour(*background);

  options.variables = variable_settings(command);
  if (frames) options.frames = parse_count(*frames, "--frames", 0, kMostRunFrames);
  if (rounding) {
    auto mode = parse_rounding(*rounding);
    if (!mode) throw HostError("--rounding must be nearest, upward, downward or towardzero, not '" + *rounding + "'");
    options.rounding = *mode;
  }
  apply_sound_options(command, options);
  // Clicks and holds apply in the order they were given.
  std::size_t next_click = 0;
  std::size_t next_hold = 0;
  // The two vectors each keep their own order but not the order between them; parse_order() has
  // one entry per use and restores it. For `--click 1,2 --hold 3,4,5 --click 6,7` it gives click,
  // hold, click, so the presses become 1,2, then 3,4 held for 5, then 6,7. Other options are
  // passed over.
  for (const CLI::Option* option : command.parse_order()) {
    if (option->get_name() == "--click" && next_click < clicks.size()) {
      options.presses.push_back(parse_press(clicks[next_click++], false));
    } else if (option->get_name() == "--hold" && next_hold < holds.size()) {
      options.presses.push_back(parse_press(holds[next_hold++], true));
    }
  }
  return options;
}

// Parsing stands outside the try, so a malformed command line leaves as HostError; only a
// ModuleFault becomes output. words[0] is the command itself, so `words` must not be empty.
int run_command(const std::vector<std::string>& words, std::ostream& out) {
  RunOptions options = parse_run({words.begin() + 1, words.end()});
  try {
    // The run and the PNG are finished before anything is written, so a fault on the way leaves
    // `out` untouched for the fault object below.
    out << report_text(to_json(run_and_draw(options)));
  } catch (const ModuleFault& fault) {
    // The module's fault is the run's finding, not bad input.
    out << report_text(nlohmann::ordered_json{{"fault", fault.finding().json()}});
    // The fault has been printed as JSON as well, so the status is what tells a caller that the
    // module failed.
    return 1;
  }
  return 0;
}

// Hands the report back instead of printing it. Unlike run_command it does not catch ModuleFault,
// so the caller has to deal with one.
nlohmann::ordered_json run_batch_line(const std::vector<std::string>& words) {
  return to_json(run_and_draw(parse_run({words.begin() + 1, words.end()})));
}

}  // namespace gaugehost
