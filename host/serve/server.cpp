#include "host/serve/server.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/write.hpp>

#include "host/base/host_error.h"
#include "host/draw/panel.h"
#include "host/run/runner.h"
#include "host/run/spare_runner.h"
#include "host/serve/connections.h"
#include "host/serve/feed_socket.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace gaugehost::serve {
namespace connection {
namespace {

// The network's refusals in the same words on every platform.
std::string listen_problem(const boost::system::error_code& error) {
  if (error == asio::error::address_in_use) return "the port is in use";
  if (error == asio::error::access_denied) return "permission denied";
  if (error == boost::system::errc::address_not_available) return "no such address on this machine";
  return error.message();
}

}  // namespace

void log_failure(const char* where, const std::exception& error) {
  static std::string last;
  std::string line = std::string("gaugehost serve: ") + where + ": " + error.what();
  if (line == last) return;
  last = line;
  std::cerr << line << std::endl;
}

tcp::endpoint Server::listen() {
  boost::system::error_code error;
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

void Server::start() {
  // A worker's frame done is taken in on the loop.
  bench_.on_frame_done([this] { asio::post(loop_, [this] { frame_work_done(); }); });
  accept();
  next_frame_ = std::chrono::steady_clock::now();
  schedule_frame();
  schedule_watch();
}

void Server::stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  frame_timer_.cancel();
  watch_timer_.cancel();
  accept_timer_.cancel();
  for (const auto& page : std::set<std::shared_ptr<Page>>(pages_)) page->close();
  pages_.clear();
  bench_.on_frame_done(nullptr);
  bench_.shutdown();
  // Where the recording went, on standard error: standard output may be gone by now.
  if (const std::optional<std::string>& note = bench_.stop_note()) std::cerr << "gaugehost serve: " << *note << std::endl;
  loop_.stop();
}

// A tick: when a gauge still holds the last frame up, what the others made
// goes to the pages now; then the changes since the last tick in one frame,
// or none when nothing changed, whose news goes once its gauges are in. A
// frame that fails is reported and the next one comes as ever.
void Server::run_frame() {
  if (stopped_) return;
  try {
    bench_.collect();
    if (!bench_.frame_done()) send_news();
    if (bench_.frame_due()) bench_.start_frame(Clock::now());
    if (bench_.frame_done()) send_news();
  } catch (const std::exception& e) {
    log_failure("a frame failed", e);
  }
}

// A gauge's worker is done: once the frame's last gauge is in, the pages have it.
void Server::frame_work_done() {
  if (stopped_) return;
  try {
    bench_.collect();
    if (bench_.frame_done()) send_news();
  } catch (const std::exception& e) {
    log_failure("a frame failed", e);
  }
}

void Server::send_news() {
  // With no page to tell, no news is built: a page that joins gets a snapshot.
  if (pages_.empty()) return bench_.skip_news();
  if (std::optional<nlohmann::ordered_json> news = bench_.take_news(true)) {
    auto message = std::make_shared<const std::string>(json_text(*news));
    for (const auto& page : pages_) page->send(message);
  }
}

std::shared_ptr<const std::string> Server::snapshot() {
  nlohmann::ordered_json snapshot = bench_.snapshot();
  snapshot["snapshot"] = true;
  return std::make_shared<const std::string>(json_text(snapshot));
}

void Server::page_closed(const std::shared_ptr<Page>& page) {
  pages_.erase(page);
  bench_.release(page->id());
}

std::string Server::live_reply(std::string_view message, Holder holder) {
  auto command = parse_live_message(message, [&](std::string_view name) { return bench_.is_gauge(name); });
  if (auto* error = std::get_if<ApiError>(&command)) return error_body(*error);
  auto result = bench_.mouse(std::get<MouseCommand>(command), holder, Clock::now());
  if (auto* error = std::get_if<ApiError>(&result)) return error_body(*error);
  return json_text(nlohmann::ordered_json{{"mouse", std::get<nlohmann::ordered_json>(result)}});
}

// What a request changed waits for the next tick: however many come in
// between, they make one frame.
Response Server::answer(const Request& request) {
  return answer_request(bench_, layout_, request);
}

Response Server::answer_upload(const RequestHeader& request, const std::filesystem::path& spool) {
  return serve::answer_upload(bench_, request, spool);
}

void Server::schedule_frame() {
  using namespace std::chrono;
  auto period = duration_cast<steady_clock::duration>(duration<double>(1.0 / options_.workbench.frame_rate));
  auto now = steady_clock::now();
  next_frame_ += period;
  if (next_frame_ < now) next_frame_ = now + period;  // behind: no burst of frames
  frame_timer_.expires_at(next_frame_);
  frame_timer_.async_wait([this](boost::system::error_code error) {
    if (error || stopped_) return;
    run_frame();
    schedule_frame();
  });
}
void Server::schedule_watch() {
  watch_timer_.expires_after(kWatchInterval);
  watch_timer_.async_wait([this](boost::system::error_code error) {
    if (error || stopped_) return;
    try {
      bench_.watch_files();
    } catch (const std::exception& e) {
      log_failure("the module files' watch failed", e);
    }
    schedule_watch();
  });
}

void Server::accept() {
  acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (stopped_ || error == asio::error::operation_aborted) return;
    if (error) {
      // Out of descriptors or the like: the connection waits in the backlog
      // while the loop does other work, rather than failing again at once.
      accept_timer_.expires_after(kAcceptBackoff);
      accept_timer_.async_wait([this](boost::system::error_code waited) {
        if (!waited && !stopped_) accept();
      });
      return;
    }
    if (open_connections_ >= options_.max_connections) {
      turn_away(socket);
    } else {
      // Small replies and pictures go out at once, not held back for the peer's delayed acknowledgement.
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      start_http_session(std::move(socket), Slot(open_connections_), *this);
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
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(kBusy), ignored);
  // What the client sent already is read away, so that closing does not reset the connection under the reply.
  std::array<char, 4096> drain;
  socket.read_some(asio::buffer(drain), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace connection

namespace {

using connection::Server;
using connection::log_failure;
using connection::tcp;
namespace asio = boost::asio;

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

#if !defined(_WIN32)
// SIGINT and SIGTERM reach the loop through Asio's own handler, which runs
// only once the loop is free; a module call that hangs would hold it. This
// handler, put in front of Asio's, also cuts the modules' calls short at once.
struct sigaction asio_handlers[2];
int index_of(int signal) { return signal == SIGINT ? 0 : 1; }

void on_stop_signal(int signal, siginfo_t* info, void* context) {
  cut_calls_short();
  const struct sigaction& next = asio_handlers[index_of(signal)];
  if (next.sa_flags & SA_SIGINFO) {
    if (next.sa_sigaction) next.sa_sigaction(signal, info, context);
  } else if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN) {
    next.sa_handler(signal);
  }
}

// While it lives, the stop signals go first to on_stop_signal, then to Asio's
// handler; when it goes, Asio's alone again, and calls are no longer cut.
class StopSignalsCutCalls {
 public:
  StopSignalsCutCalls() {
    prepare_call_cuts();
    for (int signal : {SIGINT, SIGTERM}) {
      struct sigaction& asio = asio_handlers[index_of(signal)];
      sigaction(signal, nullptr, &asio);
      if (asio.sa_sigaction == on_stop_signal) throw HostError("one workbench at a time in a process");
      struct sigaction ours = {};
      ours.sa_sigaction = on_stop_signal;
      ours.sa_mask = asio.sa_mask;
      ours.sa_flags = asio.sa_flags | SA_SIGINFO;
      sigaction(signal, &ours, nullptr);
    }
  }
  ~StopSignalsCutCalls() {
    for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &asio_handlers[index_of(signal)], nullptr);
    reset_call_cuts();
  }
  StopSignalsCutCalls(const StopSignalsCutCalls&) = delete;
  StopSignalsCutCalls& operator=(const StopSignalsCutCalls&) = delete;
};
#endif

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
    // A call under way on a hung module answers within the stop's grace.
    cut_calls_short();
    asio::post(*console_loop, [] { console_server->stop(); });
  }
  WaitForSingleObject(stopped_event, 5000);
  return TRUE;
}
#endif

}  // namespace

