// Driving a running `gaugehost serve` from tests and the benchmark: the
// server as a child process (natively or under Wine), and small blocking
// HTTP and WebSocket clients with time limits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace serve_client {

// `gaugehost serve` (or `gaugehost.exe serve` under Wine) started from the
// folder holding dist/, in a process group of its own; stopped by SIGTERM
// (and, under Wine, its wineserver killed) when this goes.
class ServerProcess {
 public:
  // `environment`: variables set for it; `descriptor_limit`: its limit of open files, when not 0;
  // `folder`: where it starts (the dist root when empty; relative arguments then need to be made absolute).
  ServerProcess(const std::vector<std::string>& arguments, bool wine, std::chrono::seconds start_limit,
                const std::map<std::string, std::string>& environment = {}, int descriptor_limit = 0,
                const std::filesystem::path& folder = {});
  // Another command line that serves and prints the start line (a script
  // that runs the stand-in, say): `words` as they are, or under Wine
  // through scripts/wine.sh.
  struct Command {
    std::vector<std::string> words;
    bool wine = false;
  };
  ServerProcess(const Command& command, std::chrono::seconds start_limit,
                const std::map<std::string, std::string>& environment, const std::filesystem::path& folder);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& start_line() const { return start_line_; }
  // What it wrote on standard error so far.
  std::string errors() const;
  // Sends `signal` to its process group (as a terminal's Ctrl-C does) and
  // waits; the exit status, or -1 when it had to be killed.
  int stop(std::chrono::seconds limit = std::chrono::seconds(20), int signal = 15 /* SIGTERM */);

 private:
  void start(std::vector<std::string> argv, bool wine, std::chrono::seconds start_limit,
             const std::map<std::string, std::string>& environment, int descriptor_limit,
             const std::filesystem::path& start_in);
  pid_t pid_ = -1;
  int port_ = 0;
  std::string start_line_;
  std::string errors_path_;
};

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// One keep-alive HTTP connection to 127.0.0.1:port, naming it as its Host. A
// POST's body is JSON, or CSV to /api/replay/open, unless `headers` say otherwise.
class Http {
 public:
  explicit Http(int port, std::chrono::milliseconds limit = std::chrono::seconds(30));
  ~Http();
  Reply request(const std::string& method, const std::string& target, const std::string& body = "",
                const std::map<std::string, std::string>& headers = {});
  Reply get(const std::string& target) { return request("GET", target); }
  Reply post(const std::string& target, const std::string& body) { return request("POST", target, body); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Raw bytes to the port, then whatever comes back until the server closes
// or `limit` passes.
std::string raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds limit);

// The status of a raw HTTP/1.1 response, or 0 when it is none.
int status_of(const std::string& response);

// A page's live connection.
class Live {
 public:
  explicit Live(int port, const std::string& target = "/api/live");
  ~Live();
  // The next message, or none within `limit`.
  std::optional<std::string> next(std::chrono::milliseconds limit);
  void send(const std::string& text);
  // Drops the TCP connection without a closing handshake.
  void drop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An answer whose events leave out their session times, which depend on the machine's speed.
nlohmann::json without_session_times(const nlohmann::json& answer);
// The state without what moves by itself (the frame number, the session times of its events).
nlohmann::json steady_state(const nlohmann::json& state);

// The release's panel snippet under dist/release, relative to the repository
// root (where the servers run); throws when the main job has not made it.
std::string release_snippet();
// `serve` of dist/gauges on that snippet, on a free port.
std::vector<std::string> panel_arguments();

}  // namespace serve_client
