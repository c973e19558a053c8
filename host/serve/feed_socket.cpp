/*
 * Listens on one UDP socket per feed and hands what arrives to the workbench's feed board. The
 * constructor parses all the options first, then binds, and starts receiving only when the last
 * socket is bound. From there each socket runs a cycle on the event loop: a wait for a datagram, a
 * short drain of what else is queued, and a new wait, with a timer in its place after an error.
 * One buffer and one sender field serve the whole cycle, so a socket must not have two receives
 * pending.
 */
#include "host/serve/feed_socket.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/base/host_error.h"
#include "host/serve/feed.h"
#include "host/serve/workbench.h"

namespace gaugehost::serve {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// A sender as compared with --feed-from: an IPv4 address mapped into IPv6 is the IPv4 one.
asio::ip::address plain_address(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace

// Held by pointer, so the header needs no Asio address type and the list keeps its place while the
// sockets refer to it.
struct FeedSockets::Senders {
  std::vector<asio::ip::address> list;
};

struct FeedSockets::Socket {
  Socket(asio::io_context& loop, Workbench& bench, std::size_t index, bool loopback,
         const std::vector<asio::ip::address>& senders)
      : socket(loop), retry(loop), bench(bench), index(index), loopback(loopback), senders(senders) {}

  void receive() {
    if (closed) return;
    socket.async_receive_from(asio::buffer(buffer), sender, [this](boost::system::error_code error, std::size_t bytes) {
      // A handler already queued when close() ran can still arrive without an error, so the flag
      // is tested as well as the abort code. Neither case starts a new receive.
      if (closed || error == asio::error::operation_aborted) return;
      if (error) return pause();
      take(bytes);
      // What else has come, up to a turn's worth, then the loop's other work.
      for (std::size_t i = 1; i < kDatagramsPerTurn && !closed; ++i) {
        // The async receive was the first datagram of the turn, so at most 63 more follow. The
        // socket is non-blocking: an empty queue gives an error here and ends the loop, where a
        // blocking read would stall the whole event loop.
        boost::system::error_code again;
        std::size_t more = socket.receive_from(asio::buffer(buffer), sender, 0, again);
        if (again) break;
        take(more);
      }
      receive();
    });
  }

  // A receive error (a port-unreachable report, under Windows): a moment's rest, not a spin.
  void pause() {
    retry.expires_after(std::chrono::milliseconds(10));
    retry.async_wait([this](boost::system::error_code error) {
      if (!error) receive();
    });
  }

  void take(std::size_t bytes) {
    FeedBoard& board = bench.feeds();
    if (!loopback && std::find(senders.begin(), senders.end(), plain_address(sender.address())) == senders.end()) {
      return board.drop(index);
    }
    auto now = FeedBoard::Clock::now();
    if (bytes > kMostDatagramBytes) return board.receive_oversized(index, bytes, now);
    // The view points into the buffer that the next receive overwrites.
    board.receive(index, std::string_view(buffer.data(), bytes), [this](ID32 token) { return bench.is_variable(token); },
                  now);
  }

  udp::socket socket;
  asio::steady_timer retry;
  Workbench& bench;
  std::size_t index;
  bool loopback;
  // Refers to the list in FeedSockets::senders_, which is declared before sockets_ and so is
  // destroyed after them.
  const std::vector<asio::ip::address>& senders;
  udp::endpoint sender;
  // Room for any UDP datagram whole: a truncated one reads as empty under
  // Windows, so a longer one could not be told from an empty one.
  std::array<char, kLargestDatagram> buffer{};
  bool closed = false;
};

FeedSockets::FeedSockets(asio::io_context& loop, Workbench& bench, const std::vector<std::string>& feeds,
                         const std::vector<std::string>& senders)
    : senders_(std::make_unique<Senders>()) {
  if (feeds.size() > kMostFeeds) throw HostError("at most " + std::to_string(kMostFeeds) + " --feed");
  for (const std::string& text : senders) {
    boost::system::error_code error;
    asio::ip::address parsed = asio::ip::make_address(text, error);
    if (error) throw HostError("--feed-from '" + text + "': an IP address of a sender");
    // Mapped to the plain form here as in take(), so that both sides of the comparison have one
    // form.
    asio::ip::address address = plain_address(parsed);
    // No datagram comes from these: such a sender would drop every datagram, not take them all.
    if (address.is_unspecified() || address.is_multicast()) {
      throw HostError("--feed-from " + text + ": a sender's own address, not an unspecified or multicast one");
    }
    senders_->list.push_back(address);
  }
  struct Bound {
    udp::endpoint endpoint;
    bool loopback;
  };
  std::vector<Bound> endpoints;
  for (const std::string& text : feeds) {
    auto parsed = parse_feed_address(text);
    if (auto* what = std::get_if<std::string>(&parsed)) throw HostError("--feed '" + text + "': " + *what);
    const FeedAddress& address = std::get<FeedAddress>(parsed);
    boost::system::error_code error;
    asio::ip::address ip = asio::ip::make_address(address.host, error);
    if (error) throw HostError("--feed '" + text + "': not an IP address: " + address.host);
    bool loopback = ip.is_loopback();
    if (!loopback && senders_->list.empty()) {
      throw HostError("--feed " + text + " listens beyond this machine: name each sender it takes with --feed-from ADDRESS");
    }
    endpoints.push_back({udp::endpoint(ip, address.port), loopback});
  }
  // False for no feeds at all too, so --feed-from without any --feed is refused as well.
  bool beyond = std::any_of(endpoints.begin(), endpoints.end(), [](const Bound& b) { return !b.loopback; });
  if (!senders_->list.empty() && !beyond) {
    throw HostError("--feed-from names senders for a feed beyond this machine, and every --feed is loopback");
  }
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    // The index 0 only fills the place until the bind has succeeded and the board gives the real
    // one; nothing is received before then.
    auto socket = std::make_unique<Socket>(loop, bench, 0, endpoints[i].loopback, senders_->list);
    boost::system::error_code error;
    socket->socket.open(endpoints[i].endpoint.protocol(), error);
    if (!error) socket->socket.bind(endpoints[i].endpoint, error);
    if (!error) socket->socket.non_blocking(true, error);
    if (error) {
      std::string why = error == asio::error::address_in_use ? "the port is in use"
                        : error == boost::system::errc::address_not_available ? "no such address on this machine"
                                                                               : error.message();
      throw HostError("cannot listen for --feed " + feeds[i] + ": " + why);
    }
    // The address is read back from the socket, so the board's text has the port the system really
    // bound.
    udp::endpoint bound = socket->socket.local_endpoint(error);
    socket->index = bench.feeds().add(feed_address_text(bound.address().to_string(), bound.port()));
    sockets_.push_back(std::move(socket));
  }
  // Begun last, in a loop of its own: if a later feed cannot bind, the constructor throws with no
  // handler waiting on the sockets it destroys.
  for (auto& socket : sockets_) socket->receive();
}

void FeedSockets::close() {
  for (auto& socket : sockets_) {
    socket->closed = true;
    boost::system::error_code ignored;
    socket->retry.cancel();
    socket->socket.close(ignored);
  }
}

FeedSockets::~FeedSockets() { close(); }

}  // namespace gaugehost::serve
