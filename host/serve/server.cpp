#include "host/serve/server.h"

#include <array>
#include <csignal>
#include <iostream>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/replay/flight_file.h"
#include "host/serve/answers.h"
#include "host/serve/gate.h"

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

class Server;

// One of the server's open connections, held by the session that has it (and
// handed on when an HTTP connection becomes a page's WebSocket).
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(std::size_t& open) : open_(&open) { ++open; }
  ConnectionSlot(ConnectionSlot&& other) noexcept : open_(std::exchange(other.open_, nullptr)) {}
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (open_) --*open_;
  }

 private:
  std::size_t* open_ = nullptr;
};

// Which of an error's texts survive into the log: one line, and each only
// once in a row, for a handler that fails every frame.
void log_failure(const char* where, const std::exception& error) {
  static std::string last;
  std::string line = std::string("gaugehost serve: ") + where + ": " + error.what();
  if (line == last) return;
  last = line;
  std::cerr << line << std::endl;
}

// A page's live connection: the news of every frame goes out in order; a page
// that falls behind skips the backlog and gets one snapshot.
class LiveSession : public std::enable_shared_from_this<LiveSession> {
 public:
  LiveSession(tcp::socket&& socket, ConnectionSlot slot, Server& server, Holder id)
      : ws_(std::move(socket)), slot_(std::move(slot)), server_(server), id_(id) {}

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
  ConnectionSlot slot_;
  Server& server_;
  Holder id_;
  Request request_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool open_ = false;
  bool resync_ = false;
  bool gone_ = false;
};

// Whether a request's target is the flight upload, whose body goes to a file.
bool upload_target(std::string_view target) { return target.substr(0, target.find('?')) == "/api/replay/open"; }

// The network's refusals in the same words on every platform.
std::string listen_problem(const beast::error_code& error) {
  if (error == asio::error::address_in_use) return "the port is in use";
  if (error == asio::error::access_denied) return "permission denied";
  if (error == boost::system::errc::address_not_available) return "no such address on this machine";
  return error.message();
}

class Server {
 public:
  Server(asio::io_context& loop, Workbench& bench, LayoutEditor& layout, const ServeOptions& options)
      : loop_(loop),
        bench_(bench),
        layout_(layout),
        options_(options),
        acceptor_(loop),
        frame_timer_(loop),
        watch_timer_(loop),
        accept_timer_(loop) {}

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
    accept_timer_.cancel();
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

  // A frame that fails is reported and the next one comes as ever.
  void run_frame() {
    if (stopped_) return;
    try {
      bench_.frame(Clock::now());
      // With no page to tell, no news is built: a page that joins gets a snapshot.
      if (pages_.empty()) return bench_.skip_news();
      if (std::optional<nlohmann::ordered_json> news = bench_.take_news(true)) {
        auto message = std::make_shared<const std::string>(json_text(*news));
        for (const auto& page : pages_) page->send(message);
      }
    } catch (const std::exception& e) {
      log_failure("a frame failed", e);
    }
  }

  std::shared_ptr<const std::string> snapshot() {
    nlohmann::ordered_json snapshot = bench_.snapshot();
    snapshot["snapshot"] = true;
    return std::make_shared<const std::string>(json_text(snapshot));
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
    return json_text(nlohmann::ordered_json{{"mouse", std::get<nlohmann::ordered_json>(result)}});
  }

  // The one gate every request passes, on its header alone.
  GateVerdict gate(const RequestHeader& header, bool has_body) const {
    auto field = [&](const auto& name) -> std::optional<std::string_view> {
      auto found = header.find(name);
      if (found == header.end()) return std::nullopt;
      return std::string_view(found->value());
    };
    GateRequest request;
    request.method = header.method_string();
    request.target = header.target();
    request.host = field(http::field::host).value_or("");
    request.origin = field(http::field::origin);
    request.content_type = field(http::field::content_type);
    request.authorization = field(http::field::authorization).value_or("");
    request.cookie = field(http::field::cookie).value_or("");
    request.fetch_site = field("Sec-Fetch-Site");
    request.upgrade = websocket::is_upgrade(header);
    request.has_body = has_body;
    return check_gate(rules_, request);
  }
  void set_rules(GateRules rules) { rules_ = std::move(rules); }

