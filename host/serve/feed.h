// Live feeds: another program's values arriving as UDP datagrams (serve
// --feed udp://127.0.0.1:PORT). A datagram is text, NAME=VALUE or
// TOKEN=VALUE pairs as a flight's header names variables and its cells write
// values, separated by commas, semicolons, tabs, spaces or line ends:
//
//   altitude=1250.5,airspeed=96;0x148=8191
//
// or the JSON of /api/set, {"variables": {"altitude": 1250.5}}. Each is all
// or nothing, checked as /api/set checks its body. The board (here) counts
// each feed's datagrams, keeps its last error and the values it sent, and
// merges what it took into the changes of the next frame, so that at most
// the frame rate reaches the gauges whatever the datagram rate. The sockets
// themselves are feed_socket.h's, on the server's event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/serve/api.h"

namespace gaugehost::serve {

// Feeds a server listens on at most.
inline constexpr std::size_t kMostFeeds = 8;
// A longer datagram is refused unread: no feed's datagram takes more work than this.
inline constexpr std::size_t kMostDatagramBytes = 8192;
// More than any UDP datagram's payload: a socket's datagrams are read whole.
inline constexpr std::size_t kLargestDatagram = 65536;
// A feed that has sent nothing for this long is stale (the gauges keep its last values).
inline constexpr double kFeedStaleSeconds = 2;

// udp://ADDRESS:PORT: an IP address (IPv6 in brackets), `localhost`, or none
// (udp://:PORT) for loopback; port 0 lets the system pick one.
struct FeedAddress {
  std::string host;  // an IP address
  std::uint16_t port = 0;
};
std::variant<FeedAddress, std::string> parse_feed_address(std::string_view text);
// As the state names it: "udp://127.0.0.1:49000", "udp://[::1]:49000".
std::string feed_address_text(const std::string& host, std::uint16_t port);

// A datagram's changes, or why it is refused (its first error).
std::variant<std::vector<VariableChange>, ApiError> parse_datagram(std::string_view datagram,
                                                                   const std::function<bool(ID32)>& is_variable);

class FeedBoard {
 public:
  using Clock = std::chrono::steady_clock;

  // A new feed's index.
  std::size_t add(std::string address);
  std::size_t size() const { return feeds_.size(); }

  // A datagram from a sender the feed accepts: taken whole or refused whole.
  void receive(std::size_t feed, std::string_view datagram, const std::function<bool(ID32)>& is_variable,
               Clock::time_point now);
  // A datagram of `bytes`, more than kMostDatagramBytes: refused unread.
  void receive_oversized(std::size_t feed, std::size_t bytes, Clock::time_point now);
  // A datagram from a sender the feed does not accept: dropped and counted.
  void drop(std::size_t feed);

  // What the feeds took since the last call, merged: each variable's last value.
  std::vector<VariableChange> take_pending();
  bool has_pending() const { return !pending_.empty(); }

  // [{"address", "taken", "rejected", "dropped", "last_error", "seconds_since_last",
  //   "stale", "stale_after", "applied", "variables": {token: value}}]; `applied`
  // says whether the feeds reach the gauges (not while a flight plays).
  nlohmann::ordered_json state(Clock::time_point now, bool applied) const;
  // Whether the state changed since the last call.
  bool changed() const { return changed_; }
  bool take_changed() { return std::exchange(changed_, false); }

 private:
  struct Feed {
    std::string address;
    std::uint64_t taken = 0;
    std::uint64_t rejected = 0;
    std::uint64_t dropped = 0;
    std::string last_error;
    std::optional<Clock::time_point> last;
    std::map<ID32, double> values;  // the last value of every variable it sent
  };
  void refuse(Feed& feed, std::string error, Clock::time_point now);

  std::vector<Feed> feeds_;
  std::map<ID32, double> pending_;
  bool changed_ = false;
};

}  // namespace gaugehost::serve
