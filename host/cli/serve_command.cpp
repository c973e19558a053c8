// `gaugehost serve`: the live workbench.
#include <CLI/CLI.hpp>

#include "host/base/host_error.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/serve/server.h"

namespace gaugehost {

int serve_command(const std::vector<std::string>& words, std::ostream& out) {
  CLI::App command{"serve the live workbench", "serve"};
  command.allow_windows_style_options(false);
  serve::ServeOptions options;
  std::optional<std::string> layout;
  command.add_option("folder", options.workbench.directory, "the folder of the .gau modules")->required();
  command.add_option("--layout", layout, "a panel configuration (or snippet) that places the gauges");
  command.add_option("--window", options.workbench.window, "the window of --layout to serve (default Window00)");
  command.add_option("--port", options.port, "the TCP port (default 8600; 0 picks a free one)")
      ->check(CLI::Range(0, 65535));
  command.add_option("--bind", options.bind, "the address to listen on (default 127.0.0.1)");
  command.add_option("--token", options.token, "a secret every request must carry (needed for other addresses)");
  parse_words(command, {words.begin() + 1, words.end()});
  options.workbench.layout = layout;
  try {
    serve::serve(options, out);
  } catch (const HostError&) {
    throw;
  } catch (const std::exception& e) {
    // The network's own refusals (an address in use, no such interface) are bad input too.
    throw HostError(e.what());
  }
  return 0;
}

}  // namespace gaugehost