  // One upload at a time: the first holds this until its flight opened or failed.
  bool take_upload() { return !std::exchange(uploading_, true); }
  void upload_done() { uploading_ = false; }

  Response answer_upload(const RequestHeader& request, const std::filesystem::path& spool) {
    bool changed = false;
    Response response = serve::answer_upload(bench_, request, spool, changed);
    if (changed) frame_soon();
    return response;
  }
  std::filesystem::path spool_path() { return bench_.spool_path(); }

  Holder next_page_id() { return ++pages_opened_; }
  bool stopped() const { return stopped_; }

 private:
  void accept();
  void turn_away(tcp::socket& socket);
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
      try {
        bench_.watch_files();
      } catch (const std::exception& e) {
        log_failure("the module files' watch failed", e);
      }
      schedule_watch();
    });
  }

  asio::io_context& loop_;
  Workbench& bench_;
  LayoutEditor& layout_;
  const ServeOptions& options_;
  tcp::acceptor acceptor_;
  asio::steady_timer frame_timer_;
  asio::steady_timer watch_timer_;
  asio::steady_timer accept_timer_;
  GateRules rules_;
  std::size_t open_connections_ = 0;
  bool uploading_ = false;
  std::chrono::steady_clock::time_point next_frame_;
  std::set<std::shared_ptr<LiveSession>> pages_;
  Holder pages_opened_ = 0;
  bool frame_posted_ = false;
  bool stopped_ = false;
};

// ---- HTTP ------------------------------------------------------------------

