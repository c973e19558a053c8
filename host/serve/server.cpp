#include "host/serve/server.h"

#include <csignal>
#include <deque>
#include <memory>
#include <set>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "host/base/host_error.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace gaugehost::serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class Server;

// A page's live connection: the news of every frame goes out in order; a page
// that falls behind skips the backlog and gets one snapshot.
class LiveSession : public std::enable_shared_from_this<LiveSession> {
 public:
  LiveSession(tcp::socket&& socket, Server& server, Holder id) : ws_(std::move(socket)), server_(server), id_(id) {}

  void start(Request request);
  void send(std::shared_ptr<const std::string> message);
  void close();
  Holder id() const { return id_; }

 private:
  void read();
  void on_read(beast::error_code error);
  void write_next();
  void gone();

  websocket::stream<beast::tcp_stream> ws_;
  Server& server_;
  Holder id_;
  Request request_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool open_ = false;
  bool resync_ = false;
  bool gone_ = false;
};

// The network's refusals in the same words on every platform.
std::string listen_problem(const beast::error_code& error) {
  if (error == asio::error::address_in_use) return "the port is in use";
  if (error == asio::error::access_denied) return "permission denied";
  if (error == boost::system::errc::address_not_available) return "no such address on this machine";
  return error.message();
}

class Server {
 public:
  Server(asio::io_context& loop, Workbench& bench, const ServeOptions& options)
      : loop_(loop), bench_(bench), options_(options), acceptor_(loop), frame_timer_(loop), watch_timer_(loop) {}

  tcp::endpoint listen() {
    beast::error_code error;
    asio::ip::address address = asio::ip::make_address(options_.bind, error);
    if (error) throw HostError("--bind: not an IP address: " + options_.bind);
    tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), error);
#if !defined(_WIN32)
    // Past a restart's lingering connections. Under Windows the same option
    // would let a second server share a port in use, so it stays off there.
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
#endif
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      throw HostError("cannot listen on " + options_.bind + ":" + std::to_string(options_.port) + ": " +
                      listen_problem(error));
    }
    return acceptor_.local_endpoint();
  }

  void start() {
    accept();
    next_frame_ = std::chrono::steady_clock::now();
    schedule_frame();
    schedule_watch();
  }

  void stop() {
    if (stopped_) return;
    stopped_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    frame_timer_.cancel();
    watch_timer_.cancel();
    for (const auto& page : std::set<std::shared_ptr<LiveSession>>(pages_)) page->close();
    pages_.clear();
    bench_.shutdown();
    loop_.stop();
  }

  Response answer(const Request& request);

  // A frame right away, after a client's change: once, however many ask.
  void frame_soon() {
    if (frame_posted_ || stopped_) return;
    frame_posted_ = true;
    asio::post(loop_, [this] {
      frame_posted_ = false;
      run_frame();
    });
  }

  void run_frame() {
    if (stopped_) return;
    bench_.frame(Clock::now());
    if (std::optional<nlohmann::ordered_json> news = bench_.take_news(!pages_.empty())) {
      if (pages_.empty()) return;
      auto message = std::make_shared<const std::string>(news->dump());
      for (const auto& page : pages_) page->send(message);
    }
  }

  std::shared_ptr<const std::string> snapshot() {
    nlohmann::ordered_json snapshot = bench_.snapshot();
    snapshot["snapshot"] = true;
    return std::make_shared<const std::string>(snapshot.dump());
  }

  void page_opened(const std::shared_ptr<LiveSession>& page) { pages_.insert(page); }
  void page_closed(const std::shared_ptr<LiveSession>& page) {
    pages_.erase(page);
    bench_.release(page->id());
    frame_soon();
  }

  std::string live_reply(std::string_view message, Holder holder) {
    auto command = parse_live_message(message, [&](std::string_view name) { return bench_.is_gauge(name); });
    if (auto* error = std::get_if<ApiError>(&command)) return error_body(*error);
    auto result = bench_.mouse(std::get<MouseCommand>(command), holder, Clock::now());
    frame_soon();
    if (auto* error = std::get_if<ApiError>(&result)) return error_body(*error);
    return nlohmann::ordered_json{{"mouse", std::get<nlohmann::ordered_json>(result)}}.dump();
  }

  bool authorized_request(const Request& request) const {
    return authorized(options_.token, request[http::field::authorization], request.target());
  }

  Holder next_page_id() { return ++pages_opened_; }
  bool stopped() const { return stopped_; }

 private:
  void accept();
  void schedule_frame() {
    using namespace std::chrono;
    auto period = duration_cast<steady_clock::duration>(duration<double>(1.0 / kFrameRate));
    auto now = steady_clock::now();
    next_frame_ += period;
    if (next_frame_ < now) next_frame_ = now + period;  // behind: no burst of frames
    frame_timer_.expires_at(next_frame_);
    frame_timer_.async_wait([this](beast::error_code error) {
      if (error || stopped_) return;
      run_frame();
      schedule_frame();
    });
  }
  void schedule_watch() {
    watch_timer_.expires_after(kWatchInterval);
    watch_timer_.async_wait([this](beast::error_code error) {
      if (error || stopped_) return;
      bench_.watch_files();
      schedule_watch();
    });
  }

  asio::io_context& loop_;
  Workbench& bench_;
  const ServeOptions& options_;
  tcp::acceptor acceptor_;
  asio::steady_timer frame_timer_;
  asio::steady_timer watch_timer_;
  std::chrono::steady_clock::time_point next_frame_;
  std::set<std::shared_ptr<LiveSession>> pages_;
  Holder pages_opened_ = 0;
  bool frame_posted_ = false;
  bool stopped_ = false;
};

