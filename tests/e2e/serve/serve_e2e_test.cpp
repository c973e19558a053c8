// The workbench served for real: the same API natively and under Wine, bad
// requests, many clients at once, held buttons of pages that go away, the
// token, and the command line's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "gauge_manifest.h"
#include "host/replay/golden.h"
#include "tests/e2e/serve/serve_client.h"
#include "tests/e2e/shell.h"
#include "tests/support/test_support.h"

namespace serve_e2e_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using serve_client::Http;
using serve_client::Live;
using serve_client::Reply;
using serve_client::ServerProcess;
using serve_client::status_of;
using serve_client::steady_state;
using serve_client::without_session_times;
using serve_client::panel_arguments;

// The panel's modules, from the manifest.
const std::vector<std::string> kGauges = [] {
  std::vector<std::string> modules;
  for (const manifest::Gauge& gauge : manifest::kGauges) modules.emplace_back(gauge.module);
  return modules;
}();


// What one script of requests saw: JSON answers and pictures, in order.
struct Transcript {
  // Labels must be unique, because the lookup by label in the comparison test returns the first
  // match. The comparison between two runs goes by position, so an answer must be added on both
  // platforms or on neither.
  std::vector<std::pair<std::string, json>> answers;
  // The label is the moment plus the gauge, such as "after set korvan_oilpress"; the second string
  // is the PNG's raw bytes.
  std::vector<std::pair<std::string, std::string>> pictures;
};

Transcript play_script(int port) {
  Http client(port);
  Transcript seen;
  auto answer = [&](const std::string& label, const Reply& reply) {
    EXPECT_EQ(reply.status, 200) << label << ": " << reply.body;
    json body = reply.json();
    seen.answers.emplace_back(label, label.starts_with("state") ? steady_state(body) : without_session_times(body));
  };
  auto pictures = [&](const std::string& label) {
    for (const std::string& gauge : kGauges) {
      Reply png = client.get("/api/gauge/" + gauge + ".png");
      EXPECT_EQ(png.status, 200) << gauge;
      EXPECT_EQ(png.headers["content-type"], "image/png");
      seen.pictures.emplace_back(label + " " + gauge, png.body);
    }
  };
  answer("panel", client.get("/api/panel"));
  answer("state at start", client.get("/api/state"));
  pictures("at start");
  answer("set", client.post("/api/set", R"({"variables": {"74": 12345, "76": 29.92, "562": 11000, "732": 432000,
      "791": 1500, "351": 1248, "45": 90, "22": 45, "61": 250, "63": 51200}})"));
  answer("state after set", client.get("/api/state"));
  pictures("after set");
  // Pictures at the size a page shows them, scaled by the stand-in's own scaler.
  for (const char* size : {"?width=293&height=293", "?width=400&height=180"}) {
    Reply png = client.get(std::string("/api/gauge/korvan_oilpress.png") + size);
    EXPECT_EQ(png.status, 200) << size;
    seen.pictures.emplace_back(std::string("after set, scaled ") + size, png.body);
  }
  answer("variables", client.get("/api/variables"));
  answer("flaps", client.post("/api/mouse", R"({"gauge": "korvan_flaps", "x": 25, "y": 100, "button": "click"})"));
  answer("knob", client.post("/api/mouse", R"({"gauge": "korvan_radcomp", "x": 30, "y": 175, "button": "click"})"));
  answer("state after clicks", client.get("/api/state"));
  pictures("after clicks");

  // A flight uploaded, sought to a marker and to a time, its errors.
  std::ifstream flight_file(testsupport::source_dir() / "docs/flights/sample_circuit.csv", std::ios::binary);
  std::string flight((std::istreambuf_iterator<char>(flight_file)), {});
  answer("upload", client.post("/api/replay/open?name=sample_circuit.csv", flight));
  answer("marker", client.post("/api/replay", R"({"marker": "Steep turn", "speed": 4, "loop": true})"));
  answer("state at the marker", client.get("/api/state"));
  pictures("at the steep turn");
  answer("time", client.post("/api/replay", R"({"time": 110.55})"));
  answer("replay", client.get("/api/replay"));
  answer("state in the hold", client.get("/api/state"));
  pictures("in the hold");
  auto refusal = [&](const std::string& label, const Reply& reply, int status) {
    EXPECT_EQ(reply.status, status) << label << ": " << reply.body;
    seen.answers.emplace_back(label, reply.json());
  };
  refusal("bad flight", client.post("/api/replay/open?name=bad.csv", "time,altitude\n2,1\n1,2\n"), 400);
  refusal("bad marker", client.post("/api/replay", R"({"marker": 99})"), 400);
  refusal("bad speed", client.post("/api/replay", R"({"speed": 32})"), 400);
  answer("replay unchanged", client.get("/api/replay"));
  // A short recording: its times differ from run to run, its lines do not.
  auto untimed = [](json state) {
    state.erase("seconds");
    return state;
  };
  Reply start = client.post("/api/recorder/start", "");
  EXPECT_EQ(start.status, 200);
  seen.answers.emplace_back("recorder start", untimed(start.json()));
  client.post("/api/set", R"({"variables": {"562": 5000}})");
  client.post("/api/mouse", R"({"gauge": "korvan_flaps", "x": 25, "y": 56, "button": "click"})");
  Reply stop = client.post("/api/recorder/stop", "");
  seen.answers.emplace_back("recorder stop", untimed(stop.json()));
  Reply recording = client.get("/api/recorder/flight.csv");
  EXPECT_EQ(recording.status, 200);
  EXPECT_EQ(recording.headers["content-type"], "text/csv; charset=utf-8");
  json lines = json::array();
  std::istringstream text(recording.body);
  for (std::string line; std::getline(text, line);) {
    // Times are the first number of a row and the second word of a press.
    line = std::regex_replace(line, std::regex("^[0-9]+\\.[0-9]{3},"), "T,");
    line = std::regex_replace(line, std::regex("^# (click|hold): [0-9]+\\.[0-9]{3} "), "# $1: T ");
    lines.push_back(line);
  }
  seen.answers.emplace_back("recording", lines);
  // Another recording after it: the last one's file is let go of and made anew (under Windows too).
  Reply again = client.post("/api/recorder/start", "");
  EXPECT_EQ(again.status, 200) << again.body;
  seen.answers.emplace_back("recorder started again", again.status);
  EXPECT_EQ(client.post("/api/recorder/stop", "").status, 200);
  // Downloaded, so that the stop keeps no copy in the dist root.
  EXPECT_EQ(client.get("/api/recorder/flight.csv").status, 200);
  return seen;
}

