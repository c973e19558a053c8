#include "tests/e2e/serve/serve_client.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/support/test_support.h"

namespace serve_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, bool wine, std::chrono::seconds start_limit,
                             const std::map<std::string, std::string>& environment, int descriptor_limit,
                             const std::filesystem::path& folder) {
  std::vector<std::string> argv;
  // start() changes folder before execvp, so the relative path works only from the dist root; any
  // other folder needs the absolute one.
  const std::string program =
      folder.empty() ? "dist/host/gaugehost" : (testsupport::dist_root() / "dist/host/gaugehost").string();
  if (wine) {
    argv = {"bash", testsupport::source_dir().string() + "/scripts/wine.sh", program + ".exe"};
  } else {
    argv = {program};
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  start(argv, wine, start_limit, environment, descriptor_limit, folder.empty() ? testsupport::dist_root() : folder);
}

ServerProcess::ServerProcess(const Command& command, std::chrono::seconds start_limit,
                             const std::map<std::string, std::string>& environment,
                             const std::filesystem::path& folder) {
  std::vector<std::string> argv;
  if (command.wine) argv = {"bash", testsupport::source_dir().string() + "/scripts/wine.sh"};
  argv.insert(argv.end(), command.words.begin(), command.words.end());
  // Unlike the constructor above, this has no fallback to the dist root: an empty `folder` makes
  // chdir fail and the child exit with 127. The 0 leaves the inherited descriptor limit alone.
  start(argv, command.wine, start_limit, environment, 0, folder);
}

// Returns once the start line has given the port; otherwise it stops the child and throws with
// that line and the standard error text.
void ServerProcess::start(std::vector<std::string> argv, bool wine, std::chrono::seconds start_limit,
                          const std::map<std::string, std::string>& environment, int descriptor_limit,
                          const std::filesystem::path& start_in) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  char errors_template[] = "/tmp/gaugehost-serve-stderr-XXXXXX";
  int errors_file = mkstemp(errors_template);
  if (errors_file < 0) throw std::runtime_error("mkstemp");
  errors_path_ = errors_template;
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    // _exit, not exit: the forked copy must not flush the parent's stdio buffers or run its exit
    // handlers.
    if (chdir(start_in.c_str()) != 0) _exit(127);
    dup2(out[1], 1);
    dup2(errors_file, 2);
    close(out[0]);
    close(out[1]);
    // Wine straight, as a user's serve runs: a `timeout` between would hand
    // the group's Ctrl-C to Wine a second time, and a second Ctrl-C while the
    // server stops ends it abnormally. stop() bounds the run.
    if (wine) setenv("WINE_TIMEOUT", "0", 1);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    if (descriptor_limit > 0) {
      // Soft and hard limit together, so that an unprivileged server cannot raise its own limit
      // again.
      rlimit limit{static_cast<rlim_t>(descriptor_limit), static_cast<rlim_t>(descriptor_limit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // Set on both sides of the fork because either may run first, and stop() signals the group by
  // -pid_. If the child has already reached execvp this call fails, but the child's own call has
  // then made the group.
  setpgid(pid_, pid_);
  // With this write end left open, read() would never report end of file, and a child that died
  // early would be waited for until the deadline.
  close(out[1]);
  close(errors_file);
  auto deadline = std::chrono::steady_clock::now() + start_limit;
  std::string text;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // Waking every 200 ms lets the loop check the deadline while the server is silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[256];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);  // later output has nowhere to go: the server prints only its start line
  start_line_ = text.substr(0, text.find('\n'));
  if (!start_line_.empty() && start_line_.back() == '\r') start_line_.pop_back();
  std::smatch match;
  if (!std::regex_search(start_line_, match, std::regex(R"(^serving http://[^:/]+:(\d+)/)"))) {
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // ended here.
    stop(std::chrono::seconds(5));
    throw std::runtime_error("the server did not start: '" + start_line_ + "' " + errors());
  }
  port_ = std::stoi(match[1]);
}

// Gives the exit status only for a process that exits by itself within `limit`; death by a signal
// gives -1. A second call also returns -1 and signals nothing, which lets the destructor follow an
// explicit stop().
int ServerProcess::stop(std::chrono::seconds limit, int signal) {
  if (pid_ <= 0) return -1;
  kill(-pid_, signal);
  int status = 0;
  int result = -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // waitpid returns 0 only while the child still runs. One that died of a signal was already
  // reaped in the loop, so it gives an error here and this branch is skipped.
  if (result == -1 && waitpid(pid_, &status, WNOHANG) == 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // Anything of the group left behind. Under Wine that is the program
  // itself: the prefix's server stays up for the other tests' runs, as the
  // test command's session keeps it.
  kill(-pid_, SIGKILL);
  pid_ = -1;
  return result;
}

std::string ServerProcess::errors() const {
  std::ifstream file(errors_path_);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

ServerProcess::~ServerProcess() {
  stop();
  std::remove(errors_path_.c_str());
}

// ---- HTTP --------------------------------------------------------------------

struct Http::Impl {
  // Declared before the stream, which refers to it and so must be destroyed first.
  asio::io_context loop;
  beast::tcp_stream stream{loop};
  beast::flat_buffer buffer;
  std::chrono::milliseconds limit;
  int port;
  bool connected = false;

  void connect() {
    stream.expires_after(limit);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    stream.socket().set_option(tcp::no_delay(true));
    connected = true;
    // Bytes left from the closed connection would otherwise be parsed as the start of the next
    // response.
    buffer.clear();
  }

  // Runs one asynchronous operation to its end, because tcp_stream applies its time limit to
  // asynchronous operations only. A timeout arrives as an error code and is thrown like any other.
  template <class Operation>
  void run(Operation operation) {
    beast::error_code result = asio::error::would_block;
    stream.expires_after(limit);
    operation([&](beast::error_code error, std::size_t) { result = error; });
    // A loop that ran out of work stays stopped, and run() would return at once without this.
    loop.restart();
    loop.run();
    if (result) throw beast::system_error(result);
  }
};

Http::Http(int port, std::chrono::milliseconds limit) : impl_(std::make_unique<Impl>()) {
  impl_->limit = limit;
  impl_->port = port;
}
Http::~Http() = default;

Reply Http::request(const std::string& method, const std::string& target, const std::string& body,
                    const std::map<std::string, std::string>& headers) {
  // Every beast::system_error leads to the second attempt, timeouts included, so a failing call
  // can last longer than one `limit`.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (!impl_->connected) impl_->connect();
      http::request<http::string_body> request{http::string_to_verb(method), target, 11};
      request.set(http::field::host, "127.0.0.1:" + std::to_string(impl_->port));
      if (method == "POST") {
        // What the page sends: a flight as CSV, every other body as JSON.
        bool flight = target.rfind("/api/replay/open", 0) == 0;
        request.set(http::field::content_type, flight ? "text/csv" : "application/json");
      }
      // Set after the defaults, so a caller's Host or Content-Type replaces them.
      for (const auto& [name, value] : headers) request.set(name, value);
      request.body() = body;
      if (!body.empty() || method == "POST") request.prepare_payload();
      impl_->run([&](auto handler) { http::async_write(impl_->stream, request, handler); });
      http::response_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      // An answer to HEAD may declare a Content-Length but carries no body; without this the
      // parser would wait for one.
      if (method == "HEAD") parser.skip(true);
      impl_->run([&](auto handler) { http::async_read(impl_->stream, impl_->buffer, parser, handler); });
      auto response = parser.release();
      Reply reply;
      reply.status = response.result_int();
      for (const auto& field : response) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers[name] = std::string(field.value());
      }
      reply.body = response.body();
      if (!response.keep_alive()) {
        beast::error_code ignored;
        impl_->stream.socket().close(ignored);
        impl_->connected = false;
      }
      return reply;
    } catch (const beast::system_error&) {
      // A kept-alive connection the server closed: once more on a new one.
      beast::error_code ignored;
      impl_->stream.socket().close(ignored);
      impl_->connected = false;
      if (attempt == 1) throw;
    }
  }
  return {};
}

std::string raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds limit) {
  asio::io_context loop;
  tcp::socket socket(loop);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  beast::error_code error;
  // The error is ignored because a server may refuse and close before taking all the bytes; what
  // it answered is still read.
  asio::write(socket, asio::buffer(bytes), error);
  std::string received;
  std::array<char, 4096> chunk;
  std::function<void()> read_more = [&] {
    socket.async_read_some(asio::buffer(chunk), [&](beast::error_code e, std::size_t n) {
      received.append(chunk.data(), n);
      if (!e) read_more();
    });
  };
  read_more();
  // Returns early once a read ends in an error, such as the server closing, since no work is left.
  // The result does not tell that from a passed limit.
  loop.run_for(limit);
  return received;
}

int status_of(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
  // The prefix is nine characters long, so "HTTP/1.1 404 Not Found" gives 404.
  return std::stoi(response.substr(9, 3));
}

// ---- WebSocket ---------------------------------------------------------------

struct Live::Impl {
  asio::io_context loop;
  websocket::stream<tcp::socket> ws{loop};
  beast::flat_buffer buffer;
  // True while a read is outstanding, which may span several calls of next().
  bool reading = false;
  bool arrived = false;
  beast::error_code error;
};

Live::Live(int port, const std::string& target) : impl_(std::make_unique<Impl>()) {
  impl_->ws.next_layer().connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  impl_->ws.next_layer().set_option(tcp::no_delay(true));
  impl_->ws.read_message_max(64 * 1024 * 1024);
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), target);
}