// ---- HTTP ------------------------------------------------------------------

Response reply(const Request& request, http::status status, std::string content_type, std::string body) {
  Response response{status, request.version()};
  response.set(http::field::server, "gaugehost");
  response.set(http::field::content_type, content_type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  if (request.method() == http::verb::head) response.body().clear();
  return response;
}

Response json_reply(const Request& request, const nlohmann::ordered_json& body) {
  return reply(request, http::status::ok, "application/json", body.dump() + "\n");
}

Response error_reply(const Request& request, const ApiError& error) {
  Response response =
      reply(request, static_cast<http::status>(error.status), "application/json", error_body(error));
  if (!error.allow.empty()) response.set(http::field::allow, error.allow);
  if (error.status == 401) response.set(http::field::www_authenticate, "Bearer");
  return response;
}

const Asset* asset_at(std::string_view path) {
  for (const Asset& asset : built_in_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

Response Server::answer(const Request& request) {
  if (!authorized_request(request)) return error_reply(request, {401, "this server needs its token", ""});
  auto routed = route_request(request.method_string(), request.target(),
                              [](std::string_view path) { return asset_at(path) != nullptr; });
  if (auto* error = std::get_if<ApiError>(&routed)) return error_reply(request, *error);
  const RouteMatch& match = std::get<RouteMatch>(routed);
  auto is_gauge = [&](std::string_view name) { return bench_.is_gauge(name); };
  switch (match.route) {
    case Route::asset: {
      const Asset* asset = asset_at(match.name);
      Response response = reply(request, http::status::ok, std::string(asset->content_type), std::string(asset->body));
      response.set("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'");
      return response;
    }
    case Route::panel:
      return json_reply(request, bench_.panel());
    case Route::state:
      return json_reply(request, bench_.state());
    case Route::set: {
      auto changes = parse_set(request.body(), [&](ID32 token) { return bench_.is_variable(token); });
      if (auto* error = std::get_if<ApiError>(&changes)) return error_reply(request, *error);
      bench_.set(std::get<std::vector<VariableChange>>(changes));
      frame_soon();
      nlohmann::ordered_json set = nlohmann::ordered_json::object();
      for (const VariableChange& change : std::get<std::vector<VariableChange>>(changes)) {
        set[std::to_string(change.token)] = change.value;
      }
      return json_reply(request, {{"set", set}});
    }
    case Route::mouse: {
      auto command = parse_mouse(request.body(), is_gauge);
      if (auto* error = std::get_if<ApiError>(&command)) return error_reply(request, *error);
      auto result = bench_.mouse(std::get<MouseCommand>(command), 0, Clock::now());
      frame_soon();
      if (auto* error = std::get_if<ApiError>(&result)) return error_reply(request, *error);
      return json_reply(request, std::get<nlohmann::ordered_json>(result));
    }
    case Route::gauge_png: {
      auto png = bench_.png(match.name);
      if (auto* error = std::get_if<ApiError>(&png)) return error_reply(request, *error);
      const auto& bytes = std::get<std::vector<std::uint8_t>>(png);
      return reply(request, http::status::ok, "image/png", std::string(bytes.begin(), bytes.end()));
    }
    case Route::live:
      return error_reply(request, {426, "/api/live is a WebSocket", ""});
  }
  return error_reply(request, {404, "no such path", ""});
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Server& server) : stream_(std::move(socket)), server_(server) {}

  void read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
  }

 private:
  void on_read(beast::error_code error) {
    if (server_.stopped()) return;
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::operation_aborted || error == asio::error::connection_reset ||
        error == asio::error::eof) {
      return close();
    }
    if (error) {
      // The request could not be read: answer once, then close.
      Request bare;
      bare.version(11);
      bare.keep_alive(false);
      ApiError refusal = error == http::error::body_limit
                             ? ApiError{413, "the body is over " + std::to_string(kBodyLimit) + " bytes", ""}
                             : ApiError{400, "malformed HTTP request", ""};
      return write(error_reply(bare, refusal), true);
    }
    Request request = parser_->release();
    if (websocket::is_upgrade(request) && server_.authorized_request(request)) {
      auto routed = route_request(request.method_string(), request.target(), [](std::string_view) { return false; });
      if (auto* match = std::get_if<RouteMatch>(&routed); match && match->route == Route::live) {
        stream_.expires_never();
        auto page = std::make_shared<LiveSession>(stream_.release_socket(), server_, server_.next_page_id());
        page->start(std::move(request));
        return;
      }
    }
    Response response;
    try {
      response = server_.answer(request);
    } catch (const std::exception& e) {
      response = error_reply(request, {500, std::string("internal error: ") + e.what(), ""});
    }
    write(std::move(response), !request.keep_alive());
  }

  void write(Response response, bool close_after) {
    auto held = std::make_shared<Response>(std::move(response));
    if (close_after) held->keep_alive(false);
    stream_.expires_after(kRequestTimeout);
    http::async_write(stream_, *held, [self = shared_from_this(), held](beast::error_code error, std::size_t) {
      if (error || !held->keep_alive()) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Server& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void Server::accept() {
  acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (stopped_) return;
    if (!error) {
      // Small replies and pictures go out at once, not held back for the peer's delayed acknowledgement.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(std::move(socket), *this)->read();
    }
    accept();
  });
}

// ---- WebSocket -------------------------------------------------------------

void LiveSession::start(Request request) {
  request_ = std::move(request);
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(kBodyLimit);
  // A message goes out in one write: fragments would each wait behind the frames in the one loop.
  ws_.auto_fragment(false);
  ws_.async_accept(request_, [self = shared_from_this()](beast::error_code error) {
    if (error || self->server_.stopped()) return;
    self->open_ = true;
    self->server_.page_opened(self);
    self->send(self->server_.snapshot());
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
  send(std::make_shared<const std::string>(server_.live_reply(message, id_)));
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
      self->queue_.push_back(self->server_.snapshot());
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

// ---- Stopping --------------------------------------------------------------

#if defined(_WIN32)
// The console handler runs on a thread of its own: it asks the loop to stop
// and waits (a few seconds at most) until pre-kill and unload are done, for
// Windows ends the process when it returns.
asio::io_context* console_loop = nullptr;
Server* console_server = nullptr;
HANDLE stopped_event = nullptr;

BOOL WINAPI on_console_event(DWORD) {
  if (!console_loop) return FALSE;
  asio::post(*console_loop, [] { console_server->stop(); });
  WaitForSingleObject(stopped_event, 5000);
  return TRUE;
}
#endif

}  // namespace

void serve(const ServeOptions& options, std::ostream& out) {
  if (options.bind != "127.0.0.1" && !options.token) {
    throw HostError("--bind " + options.bind + " needs --token: only 127.0.0.1 may be served without one");
  }
  if (options.token) {
    const std::string& token = *options.token;
    bool printable = !token.empty() && token.size() <= 256;
    for (char c : token) printable = printable && c > 0x20 && c < 0x7F && c != '&' && c != '%' && c != '#';
    if (!printable) throw HostError("--token: 1 to 256 printable characters, no spaces, '&', '%' or '#'");
  }
  asio::io_context loop(1);
  Workbench bench(options.workbench);
  Server server(loop, bench, options);
  tcp::endpoint endpoint = server.listen();
  server.start();

  asio::signal_set signals(loop, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code error, int) {
    if (!error) server.stop();
  });
#if defined(_WIN32)
  stopped_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  console_loop = &loop;
  console_server = &server;
  SetConsoleCtrlHandler(on_console_event, TRUE);
#endif

  std::string address = endpoint.address().to_string();
  if (endpoint.address().is_v6()) address = "[" + address + "]";
  out << "serving http://" << address << ":" << endpoint.port() << "/";
  if (options.token) out << "?token=" << *options.token;
  out << std::endl;

  loop.run();
  server.stop();
#if defined(_WIN32)
  SetEvent(stopped_event);
#endif
}

}  // namespace gaugehost::serve