Response Server::answer(const Request& request) {
  bool changed = false;
  Response response = answer_request(bench_, layout_, request, changed);
  if (changed) frame_soon();
  return response;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, ConnectionSlot slot, Server& server)
      : stream_(std::move(socket)), slot_(std::move(slot)), server_(server) {}
  ~HttpSession() {
    if (holds_upload_) server_.upload_done();
  }

  // The header first: an upload's body goes to a file, every other body to memory.
  void read() {
    header_.emplace();
    header_->header_limit(kHeaderLimit);
    // No limit on the declared length yet: the gate answers first (401 before 413).
    header_->body_limit(boost::none);
    stream_.expires_after(kRequestTimeout);
    http::async_read_header(stream_, buffer_, *header_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->on_header(error);
    });
  }

 private:
  // Whether a failed read ends the connection quietly; else it is answered once.
  bool quiet(beast::error_code error) const {
    return error == http::error::end_of_stream || error == beast::error::timeout ||
           error == asio::error::operation_aborted || error == asio::error::connection_reset ||
           error == asio::error::eof;
  }

  void refuse(beast::error_code error, std::uint64_t limit) {
    ReplyTo bare;
    ApiError refusal = error == http::error::body_limit
                           ? ApiError{413, "the body is over " + std::to_string(limit) + " bytes", ""}
                           : ApiError{400, "malformed HTTP request", ""};
    write(error_reply(bare, refusal), true);
  }

  void on_header(beast::error_code error) {
    if (server_.stopped()) return;
    if (quiet(error)) return close();
    if (error) return refuse(error, kBodyLimit);  // a malformed header
    const RequestHeader& header = header_->get();
    bool has_body = header_->chunked() || header_->content_length().value_or(0) > 0;
    GateVerdict verdict = server_.gate(header, has_body);
    if (auto* refusal = std::get_if<ApiError>(&verdict)) return write(error_reply(header, *refusal), true);
    if (auto* redirect = std::get_if<GateRedirect>(&verdict)) {
      Response response = reply(header, http::status::see_other, "text/plain; charset=utf-8", "");
      response.set(http::field::location, redirect->location);
      response.set(http::field::set_cookie, redirect->set_cookie);
      return write(std::move(response), has_body || !header.keep_alive());
    }
    bool upload = header.method() == http::verb::post && upload_target(header.target());
    std::uint64_t limit = upload ? kFlightLimit : kBodyLimit;
    if (header_->content_length() && *header_->content_length() > limit) return refuse(http::error::body_limit, limit);
    if (upload) {
      if (!server_.take_upload()) {
        return write(error_reply(header, {409, "another flight is being uploaded", ""}), true);
      }
      holds_upload_ = true;
      return read_upload();
    }
    body_.emplace(std::move(*header_));
    body_->body_limit(kBodyLimit);
    http::async_read(stream_, buffer_, *body_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
  }

  void read_upload() {
    beast::error_code error;
    try {
      spool_ = server_.spool_path();
    } catch (const std::exception& e) {
      return write(error_reply(header_->get(), {500, e.what(), ""}), true);
    }
    upload_.emplace(std::move(*header_));
    upload_->body_limit(kFlightLimit);
    upload_->get().body().open(utf8_from_path(spool_).c_str(), beast::file_mode::write, error);
    if (error) return write(error_reply(upload_->get(), {500, "cannot spool the upload: " + error.message(), ""}), true);
    stream_.expires_after(kUploadTimeout);
    http::async_read(stream_, buffer_, *upload_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_upload(error); });
  }

  void on_upload(beast::error_code error) {
    upload_->get().body().close();
    holds_upload_ = false;
    server_.upload_done();
    if (error || server_.stopped()) {
      std::error_code ignored;
      std::filesystem::remove(spool_, ignored);
      if (server_.stopped() || quiet(error)) return close();
      return refuse(error, kFlightLimit);
    }
    RequestHeader header(upload_->get().base());
    upload_.reset();
    Response response;
    try {
      response = server_.answer_upload(header, spool_);
    } catch (const std::exception& e) {
      response = error_reply(header, {500, std::string("internal error: ") + e.what(), ""});
    }
    write(std::move(response), !header.keep_alive());
  }

  void on_read(beast::error_code error) {
    if (server_.stopped()) return;
    if (quiet(error)) return close();
    if (error) return refuse(error, kBodyLimit);
    Request request = body_->release();
    if (websocket::is_upgrade(request)) {
      auto routed = route_request(request.method_string(), request.target(), [](std::string_view) { return false; });
      if (auto* match = std::get_if<RouteMatch>(&routed); match && match->route == Route::live) {
        stream_.expires_never();
        auto page =
            std::make_shared<LiveSession>(stream_.release_socket(), std::move(slot_), server_, server_.next_page_id());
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
  ConnectionSlot slot_;
  Server& server_;
  bool holds_upload_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> body_;
  std::optional<http::request_parser<http::file_body>> upload_;
  std::filesystem::path spool_;
};

void Server::accept() {
  acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (stopped_ || error == asio::error::operation_aborted) return;
    if (error) {
      // Out of descriptors or the like: the connection waits in the backlog
      // while the loop does other work, rather than failing again at once.
      accept_timer_.expires_after(kAcceptBackoff);
      accept_timer_.async_wait([this](beast::error_code waited) {
        if (!waited && !stopped_) accept();
      });
      return;
    }
    if (open_connections_ >= options_.max_connections) {
      turn_away(socket);
    } else {
      // Small replies and pictures go out at once, not held back for the peer's delayed acknowledgement.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(std::move(socket), ConnectionSlot(open_connections_), *this)->read();
    }
    accept();
  });
}