Live::~Live() {
  beast::error_code ignored;
  impl_->ws.next_layer().close(ignored);
}

// A read that misses the limit is not cancelled: it stays pending and the next call waits for the
// same one, so no message is lost. A failed read, such as a closed connection, throws instead of
// returning nothing.
std::optional<std::string> Live::next(std::chrono::milliseconds limit) {
  if (!impl_->reading) {
    impl_->reading = true;
    impl_->arrived = false;
    impl_->ws.async_read(impl_->buffer, [this](beast::error_code e, std::size_t) {
      impl_->error = e;
      impl_->arrived = true;
    });
  }
  impl_->loop.restart();
  auto deadline = std::chrono::steady_clock::now() + limit;
  // One message can take several handler runs, so the loop goes on until the read itself
  // completes.
  while (!impl_->arrived && std::chrono::steady_clock::now() < deadline) {
    impl_->loop.run_one_until(deadline);
  }
  if (!impl_->arrived) return std::nullopt;
  impl_->reading = false;
  if (impl_->error) throw beast::system_error(impl_->error);
  std::string text = beast::buffers_to_string(impl_->buffer.data());
  // The next read appends to this buffer, so an unconsumed message would come back in front of the
  // following one.
  impl_->buffer.consume(impl_->buffer.size());
  return text;
}

