// The workbench served for real: the same API natively and under Wine, bad
// requests, many clients at once, held buttons of pages that go away, the
// token, and the command line's refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/serve/serve_client.h"
#include "tests/e2e/shell.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using serve_client::Http;
using serve_client::Live;
using serve_client::Reply;
using serve_client::ServerProcess;
using serve_client::steady_state;

std::string snippet() {
  fs::path release = testsupport::dist_root() / "dist" / "release";
  if (fs::is_directory(release)) {
    for (const auto& entry : fs::directory_iterator(release)) {
      fs::path cfg = entry.path() / "panel_snippet.cfg";
      if (fs::exists(cfg)) return fs::relative(cfg, testsupport::dist_root()).string();
    }
  }
  throw std::runtime_error("no panel snippet in dist/release: run scripts/build.sh");
}

std::vector<std::string> panel_arguments() { return {"serve", "dist/gauges", "--layout", snippet(), "--port", "0"}; }

const char* const kGauges[] = {"korvan_altimeter", "korvan_airspeed", "korvan_accel", "korvan_radcomp",
                               "korvan_oilpress",  "korvan_fuelpress", "korvan_fuelqty", "korvan_hydr",
                               "korvan_flaps"};

// What one script of requests saw: JSON answers and pictures, in order.
struct Transcript {
  std::vector<std::pair<std::string, json>> answers;
  std::vector<std::pair<std::string, std::string>> pictures;
};

Transcript play_script(int port) {
  Http client(port);
  Transcript seen;
  auto answer = [&](const std::string& label, const Reply& reply) {
    EXPECT_EQ(reply.status, 200) << label << ": " << reply.body;
    json body = reply.json();
    seen.answers.emplace_back(label, label.starts_with("state") ? steady_state(body) : body);
  };
  auto pictures = [&](const std::string& label) {
    for (const char* gauge : kGauges) {
      Reply png = client.get(std::string("/api/gauge/") + gauge + ".png");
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
  answer("flaps", client.post("/api/mouse", R"({"gauge": "korvan_flaps", "x": 25, "y": 100, "button": "click"})"));
  answer("knob", client.post("/api/mouse", R"({"gauge": "korvan_radcomp", "x": 30, "y": 175, "button": "click"})"));
  answer("state after clicks", client.get("/api/state"));
  pictures("after clicks");
  return seen;
}

TEST(Workbench, NativeAndWineServeTheSameJsonAndPictures) {
  Transcript native, windows;
  {
    ServerProcess server(panel_arguments(), false, 30s);
    native = play_script(server.port());
    EXPECT_EQ(server.stop(), 0);
  }
  // The pictures are the run command's for the same variables.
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
      EXPECT_EQ(bytes, png_of_run);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // The clicks' events and their effects.
  const json& after_clicks = native.answers.back().second;
  EXPECT_EQ(after_clicks["events"], json::parse(R"([["korvan_flaps", 65698, 8191], ["korvan_radcomp", 65663, 0]])"));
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
    bool by_itself = errors.find("wine client error") != std::string::npos ||
                     errors.find("wineserver crashed") != std::string::npos ||
                     errors.find("qemu: uncaught target signal") != std::string::npos;
    ASSERT_TRUE(by_itself) << "gaugehost.exe serve under Wine: " << errors;
    std::fprintf(stderr, "note: Wine failed by itself (attempt %d); running again\n", attempt);
    windows = {};
  }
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

class ServedPanel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(panel_arguments(), false, 30s); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static int port() { return server_->port(); }
  static ServerProcess* server_;
};
ServerProcess* ServedPanel::server_ = nullptr;

struct BadRequest {
  const char* label;
  std::string bytes;  // the whole request as sent
  int status;
};

std::string post(const std::string& target, const std::string& body, const std::string& extra = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}
std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

int status_of(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(response.substr(9, 3));
}

TEST_F(ServedPanel, BadRequestsChangeNothingAndTheServerGoesOn) {
  Http client(port());
  const json before = steady_state(client.get("/api/state").json());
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
      {"unknown path", get("/api/nothing"), 404},
      {"wrong method", get("/api/set"), 405},
      {"wrong method on state", post("/api/state", "{}"), 405},
      {"unknown method", "BREW /api/state HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405},
      {"huge body", post("/api/set", std::string(70000, ' ')), 413},
      {"huge declared body", "POST /api/set HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n{", 413},
      {"huge chunked body",
       "POST /api/set HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n20000\r\n" + std::string(0x20000, 'a') +
           "\r\n0\r\n\r\n",
       413},
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9.9\r\n\r\n", 400},
      {"huge header", "GET /api/state HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", 400},
      {"WebSocket without upgrade", get("/api/live"), 426},
  };
  for (const BadRequest& c : cases) {
    SCOPED_TRACE(c.label);
    std::string response = serve_client::raw_exchange(port(), c.bytes, 3s);
    EXPECT_EQ(status_of(response), c.status) << response.substr(0, 200);
    std::string body = response.substr(response.find("\r\n\r\n") + 4);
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
    std::string got = serve_client::raw_exchange(port(), "GET /api/state HTTP/1.1\r\nHost:", 15s);
    EXPECT_EQ(got, "") << "closed without an answer";
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(client.get("/api/panel").status, 200);
  // A WebSocket that stops in the middle of a frame.
  {
    Live live(port());
    ASSERT_TRUE(live.next(5s)) << "the snapshot";
    std::string half = serve_client::raw_exchange(port(), "", 1ms);  // a connection that says nothing
    live.drop();
  }
  {
    // A frame header promising 100 masked bytes, then the connection goes.
    std::string upgrade = "GET /api/live HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                          "\x81\xe4\x01\x02\x03\x04half";
    std::string got = serve_client::raw_exchange(port(), upgrade, 500ms);
    EXPECT_EQ(status_of(got), 101);
  }
  EXPECT_EQ(client.get("/api/state").status, 200);
  slow.join();
  EXPECT_EQ(client.get("/api/state").status, 200);
}

TEST_F(ServedPanel, FiftyClientsSeeEveryValueInOrder) {
  constexpr int kClients = 50;
  constexpr int kValues = 20;
  std::atomic<int> value_set{0};
  std::atomic<int> errors{0};
  std::vector<std::atomic<int>> last_seen(kClients);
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
          if (seen[c].empty() || seen[c].back() != value) seen[c].push_back(value);
          last_seen[c] = value;
        }
      } catch (const std::exception&) {
        ++errors;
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
    if (!values.empty() && values.front() == 0) values.erase(values.begin());
    EXPECT_EQ(values, every) << "client " << c;
  }
  driver.post("/api/set", R"({"variables": {"791": 0}})");
}

