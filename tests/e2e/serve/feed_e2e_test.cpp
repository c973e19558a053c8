// The live feed served for real: datagrams from a UDP socket reach /api/state
// natively and with gaugehost.exe under Wine (the same feed state on both,
// the flights read through a column map too); a flood of 100,000 datagrams
// leaves the API answering and the last value applied; bad feed options
// refused with one line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/serve/serve_client.h"
#include "tests/e2e/shell.h"
#include "tests/support/test_support.h"

namespace feed_e2e {

using nlohmann::json;
using serve_client::Http;
using serve_client::ServerProcess;
using namespace std::chrono_literals;

// A UDP socket sending to the server's first feed.
class Sender {
 public:
  explicit Sender(int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<std::uint16_t>(port));
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Sender() { close(fd_); }
  void send(const std::string& datagram) {
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
  }

 private:
  int fd_;
  sockaddr_in to_{};
};

int feed_port(Http& http) {
  std::string address = http.get("/api/state").json()["feeds"][0]["address"];
  return std::stoi(address.substr(address.rfind(':') + 1));
}

// The state once `done` holds of it, or the last one after 20 s.
json state_when(Http& http, const std::function<bool(const json&)>& done) {
  json state;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    state = http.get("/api/state").json();
    if (done(state)) break;
    std::this_thread::sleep_for(20ms);
  }
  return state;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What both stand-ins must answer alike: the feed's state after a good
// datagram and a bad one, and the log opened through the map.
struct FeedAnswers {
  json feed;
  json variables;
  json flight;
};

FeedAnswers drive(int port) {
  Http http(port);
  Sender sender(feed_port(http));
  sender.send("altitude=1234.5;airspeed=99\t0x232=5000");
  // Taken at once, applied at the next frame.
  json state = state_when(http, [](const json& s) { return s["feeds"][0]["taken"] == 1 && s["variables"]["74"] == 1234.5; });
  sender.send("altitude=1,airspeed");
  state = state_when(http, [](const json& s) { return s["feeds"][0]["rejected"] == 1; });
  EXPECT_EQ(state["feeds"][0]["last_error"], "'airspeed' is half a pair: write NAME=VALUE");
  // Too long, and far longer: each refused with its own size, never read as
  // an empty datagram (what a truncated one is under Windows).
  for (std::size_t bytes : {std::size_t{8193}, std::size_t{60000}}) {
    sender.send(std::string(bytes, 'x'));
    std::string expected = "a datagram of " + std::to_string(bytes) + " bytes; at most 8192";
    state = state_when(http, [&](const json& s) { return s["feeds"][0]["last_error"] == expected; });
    EXPECT_EQ(state["feeds"][0]["last_error"], expected);
  }
  sender.send("altitude=1,airspeed");
  state = state_when(http, [](const json& s) { return s["feeds"][0]["rejected"] == 4; });
  FeedAnswers answers;
  answers.feed = state["feeds"][0];
  answers.feed.erase("address");
  answers.feed.erase("seconds_since_last");
  answers.variables = state["variables"];
  json map = {{"name", "sim_log.map"}, {"text", file_text(KORVAN_SOURCE_DIR "/docs/flights/sim_log.map")}};
  EXPECT_EQ(http.post("/api/replay/map", map.dump()).status, 200);
  serve_client::Reply opened = http.request("POST", "/api/replay/open?name=log.csv",
                                            file_text(KORVAN_SOURCE_DIR "/docs/flights/sample_circuit_log.csv"));
  EXPECT_EQ(opened.status, 200) << opened.body;
  answers.flight = opened.json()["flight"];
  return answers;
}

void expect_fed(const FeedAnswers& answers) {
  EXPECT_EQ(answers.feed["taken"], 1);
  EXPECT_EQ(answers.feed["rejected"], 4);
  EXPECT_EQ(answers.feed["last_error"], "'airspeed' is half a pair: write NAME=VALUE");
  EXPECT_EQ(answers.variables["74"], 1234.5);
  EXPECT_EQ(answers.variables["61"], 99.0);
  EXPECT_EQ(answers.variables["562"], 5000.0);
  EXPECT_EQ(answers.flight["map"], "sim_log.map");
  EXPECT_EQ(answers.flight["ignored_columns"], json::array({"rpm", "roll-deg"}));
  EXPECT_EQ(answers.flight["warning"], "log.csv: the column map leaves out 2 columns, ignored: rpm, roll-deg");
}

TEST(LiveFeed, NativeAndWineTakeTheSameDatagrams) {
  std::vector<std::string> arguments = {"serve", "dist/gauges", "--port", "0", "--feed", "udp://127.0.0.1:0"};
  FeedAnswers native;
  {
    ServerProcess server(arguments, false, 30s);
    native = drive(server.port());
  }
  expect_fed(native);
  bool played = false;
  FeedAnswers wine;
  for (int attempt = 1; attempt <= 3 && !played; ++attempt) {
    std::string errors;
    try {
      ServerProcess server(arguments, true, 300s);
      try {
        wine = drive(server.port());
        played = true;
      } catch (const std::exception& e) {
        errors = std::string(e.what()) + "\n" + server.errors();
      }
    } catch (const std::exception& e) {
      errors = e.what();
    }
    if (played) break;
    ASSERT_TRUE(testsupport::wine_failed_by_itself(errors)) << "gaugehost.exe serve --feed under Wine: " << errors;
  }
  ASSERT_TRUE(played) << "Wine failed by itself three times";
  EXPECT_EQ(wine.feed, native.feed);
  EXPECT_EQ(wine.variables, native.variables);
  EXPECT_EQ(wine.flight, native.flight);
}

// 100,000 datagrams as fast as this test sends them (about 2 s): every
// request in between is answered, nothing is taken that was not sent, and
// the datagram after the flood is applied. (tests/bench/feed_flood.sh
// measures the memory and the answers' times.)
TEST(LiveFeed, AFloodLeavesTheApiAnsweringAndTheLastValueApplied) {
  ServerProcess server({"serve", "dist/gauges", "--port", "0", "--feed", "udp://127.0.0.1:0"}, false, 30s);
  Http http(server.port());
  Sender sender(feed_port(http));
  constexpr int kDatagrams = 100000;
  std::uint64_t frame_before = http.get("/api/state").json()["frame"];
  for (int i = 0; i < kDatagrams; ++i) {
    sender.send("altitude=" + std::to_string(i % 5000) + ",oil_pressure=" + std::to_string(i % 2000));
    if (i % 10000 == 0) {
      serve_client::Reply reply = http.get("/api/panel");
      ASSERT_EQ(reply.status, 200) << "after " << i << " datagrams";
    }
  }
  // Sent until it shows: a socket's buffer full after the flood drops datagrams, as UDP may.
  std::uint64_t resent = 0;
  json state = state_when(http, [&](const json& s) {
    sender.send("altitude=4321");
    ++resent;
    return s["variables"]["74"] == 4321.0;
  });
  EXPECT_EQ(state["variables"]["74"], 4321.0);
  const json& feed = state["feeds"][0];
  EXPECT_GT(feed["taken"].get<std::uint64_t>(), 0u);
  EXPECT_LE(feed["taken"].get<std::uint64_t>() + feed["rejected"].get<std::uint64_t>(), kDatagrams + resent);
  EXPECT_EQ(feed["rejected"], 0);
  EXPECT_GT(state["frame"].get<std::uint64_t>(), frame_before) << "the frames went on";
}

TEST(LiveFeed, BadFeedOptionsAreRefusedWithOneLine) {
  struct Case {
    std::string options;
    std::string line;
  };
  const Case cases[] = {
      {"--feed tcp://127.0.0.1:1", "gaugehost: --feed 'tcp://127.0.0.1:1': write it as udp://ADDRESS:PORT, such as "
                                   "udp://127.0.0.1:49000"},
      {"--feed udp://0.0.0.0:0", "gaugehost: --feed udp://0.0.0.0:0 listens beyond this machine: name each sender it "
                                 "takes with --feed-from ADDRESS"},
      {"--feed udp://127.0.0.1:0 --feed-from 10.0.0.5",
       "gaugehost: --feed-from names senders for a feed beyond this machine, and every --feed is loopback"},
      {"--feed udp://0.0.0.0:0 --feed-from sim.local", "gaugehost: --feed-from 'sim.local': an IP address of a sender"},
      {"--feed udp://0.0.0.0:0 --feed-from 0.0.0.0",
       "gaugehost: --feed-from 0.0.0.0: a sender's own address, not an unspecified or multicast one"},
      {"--feed udp://0.0.0.0:0 --feed-from ::",
       "gaugehost: --feed-from ::: a sender's own address, not an unspecified or multicast one"},
      {"--feed udp://0.0.0.0:0 --feed-from 239.1.2.3",
       "gaugehost: --feed-from 239.1.2.3: a sender's own address, not an unspecified or multicast one"},
      {"--feed udp://192.0.2.1:0 --feed-from 192.0.2.2",
       "gaugehost: cannot listen for --feed udp://192.0.2.1:0: no such address on this machine"},
      {"--map /nonexistent.map", "gaugehost: cannot read column map /nonexistent.map: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // A server that takes the options serves until stopped: the timeout fails the case instead of hanging.
    e2e::Outcome outcome = e2e::run("timeout 20 " + e2e::kNative + " serve dist/gauges --port 0 " + c.options);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(e2e::lines_of(outcome.err), std::vector<std::string>{c.line});
  }
}

// tools/feed's sender: bad options refused with one line at once (NaN
// passes a range check, and once made it send without end), and a flight
// wider than a datagram sent in datagrams the workbench takes.
TEST(FeedSender, BadOptionsAreRefusedWithOneLine) {
  const std::string flight = KORVAN_SOURCE_DIR "/docs/flights/sample_circuit.csv";
  struct Case {
    std::string arguments;
    std::string line;
  };
  const Case cases[] = {
      {flight + " udp://127.0.0.1:1 --rate nan", "feed_sender: --rate must be a number, not nan"},
      {flight + " udp://127.0.0.1:1 --speed nan", "feed_sender: --speed must be a number, not nan"},
      {flight + " udp://127.0.0.1:1 --seconds nan", "feed_sender: --seconds must be a number, not nan"},
      {flight + " udp://127.0.0.1:99999", "feed_sender: the port must be a number from 0 to 65535, not '99999'"},
      {flight + " udp://127.0.0.1:-1", "feed_sender: the port must be a number from 0 to 65535, not '-1'"},
      {flight + " udp://127.0.0.1:http", "feed_sender: the port must be a number from 0 to 65535, not 'http'"},
      {flight + " udp://127.0.0.1:", "feed_sender: the port must be a number from 0 to 65535, not ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    e2e::Outcome outcome = e2e::run("timeout 20 " KORVAN_FEED_SENDER " " + c.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(e2e::lines_of(outcome.err), std::vector<std::string>{c.line});
  }
}

TEST(FeedSender, AWideFlightGoesInDatagramsTheWorkbenchTakes) {
  testsupport::TempDir dir;
  constexpr int kColumns = 900;
  const std::string flight = (dir.path() / "wide.csv").string();
  {
    std::ofstream out(flight);
    out << "time";
    for (int i = 0; i < kColumns; ++i) out << ',' << 1000000 + i;
    out << "\n0";
    for (int i = 0; i < kColumns; ++i) out << ",-12345.625";
    out << "\n1";
    for (int i = 0; i < kColumns; ++i) out << ",1";
    out << '\n';
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t length = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  timeval wait{.tv_sec = 2, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // --seconds 0: the first row's values once.
  e2e::Outcome outcome = e2e::run("timeout 20 " KORVAN_FEED_SENDER " " + flight + " udp://127.0.0.1:" +
                                  std::to_string(ntohs(at.sin_port)) + " --seconds 0");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::set<std::string> names;
  int datagrams = 0;
  std::string buffer(70000, '\0');
  for (ssize_t got; (got = recv(fd, buffer.data(), buffer.size(), 0)) >= 0;) {
    ++datagrams;
    EXPECT_LE(got, 8192);
    std::istringstream pairs(buffer.substr(0, static_cast<std::size_t>(got)));
    for (std::string pair; std::getline(pairs, pair, ',');) {
      EXPECT_EQ(pair.substr(pair.find('=')), "=-12345.625") << pair;
      names.insert(pair.substr(0, pair.find('=')));
    }
  }
  close(fd);
  EXPECT_GT(datagrams, 1);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kColumns));
  EXPECT_EQ(*names.begin(), "1000000");
}

}  // namespace feed_e2e