namespace {

// The folder's modules, as the workbench will find them, up to a panel's
// worth of runners to start ahead; none when the folder cannot be read (the
// workbench then says why).
int modules_in(const std::string& directory) {
  constexpr std::size_t kMostAhead = 16;
  try {
    return static_cast<int>(std::min(gauge_files(directory).size(), kMostAhead));
  } catch (const HostError&) {
    return 0;
  }
}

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
  // The panel's modules load one after another, and again at each rebuild:
  // their runners start at once, and one more waits for each rebuild.
  start_spare_runners(modules_in(options.workbench.directory));
  keep_spare_runner();
  // A recording the user has not downloaded is kept where they started the
  // server; with no such folder (it was removed) the stop says so, and where
  // the recording stays.
  WorkbenchOptions workbench = options.workbench;
  if (!workbench.keep_recordings_in) {
    std::error_code unknown;
    workbench.keep_recordings_in = std::filesystem::current_path(unknown);
  }
  Workbench bench(workbench);
  if (options.map) bench.set_flight_map(read_column_map(*options.map));
  if (options.replay) bench.open_flight(*options.replay, *options.replay, false, Clock::now());
  LayoutEditor layout(bench, options.workbench, options.layout_writable);
  Server server(loop, bench, layout, options);
  // However serve ends, the sessions' handlers go while the server stands.
  struct Teardown {
    Server& server;
    ServerLoop& loop;
    ~Teardown() {
      try {
        server.stop();
      } catch (const std::exception& e) {
        log_failure("the stop failed", e);
      }
      loop.drop_handlers();
#if defined(_WIN32)
      // A Ctrl-C from now on finds no loop; one under way is let go.
      {
        std::lock_guard<std::mutex> lock(console_mutex);
        console_loop = nullptr;
        console_server = nullptr;
      }
      SetConsoleCtrlHandler(on_console_event, FALSE);
      reset_call_cuts();
      if (stopped_event) SetEvent(stopped_event);
#endif
    }
  } teardown{server, loop};
  // Closed before the workbench and the loop go, whichever way serve ends.
  FeedSockets feeds(loop, bench, options.feeds, options.feed_from);
  tcp::endpoint endpoint = server.listen();
  server.set_rules(gate_rules(endpoint.address().to_string(), endpoint.port(), options.allow_hosts, token));
  server.start();

  asio::signal_set signals(loop, SIGINT, SIGTERM);
  signals.async_wait([&](boost::system::error_code error, int) {
    if (!error) server.stop();
  });
#if !defined(_WIN32)
  StopSignalsCutCalls cut_calls;
#endif
#if defined(_WIN32)
  prepare_call_cuts();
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
  for (const nlohmann::ordered_json& feed : bench.feeds().state(Clock::now(), true)) {
    out << "feed " << feed["address"].get<std::string>() << std::endl;
  }

  // The last line of defence: a handler's escaped error is reported, and the loop goes on.
  for (bool done = false; !done;) {
    try {
      loop.run();
      done = true;
    } catch (const std::exception& e) {
      log_failure("an event handler failed", e);
    }
  }
  // While the stop signals still cut the modules' calls short: the pre-kill
  // and unloading of every module (the teardown does it on any other way out).
  server.stop();
  loop.drop_handlers();
}

}  // namespace gaugehost::serve