// A connection past the cap: one short 503, written at once (it fits any
// socket buffer), and closed; it never becomes a session.
void Server::turn_away(tcp::socket& socket) {
  static const std::string kBusy = [] {
    std::string body = error_body({503, "too many connections; try again shortly", ""});
    return "HTTP/1.1 503 Service Unavailable\r\nServer: gaugehost\r\nContent-Type: application/json\r\n"
           "Cache-Control: no-store\r\nRetry-After: 1\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }();
  beast::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(kBusy), ignored);
  // What the client sent already is read away, so that closing does not reset the connection under the reply.
  std::array<char, 4096> drain;
  socket.read_some(asio::buffer(drain), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// ---- WebSocket -------------------------------------------------------------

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

// ---- Stopping --------------------------------------------------------------

// The server's loop. Sessions hold the server by reference, so the handlers
// still queued when it stops (a request half read, a page's next message)
// are dropped while the server stands, not when the loop itself goes, after
// it.
class ServerLoop : public asio::io_context {
 public:
  using asio::io_context::io_context;
  // Its services shut down: sockets closed, queued handlers destroyed. The
  // I/O objects may still be destroyed after this, as the server's are.
  void drop_handlers() { shutdown(); }
};

#if defined(_WIN32)
// The console handler runs on a thread of its own: it asks the loop to stop
// and waits (a few seconds at most) until pre-kill and unload are done, for
// Windows ends the process when it returns.
std::mutex console_mutex;
asio::io_context* console_loop = nullptr;
Server* console_server = nullptr;
HANDLE stopped_event = nullptr;

BOOL WINAPI on_console_event(DWORD) {
  {
    std::lock_guard<std::mutex> lock(console_mutex);
    if (!console_loop) return FALSE;
    asio::post(*console_loop, [] { console_server->stop(); });
  }
  WaitForSingleObject(stopped_event, 5000);
  return TRUE;
}
#endif

}  // namespace

void serve(const ServeOptions& options, std::ostream& out) {
  std::optional<std::string> token = options.token;
  if (token && !valid_token(*token)) {
    throw HostError("the token: 1 to 256 printable characters, no spaces, '&', '%' or '#'");
  }
  if (options.max_connections < 1) throw HostError("--max-connections must be at least 1");
  // Beyond loopback the server is never open: without a token of the user's, it makes one.
  if (!token && !is_loopback(options.bind)) token = random_token();
  ServerLoop loop(1);
  Workbench bench(options.workbench);
  if (options.replay) bench.open_flight(*options.replay, *options.replay, false, Clock::now());
  LayoutEditor layout(bench, options.workbench, options.layout_writable);
  Server server(loop, bench, layout, options);
  tcp::endpoint endpoint = server.listen();
  server.set_rules(gate_rules(endpoint.address().to_string(), endpoint.port(), options.allow_hosts, token));
  server.start();

  asio::signal_set signals(loop, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code error, int) {
    if (!error) server.stop();
  });
#if defined(_WIN32)
  stopped_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  {
    std::lock_guard<std::mutex> lock(console_mutex);
    console_loop = &loop;
    console_server = &server;
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
#endif

  std::string address = endpoint.address().to_string();
  if (endpoint.address().is_v6()) address = "[" + address + "]";
  out << "serving http://" << address << ":" << endpoint.port() << "/";
  if (token && options.token_source) {
    out << " (open it once with ?token= and the token of " << *options.token_source << ")";
  } else if (token) {
    out << "?token=" << *token;
  }
  out << std::endl;

  // The last line of defence: a handler's escaped error is reported, and the loop goes on.
  for (bool done = false; !done;) {
    try {
      loop.run();
      done = true;
    } catch (const std::exception& e) {
      log_failure("an event handler failed", e);
    }
  }
  server.stop();
  loop.drop_handlers();
#if defined(_WIN32)
  // A Ctrl-C from now on finds no loop; one under way is let go.
  {
    std::lock_guard<std::mutex> lock(console_mutex);
    console_loop = nullptr;
    console_server = nullptr;
  }
  SetConsoleCtrlHandler(on_console_event, FALSE);
  SetEvent(stopped_event);
#endif
}

}  // namespace gaugehost::serve
