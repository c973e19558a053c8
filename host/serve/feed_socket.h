// The live feeds' sockets (feed.h): one UDP socket for each --feed, on the
// server's one event loop. A loopback feed takes any sender (only this
// machine's reach it); any other takes the --feed-from senders alone and
// drops the rest, counting them. A turn of the loop reads at most
// kDatagramsPerTurn datagrams of a socket before the loop's other work.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace gaugehost::serve {

class Workbench;

inline constexpr std::size_t kDatagramsPerTurn = 64;

class FeedSockets {
 public:
  // Binds every feed and adds it to the workbench's board. Throws HostError
  // for a malformed address or sender, a non-loopback feed without
  // --feed-from, --feed-from without such a feed, or an address it cannot
  // bind.
  FeedSockets(boost::asio::io_context& loop, Workbench& bench, const std::vector<std::string>& feeds,
              const std::vector<std::string>& senders);
  ~FeedSockets();
  FeedSockets(const FeedSockets&) = delete;
  FeedSockets& operator=(const FeedSockets&) = delete;

  // Closes the sockets: nothing is received after.
  void close();

 private:
  struct Socket;
  struct Senders;
  std::unique_ptr<Senders> senders_;
  std::vector<std::unique_ptr<Socket>> sockets_;
};

}  // namespace gaugehost::serve