TEST(Workbench, NativeAndWineServeTheSameJsonAndPictures) {
  Transcript native, windows;
  {
    ServerProcess server(panel_arguments(), false, 30s);
    native = play_script(server.port());
    EXPECT_EQ(server.stop(), 0);
  }
  // The pictures have the run command's pixels for the same variables (the
  // workbench encodes them more quickly, in other bytes).
  testsupport::TempDir scratch;
  fs::path run_png = scratch.path() / "run.png";
  e2e::Outcome run =
      e2e::run(e2e::kNative + " run dist/gauges/korvan_oilpress.gau --set 562=11000 --png '" + run_png.string() + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream png_file(run_png, std::ios::binary);
  std::string png_of_run((std::istreambuf_iterator<char>(png_file)), {});
  ASSERT_EQ(png_of_run.rfind("\x89PNG", 0), 0u);
  bool found = false;
  for (const auto& [label, bytes] : native.pictures) {
    if (label == "after set korvan_oilpress") {
      std::optional<gaugehost::DecodedPng> served = gaugehost::decode_png(bytes), ran = gaugehost::decode_png(png_of_run);
      ASSERT_TRUE(served && ran);
      EXPECT_EQ(served->width, ran->width);
      EXPECT_EQ(served->height, ran->height);
      EXPECT_TRUE(served->rgba == ran->rgba);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // The clicks' events and their effects.
  auto answer_of = [&](const std::string& label) {
    for (const auto& [name, body] : native.answers) {
      if (name == label) return body;
    }
    ADD_FAILURE() << "no answer " << label;
    return json();
  };
  const json after_clicks = answer_of("state after clicks");
  json sent = json::array();
  for (const json& event : after_clicks["events"]) sent.push_back({event["gauge"], event["event"], event["value"]});
  EXPECT_EQ(sent, json::parse(R"([["korvan_flaps", 65698, 8191], ["korvan_radcomp", 65663, 0]])"));
  EXPECT_EQ(after_clicks["events"].back()["index"], 1);
  EXPECT_EQ(after_clicks["events"].back()["clock"], "session");
  EXPECT_EQ(after_clicks["variables"]["328"], 8191.0);
  EXPECT_EQ(after_clicks["variables"]["45"], 91.0);
  EXPECT_EQ(after_clicks["gauges"]["korvan_flaps"]["elements"][1]["frame"], 1);

  // Wine's own processes may crash by themselves under the emulator: such a
  // run says nothing of the program and is run again, twice at most.
  bool played = false;
  for (int attempt = 1; attempt <= 3 && !played; ++attempt) {
    std::string errors;
    try {
      ServerProcess server(panel_arguments(), true, 300s);
      try {
        windows = play_script(server.port());
        played = true;
      } catch (const std::exception& e) {
        errors = std::string(e.what()) + "\n" + server.errors();
      }
    } catch (const std::exception& e) {
      errors = e.what();
    }
    if (played) break;
    bool by_itself = testsupport::wine_failed_by_itself(errors);
    ASSERT_TRUE(by_itself) << "gaugehost.exe serve under Wine: " << errors;
    std::fprintf(stderr, "note: Wine failed by itself (attempt %d); running again\n", attempt);
    windows = {};
  }
  // The flight's answers: the upload's outline, the seek in the hold, the errors.
  EXPECT_EQ(answer_of("upload")["flight"]["markers"].size(), 8u);
  EXPECT_EQ(answer_of("marker")["time"], 91.0);
  EXPECT_EQ(answer_of("marker")["loop"], true);
  EXPECT_EQ(answer_of("replay")["time"], 110.55);
  EXPECT_EQ(answer_of("bad flight")["error"], "bad.csv:3:1: time 1 is before the previous row's 2");
  EXPECT_EQ(answer_of("replay unchanged"), answer_of("replay"));
  int turns = 0;
  const json in_the_hold = answer_of("state in the hold");
  for (const auto& event : in_the_hold["events"]) {
    if (event["event"] == 65883) {
      ++turns;
      EXPECT_EQ(event["clock"], "flight") << event;
    }
  }
  EXPECT_EQ(turns, 6) << "the held knob's runs from 110 s to 110.5 s";
  EXPECT_EQ(answer_of("recorder stop")["presses"], 1);

  ASSERT_TRUE(played) << "Wine failed by itself three times";

  ASSERT_EQ(native.answers.size(), windows.answers.size());
  for (std::size_t i = 0; i < native.answers.size(); ++i) {
    EXPECT_EQ(native.answers[i].second, windows.answers[i].second) << native.answers[i].first;
  }
  ASSERT_EQ(native.pictures.size(), windows.pictures.size());
  for (std::size_t i = 0; i < native.pictures.size(); ++i) {
    EXPECT_TRUE(native.pictures[i].second == windows.pictures[i].second) << native.pictures[i].first;
  }
}

// One server for all tests of the fixture, started once. What a test changes stays for the next,
// so none may open a flight or make a recording: the bad requests expect 400 for a replay without
// a flight and 404 for a recording before any.
class ServedPanel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(panel_arguments(), false, 30s); }
  static void TearDownTestSuite() {
    delete server_;
    // Cleared so that a repeated run of the suite does not find a pointer to the deleted server.
    server_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, as it follows the pointer without a
  // check.
  static int port() { return server_->port(); }
  static ServerProcess* server_;
};
ServerProcess* ServedPanel::server_ = nullptr;

struct BadRequest {
  const char* label;
  // A std::string and not a C string, because some requests hold zero bytes; such a body is built
  // with an explicit length.
  std::string bytes;  // the whole request as sent
  int status;
};

// Requests as written below name "Host: x"; sent, they name the server's own (with_host).
std::string post(const std::string& target, const std::string& body, const std::string& extra = "") {
  // Matched by prefix, so a target with a query such as "?name=x.csv" still counts as a flight.
  // The request asks for the connection to be closed, which lets raw_exchange return with the
  // answer instead of waiting out its limit. Each line in `extra` must bring its own line end.
  std::string type = target.starts_with("/api/replay/open") ? "text/csv" : "application/json";
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}
std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

std::string with_host(std::string bytes, int port) {
  std::size_t at = bytes.find("Host: x\r\n");
  if (at != std::string::npos) bytes.replace(at, 9, "Host: 127.0.0.1:" + std::to_string(port) + "\r\n");
  return bytes;
}

// Each bad request goes over a connection of its own, while one keep-alive client checks after
// every case that the panel still answers and the state equals the one taken at the start.
TEST_F(ServedPanel, BadRequestsChangeNothingAndTheServerGoesOn) {
  Http client(port());
  const json before = steady_state(client.get("/api/state").json());
  // Some cases depend on how they are built. "unknown token" also sets 562 to a valid 5, so a set
  // applied in part would show in the state. "huge declared body" sends a single byte, so the
  // refusal has to come from the declared length. "huge chunked body" declares no length and sends
  // one chunk of hex 20000, that is 131072 bytes. The encoded paths must give 404 just as the
  // plain ones do.
  const BadRequest cases[] = {
      {"malformed JSON", post("/api/set", "{\"variables\": {\"562\": 1"), 400},
      {"not an object", post("/api/set", "[1]"), 400},
      {"wrong type", post("/api/set", R"({"variables": {"562": "1"}})"), 400},
      {"NaN", post("/api/set", R"({"variables": {"562": NaN}})"), 400},
      {"huge number", post("/api/set", R"({"variables": {"562": 1e999}})"), 400},
      {"past the limit", post("/api/set", R"({"variables": {"562": 2e9}})"), 400},
      {"unknown token", post("/api/set", R"({"variables": {"562": 5, "9999": 1}})"), 400},
      {"unknown name", post("/api/set", R"({"variables": {"oil": 1}})"), 400},
      {"unknown gauge", post("/api/mouse", R"({"gauge": "korvan_x", "x": 1, "y": 1, "button": "click"})"), 400},
      {"fraction", post("/api/mouse", R"({"gauge": "korvan_flaps", "x": 25.5, "y": 100, "button": "click"})"), 400},
      {"bad button", post("/api/mouse", R"({"gauge": "korvan_flaps", "x": 25, "y": 100, "button": 1})"), 400},
      {"empty body", post("/api/mouse", ""), 400},
      {"binary body", post("/api/set", std::string("\xff\xfe\0\x01", 4)), 400},
      {"traversal", get("/../../etc/passwd"), 404},
      {"traversal in a gauge", get("/api/gauge/../../../etc/passwd.png"), 404},
      {"encoded slashes", get("/api/gauge/..%2F..%2Fetc%2Fpasswd.png"), 404},
      {"encoded dots", get("/%2e%2e/%2e%2e/etc/passwd"), 404},
      {"backslashes", get("/..\\..\\windows\\win.ini"), 404},
      {"unknown gauge picture", get("/api/gauge/korvan_nothing.png"), 404},
      {"picture past four times its size", get("/api/gauge/korvan_oilpress.png?width=801&height=200"), 400},
      {"picture with one side", get("/api/gauge/korvan_oilpress.png?width=300"), 400},
      {"picture of no size", get("/api/gauge/korvan_oilpress.png?width=0&height=0"), 400},
      {"unknown path", get("/api/nothing"), 404},
      {"wrong method", get("/api/set"), 405},
      {"wrong method on state", post("/api/state", "{}"), 405},
      {"unknown method", "BREW /api/state HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405},
      {"huge body", post("/api/set", std::string(70000, ' ')), 413},
      {"huge declared body",
       "POST /api/set HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 999999999\r\n\r\n{",
       413},
      {"huge chunked body",
       "POST /api/set HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "20000\r\n" + std::string(0x20000, 'a') +
           "\r\n0\r\n\r\n",
       413},
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9.9\r\n\r\n", 400},
      {"huge header", "GET /api/state HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", 400},
      {"WebSocket without upgrade", get("/api/live"), 426},
      {"replay without a flight", post("/api/replay", R"({"playing": true})"), 400},
      {"bad replay control", post("/api/replay", R"({"speed": 99})"), 400},
      {"replay control over the limit", post("/api/replay", std::string(70000, ' ')), 413},
      {"malformed flight", post("/api/replay/open?name=x.csv", "time,nothing\n0,1\n"), 400},
      {"flight without rows", post("/api/replay/open", "time,altitude\n"), 400},
      {"binary flight", post("/api/replay/open", std::string("\xff\xfe\0\x01time", 8)), 400},
      {"flight over the limit",
       "POST /api/replay/open HTTP/1.1\r\nHost: x\r\nContent-Type: text/csv\r\nContent-Length: 300000000\r\n\r\ntime",
       413},
      {"flight by another method", get("/api/replay/open"), 405},
      {"recording before any", get("/api/recorder/flight.csv"), 404},
      {"recorder by another method", get("/api/recorder/start"), 405},
  };
  for (const BadRequest& c : cases) {
    SCOPED_TRACE(c.label);
    std::string response = serve_client::raw_exchange(port(), with_host(c.bytes, port()), 3s);
    EXPECT_EQ(status_of(response), c.status) << response.substr(0, 200);
    std::string body = response.substr(response.find("\r\n\r\n") + 4);
    // Parsing without exceptions gives a discarded value for a body that is not JSON. That is no
    // object, so the check below stops there and the failure is reported under this case's label.
    json error = json::parse(body, nullptr, false);
    EXPECT_TRUE(error.is_object() && error["error"].is_string()) << body.substr(0, 200);
    Reply panel = client.get("/api/panel");
    EXPECT_EQ(panel.status, 200);
    EXPECT_EQ(steady_state(client.get("/api/state").json()), before);
  }
}

TEST_F(ServedPanel, SlowClientsAndBrokenWebSocketsHarmNoOne) {
  Http client(port());
  // A client that sends half a request and waits: the server goes on serving
  // others and closes it after its time limit.
  std::thread slow([&] {
    // Runs beside the main thread, which goes on making requests meanwhile. The request breaks off
    // inside its Host line, so its headers never end.
    std::string got = serve_client::raw_exchange(port(), "GET /api/state HTTP/1.1\r\nHost:", 15s);
    EXPECT_EQ(got, "") << "closed without an answer";
  });
  // Gives the thread time to connect and send its half request before the server is asked for
  // something else.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(client.get("/api/panel").status, 200);
  // A WebSocket that stops in the middle of a frame.
  {
    Live live(port());
    // Taking the snapshot first makes sure the connection is an established page when it is
    // dropped.
    ASSERT_TRUE(live.next(5s)) << "the snapshot";
    std::string half = serve_client::raw_exchange(port(), "", 1ms);  // a connection that says nothing
    live.drop();
  }
  {
    // A frame header promising 100 masked bytes, then the connection goes.
    std::string upgrade = "GET /api/live HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                          "\x81\xe4\x01\x02\x03\x04half";
    // The request and the frame go out together. 0x81 is a final text frame, and 0xe4 is the mask
    // bit plus 100; four key bytes follow, then 4 of the 100 promised bytes. The upgrade is still
    // answered with 101, and after half a second the connection ends with the frame incomplete.
    std::string got = serve_client::raw_exchange(port(), with_host(upgrade, port()), 500ms);
    EXPECT_EQ(status_of(got), 101);
  }
  EXPECT_EQ(client.get("/api/state").status, 200);
  // Joined before the last request, so that one is made after the half-sent request has ended too.
  slow.join();
  EXPECT_EQ(client.get("/api/state").status, 200);
}

// The driver sets 1 to 20 in turn and goes on once all clients have read the current value, so
// polling cannot step over one. Each client must then have seen the same unbroken sequence.
TEST_F(ServedPanel, FiftyClientsSeeEveryValueInOrder) {
  constexpr int kClients = 50;
  constexpr int kValues = 20;
  std::atomic<int> value_set{0};
  std::atomic<int> errors{0};
  // Shared between each client and the driver, hence atomic. Sized at once, because atomics cannot
  // be moved when a vector grows.
  std::vector<std::atomic<int>> last_seen(kClients);
  // Each thread writes just its own list and the main thread reads them after the joins, so no
  // lock is needed.
  std::vector<std::vector<int>> seen(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      try {
        Http client(port());
        while (last_seen[c] < kValues) {
          Reply state = client.get("/api/state");
          if (state.status != 200) ++errors;
          int value = static_cast<int>(state.json()["variables"]["791"].get<double>());
          // A value is noted when it differs from the last one, so polls that read 0, 0, 1, 1, 2
          // leave 0, 1, 2.
          if (seen[c].empty() || seen[c].back() != value) seen[c].push_back(value);
          last_seen[c] = value;
        }
      } catch (const std::exception&) {
        ++errors;
        // Marks a failed client as finished; otherwise the driver would wait up to 20 s for it at
        // each remaining value.
        last_seen[c] = kValues;
      }
    });
  }
  Http driver(port());
  for (int v = 1; v <= kValues; ++v) {
    ASSERT_EQ(driver.post("/api/set", R"({"variables": {"791": )" + std::to_string(v) + "}}").status, 200);
    value_set = v;
    // The next value once every client has seen this one.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // All clients share one deadline per value. When it passes, the driver goes on, and a client
    // that missed the value shows up in the comparison of the lists.
    for (int c = 0; c < kClients; ++c) {
      while (last_seen[c] < v && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(errors, 0);
  std::vector<int> every;
  for (int v = 1; v <= kValues; ++v) every.push_back(v);
  for (int c = 0; c < kClients; ++c) {
    std::vector<int> values = seen[c];
    // Whether a client polls before the first set is chance, so a leading 0, the value from before
    // the test, does not count.
    if (!values.empty() && values.front() == 0) values.erase(values.begin());
    EXPECT_EQ(values, every) << "client " << c;
  }
  // Puts the variable back to 0 for the other tests, which use the same server.
  driver.post("/api/set", R"({"variables": {"791": 0}})");
}

TEST_F(ServedPanel, APageThatGoesAwayReleasesItsButton) {
  Http client(port());
  // Counted by the index the next event gets: the log keeps only the last ones.
  auto events = [&] { return client.get("/api/state?events=1").json()["events_next"].get<std::size_t>(); };
  // The server is shared, so events of other tests may be in the log already; everything below is
  // measured from this index.
  std::size_t before = events();
  {
    Live page(port());
    ASSERT_TRUE(page.next(5s));
    // Presses the button without letting it go. The release must come from the server when the
    // connection is lost.
    page.send(R"({"mouse": {"gauge": "korvan_altimeter", "x": 35, "y": 175, "button": "down"}})");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (events() < before + 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // Three events need repeats, as one press alone does not make them: with 4 as the index
    // before, the test waits for 7.
    ASSERT_GE(events(), before + 3) << "the held knob repeats";
    EXPECT_EQ(client.get("/api/state").json()["held"], 1);
    page.drop();
  }
  // Time for the server to notice the lost connection before the held count is read.
  std::this_thread::sleep_for(300ms);
  json state = client.get("/api/state").json();
  EXPECT_EQ(state["held"], 0);
  std::size_t after = state["events_next"];
  std::this_thread::sleep_for(500ms);
  // The index was read along with the held count, so equality half a second later means that
  // nothing was logged in between.
  EXPECT_EQ(events(), after) << "no repeats after the page went";
  // The last event is still the knob's own, so letting go logged no other event after it.
  EXPECT_EQ(client.get("/api/state?events=1").json()["events"].back()["event"], 65883);
}

TEST_F(ServedPanel, PagesGetNewsOfEveryChange) {
  Live page(port());
  std::optional<std::string> first = page.next(5s);
  ASSERT_TRUE(first);
  json snapshot = json::parse(*first);
  EXPECT_EQ(snapshot["snapshot"], true);
  EXPECT_EQ(snapshot["panel"]["gauges"].size(), manifest::kGaugeCount);
  EXPECT_TRUE(snapshot["gauges"]["korvan_hydr"]["png"].is_string());
  Http client(port());
  ASSERT_EQ(client.post("/api/set", R"({"variables": {"732": 144000}})").status, 200);
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    std::optional<std::string> message = page.next(1s);
    if (!message) continue;
    json news = json::parse(*message);
    if (!news["gauges"].contains("korvan_hydr")) continue;
    EXPECT_EQ(news["variables"]["732"], 144000.0);
    EXPECT_EQ(news["gauges"].size(), 1u) << "only the gauge that changed";
    EXPECT_TRUE(news["gauges"]["korvan_hydr"]["png"].is_string());
    return;
  }
  FAIL() << "no news of the hydraulic gauge";
}

TEST(WorkbenchCommand, TokenGuardsEveryRequest) {
  ServerProcess server({"serve", "dist/gauges", "--port", "0", "--token", "s3cret"}, false, 30s);
  // The start line carries the token in its address, so that it can be opened as printed.
  EXPECT_NE(server.start_line().find("?token=s3cret"), std::string::npos) << server.start_line();
  Http client(server.port());
  EXPECT_EQ(client.get("/api/state").status, 401);
  EXPECT_EQ(client.get("/").status, 401);
  EXPECT_EQ(client.get("/api/state?token=wrong").status, 401);
  // The token is taken from the query or from a Bearer header; this line and the next check one
  // way each.
  EXPECT_EQ(client.get("/api/state?token=s3cret").status, 200);
  EXPECT_EQ(client.request("GET", "/api/panel", "", {{"Authorization", "Bearer s3cret"}}).status, 200);
  // A refused handshake makes the constructor throw, so the client object never exists.
  EXPECT_THROW(Live(server.port(), "/api/live"), std::exception);
  Live live(server.port(), "/api/live?token=s3cret");
  EXPECT_TRUE(live.next(5s));
}

TEST(WorkbenchCommand, RefusesBadCommandLines) {
  // Most lines ask for port 0, so a port already in use cannot be the reason for the refusal. The
  // quotes are for the shell: 'a b' arrives as one argument with a space in it.
  const char* const lines[] = {
      "serve",
      "serve dist/nothing --port 0",
      "serve dist/gauges --port 70000",
      "serve dist/gauges --port -1",
      "serve dist/gauges --port x",
      "serve dist/gauges --bind nonsense --token t --port 0",
      "serve dist/gauges --token 'a b' --port 0",
      "serve dist/gauges --layout dist/nothing.cfg --port 0",
      "serve dist/gauges --layout dist/gauges/korvan_flaps.gau --port 0",
      "serve dist/gauges --unknown",
      "serve dist/gauges --port 0 --replay dist/no-such-flight.csv",
      "serve dist/gauges --port 0 --replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/decreasing_time.csv",
      "serve dist/gauges --port 0 --replay",
      "serve dist/gauges --port 0 --layout-writable",
      "serve dist/gauges --port 0 --token t --token-file dist/gauges/korvan_flaps.gau",
      "serve dist/gauges --port 0 --token-file dist/no-such-token",
      "serve dist/gauges --port 0 --token-file dist/gauges",
      "serve dist/gauges --port 0 --token-file dist/gauges/korvan_flaps.gau",
      "serve dist/gauges --port 0 --token-file",
      "serve dist/gauges --port 0 --allow-host 'a b'",
      "serve dist/gauges --port 0 --allow-host",
      "serve dist/gauges --port 0 --max-connections 0",
      "serve dist/gauges --port 0 --max-connections x",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // If a line is wrongly accepted, the server would run on; timeout ends it after 20 s with a
    // status of its own, 124, and the check for 2 fails instead of the test hanging.
    e2e::Outcome outcome = e2e::run("timeout 20 " + e2e::kNative + " " + line);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(e2e::lines_of(outcome.err).size(), 1u) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  // Bad tokens from the environment; no private folder can be made.
  for (const char* environment : {"GAUGEHOST_TOKEN=''", "GAUGEHOST_TOKEN='a b'", "GAUGEHOST_TOKEN='a&b'",
                                  "TMPDIR=dist/no-such-folder", "TMPDIR=dist/gauges/korvan_flaps.gau"}) {
    SCOPED_TRACE(environment);
    // The assignment stands before the command, so it holds for this run alone and reaches the
    // program through timeout.
    e2e::Outcome outcome =
        e2e::run(std::string(environment) + " timeout 20 " + e2e::kNative + " serve dist/gauges --port 0");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(e2e::lines_of(outcome.err).size(), 1u) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

// The one private folder a workbench made in `temporary`.
fs::path private_folder_in(const fs::path& temporary) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(temporary)) {
    if (entry.path().filename().string().starts_with("gaugehost-serve-")) found.push_back(entry.path());
  }
  EXPECT_EQ(found.size(), 1u) << "private folders in " << temporary;
  // With no folder found, gives a path that is not there, so the caller's own checks fail instead
  // of an empty vector being indexed.
  return found.empty() ? temporary / "none" : found[0];
}

// A flight of `rows` rows, 0.1 s apart, over 64 KiB when long enough.
std::string long_flight(int rows) {
  std::string text = "# marker: 1 One\ntime,altitude,oil_pressure\n";
  // Row i has time i/10 and altitude i modulo 20000, so the altitude tells which row is in force:
  // at 1234.5 s it is 12345. With 20000 rows the last time is 1999.9.
  for (int i = 0; i < rows; ++i) text += std::to_string(i / 10.0) + "," + std::to_string(i % 20000) + ",11000\n";
  return text;
}

TEST(WorkbenchReplay, FlightsFromTheCommandLineAndUploadsPlayOnThePages) {
  std::string flight = KORVAN_SOURCE_DIR "/docs/flights/sample_circuit.csv";
  std::vector<std::string> arguments = panel_arguments();
  arguments.insert(arguments.end(), {"--replay", flight});
  // Declared before the server, so the server is gone before its temporary folder is removed. A
  // folder of its own also lets private_folder_in expect exactly one match.
  testsupport::TempDir temporary;
  ServerProcess server(arguments, false, 30s, {{"TMPDIR", temporary.path().string()}});
  Http client(server.port());
  json replay = client.get("/api/replay").json();
  // A flight from the command line keeps the path as given, while an uploaded one goes by its file
  // name.
  EXPECT_EQ(replay["flight"]["name"], flight);
  EXPECT_EQ(replay["flight"]["markers"].size(), 8u);
  EXPECT_EQ(replay["playing"], false);

  // Playing at 16x: the pages hear where it stands, frame after frame, and
  // the variables follow it.
  Live page(server.port());
  ASSERT_TRUE(page.next(5s));
  ASSERT_EQ(client.post("/api/replay", R"({"playing": true, "speed": 16})").status, 200);
  std::vector<double> times;
  for (auto deadline = std::chrono::steady_clock::now() + 5s; times.size() < 10 && std::chrono::steady_clock::now() < deadline;) {
    std::optional<std::string> message = page.next(1s);
    if (!message) continue;
    json news = json::parse(*message);
    // Not every message concerns the replay, so ten that do are collected.
    if (news.contains("replay")) times.push_back(news["replay"]["time"]);
  }
  ASSERT_GE(times.size(), 10u);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  // A sorted list could still be ten equal times; this asks for real progress.
  EXPECT_GT(times.back(), times.front());
  // A slider touched pauses it.
  ASSERT_EQ(client.post("/api/set", R"({"variables": {"562": 100}})").status, 200);
  replay = client.get("/api/replay").json();
  EXPECT_EQ(replay["playing"], false);
  std::this_thread::sleep_for(200ms);
  // At 16 times the speed, 200 ms would have moved the flight by 3.2 s, so an equal time means it
  // really stands.
  EXPECT_EQ(client.get("/api/replay").json()["time"], replay["time"]);

  // An upload past the other bodies' 64 KiB, sent in chunks; a bad one after it changes nothing.
  fs::path spools = private_folder_in(temporary.path()) / "flights";
  std::string text = long_flight(20000);
  ASSERT_GT(text.size(), 200000u);
  std::string chunked;
  // Each chunk is its size in hex, a line end, the data and a line end; a full piece of 50000
  // bytes starts with "c350". The zero chunk that ends the body is added when the request is put
  // together.
  for (std::size_t at = 0; at < text.size(); at += 50000) {
    std::string piece = text.substr(at, 50000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunked += std::string(size) + "\r\n" + piece + "\r\n";
  }
  std::string answer = serve_client::raw_exchange(
      server.port(),
      with_host("POST /api/replay/open?name=long.csv HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: text/csv\r\n"
                "Transfer-Encoding: chunked\r\n\r\n" +
                    chunked + "0\r\n\r\n",
                server.port()),
      20s);
  ASSERT_EQ(status_of(answer), 200) << answer.substr(0, 300);
  replay = client.get("/api/replay").json();
  EXPECT_EQ(replay["flight"]["name"], "long.csv");
  EXPECT_EQ(replay["flight"]["rows"], 20000);
  EXPECT_EQ(replay["flight"]["last"], 1999.9);
  ASSERT_EQ(client.post("/api/replay", R"({"time": 1234.5})").status, 200);
  // Row 12345 of long_flight holds the altitude 12345, so this shows that the seek reached the
  // right row of the uploaded file.
  EXPECT_EQ(client.get("/api/state").json()["variables"]["74"], 12345.0);
  EXPECT_EQ(std::distance(fs::directory_iterator(spools), fs::directory_iterator()), 1) << "the upload's spool only";

  Reply bad = client.post("/api/replay/open?name=..%2Fbad.csv", "time,altitude\n0,1\n0,x\n");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"], "bad.csv:3:3: bad value 'x' (a decimal number)");
  EXPECT_EQ(client.get("/api/replay").json()["flight"]["name"], "long.csv");
  EXPECT_EQ(client.get("/api/state").json()["variables"]["74"], 12345.0);
  EXPECT_EQ(std::distance(fs::directory_iterator(spools), fs::directory_iterator()), 1) << "the bad upload is gone";

  // Opening another flight removes the last upload's file.
  ASSERT_EQ(client.post("/api/replay/open?name=short.csv", long_flight(10)).status, 200);
  // Still one file: the new spool has come and the one of long.csv has gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(spools), fs::directory_iterator()), 1);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_FALSE(fs::exists(spools));
}

// A served folder of the given modules (test fixtures or gauges): the .gau files alone.
fs::path folder_of(const fs::path& dir, std::initializer_list<std::pair<const char*, bool>> modules) {
  fs::create_directories(dir);
  for (const auto& [word, fixture] : modules) {
    std::string name = std::string("korvan_") + word;
    fs::copy_file(fixture ? testsupport::staged_fixture(word) : testsupport::staged_gauge(word), dir / (name + ".gau"));
  }
  return dir;
}

// Asks the server for the panel on each call, so loops that poll with it see a fault come and go.
// The gauge is returned as a copy and outlives the panel it came from.
json gauge_of(Http& client, const std::string& name) {
  const json panel = client.get("/api/panel").json();
  for (const json& gauge : panel["gauges"]) {
    if (gauge["name"] == name) return gauge;
  }
  return nullptr;
}

// A module that crashes at one input is unloaded with its finding, the rest
// of the panel runs on, and its next build or the restart route loads it again.
TEST(WorkbenchFaults, ACrashIsAFindingAndRestartBringsTheGaugeBack) {
  testsupport::TempDir dir;
  fs::path folder = folder_of(dir.path() / "gauges", {{"valuecrash", true}, {"flaps", false}});
  ServerProcess server({"serve", folder.string(), "--port", "0"}, false, 60s);
  Http client(server.port());
  EXPECT_EQ(gauge_of(client, "korvan_valuecrash")["fault"], nullptr);

  ASSERT_EQ(client.post("/api/set", R"({"variables": {"562": 12345}})").status, 200);
  json crashed;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    crashed = gauge_of(client, "korvan_valuecrash");
    if (!crashed["fault"].is_null()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(crashed["fault"].is_object()) << crashed.dump();
  EXPECT_EQ(crashed["fault"]["fault"], "crash");
  EXPECT_NE(crashed["fault"]["call"].get<std::string>().find("value callback"), std::string::npos) << crashed.dump();
  EXPECT_EQ(crashed["fault"]["detail"], "a write of 4 bytes at 0x0, where nothing is mapped") << crashed.dump();
  EXPECT_EQ(crashed["fault"]["at"], "korvan_valuecrash.gau+0x1000") << crashed.dump();
  EXPECT_TRUE(crashed["error"].is_string());
  // The rest of the panel runs on.
  EXPECT_EQ(gauge_of(client, "korvan_flaps")["fault"], nullptr);
  ASSERT_EQ(client.post("/api/mouse", R"({"gauge": "korvan_flaps", "x": 25, "y": 100, "button": "click"})").status,
            200);

  // The next build (the same module written again) loads it again, as any hot reload does.
  ASSERT_EQ(client.post("/api/set", R"({"variables": {"562": 100}})").status, 200);
  fs::copy_file(testsupport::staged_fixture("valuecrash"), folder / "korvan_valuecrash.gau",
                fs::copy_options::overwrite_existing);
  json reloaded;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    reloaded = gauge_of(client, "korvan_valuecrash");
    if (reloaded["fault"].is_null() && reloaded["error"].is_null()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(reloaded["fault"], nullptr) << reloaded.dump();
  EXPECT_EQ(reloaded["error"], nullptr) << reloaded.dump();
  ASSERT_EQ(client.post("/api/set", R"({"variables": {"562": 12345}})").status, 200);

  // Restarted at the same input it faults again, with the finding as its answer; at another, it runs.
  Reply again = client.post("/api/gauge/korvan_valuecrash/restart", "");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_TRUE(again.json()["error"].is_string()) << again.body;
  ASSERT_EQ(client.post("/api/set", R"({"variables": {"562": 100}})").status, 200);
  Reply restarted = client.post("/api/gauge/korvan_valuecrash/restart", "");
  ASSERT_EQ(restarted.status, 200) << restarted.body;
  EXPECT_EQ(restarted.json(), json({{"restarted", "korvan_valuecrash"}, {"error", nullptr}}));
  json back = gauge_of(client, "korvan_valuecrash");
  EXPECT_EQ(back["fault"], nullptr);
  EXPECT_EQ(back["error"], nullptr);

  Reply unknown = client.post("/api/gauge/korvan_nothing/restart", "");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(unknown.json()["error"].is_string());
  EXPECT_EQ(client.get("/api/gauge/korvan_flaps/restart").status, 405);
  EXPECT_EQ(server.stop(), 0) << server.errors();
}

// A module whose loading never ends is a hang found within the call timeout,
// and the workbench serves the rest.
TEST(WorkbenchFaults, AHangAtLoadIsAFinding) {
  testsupport::TempDir dir;
  fs::path folder = folder_of(dir.path() / "gauges", {{"loadhang", true}, {"flaps", false}});
  ServerProcess server({"serve", folder.string(), "--port", "0", "--call-timeout", "3"}, false, 60s);
  Http client(server.port());
  // Asked once without polling: by the time the server reports its port, the hang must already
  // have been found, after the 3 s call timeout and within the 60 s start limit.
  json hung = gauge_of(client, "korvan_loadhang");
  ASSERT_TRUE(hung["fault"].is_object()) << hung.dump();
  EXPECT_EQ(hung["fault"]["fault"], "hang");
  EXPECT_EQ(gauge_of(client, "korvan_flaps")["error"], nullptr);

  EXPECT_EQ(server.stop(), 0) << server.errors();
}

// A stop asked while a module hangs ends the workbench at once, not after the
// call timeout: the call is cut short, the module's runner ended.
TEST(WorkbenchFaults, AStopWhileAModuleHangsEndsTheWorkbenchAtOnce) {
  // SIGTERM, and a terminal's Ctrl-C to the whole process group.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    testsupport::TempDir dir;
    fs::path folder = folder_of(dir.path() / "gauges", {{"oilpress", false}, {"flaps", false}});
    // With a call timeout of ten minutes, only the stop can end the hang before the test gives up.
    ServerProcess server({"serve", folder.string(), "--port", "0", "--call-timeout", "600"}, false, 60s);
    const std::string state = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                              "\r\nConnection: close\r\n\r\n";
    ASSERT_FALSE(serve_client::raw_exchange(server.port(), state, 5s).empty());
    // The build writes a module whose loading never ends over the oil pressure gauge; hot reload loads it.
    fs::copy_file(testsupport::staged_fixture("loadhang"), folder / "korvan_oilpress.gau",
                  fs::copy_options::overwrite_existing);
    bool hung = false;
    // The watch looks every 250 ms and loads a file once it stayed the same for one more look.
    for (int attempt = 0; attempt < 50 && !hung; ++attempt) {
      hung = serve_client::raw_exchange(server.port(), state, 2s).empty();
      if (!hung) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(hung) << "the reload never hung the loop";
    EXPECT_EQ(server.stop(30s, signal), 0) << "ended by itself, not killed: " << server.errors();
  }
}

// Flight files built to make the workbench work or grow without end: each is
// refused with its line, or, within every bound, played to its end; the
// server answers on. (tests/bench/workbench_hostile.sh reports the memory.)
TEST(WorkbenchReplay, HostileFlightsAreAnsweredAsDocumented) {
  ServerProcess server({"serve", "dist/gauges", "--port", "0"}, false, 30s);
  Http client(server.port(), 120s);
  auto repeated = [](const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
  };
  const std::string rows = "time,altitude\n0,1\n100,2\n";
  std::string held;
  // Ten holds of 10000 runs make 100000, exactly the most that is allowed. The last hold starts at
  // 10 s and makes its final run at 10 + 9999 × 0.1 = 1009.9 s, before the flight ends at 1100 s.
  for (int i = 1; i <= 10; ++i) held += "# hold: " + std::to_string(i) + " korvan_altimeter 30,170 times 10000\n";
  struct Hostile {
    const char* name;
    std::string text;
    int status;
    std::string error;
  };
  const Hostile cases[] = {
      {"holds", repeated("# hold: 0 korvan_altimeter 30,170 times 100000\n", 200) + rows, 400,
       "holds.csv:2:3: more than 100000 press runs in all (each click, and each run of a held button)"},
      {"steps", "# step:" + repeated(" altitude", 5000) + "\n" + rows, 400,
       "steps.csv:1:9225: more than 1024 columns that step in all"},
      {"markers", repeated("# marker: 1 Flaps\n", 1000000) + rows, 400, "markers.csv:1001:3: more than 1000 markers"},
      {"line", "time,altitude\n0," + std::string(1 << 20, '1') + "\n", 400,
       "line.csv:2:1: line longer than 65536 bytes"},
      // Ten holds of 10,000 runs a tenth of a second apart, all run by 1,010 s.
      {"bound", held + "time,altitude\n0,1\n1100,2\n", 200, ""},
  };
  for (const Hostile& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    Reply opened = client.post("/api/replay/open?name=" + std::string(hostile.name) + ".csv", hostile.text);
    EXPECT_EQ(opened.status, hostile.status) << opened.body.substr(0, 300);
    if (hostile.status != 200) {
      EXPECT_EQ(opened.json()["error"], hostile.error);
      continue;
    }
    // Every press run of the flight, caught up in one seek.
    Reply end = client.post("/api/replay", R"({"time": 1e9})");
    // The time asked for lies far past the end, so the replay stops at the last row, 1100 s, with
    // all 100000 runs behind it.
    ASSERT_EQ(end.status, 200) << end.body;
    EXPECT_EQ(end.json()["time"], 1100.0);
  }
  EXPECT_EQ(client.get("/api/state").status, 200);
  EXPECT_EQ(server.stop(), 0) << server.errors();
}

// SIGTERM, or a terminal's Ctrl-C to the whole process group: the server
// ends by itself and the private folder goes. (The emulated engine never runs
// the sound library's code, so the sound log stays empty: the modules'
// pre-kill at a stop is the workbench's unit tests' matter.)
TEST(WorkbenchCommand, StopsCleanlyOnSigtermAndCtrlC) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    testsupport::TempDir temporary;
    fs::path sound_log = temporary.path() / "sound.log";
    ServerProcess server({"serve", "dist/gauges", "--port", "0"}, false, 30s,
                         {{"TMPDIR", temporary.path().string()}, {"GAUGESOUND_LOG", sound_log.string()}});
    fs::path copies = private_folder_in(temporary.path());
    EXPECT_TRUE(fs::is_directory(copies / "1")) << "the first module's copy";
    EXPECT_EQ(fs::status(copies).permissions(), fs::perms::owner_all) << "this user's only";
    Live page(server.port());
    ASSERT_TRUE(page.next(5s));
    EXPECT_EQ(server.stop(20s, signal), 0) << server.errors();
    EXPECT_FALSE(fs::exists(copies)) << "the private copies are removed";
    EXPECT_FALSE(fs::exists(sound_log)) << "no code of the sound library ran";
  }
}

// A flight playing and the recorder on, then a stop by `signal`: the
// recording is kept beside where the server was started, and the stop's one
// line names it (under Wine by the name Wine gives the folder). One already
// downloaded, with nothing new since, is not kept again.
void expect_a_stop_keeps_the_recording(bool wine, int signal, bool downloaded) {
  std::ifstream flight_file(testsupport::source_dir() / "docs/flights/sample_circuit.csv", std::ios::binary);
  const std::string flight((std::istreambuf_iterator<char>(flight_file)), {});
  testsupport::TempDir temporary, here;
  std::map<std::string, std::string> environment;
  if (!wine) environment["TMPDIR"] = temporary.path().string();
  ServerProcess server({"serve", (testsupport::dist_root() / "dist/gauges").string(), "--port", "0"}, wine,
                       wine ? 300s : 30s, environment, 0, here.path());
  std::optional<fs::path> private_folder;
  if (!wine) private_folder = private_folder_in(temporary.path());
  Http client(server.port());
  ASSERT_EQ(client.post("/api/replay/open?name=sample_circuit.csv", flight).status, 200);
  ASSERT_EQ(client.post("/api/recorder/start", "").status, 200);
  ASSERT_EQ(client.post("/api/replay", R"({"playing": true, "speed": 8})").status, 200);
  json recorder;
  // Under Wine (through qemu on some machines) rows and the stop come slower:
  // these are bounds on a hang, not timings.
  const auto patience = wine ? 120s : 20s;
  for (auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;) {
    recorder = client.get("/api/recorder").json();
    if (recorder["rows"].get<int>() >= 30) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(recorder["rows"].get<int>(), 30) << recorder.dump();
  if (downloaded) {
    ASSERT_EQ(client.post("/api/replay", R"({"playing": false})").status, 200);
    ASSERT_EQ(client.post("/api/recorder/stop", "").status, 200);
    ASSERT_EQ(client.get("/api/recorder/flight.csv").status, 200);
  }
  EXPECT_EQ(server.stop(patience, signal), 0) << server.errors();
  const std::string errors = server.errors();
  if (private_folder) {
    EXPECT_FALSE(fs::exists(*private_folder)) << "the private folder goes all the same";
  }

  std::vector<fs::path> kept;
  for (const fs::directory_entry& entry : fs::directory_iterator(here.path())) kept.push_back(entry.path());
  if (downloaded) {
    EXPECT_TRUE(kept.empty()) << kept.front();
    EXPECT_EQ(errors.find("recording"), std::string::npos) << errors;
    return;
  }
  ASSERT_EQ(kept.size(), 1u) << errors;
  EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(recording-\d{4}-\d\d-\d\d-\d{6}\.csv)")))
      << kept[0];
  // Wine shows the Linux root as drive Z:.
  std::string named = kept[0].string();
  if (wine) {
    std::replace(named.begin(), named.end(), '/', '\\');
    named = "Z:" + named;
  }
  EXPECT_NE(errors.find("gaugehost serve: the recording was kept as " + named + "\n"), std::string::npos)
      << errors;
  std::ifstream kept_file(kept[0], std::ios::binary);
  std::vector<std::string> rows;
  bool header = false;
  for (std::string line; std::getline(kept_file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("#")) continue;
    if (!header) {
      EXPECT_TRUE(line.starts_with("time,")) << line;
      header = true;
      continue;
    }
    rows.push_back(line);
  }
  EXPECT_GE(rows.size(), recorder["rows"].get<std::size_t>()) << "every row recorded before the stop";
  // The played flight's values, row after row.
  const std::regex with_values(R"([0-9]+\.[0-9]{3},.*[0-9].*)");
  EXPECT_GE(std::count_if(rows.begin(), rows.end(),
                          [&](const std::string& row) { return std::regex_match(row, with_values); }),
            30);
  // Ended as a stop of the recorder ends it: a last row of empty cells.
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(std::regex_match(rows.back(), std::regex(R"([0-9]+\.[0-9]{3},+)"))) << rows.back();
}

TEST(WorkbenchCommand, AStopKeepsTheRecordingWhereTheServerStarted) {
  struct Case {
    int signal;
    bool downloaded;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.downloaded ? ", downloaded" : ""));
    expect_a_stop_keeps_the_recording(false, c.signal, c.downloaded);
  }
}

// Runs `attempt` (a scenario of gaugehost.exe under Wine) again, twice at
// most, when it threw and Wine itself reported the failure: Wine's own
// processes may crash by themselves under the emulator.
void with_wine_retries(const std::function<void()>& attempt) {
  for (int run = 1; run <= 3; ++run) {
    try {
      attempt();
      return;
    } catch (const std::exception& e) {
      ASSERT_TRUE(testsupport::wine_failed_by_itself(e.what()) && !::testing::Test::HasFailure())
          << "gaugehost.exe serve under Wine: " << e.what();
      std::fprintf(stderr, "note: Wine failed by itself (attempt %d); running again\n", run);
    }
  }
  FAIL() << "Wine failed by itself three times";
}

// The same under Wine, stopped by the console's Ctrl-C: Wine hands a SIGINT
// to the program's console handler. (A SIGTERM is Wine's TerminateProcess,
// which no program sees.)
TEST(WorkbenchCommandWine, CtrlCKeepsTheRecordingWhereTheServerStarted) {
  for (bool downloaded : {false, true}) {
    SCOPED_TRACE(downloaded ? "downloaded" : "not downloaded");
    with_wine_retries([&] { expect_a_stop_keeps_the_recording(true, SIGINT, downloaded); });
  }
}

// A folder whose name is not ASCII, as a French simmer's may be: under Wine
// every gauge loads from it, with the pictures the native server draws of it.
TEST(WorkbenchWine, ServesFromAFolderWithANonAsciiName) {
  testsupport::TempDir scratch;
  const fs::path folder = scratch.path() / "Jauges \xc3\xa9t\xc3\xa9" / "gauges";
  fs::create_directories(folder);
  for (const std::string& gauge : kGauges) {
    fs::copy_file(testsupport::dist_root() / "dist/gauges" / (std::string(gauge) + ".gau"),
                  folder / (std::string(gauge) + ".gau"));
  }
  const std::vector<std::string> arguments = {"serve", folder.string(), "--port", "0"};
  auto seen = [](int port) {
    Http client(port);
    Reply state = client.get("/api/state");
    EXPECT_EQ(state.status, 200) << state.body;
    const json gauges = state.json()["gauges"];
    std::map<std::string, std::string> pictures;
    for (const std::string& gauge : kGauges) {
      EXPECT_TRUE(gauges.contains(gauge)) << gauge;
      if (!gauges.contains(gauge)) continue;
      EXPECT_TRUE(gauges[gauge]["error"].is_null()) << gauges[gauge]["error"];
      EXPECT_FALSE(gauges[gauge]["elements"].empty()) << gauge;
      Reply png = client.get(std::string("/api/gauge/") + gauge + ".png");
      EXPECT_EQ(png.status, 200) << gauge << ": " << png.body;
      pictures[gauge] = png.body;
    }
    // The explanation's own run of a module copied from there.
    Reply explained = client.get("/api/explain/korvan_oilpress");
    EXPECT_EQ(explained.status, 200) << explained.body;
    return pictures;
  };
  std::map<std::string, std::string> native;
  {
    ServerProcess server(arguments, false, 30s);
    native = seen(server.port());
    EXPECT_EQ(server.stop(), 0) << server.errors();
  }
  with_wine_retries([&] {
    ServerProcess server(arguments, true, 300s);
    std::map<std::string, std::string> windows = seen(server.port());
    for (const std::string& gauge : kGauges) EXPECT_TRUE(windows[gauge] == native[gauge]) << gauge;
    EXPECT_EQ(server.stop(20s, SIGINT), 0) << server.errors();
  });
}

}  // namespace
}  // namespace serve_e2e_test
