// `gaugehost explain`: why each element shows what it shows, after one frame
// at the given variables: as text chains, as JSON, and as a picture of each
// needle's mapping.
#include <CLI/CLI.hpp>

#include <optional>
#include <nlohmann/json.hpp>

#include "host/base/host_error.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/cli/run_options.h"
#include "host/draw/png.h"
#include "host/explain/explain.h"
#include "host/explain/plot.h"
#include "host/run/report.h"

namespace gaugehost {
namespace {

// The highest number --element takes, itself included: 65536 passes and 65537 is refused. It
// bounds the option only and says nothing of how many elements a module has.
constexpr int kMostElements = 1 << 16;

struct ExplainOptions {
  RunOptions run;
  // Unset when --element was not given, which is not the same as 0, the first element.
  std::optional<int> element;
  bool json = false;
  std::optional<std::string> plot;
};

// Takes the words after the command's name. CLI11 keeps references to the locals and fields bound
// below and fills them in parse_words, so nothing may be read from them before that call.
ExplainOptions parse_explain(const std::vector<std::string>& arguments) {
  CLI::App command{"Runs one frame of a gauge module at the given variables and shows, for each element, the "
                   "chain from the host variable to what the host drew.",
                   "explain"};
  // Keeps a word that starts with a slash a plain word, so that a path such as /gauges/a.gau is
  // read as MODULE and not as an option.
  command.allow_windows_style_options(false);
  ExplainOptions options;
  std::optional<std::string> element, rounding;
  command.add_option("MODULE", options.run.module_path, "the .gau file")->required()->type_name("");
  add_variable_options(command, "host variable TOKEN=VALUE (token decimal or 0x hex, or the variable's name such "
                                "as oil_pressure; value a number, nan, inf or -inf); variables not set read 0");
  command.add_option("--element", element, "only element K, in drawing order from 0")->type_name("K");
  command.add_option("--rounding", rounding, "rounding mode while module code runs: nearest (default), upward, "
                                             "downward or towardzero")
      ->type_name("MODE");
  command.add_flag("--json", options.json, "the fields as JSON, one object per element");
  command.add_option("--plot", options.plot, "draw each needle's mapping into this PNG file")->type_name("FILE.png");
  add_sound_options(command);
  parse_words(command, arguments);
  // Reads back what add_variable_options declared, so it has to follow parse_words.
  options.run.variables = variable_settings(command);
  if (element) options.element = parse_count(*element, "--element", 0, kMostElements);
  if (rounding) {
    // An unknown word gives an empty result here, not an exception; the error is worded on the
    // next line.
    auto mode = parse_rounding(*rounding);
    if (!mode) throw HostError("--rounding must be nearest, upward, downward or towardzero, not '" + *rounding + "'");
    options.run.rounding = *mode;
  }
  apply_sound_options(command, options.run);
  return options;
}

// The picture is drawn inside the callback because plot_mappings needs the run itself, which only
// the callback is given.
Explanation explain_and_plot(const ExplainOptions& options) {
  return explain_gauge(options.run, options.element, [&](const GaugeRun& run, const Explanation& explanation) {
    if (options.plot) write_png(plot_mappings(run, explanation), *options.plot);
  });
}

}  // namespace

// `words` starts with the command's name and must not be empty. Malformed options throw before the
// try block and reach the caller; a module's fault is an answer, printed as JSON even without
// --json, with status 1.
int explain_command(const std::vector<std::string>& words, std::ostream& out) {
  ExplainOptions options = parse_explain({words.begin() + 1, words.end()});
  try {
    Explanation explanation = explain_and_plot(options);
    out << (options.json ? report_text(explanation_json(explanation)) : explanation_text(explanation));
  } catch (const ModuleFault& fault) {
    out << report_text(nlohmann::ordered_json{{"fault", fault.finding().json()}});
    return 1;
  }
  return 0;
}

// Gives JSON with or without --json, and lets a ModuleFault pass to the caller.
nlohmann::ordered_json explain_batch_line(const std::vector<std::string>& words) {
  return explanation_json(explain_and_plot(parse_explain({words.begin() + 1, words.end()})));
}

}  // namespace gaugehost
