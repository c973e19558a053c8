// The workbench's gate served for real: requests another site's page could
// make (forged Origin, foreign Host, untyped bodies, a foreign WebSocket, a
// GET the browser marks as cross-site) are
// refused and change nothing, natively and under Wine, while the page's own
// still work; the token's cookie; the connection cap, accepts out of
// descriptors, one upload at a time; a module whose file name is not UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/e2e/serve/serve_client.h"
#include "tests/e2e/shell.h"
#include "tests/support/test_support.h"

namespace gate_e2e_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using serve_client::Http;
using serve_client::Live;
using serve_client::Reply;
using serve_client::ServerProcess;
using serve_client::panel_arguments;
using serve_client::status_of;
using serve_client::steady_state;
using tcp = boost::asio::ip::tcp;

// Gives "" when no blank line ends the headers, so a cut-off or empty response becomes a body that
// fails the callers' checks and not an exception from substr.
std::string body_of(const std::string& response) {
  std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

// The first header of that name, in any letter case, or "" when there is none. The leading CRLF
// pins the match to the start of a line, so "Cookie" does not match inside "Set-Cookie". The name
// goes into the pattern unescaped, so pass only names without regex characters.
std::string header_of(const std::string& response, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(response, match, std::regex("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase))) return "";
  return match[1];
}

std::string own_host(int port) { return "127.0.0.1:" + std::to_string(port); }

// A whole request; `headers` are lines ending in CRLF.
std::string request(const std::string& method, const std::string& target, const std::string& headers,
                    const std::string& body = "") {
  // Each request built here already carries one Connection header and a Content-Length, even a GET
  // ("Content-Length: 0"). The cases about doubled headers count on that, and a WebSocket
  // handshake has to be written by hand.
  return method + " " + target + " HTTP/1.1\r\n" + headers +
         "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Two rows, at 0 and 1 s: a small complete upload, used both where it must be refused and where it
// must be taken.
const char kFlight[] = "time,altitude\n0,100\n1,200\n";

// What a refused request must leave as it was.
json everything(Http& client) {
  // Four reads put into one value, so that a single comparison covers them all. Of the recorder
  // only "recording" is kept and of the layout only its text; other fields of those replies may
  // change unnoticed.
  return {{"state", steady_state(client.get("/api/state").json())},
          {"replay", client.get("/api/replay").json()},
          {"recorder", client.get("/api/recorder").json()["recording"]},
          {"layout", client.get("/api/layout").json()["text"]}};
}

// Every POST route with a body that would change the panel if it were taken.
struct PostRoute {
  const char* target;
  // The type the route is sent with in the cases that test something else, so that the type is not
  // the reason for their refusal.
  const char* type;
  const char* body;
};
// The cross-site checks run six cases over each of these routes, so a new POST route needs only a
// row here to be covered. The target may carry a query, as the open route does.
const PostRoute kPostRoutes[] = {
    {"/api/set", "application/json", R"({"variables": {"562": 4321}})"},
    {"/api/mouse", "application/json", R"({"gauge": "korvan_flaps", "x": 25, "y": 100, "button": "click"})"},
    {"/api/replay/open?name=evil.csv", "text/csv", kFlight},
    {"/api/replay", "application/json", R"({"playing": true})"},
    {"/api/recorder/start", "application/json", "{}"},
    {"/api/recorder/stop", "application/json", "{}"},
    {"/api/layout", "application/json", R"({"revision": 1, "size": [700, 500]})"},
    {"/api/layout/undo", "application/json", R"({"revision": 1})"},
    {"/api/layout/redo", "application/json", R"({"revision": 1})"},
    {"/api/layout/reload", "application/json", R"({"revision": 1})"},
    {"/api/layout/save", "application/json", R"({"revision": 1, "overwrite": true})"},
};

// Cross-site requests, each refused and changing nothing; then the page's own
// requests from its own origin still work.
void cross_site_requests_are_refused(int port) {
  Http client(port);
  // Taken once, before the first case, and compared after every one: a request that gets through
  // fails its own case and probably those after it, so look at the first failure.
  const json before = everything(client);
  const std::string host = "Host: " + own_host(port) + "\r\n";
  const std::string evil = "Origin: http://evil.example\r\n";
  struct Case {
    std::string label;
    std::string bytes;
    int status;
    // Left empty, the wording of the error is not checked, only that there is one.
    std::string named = "";  // a header the error must name
  };
  std::vector<Case> cases;
  for (const PostRoute& route : kPostRoutes) {
    std::string typed = std::string("Content-Type: ") + route.type + "\r\n";
    cases.push_back({std::string("forged Origin on ") + route.target,
                     request("POST", route.target, host + evil + typed, route.body), 403});
    // Browsers send "null" as the Origin of a page without one of its own, such as a sandboxed
    // frame. It must be refused like a foreign site, not passed as if the header were absent.
    cases.push_back({std::string("Origin null on ") + route.target,
                     request("POST", route.target, host + "Origin: null\r\n" + typed, route.body), 403});
    // text/plain and the form type below are types a browser lets any site post without asking the
    // server first. Neither case has an Origin header, so the 415 has to come from the type alone.
    cases.push_back({std::string("text/plain to ") + route.target,
                     request("POST", route.target, host + "Content-Type: text/plain;charset=UTF-8\r\n", route.body),
                     415});
    cases.push_back(
        {std::string("a form to ") + route.target,
         request("POST", route.target, host + "Content-Type: application/x-www-form-urlencoded\r\n", route.body), 415});
    // The port and the type are right and no Origin is sent, so only the host name can be the
    // reason for the 403.
    cases.push_back(
        {std::string("a foreign Host on ") + route.target,
         request("POST", route.target, "Host: attacker.example:" + std::to_string(port) + "\r\n" + typed, route.body),
         403});
  }
  for (const char* target : {"/", "/workbench.js", "/api/state", "/api/panel", "/api/recorder/flight.csv"}) {
    cases.push_back({std::string("a rebound name reading ") + target,
                     request("GET", target, "Host: attacker.example:" + std::to_string(port) + "\r\n"), 403});
  }
  // The Host is right here, and only Sec-Fetch-Site tells where the request comes from. Without
  // "Sec-Fetch-Mode: navigate" it is no followed link; the link case further down gets 200.
  for (const char* target : {"/api/state", "/api/recorder/flight.csv", "/api/panel"}) {
    cases.push_back({std::string("another site's page firing a GET at ") + target,
                     request("GET", target, host + "Sec-Fetch-Site: cross-site\r\n"), 403});
  }
  // A gate header twice, the first copy good: which one a proxy takes is not the gate's to guess.
  const std::string own_origin = "Origin: http://" + own_host(port) + "\r\n";
  // The good Host comes first, so code that looks only at the first copy would let these through.
  // The answer is 400, for a malformed request, and not the 403 of a foreign Host.
  for (const PostRoute& route : kPostRoutes) {
    std::string typed = std::string("Content-Type: ") + route.type + "\r\n";
    cases.push_back({std::string("a second Host on ") + route.target,
                     request("POST", route.target, host + "Host: attacker.example\r\n" + typed, route.body), 400,
                     "Host"});
  }
  // Each line is harmless by itself, and most cases repeat it unchanged: the repetition is what
  // gets refused, whether or not the copies agree.
  const std::pair<const char*, std::string> kTwice[] = {
      {"Host", host},
      {"Origin", own_origin},
      {"Sec-Fetch-Site", "Sec-Fetch-Site: same-origin\r\n"},
      {"Content-Type", "Content-Type: application/json\r\n"},
      {"Authorization", "Authorization: Bearer x\r\n"},
      {"Cookie", "Cookie: a=b\r\n"},
      {"Upgrade", "Upgrade: websocket\r\n"},
      {"Connection", "Connection: keep-alive\r\n"},
  };
  for (const auto& [name, line] : kTwice) {
    std::string base = host + own_origin + "Content-Type: application/json\r\n";
    // The aim is exactly two copies. Host, Origin and Content-Type are in base and request() adds
    // "Connection: close", so those four need one more line; Cookie, Upgrade, Authorization and
    // Sec-Fetch-Site need two. The std::string makes == compare the text and not the pointers.
    std::string twice = name == std::string("Host") || name == std::string("Origin") ||
                                name == std::string("Content-Type") || name == std::string("Connection")
                            ? base + line
                            : base + line + line;
    cases.push_back({std::string("two ") + name + " headers",
                     request("POST", "/api/set", twice, R"({"variables": {"562": 4321}})"), 400, name});
  }
  // Written out because request() would add "Connection: close" beside the Upgrade. The handshake
  // is complete but for its foreign Origin; the same one with the page's own Origin is accepted
  // below.
  cases.push_back({"a WebSocket from a foreign origin",
                   "GET /api/live HTTP/1.1\r\n" + host + evil +
                       "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n",
                   403});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string response = serve_client::raw_exchange(port, c.bytes, 5s);
    EXPECT_EQ(status_of(response), c.status) << response.substr(0, 300);
    // With exceptions off, a body that is not JSON gives a discarded value. The is_object() test
    // then fails this case, and the remaining cases still run.
    json error = json::parse(body_of(response), nullptr, false);
    EXPECT_TRUE(error.is_object() && error["error"].is_string()) << body_of(response).substr(0, 200);
    // The type is tested again because a failed EXPECT does not stop the case, and
    // get<std::string>() on anything else would throw.
    if (!c.named.empty() && error.is_object() && error["error"].is_string()) {
      EXPECT_NE(error["error"].get<std::string>().find(c.named), std::string::npos) << error.dump();
    }
    EXPECT_EQ(everything(client), before);
  }

  // The page from its own origin.
  const std::string own = "Origin: http://" + own_host(port) + "\r\n";
  std::string page = serve_client::raw_exchange(port, request("GET", "/", host), 5s);
  EXPECT_EQ(status_of(page), 200);
  EXPECT_NE(body_of(page).find("<html"), std::string::npos);
  // The same body as in the refused requests, now taken. This shows that the body does change the
  // state, without which the unchanged state above would prove little. The charset parameter must
  // not make the type count as a wrong one.
  std::string set = serve_client::raw_exchange(
      port,
      request("POST", "/api/set", host + own + "Content-Type: application/json; charset=utf-8\r\n",
              R"({"variables": {"562": 4321}})"),
      5s);
  EXPECT_EQ(status_of(set), 200) << set;
  EXPECT_EQ(client.get("/api/state").json()["variables"]["562"], 4321.0);
  std::string fetched = serve_client::raw_exchange(
      port, request("GET", "/api/state", host + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n"), 5s);
  EXPECT_EQ(status_of(fetched), 200) << fetched.substr(0, 300);
  // Marked cross-site like the refused GETs, but a navigation to the page itself: following a link
  // has to work.
  std::string linked = serve_client::raw_exchange(
      port, request("GET", "/", host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"), 5s);
  EXPECT_EQ(status_of(linked), 200) << "a link from elsewhere opens the page";
  std::string localhost = serve_client::raw_exchange(
      port, request("GET", "/api/state", "Host: localhost:" + std::to_string(port) + "\r\n"), 5s);
  EXPECT_EQ(status_of(localhost), 200);
  std::string upgrade = serve_client::raw_exchange(
      port,
      "GET /api/live HTTP/1.1\r\n" + host + own +
          "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n",
      1s);
  EXPECT_EQ(status_of(upgrade), 101);
  // Sets the variable back to 0, as the Wine test goes on with the same server.
  client.post("/api/set", R"({"variables": {"562": 0}})");
}

// With --max-connections 4: four held connections, and the next is turned
// away with 503 while they stay served; once one goes, new clients are served.
void connections_past_the_cap_get_503(int port) {
  // This client is one of the four held connections and the three pages are the others. The
  // ASSERTs leave only this function, so a caller goes on after a fatal failure unless it checks
  // for one.
  Http client(port);
  ASSERT_EQ(client.get("/api/state").status, 200);
  std::vector<std::unique_ptr<Live>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(std::make_unique<Live>(port));
    // Waiting for the first message makes sure the server has accepted this page and counted it
    // before the next connection is tried.
    ASSERT_TRUE(pages.back()->next(60s)) << "page " << i << "'s snapshot";
  }
  // Three tries in a row, so that a refused connection is seen neither to free a place nor to
  // upset the next refusal.
  for (int i = 0; i < 3; ++i) {
    std::string response =
        serve_client::raw_exchange(port, request("GET", "/api/state", "Host: " + own_host(port) + "\r\n"), 10s);
    EXPECT_EQ(status_of(response), 503) << response.substr(0, 300);
    json error = json::parse(body_of(response), nullptr, false);
    EXPECT_TRUE(error.is_object() && error["error"].is_string()) << response.substr(0, 300);
  }
  // The held ones are served as ever.
  EXPECT_EQ(client.get("/api/panel").status, 200);
  pages[1]->send(R"({"mouse": {"gauge": "korvan_flaps", "x": 25, "y": 100, "button": "click"}})");
  bool answered = false;
  // Other live messages may come before the answer, so messages are read until one contains
  // "mouse". Each wait is at most 1 s, which lets the 30 s deadline be checked in between.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       !answered && std::chrono::steady_clock::now() < deadline;) {
    std::optional<std::string> message = pages[1]->next(1s);
    answered = message && json::parse(*message).contains("mouse");
  }
  EXPECT_TRUE(answered);
  // Destroying the last page closes its connection, which brings the four down to three.
  pages.pop_back();
  int status = 0;
  // Polled, because the server learns of the closed connection in its own time and may still
  // answer 503 for a moment.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       status != 200 && std::chrono::steady_clock::now() < deadline;) {
    status = status_of(
        serve_client::raw_exchange(port, request("GET", "/api/state", "Host: " + own_host(port) + "\r\n"), 10s));
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200) << "a place freed is taken";
}

TEST(WorkbenchGate, CrossSiteRequestsChangeNothing) {
  ServerProcess server(panel_arguments(), false, 30s);
  cross_site_requests_are_refused(server.port());
  EXPECT_EQ(server.stop(), 0);
}

TEST(WorkbenchGate, PastTheConnectionCapClientsGet503) {
  std::vector<std::string> arguments = panel_arguments();
  arguments.insert(arguments.end(), {"--max-connections", "4"});
  ServerProcess server(arguments, false, 30s);
  connections_past_the_cap_get_503(server.port());
  EXPECT_EQ(server.stop(), 0);
}

TEST(WorkbenchGateWine, CrossSiteRequestsAndTheCapUnderWine) {
  std::vector<std::string> arguments = panel_arguments();
  // Both checks share one server, so the cap of 4 holds during the cross-site requests too: one
  // client and one raw exchange at a time stay below it. That client is gone when its function
  // returns, before the cap check counts its own four.
  arguments.insert(arguments.end(), {"--max-connections", "4"});
  // Wine's own processes may crash by themselves under the emulator: such a
  // run says nothing of the program and is run again, twice at most.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::string errors;
    try {
      ServerProcess server(arguments, true, 300s);
      cross_site_requests_are_refused(server.port());
      connections_past_the_cap_get_503(server.port());
      errors = server.errors();
      // HasFailure() covers the whole test so far, and a recorded failure cannot be taken back.
      // Only a run that threw, with no check failed, can therefore be repeated.
      if (!::testing::Test::HasFailure()) return;
    } catch (const std::exception& e) {
      errors = e.what();
    }
    bool by_itself = testsupport::wine_failed_by_itself(errors);
    ASSERT_TRUE(by_itself && !::testing::Test::HasFailure()) << "gaugehost.exe serve under Wine: " << errors;
    std::fprintf(stderr, "note: Wine failed by itself (attempt %d); running again\n", attempt);
  }
  FAIL() << "Wine failed by itself three times";
}

TEST(WorkbenchGate, TheTokenBecomesACookieAndStaysOffTheCommandLine) {
  testsupport::TempDir scratch;
  fs::path token_file = scratch.path() / "token";
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // server reads it. The newline is not part of the token expected below.
  std::ofstream(token_file) << "from-a-file\n";
  struct Start {
    std::vector<std::string> options;
    std::map<std::string, std::string> environment;
    std::string token;
    std::string named;  // where the start line says the token is
  };
  // The second token has ";" and ",", which may not stand bare in a cookie value. A server that
  // copied it unencoded would have it cut at the ";" and fail the requests made with the cookie.
  const Start starts[] = {
      {{"--token-file", token_file.string()}, {}, "from-a-file", "the token of --token-file " + token_file.string()},
      {{}, {{"GAUGEHOST_TOKEN", "from;the,environment"}}, "from;the,environment", "the token of GAUGEHOST_TOKEN"},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.token);
    std::vector<std::string> arguments = {"serve", "dist/gauges", "--port", "0"};
    arguments.insert(arguments.end(), start.options.begin(), start.options.end());
    ServerProcess server(arguments, false, 30s, start.environment);
    // Kept off the command line, the token stays out of the start line (and so out of logs) too.
    EXPECT_EQ(server.start_line().find(start.token), std::string::npos) << server.start_line();
    EXPECT_NE(server.start_line().find(start.named), std::string::npos) << server.start_line();
    int port = server.port();
    const std::string host = "Host: " + own_host(port) + "\r\n";
    // The Host is good and only the token is missing, so this is 401 and not the gate's 403.
    EXPECT_EQ(status_of(serve_client::raw_exchange(port, request("GET", "/", host), 5s)), 401);

    // The first visit: the cookie, and the same URL without the token.
    std::string visit = serve_client::raw_exchange(port, request("GET", "/?zoom=2&token=" + start.token, host), 5s);
    EXPECT_EQ(status_of(visit), 303) << visit;
    EXPECT_EQ(header_of(visit, "Location"), "/?zoom=2");
    std::string set_cookie = header_of(visit, "Set-Cookie");
    // HttpOnly keeps the cookie from the page's scripts, and SameSite=Strict keeps the browser
    // from sending it with requests that other sites start.
    EXPECT_NE(set_cookie.find("; HttpOnly"), std::string::npos) << set_cookie;
    EXPECT_NE(set_cookie.find("; SameSite=Strict"), std::string::npos) << set_cookie;
    // Only the name=value part before the first ";" goes back to the server; the rest are
    // attributes meant for the browser.
    std::string cookie = "Cookie: " + set_cookie.substr(0, set_cookie.find(';')) + "\r\n";
    for (const char* target : {"/", "/workbench.js", "/workbench.css", "/replay.js", "/layout.js", "/api/panel"}) {
      EXPECT_EQ(status_of(serve_client::raw_exchange(port, request("GET", target, host + cookie), 5s)), 200) << target;
    }
    std::string set = serve_client::raw_exchange(
        port, request("POST", "/api/set", host + cookie + "Content-Type: application/json\r\n", R"({"variables": {}})"),
        5s);
    EXPECT_EQ(status_of(set), 200) << set;
    // A big body without the token is refused for the token, not for its size.
    std::string big = serve_client::raw_exchange(
        port, request("POST", "/api/set", host + "Content-Type: application/json\r\n", std::string(100000, ' ')), 5s);
    EXPECT_EQ(status_of(big), 401);
    // Announces 300,000,000 bytes but sends four. An answer within 5 s shows that the server
    // decides from the headers, without waiting for the body.
    std::string big_flight = serve_client::raw_exchange(
        port,
        "POST /api/replay/open HTTP/1.1\r\n" + host + "Content-Type: text/csv\r\nContent-Length: 300000000\r\n\r\ntime",
        5s);
    EXPECT_EQ(status_of(big_flight), 401);
    // The token never stands in the process's command line.
    std::ifstream command_line("/proc/" + std::to_string(server.pid()) + "/cmdline", std::ios::binary);
    std::string words((std::istreambuf_iterator<char>(command_line)), {});
    // An unreadable file would give an empty text, in which the search below would find no token
    // and pass for nothing.
    EXPECT_FALSE(words.empty());
    EXPECT_EQ(words.find(start.token), std::string::npos);
  }
}

TEST(WorkbenchGate, AnotherAddressGetsARandomToken) {
  ServerProcess server({"serve", "dist/gauges", "--port", "0", "--bind", "0.0.0.0"}, false, 30s);
  std::smatch match;
  // 48 hex digits are 24 bytes, and the $ demands that the line end with them. The match refers
  // into the server's own start line, so the server must outlive the uses of match below.
  ASSERT_TRUE(std::regex_search(server.start_line(), match, std::regex(R"(\?token=([0-9a-f]{48})$)")))
      << server.start_line();
  Http client(server.port());
  EXPECT_EQ(client.get("/api/state").status, 401);
  EXPECT_EQ(client.get("/api/state?token=" + match[1].str()).status, 200);
  ServerProcess other({"serve", "dist/gauges", "--port", "0", "--bind", "0.0.0.0"}, false, 30s);
  EXPECT_EQ(other.start_line().find(match[1].str()), std::string::npos) << "each server its own";
}

TEST(WorkbenchGate, OneUploadAtATime) {
  ServerProcess server({"serve", "dist/gauges", "--port", "0"}, false, 30s);
  int port = server.port();
  const std::string host = "Host: " + own_host(port) + "\r\n";
  boost::asio::io_context loop;
  tcp::socket first(loop);
  first.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  // Promises 1,000,000 bytes and sends a header line and one row, so this upload stays unfinished
  // for as long as the socket is open.
  std::string header = "POST /api/replay/open?name=slow.csv HTTP/1.1\r\n" + host +
                       "Content-Type: text/csv\r\nContent-Length: 1000000\r\n\r\ntime,altitude\n0,1\n";
  boost::asio::write(first, boost::asio::buffer(header));
  // No reply comes to an unfinished upload, so there is nothing to wait for; the pause gives the
  // server time to start on it before the second arrives.
  std::this_thread::sleep_for(300ms);
  auto upload = [&] {
    return serve_client::raw_exchange(
        port, request("POST", "/api/replay/open?name=second.csv", host + "Content-Type: text/csv\r\n", kFlight), 5s);
  };
  std::string second = upload();
  EXPECT_EQ(status_of(second), 409) << second;
  Http client(port);
  // Neither the unfinished upload nor the refused one may have become the open flight.
  EXPECT_EQ(client.get("/api/replay").json()["flight"], nullptr);
  first.close();
  int status = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       status != 200 && std::chrono::steady_clock::now() < deadline;) {
    status = status_of(upload());
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200) << "the upload that went away frees the place";
  EXPECT_EQ(client.get("/api/replay").json()["flight"]["name"], "second.csv");
}

// The server's processor time so far, in seconds.
double processor_seconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  // The second field is the program's name in parentheses and may hold spaces or ")" itself, so
  // counting starts after the last ")". Skipping ") " lands on field 3. If the file could not be
  // read, substr throws and the test fails.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  // The kernel counts in clock ticks: at 100 a second, 250 ticks are 2.5 s.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(WorkbenchGate, OutOfDescriptorsItWaitsInsteadOfSpinning) {
  // The cap of 1000 is far above the 100 connections opened here, so it is the descriptors that
  // run out and not the allowed connections.
  ServerProcess server({"serve", "dist/gauges", "--port", "0", "--max-connections", "1000"}, false, 30s, {}, 64);
  int port = server.port();
  boost::asio::io_context loop;
  std::vector<tcp::socket> waiting;
  // The kernel completes a connect while the connection still waits in the listen queue, so these
  // can succeed without the server accepting them. The calls block, so the io_context is never
  // run.
  for (int i = 0; i < 100; ++i) {
    waiting.emplace_back(loop);
    waiting.back().connect(
        tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  }
  std::this_thread::sleep_for(500ms);
  // Measured as a difference over 2 s, so that start-up work does not count. A loop retrying
  // accept without a pause would use close to the full 2 s; the limit is a quarter of that.
  double before = processor_seconds(server.pid());
  std::this_thread::sleep_for(2s);
  double used = processor_seconds(server.pid()) - before;
  EXPECT_LT(used, 0.5) << "seconds of processor time in 2 s with every descriptor taken";
  // Closes all the sockets at once; the server must then accept again by itself, without a
  // restart.
  waiting.clear();
  Http client(port, 30s);
  EXPECT_EQ(client.get("/api/state").status, 200);
}

TEST(WorkbenchGate, AModuleWhoseNameIsNotUtf8ShowsAndTheServerGoesOn) {
  testsupport::TempDir scratch;
  fs::path folder = scratch.path() / "gauges";
  // Works on a copy, as the rename below would otherwise change the gauges that other tests serve.
  fs::copy(testsupport::dist_root() / "dist" / "gauges", folder, fs::copy_options::recursive);
  const std::string odd = "korvan_hydr\xe9";  // Latin-1, not UTF-8
  fs::rename(folder / "korvan_hydr.gau", folder / (odd + ".gau"));
  ServerProcess server({"serve", folder.string(), "--port", "0"}, false, 30s);
  Http client(server.port());
  Reply panel = client.get("/api/panel");
  ASSERT_EQ(panel.status, 200) << panel.body;
  bool shown = false;
  const json gauges = panel.json()["gauges"];
  // The three bytes are U+FFFD, the replacement character, standing for the single byte E9. JSON
  // text has to be UTF-8, so the raw name could not be sent as it is.
  for (const json& gauge : gauges) shown = shown || gauge["name"] == "korvan_hydr\xef\xbf\xbd";
  EXPECT_TRUE(shown) << panel.body.substr(0, 400);
  {
    Live page(server.port());
    std::optional<std::string> snapshot = page.next(10s);
    ASSERT_TRUE(snapshot);
    // In the snapshot the gauges are an object keyed by name, while /api/panel lists them in an
    // array, so the replaced name is checked in both forms.
    EXPECT_TRUE(json::parse(*snapshot)["gauges"].contains("korvan_hydr\xef\xbf\xbd"));
  }
  EXPECT_EQ(client.get("/api/state").status, 200);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace gate_e2e_test