TEST_F(ServedPanel, APageThatGoesAwayReleasesItsButton) {
  Http client(port());
  auto events = [&] { return client.get("/api/state").json()["events"].size(); };
  std::size_t before = events();
  {
    Live page(port());
    ASSERT_TRUE(page.next(5s));
    page.send(R"({"mouse": {"gauge": "korvan_altimeter", "x": 35, "y": 175, "button": "down"}})");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (events() < before + 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_GE(events(), before + 3) << "the held knob repeats";
    EXPECT_EQ(client.get("/api/state").json()["held"], 1);
    page.drop();
  }
  std::this_thread::sleep_for(300ms);
  json state = client.get("/api/state").json();
  EXPECT_EQ(state["held"], 0);
  std::size_t after = state["events"].size();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(events(), after) << "no repeats after the page went";
  EXPECT_EQ(client.get("/api/state").json()["events"].back()[1], 65883);
}

TEST_F(ServedPanel, PagesGetNewsOfEveryChange) {
  Live page(port());
  std::optional<std::string> first = page.next(5s);
  ASSERT_TRUE(first);
  json snapshot = json::parse(*first);
  EXPECT_EQ(snapshot["snapshot"], true);
  EXPECT_EQ(snapshot["panel"]["gauges"].size(), 9u);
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
  EXPECT_NE(server.start_line().find("?token=s3cret"), std::string::npos) << server.start_line();
  Http client(server.port());
  EXPECT_EQ(client.get("/api/state").status, 401);
  EXPECT_EQ(client.get("/").status, 401);
  EXPECT_EQ(client.get("/api/state?token=wrong").status, 401);
  EXPECT_EQ(client.get("/api/state?token=s3cret").status, 200);
  EXPECT_EQ(client.request("GET", "/api/panel", "", {{"Authorization", "Bearer s3cret"}}).status, 200);
  EXPECT_THROW(Live(server.port(), "/api/live"), std::exception);
  Live live(server.port(), "/api/live?token=s3cret");
  EXPECT_TRUE(live.next(5s));
}

TEST(WorkbenchCommand, RefusesBadCommandLines) {
  const char* const lines[] = {
      "serve",
      "serve dist/nothing --port 0",
      "serve dist/gauges --port 70000",
      "serve dist/gauges --port -1",
      "serve dist/gauges --port x",
      "serve dist/gauges --bind 0.0.0.0 --port 0",
      "serve dist/gauges --bind nonsense --token t --port 0",
      "serve dist/gauges --token 'a b' --port 0",
      "serve dist/gauges --layout dist/nothing.cfg --port 0",
      "serve dist/gauges --layout dist/gauges/korvan_flaps.gau --port 0",
      "serve dist/gauges --unknown",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    e2e::Outcome outcome = e2e::run("timeout 20 " + e2e::kNative + " " + line);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(e2e::lines_of(outcome.err).size(), 1u) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(WorkbenchCommand, StopsCleanlyOnSigterm) {
  ServerProcess server({"serve", "dist/gauges", "--port", "0"}, false, 30s);
  fs::path copies = fs::temp_directory_path() / ("gaugehost-serve-" + std::to_string(server.pid()));
  EXPECT_TRUE(fs::is_directory(copies));
  Live page(server.port());
  ASSERT_TRUE(page.next(5s));
  EXPECT_EQ(server.stop(), 0);
  EXPECT_FALSE(fs::exists(copies)) << "the private copies are removed";
}

}  // namespace
