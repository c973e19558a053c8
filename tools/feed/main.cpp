// feed_sender FLIGHT udp://ADDRESS:PORT [--map MAP] [--rate HZ] [--speed S] [--seconds T]
//
// Sends a flight to a workbench's live feed (gaugehost serve --feed) as a
// simulator's output would: RATE datagrams a second of NAME=VALUE pairs, the
// flight's values at that moment, in real time (or S times faster) from its
// first row to its last, or for T seconds. Exit status 2 with a one-line
// message on bad input.
#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/replay/column_map.h"
#include "host/replay/flight_file.h"
#include "host/replay/flight_track.h"
#include "host/run/variables.h"

namespace {

// The workbench refuses a longer datagram whole (kMostDatagramBytes in host/serve/feed.h).
constexpr std::size_t kMostDatagramBytes = 8192;

// The variables as NAME=VALUE pairs, in as many datagrams as it takes to
// keep each within what the workbench takes.
std::vector<std::string> datagrams_of(const std::vector<std::pair<ID32, double>>& variables) {
  std::vector<std::string> datagrams(1);
  for (const auto& [token, value] : variables) {
    const gaugehost::KnownVariable* known = gaugehost::find_variable(token);
    char number[40];
    std::snprintf(number, sizeof number, "%.17g", value);
    std::string pair = (known ? std::string(known->name) : std::to_string(token)) + "=" + number;
    if (!datagrams.back().empty() && datagrams.back().size() + 1 + pair.size() > kMostDatagramBytes) datagrams.emplace_back();
    datagrams.back() += (datagrams.back().empty() ? "" : ",") + pair;
  }
  return datagrams;
}

// CLI11's range lets NaN through: every comparison with it is false.
void check_finite(double value, const char* option) {
  if (!std::isfinite(value)) throw gaugehost::HostError(std::string(option) + " must be a number, not " + std::to_string(value));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Sends a flight file to a workbench's live feed, in real time.", "feed_sender"};
  std::string flight, address;
  std::optional<std::string> map_path;
  double rate = 20, speed = 1;
  std::optional<double> seconds;
  app.add_option("FLIGHT", flight, "the flight file (CSV)")->required();
  app.add_option("ADDRESS", address, "the feed, udp://127.0.0.1:PORT")->required();
  app.add_option("--map", map_path, "a column map, for another tool's CSV");
  app.add_option("--rate", rate, "datagrams a second, 1 to 100000 (default 20)")->check(CLI::Range(1.0, 100000.0));
  app.add_option("--speed", speed, "flight seconds a second, 0.01 to 1000 (default 1)")->check(CLI::Range(0.01, 1000.0));
  app.add_option("--seconds", seconds, "stop after this long (default: at the flight's last row)")
      ->check(CLI::Range(0.0, 1e6));
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "feed_sender: " << e.what() << '\n';
    return 2;
  }
  try {
    check_finite(rate, "--rate");
    check_finite(speed, "--speed");
    if (seconds) check_finite(*seconds, "--seconds");
    constexpr std::string_view kScheme = "udp://";
    std::size_t colon = address.rfind(':');
    if (!address.starts_with(kScheme) || colon < kScheme.size()) {
      throw gaugehost::HostError("the feed must be udp://ADDRESS:PORT, not " + address);
    }
    std::string host = address.substr(kScheme.size(), colon - kScheme.size());
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // getaddrinfo takes a larger number and wraps it.
    std::string port = address.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535) {
      throw gaugehost::HostError("the port must be a number from 0 to 65535, not '" + port + "'");
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.empty() ? "127.0.0.1" : host.c_str(), port.c_str(), &hints, &found) != 0) {
      throw gaugehost::HostError("no such address: " + address);
    }
    int socket_fd = socket(found->ai_family, SOCK_DGRAM, 0);
    if (socket_fd < 0) throw gaugehost::HostError("cannot open a UDP socket");

    std::optional<gaugehost::ColumnMap> map;
    if (map_path) map = gaugehost::read_column_map(*map_path);
    gaugehost::FlightOutline outline = gaugehost::read_flight_outline(flight, map ? &*map : nullptr);
    gaugehost::FlightTrack track(outline, gaugehost::FlightRows::open(flight, outline));
    double span = seconds.value_or((outline.last_time - outline.first_time) / speed);
    auto start = std::chrono::steady_clock::now();
    for (long long sent = 0;; ++sent) {
      double due = static_cast<double>(sent) / rate;
      if (due > span) break;
      auto at = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(due));
      std::this_thread::sleep_until(at);
      track.advance_to(std::min(outline.last_time, outline.first_time + due * speed));
      // A datagram lost to a full buffer is what UDP is; the next one carries the values again.
      for (const std::string& datagram : datagrams_of(track.variables())) {
        sendto(socket_fd, datagram.data(), datagram.size(), 0, found->ai_addr, found->ai_addrlen);
      }
    }
    freeaddrinfo(found);
    close(socket_fd);
  } catch (const gaugehost::HostError& e) {
    std::cerr << "feed_sender: " << e.what() << '\n';
    return 2;
  }
  return 0;
}
