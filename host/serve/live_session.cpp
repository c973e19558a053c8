// The server's pages' WebSockets: each page gets a snapshot and then every
// frame's news in order (one that falls behind skips the backlog for a fresh
// snapshot), and its mouse messages are answered in turn.
#include <deque>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "host/serve/connections.h"

namespace gaugehost::serve::connection {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

class LiveSession : public Page, public std::enable_shared_from_this<LiveSession> {
 public:
  LiveSession(tcp::socket&& socket, Slot slot, Server& server, Holder id)
      : ws_(std::move(socket)), slot_(std::move(slot)), server_(server), id_(id) {}

  void start(Request request);
  void send(std::shared_ptr<const std::string> message) override;
  void close() override;
  Holder id() const override { return id_; }

 private:
  void read();
  void on_read(beast::error_code error);
  void write_next();
  void gone();

  websocket::stream<beast::tcp_stream> ws_;
  Slot slot_;
  Server& server_;
  Holder id_;
  Request request_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool open_ = false;
  bool resync_ = false;
  bool gone_ = false;
};

void LiveSession::start(Request request) {
  request_ = std::move(request);
  // Pings keep an idle page's connection up for as long as the page answers them.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.idle_timeout = kLiveIdleTimeout;
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  ws_.read_message_max(kBodyLimit);
  // A message goes out in one write: fragments would each wait behind the frames in the one loop.
  ws_.auto_fragment(false);
  ws_.async_accept(request_, [self = shared_from_this()](beast::error_code error) {
    if (error || self->server_.stopped()) return;
    self->open_ = true;
    self->server_.page_opened(self);
    try {
      self->send(self->server_.snapshot());
    } catch (const std::exception& e) {
      log_failure("a page's first snapshot failed", e);
      return self->gone();
    }
    self->read();
  });
}

void LiveSession::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
}

void LiveSession::on_read(beast::error_code error) {
  if (error) return gone();
  std::string message = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  try {
    send(std::make_shared<const std::string>(server_.live_reply(message, id_)));
  } catch (const std::exception& e) {
    log_failure("a page's message failed", e);
    return gone();
  }
  read();
}

void LiveSession::send(std::shared_ptr<const std::string> message) {
  if (gone_ || !open_) return;
  if (resync_) return;  // the snapshot to come holds it
  if (queue_.size() >= kMostQueuedMessages) {
    queue_.erase(queue_.begin() + 1, queue_.end());
    resync_ = true;
    return;
  }
  queue_.push_back(std::move(message));
  if (queue_.size() == 1) write_next();
}

void LiveSession::write_next() {
  ws_.text(true);
  ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
    if (error) return self->gone();
    self->queue_.pop_front();
    if (self->queue_.empty() && self->resync_) {
      self->resync_ = false;
      try {
        self->queue_.push_back(self->server_.snapshot());
      } catch (const std::exception& e) {
        log_failure("a page's snapshot failed", e);
        return self->gone();
      }
    }
    if (!self->queue_.empty()) self->write_next();
  });
}

void LiveSession::gone() {
  if (gone_) return;
  gone_ = true;
  if (open_ && !server_.stopped()) server_.page_closed(shared_from_this());
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

void LiveSession::close() {
  gone_ = true;
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

}  // namespace

void open_page(tcp::socket&& socket, Slot slot, Server& server, Request request) {
  auto page = std::make_shared<LiveSession>(std::move(socket), std::move(slot), server, server.next_page_id());
  page->start(std::move(request));
}

}  // namespace gaugehost::serve::connection