void Live::send(const std::string& text) { impl_->ws.write(asio::buffer(text)); }

void Live::drop() {
  beast::error_code ignored;
  impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  impl_->ws.next_layer().close(ignored);
}

nlohmann::json without_session_times(const nlohmann::json& answer) {
  nlohmann::json out = answer;
  if (out.is_object() && out.contains("events") && out["events"].is_array()) {
    for (nlohmann::json& event : out["events"]) {
      // Only events on the "session" clock lose their time; one marked "flight" keeps it and is
      // still compared.
      if (event.is_object() && event.value("clock", "") == "session") event.erase("time");
    }
  }
  return out;
}

nlohmann::json steady_state(const nlohmann::json& state) {
  nlohmann::json out = without_session_times(state);
  // A missing "frame" is fine, but `state` must be an object, as erasing by key throws on other
  // types.
  out.erase("frame");
  return out;
}

std::string release_snippet() {
  std::filesystem::path release = testsupport::dist_root() / "dist" / "release";
  if (std::filesystem::is_directory(release)) {
    for (const auto& entry : std::filesystem::directory_iterator(release)) {
      std::filesystem::path cfg = entry.path() / "panel_snippet.cfg";
      // Takes the first folder that has a snippet, in the unspecified order of directory_iterator.
      if (std::filesystem::exists(cfg)) return std::filesystem::relative(cfg, testsupport::dist_root()).string();
    }
  }
  throw std::runtime_error("no panel snippet in dist/release: run scripts/build.sh");
}

std::vector<std::string> panel_arguments() {
  return {"serve", "dist/gauges", "--layout", release_snippet(), "--port", "0"};
}

}  // namespace serve_client
