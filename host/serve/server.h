// The workbench's server: HTTP and WebSocket with Boost.Beast on one thread
// and one event loop, which also runs the host loop (a frame every 1/60 s),
// the watch of the module files, and shutdown on SIGINT/SIGTERM or, under
// Windows, Ctrl-C and the console closing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/serve/workbench.h"

namespace gaugehost::serve {

// A slow client gets this long to send a whole request, or to take a reply.
inline constexpr std::chrono::seconds kRequestTimeout{10};
// Messages waiting for a page that does not keep up; past this it gets one
// fresh snapshot instead of the backlog.
inline constexpr std::size_t kMostQueuedMessages = 8;

// Connections open at once (HTTP and WebSocket); past them a new one gets 503 and is closed.
inline constexpr std::size_t kMostConnections = 256;
// After a failed accept (out of descriptors, say), the next one waits this long.
inline constexpr std::chrono::milliseconds kAcceptBackoff{100};
// A page's WebSocket is pinged after half this long without a word, and
// dropped after this long without an answer.
inline constexpr std::chrono::seconds kLiveIdleTimeout{30};

struct ServeOptions {
  WorkbenchOptions workbench;
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8600;
  std::optional<std::string> token;     // a bind other than loopback without one gets a random one
  // Where a token kept off the command line came from ("--token-file FILE",
  // "GAUGEHOST_TOKEN"): the start line names it instead of printing the token.
  std::optional<std::string> token_source;
  std::vector<std::string> allow_hosts;  // Host names served besides the bound address and localhost
  std::size_t max_connections = kMostConnections;
  std::optional<std::string> replay;  // a flight file to open at start
  std::optional<std::string> map;     // a column map the flights are read through (column_map.h)
  std::vector<std::string> feeds;      // udp://ADDRESS:PORT of each live feed (feed.h)
  std::vector<std::string> feed_from;  // the senders a feed beyond loopback takes
  bool layout_writable = false;       // POST /api/layout/save may write the --layout file
};

// A built-in page file.
struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view content_type;
  std::string_view body;
};
std::span<const Asset> built_in_assets();

// Serves until asked to stop; prints "serving http://ADDRESS:PORT/" (with
// ?token=... when there is a token the user did not keep off the command
// line) on `out` once it listens, then "feed udp://ADDRESS:PORT" for each feed. Throws
// HostError for bad options (a malformed token, an address it cannot listen
// on) and for a bad folder or layout.
void serve(const ServeOptions& options, std::ostream& out);

}  // namespace gaugehost::serve
