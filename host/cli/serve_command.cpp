// `gaugehost serve`: the live workbench.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdlib>
#include <optional>

#include "host/base/host_error.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/serve/gate.h"
#include "host/serve/server.h"

namespace gaugehost {

// Works in three steps: declare and parse the options, check them against each other, then hand
// them to serve::serve. The checks come first so that a bad combination is refused before the
// server starts.
int serve_command(const std::vector<std::string>& words, std::ostream& out) {
  CLI::App command{"Serves the live workbench: the panel's gauges running in a web page, with their variables, clicks, events, flights, a recorder and a layout editor, until it is stopped (Ctrl-C).", "serve"};
  command.allow_windows_style_options(false);
  serve::ServeOptions options;
  std::optional<std::string> layout;
  command.add_option("DIR", options.workbench.directory, "the folder of the .gau modules")->required()->type_name("");
  command.add_option("--layout", layout, "a panel configuration (or snippet) that places the gauges")
      ->type_name("PANEL_CFG");
  command.add_option("--window", options.workbench.window, "the window of --layout to serve (default Window00)")
      ->type_name("NAME");
  // Kept as text, like the connection limit and the frame rate below, so that parse_count can
  // check the range and name the option in its error.
  std::optional<std::string> port;
  command.add_option("--port", port, "the TCP port, 0 to 65535 (default 8600; 0 picks a free one)")->type_name("N");
  command.add_option("--bind", options.bind, "the address to listen on (default 127.0.0.1)")->type_name("ADDRESS");
  command.add_option("--token", options.token, "a secret every request must carry (other addresses get a random one)")
      ->type_name("SECRET");
  std::optional<std::string> token_file;
  command.add_option("--token-file", token_file, "a file whose first line is the token, off the command line")
      ->type_name("FILE");
  command
      .add_option("--allow-host", options.allow_hosts,
                  "a host name to serve besides the bound address and localhost (repeatable)")
      ->type_name("NAME");
  std::optional<std::string> max_connections;
  command.add_option("--max-connections", max_connections, "connections open at once (default 256)")->type_name("N");
  command.add_flag("--layout-writable", options.layout_writable,
                   "let the page's Save write the --layout file (the old one kept as FILE.bak)");
  command.add_option("--replay", options.replay, "a flight file to open in the workbench's replay")->type_name("FLIGHT");
  command.add_option("--map", options.map, "a column map the flights are read through (another tool's CSV)")
      ->type_name("MAP");
  command.add_option("--feed", options.feeds, "a live feed's datagrams, udp://127.0.0.1:PORT (repeatable)")
      ->type_name("udp://ADDRESS:PORT");
  command.add_option("--feed-from", options.feed_from,
                     "a sender a feed beyond loopback takes, by IP address (repeatable)")
      ->type_name("ADDRESS");
  std::optional<std::string> frame_rate;
  command
      .add_option("--frame-rate", frame_rate,
                  "frames a second at most, the changes between them merged (default " +
                      std::to_string(serve::kFrameRate) + ")")
      ->type_name("N");
  parse_words(command, {words.begin() + 1, words.end()});
  // When the option is missing the default already in options.workbench stays.
  if (frame_rate) {
    options.workbench.frame_rate =
        static_cast<int>(parse_count(*frame_rate, "--frame-rate", 1, serve::kMostFrameRate));
  }
  // The range is checked before the value is narrowed to 16 bits. Cast unchecked, 65536 would
  // become 0, which asks for any free port.
  if (port) options.port = static_cast<std::uint16_t>(parse_count(*port, "--port", 0, 65535));
  if (max_connections) {
    options.max_connections = static_cast<std::size_t>(parse_count(*max_connections, "--max-connections", 1, 100000));
  }
  // From here the token has one source: the file, else --token, else the environment variable,
  // else none. The first two together are refused rather than ranked.
  if (options.token && token_file) throw HostError("--token and --token-file exclude each other");
  if (token_file) {
    options.token = serve::read_token_file(*token_file);
    options.token_source = "--token-file " + *token_file;
  } else if (!options.token) {
    // Read only when neither option gave a token, so a variable left set in the shell does not
    // override the command line.
    if (const char* variable = std::getenv(serve::kTokenVariable)) {
      // Checked here and not only below, so that the message names the variable the bad value came
      // from. A variable that is set but not valid stops the command instead of being passed over.
      if (!serve::valid_token(variable)) {
        throw HostError(std::string(serve::kTokenVariable) +
                        ": 1 to 256 printable characters, no spaces, '&', '%' or '#'");
      }
      // Taken before unsetenv, after which the pointer from getenv must no longer be used.
      options.token = variable;
      options.token_source = serve::kTokenVariable;
#if !defined(_WIN32)
      // Not handed on to the module runners this process starts.
      unsetenv(serve::kTokenVariable);
#endif
    }
  }
  // No token at all is allowed at this point; only one that is present has to be valid.
  if (options.token && !serve::valid_token(*options.token)) {
    throw HostError("--token: 1 to 256 printable characters, no spaces, '&', '%' or '#'");
  }
  for (const std::string& name : options.allow_hosts) {
    // An empty name fails at once, and `plain` can only go from true to false in the loop, so one
    // bad character is enough to refuse the name.
    bool plain = !name.empty() && name.size() <= 253;
    for (char c : name) {
      // The cast matters: isalnum is undefined for negative values, which a plain char can hold
      // for bytes above 127, such as those of UTF-8 text.
      plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                        std::string_view("-.:[]").find(c) != std::string_view::npos);
    }
    if (!plain) throw HostError("--allow-host '" + name + "': a host name or IP address, without a port");
  }
  // The value is bound straight into options.workbench, so it cannot tell whether the option was
  // given; count() can. Even `--window Window00` is refused without a layout.
  if (command.get_option("--window")->count() > 0 && !layout) throw HostError("--window needs --layout");
  if (options.layout_writable && !layout) throw HostError("--layout-writable needs --layout");
  options.workbench.layout = layout;
  try {
    // Does not return while the workbench is being served; status 0 follows once it has ended
    // without an exception.
    serve::serve(options, out);
  } catch (const HostError&) {
    // Rethrown as it is. This handler must stay ahead of the general one, which takes every
    // std::exception and would wrap the error in a new HostError.
    throw;
  } catch (const std::exception& e) {
    // The network's own refusals (an address in use, no such interface) are bad input too.
    throw HostError(error_text(e));
  }
  return 0;
}

}  // namespace gaugehost
