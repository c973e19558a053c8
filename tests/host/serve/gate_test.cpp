/*
 * Puts hand-built requests through the gate and checks its answer: a pass, a redirect, or an error
 * with an HTTP status. The table tests start from a request that the rules accept or nearly
 * accept, change a little of it, and let status_of turn the verdict into one number to compare.
 * Two rule sets are shared and never changed: one without a token, one with a token and an extra
 * host name. The order of the gate's checks is tested too, since a request can break several rules
 * and only one status comes back. The last tests call the token helpers and the loopback check
 * directly, with no request.
 */
#include "host/serve/gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "host/base/host_error.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve::gate_test {
namespace {

// With no token set, authorized() accepts a request that carries none, so tables run against these
// rules exercise the Host, Origin, fetch-site and body rules alone.
const GateRules kOpen = gate_rules("127.0.0.1", 8600, {}, std::nullopt);
// The extra name is given without a port and is matched together with the bound one, as in
// bench.lan:8600.
const GateRules kGuarded = gate_rules("127.0.0.1", 8600, {"bench.lan"}, std::string("s3cret"));

// A request the page itself would send: its own Host and Origin.
GateRequest page_request(std::string_view method, std::string_view target) {
  // No cookie, authorization or fetch_site is filled in, so against kGuarded a request from here
  // is refused until the test adds the token.
  GateRequest request;
  request.method = method;
  request.target = target;
  request.host = "127.0.0.1:8600";
  // Only a POST gets an Origin, a type and a body. A test that builds a GET and then switches its
  // method to POST has no Origin, which the gate accepts as it does from a script.
  if (method == "POST") {
    request.origin = "http://127.0.0.1:8600";
    request.content_type = "application/json";
    request.has_body = true;
  }
  return request;
}

// Folds the three kinds of verdict into one int so that a table can hold the expected result. 0
// and 303 are fixed here for a pass and a redirect; only an error brings its own status.
int status_of(const GateVerdict& verdict) {
  if (std::holds_alternative<GatePass>(verdict)) return 0;
  if (std::holds_alternative<GateRedirect>(verdict)) return 303;
  return std::get<ApiError>(verdict).status;
}

// One row of a table: how the request differs from the page's own POST to /api/set, and what the
// gate then answers.
struct GateCase {
  const char* label;
  // A plain function pointer, so a row's lambda must capture nothing and can work only on the
  // request it is given.
  void (*change)(GateRequest&);
  int status;  // 0: passes
};

TEST(WorkbenchGate, HostOriginAndBodyType) {
  // Several rows matter as pairs. A JSON body passes on /api/set but gives 415 on
  // /api/replay/open, which takes CSV or bytes, and a bare POST passes on /api/recorder/start but
  // gives 415 on /api/layout/undo, which needs its revision.
  const GateCase cases[] = {
      {"the page's own POST", [](GateRequest&) {}, 0},
      {"localhost", [](GateRequest& r) { r.host = "localhost:8600", r.origin = "http://localhost:8600"; }, 0},
      {"host names in any case", [](GateRequest& r) { r.host = "LocalHost:8600"; }, 0},
      {"no Origin (a script, curl)", [](GateRequest& r) { r.origin.reset(); }, 0},
      {"a JSON body with its charset", [](GateRequest& r) { r.content_type = "Application/JSON ; charset=utf-8"; }, 0},
      {"a foreign Host", [](GateRequest& r) { r.host = "attacker.example:8600"; }, 403},
      {"a rebound name on the bound port", [](GateRequest& r) { r.host = "127.0.0.1.evil.example:8600"; }, 403},
      {"another port", [](GateRequest& r) { r.host = "127.0.0.1:8601"; }, 403},
      {"no port", [](GateRequest& r) { r.host = "127.0.0.1"; }, 403},
      {"no Host", [](GateRequest& r) { r.host = ""; }, 403},
      {"a foreign Origin", [](GateRequest& r) { r.origin = "http://evil.example"; }, 403},
      {"Origin null", [](GateRequest& r) { r.origin = "null"; }, 403},
      {"Origin over https", [](GateRequest& r) { r.origin = "https://127.0.0.1:8600"; }, 403},
      {"Origin of another port", [](GateRequest& r) { r.origin = "http://127.0.0.1:8601"; }, 403},
      {"Origin with a user", [](GateRequest& r) { r.origin = "http://x@127.0.0.1:8600"; }, 403},
      {"a text/plain body", [](GateRequest& r) { r.content_type = "text/plain;charset=UTF-8"; }, 415},
      {"a form body", [](GateRequest& r) { r.content_type = "application/x-www-form-urlencoded"; }, 415},
      {"a multipart body", [](GateRequest& r) { r.content_type = "multipart/form-data; boundary=x"; }, 415},
      {"a JSON look-alike", [](GateRequest& r) { r.content_type = "application/jsonx"; }, 415},
      {"no type", [](GateRequest& r) { r.content_type.reset(); }, 415},
      {"a flight as CSV", [](GateRequest& r) { r.target = "/api/replay/open?name=a.csv", r.content_type = "text/csv"; },
       0},
      {"a flight as bytes",
       [](GateRequest& r) { r.target = "/api/replay/open", r.content_type = "application/octet-stream"; }, 0},
      {"a flight as JSON", [](GateRequest& r) { r.target = "/api/replay/open"; }, 415},
      {"a flight as a form",
       [](GateRequest& r) { r.target = "/api/replay/open", r.content_type = "application/x-www-form-urlencoded"; },
       415},
      {"a bodiless route, nothing sent",
       [](GateRequest& r) { r.target = "/api/recorder/start", r.content_type.reset(), r.has_body = false; }, 0},
      {"a bodiless route, an empty JSON object", [](GateRequest& r) { r.target = "/api/recorder/stop"; }, 0},
      {"a bodiless route, a form",
       [](GateRequest& r) { r.target = "/api/recorder/stop", r.content_type = "text/plain"; }, 415},
      {"a bodiless route, an untyped body",
       [](GateRequest& r) { r.target = "/api/gauge/korvan_flaps/restart", r.content_type.reset(); }, 415},
      {"a layout step, which names its revision in JSON, sent bare",
       [](GateRequest& r) { r.target = "/api/layout/undo", r.content_type.reset(), r.has_body = false; }, 415},
      {"an unknown POST route is left to routing", [](GateRequest& r) { r.target = "/api/nothing"; }, 0},
      {"a GET from a foreign Origin (it cannot read the answer)",
       [](GateRequest& r) { r.method = "GET", r.target = "/api/state", r.origin = "http://evil.example"; }, 0},
      {"the page's own request, as the browser says", [](GateRequest& r) { r.fetch_site = "same-origin"; }, 0},
      {"a GET of the API typed in the address bar",
       [](GateRequest& r) { r.method = "GET", r.target = "/api/state", r.fetch_site = "none"; }, 0},
      {"a GET of the API fired by another site's page (it need not read the answer)",
       [](GateRequest& r) {
         // There is no Origin to judge by here, so fetch_site alone decides. The same cross-site
         // value on "/" passes further down, because following a link to the workbench is allowed
         // while firing an API request from another site is not.
         r.method = "GET", r.target = "/api/recorder/flight.csv", r.origin.reset(), r.fetch_site = "cross-site";
       },
       403},
      {"a GET of the API by a page on another port of this host",
       [](GateRequest& r) { r.method = "GET", r.target = "/api/state?events=5", r.fetch_site = "Same-Site"; }, 403},
      {"a POST without an Origin that the browser says is cross-site",
       [](GateRequest& r) { r.origin.reset(), r.fetch_site = "cross-site"; }, 403},
      {"a link to the workbench on another site's page",
       [](GateRequest& r) { r.method = "GET", r.target = "/", r.origin.reset(), r.fetch_site = "cross-site"; }, 0},
      {"a WebSocket from the page",
       [](GateRequest& r) { r.method = "GET", r.target = "/api/live", r.upgrade = true, r.content_type.reset(); }, 0},
      {"a WebSocket from a foreign Origin",
       [](GateRequest& r) {
         // The plain GET of /api/state with this same Origin passes above. Browsers do not apply
         // the same-origin policy to WebSocket messages, so a foreign page could read this answer,
         // and the upgrade makes the Origin count.
         r.method = "GET", r.target = "/api/live", r.upgrade = true, r.origin = "http://evil.example";
       },
       403},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each row, so that one row's change cannot leak into the next.
    GateRequest request = page_request("POST", "/api/set");
    c.change(request);
    GateVerdict verdict = check_gate(kOpen, request);
    EXPECT_EQ(status_of(verdict), c.status);
    if (auto* error = std::get_if<ApiError>(&verdict)) {
      EXPECT_FALSE(error->message.empty());
    }
  }
}

// A header the gate reads, given twice, is refused before any other rule,
// even when its first copy would pass and on a request that would pass.
TEST(WorkbenchGate, ARepeatedHeaderOfTheGateIsRefusedByName) {
  for (std::string_view name : kGateHeaders) {
    SCOPED_TRACE(std::string(name));
    // The Authorization header below satisfies kGuarded and does no harm under kOpen, so one
    // request serves both rule sets.
    for (const GateRules* rules : {&kOpen, &kGuarded}) {
      GateRequest request = page_request("POST", "/api/set");
      request.authorization = "Bearer s3cret";
      // The request must pass first; otherwise the 400 below could have a cause other than the
      // repeated header.
      ASSERT_EQ(status_of(check_gate(*rules, request)), 0);
      request.repeated = name;
      GateVerdict verdict = check_gate(*rules, request);
      // Has to be an ASSERT: std::get on the next line throws if the verdict is not an ApiError.
      ASSERT_EQ(status_of(verdict), 400);
      EXPECT_NE(std::get<ApiError>(verdict).message.find(name), std::string::npos);
    }
  }
}

TEST(WorkbenchGate, NamesAPortAndAWildcardBindMayServe) {
  struct Case {
    GateRules rules;
    const char* host;
    // Means only that the answer is not 403, the status of a refused Host; another refusal would
    // still count as served.
    bool served;
  };
  const Case cases[] = {
      {kGuarded, "bench.lan:8600", true},
      {kGuarded, "BENCH.lan:8600", true},
      {kGuarded, "other.lan:8600", false},
      {gate_rules("::1", 8600, {}, std::nullopt), "[::1]:8600", true},
      {gate_rules("::1", 8600, {}, std::nullopt), "[::1]", false},
      {gate_rules("::1", 8600, {}, std::nullopt), "127.0.0.1:8600", false},
      {gate_rules("0.0.0.0", 8600, {}, std::nullopt), "127.0.0.1:8600", true},
      {gate_rules("0.0.0.0", 8600, {}, std::nullopt), "192.168.1.5:8600", false},
      {gate_rules("0.0.0.0", 8600, {"192.168.1.5"}, std::nullopt), "192.168.1.5:8600", true},
      {gate_rules("::", 8600, {"fe80::1"}, std::nullopt), "[fe80::1]:8600", true},
      {gate_rules("127.0.0.1", 80, {}, std::nullopt), "localhost", true},
      {gate_rules("127.0.0.1", 80, {}, std::nullopt), "localhost:80", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    GateRequest request;
    request.method = "GET";
    // The token is in the query for the kGuarded rows; the other rules have none and ignore it.
    request.target = "/api/state?token=s3cret";
    request.host = c.host;
    EXPECT_EQ(status_of(check_gate(c.rules, request)) != 403, c.served);
  }
}

TEST(WorkbenchGate, TokenInCookieHeaderOrQuery) {
  // Cookies are not kept apart by port, so the name carries it. Two servers on one host then do
  // not take each other's cookie, as the row with port 8601 checks.
  const std::string cookie = token_cookie_name(8600);
  struct Case {
    const char* target;
    const char* authorization;
    std::string cookie;
    bool allowed;
  };
  // Any one source with the right token is enough, even beside a wrong one. Query and cookie
  // values are percent-decoded, so s3%63ret equals s3cret. Names must match whole: "tokens" and a
  // cookie name with an "x" in front carry nothing.
  const Case cases[] = {
      {"/api/state", "Bearer s3cret", "", true},
      {"/api/state?token=s3cret", "", "", true},
      {"/api/state?a=1&token=s3%63ret", "", "", true},
      {"/api/state", "", cookie + "=s3cret", true},
      {"/api/state", "", "theme=dark; " + cookie + "=s3cret; other=1", true},
      {"/api/state", "", cookie + "=s3%63ret", true},
      {"/api/state", "Bearer wrong", cookie + "=s3cret", true},
      {"/api/state", "", "", false},
      {"/api/state", "Bearer s3cre", "", false},
      {"/api/state", "Bearer s3cret2", "", false},
      {"/api/state", "Basic s3cret", "", false},
      {"/api/state?token=S3CRET", "", "", false},
      {"/api/state?tokens=s3cret", "", "", false},
      {"/s3cret?token", "", "", false},
      {"/api/state", "", token_cookie_name(8601) + "=s3cret", false},
      {"/api/state", "", cookie + "=s3cre", false},
      {"/api/state", "", "x" + cookie + "=s3cret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " | " + c.authorization + " | " + c.cookie);
    GateRequest request = page_request("GET", c.target);
    request.authorization = c.authorization;
    request.cookie = c.cookie;
    EXPECT_EQ(authorized(kGuarded, request), c.allowed);
    // The token is checked before the body's type, and a foreign Host before the token.
    std::string post_target = c.target;
    // "/api/state" is 10 characters long, so "/api/state?token=s3cret" becomes
    // "/api/set?token=s3cret" and the query survives. "/s3cret?token" stays as it is; it has no
    // valid token and is refused before its route matters.
    if (post_target.starts_with("/api/state")) post_target.replace(0, 10, "/api/set");
    request.method = "POST";
    request.target = post_target;
    request.content_type = "text/plain";
    // The text/plain body is wrong in every row, so 415 shows that the token was accepted and 401
    // that the token was judged first.
    EXPECT_EQ(status_of(check_gate(kGuarded, request)), c.allowed ? 415 : 401);
    request.host = "evil.example:8600";
    EXPECT_EQ(status_of(check_gate(kGuarded, request)), 403);
  }
  EXPECT_TRUE(authorized(kOpen, page_request("GET", "/api/state")));
}

TEST(WorkbenchGate, AFirstVisitTradesTheTokenForACookie) {
  struct Case {
    const char* target;
    const char* location;  // empty: no redirect
  };
  // Only the token parameters go: a=1&token=s3cret&b=2 leaves a=1&b=2, and when nothing is left
  // the question mark goes too. Browsers read a Location starting with two slashes, or a slash and
  // a backslash, as another host, so such paths fall back to "/".
  const Case cases[] = {
      {"/?token=s3cret", "/"},
      {"/index.html?a=1&token=s3cret&b=2", "/index.html?a=1&b=2"},
      {"/workbench.js?token=s3cret&token=s3cret", "/workbench.js"},
      {"/api/state?token=s3cret", ""},  // the API answers at once
      {"/", ""},                        // no token in the URL: nothing to hide
      // Never off this server, however the path starts.
      {"//evil.example/?token=s3cret", "/"},
      {"/\\evil.example/x?token=s3cret", "/"},
      {"http://evil.example/?token=s3cret", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    GateRequest request = page_request("GET", c.target);
    // The valid cookie lets the "/" row pass without a token in its URL. It also shows that a
    // token in the URL is redirected away even when the browser already holds the cookie.
    const std::string cookie = token_cookie_name(8600) + "=s3cret";
    request.cookie = cookie;
    GateVerdict verdict = check_gate(kGuarded, request);
    if (*c.location == '\0') {
      EXPECT_TRUE(std::holds_alternative<GatePass>(verdict));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<GateRedirect>(verdict));
    const GateRedirect& redirect = std::get<GateRedirect>(verdict);
    EXPECT_EQ(redirect.location, c.location);
    // HttpOnly keeps the token from page scripts, and SameSite=Strict keeps the browser from
    // sending it with requests that other sites start.
    EXPECT_EQ(redirect.set_cookie, "gaugehost_token_8600=s3cret; Path=/; HttpOnly; SameSite=Strict");
  }
  // A wrong token in the URL is refused, not redirected; a token of odd characters survives the cookie.
  EXPECT_EQ(status_of(check_gate(kGuarded, page_request("GET", "/?token=wrong"))), 401);
  // Every odd character here has a meaning in a cookie header or a quoted string, so the value
  // cannot be set as it stands.
  GateRules odd = gate_rules("127.0.0.1", 8600, {}, std::string("a;b,c\"d\\e=f"));
  GateVerdict verdict = check_gate(odd, page_request("GET", "/?token=a;b,c\"d\\e=f"));
  ASSERT_TRUE(std::holds_alternative<GateRedirect>(verdict));
  std::string set_cookie = std::get<GateRedirect>(verdict).set_cookie;
  // Cuts out what lies between the first '=' and the first ';'. With s3cret those would be at 20
  // and 27, giving 6 characters from 21. If the ';' of this token were left raw, the cut would
  // yield just "a", which passes the next check but fails authorized() at the end.
  std::string value = set_cookie.substr(set_cookie.find('=') + 1, set_cookie.find(';') - set_cookie.find('=') - 1);
  EXPECT_EQ(value.find_first_of(";,\"\\ "), std::string::npos) << value;
  // A fresh request with no token in its URL, so the cookie alone has to bring the token back.
  GateRequest again = page_request("GET", "/");
  std::string cookie = token_cookie_name(8600) + "=" + value;
  again.cookie = cookie;
  EXPECT_TRUE(authorized(odd, again));
}

TEST(WorkbenchGate, TokensCompareInFullWhateverTheirLength) {
  const std::string longest(kLongestToken, 'x');
  EXPECT_TRUE(same_token("s3cret", "s3cret"));
  EXPECT_TRUE(same_token(longest, longest));
  EXPECT_FALSE(same_token("s3cret", "s3cre"));
  // The length of 7 keeps the NUL in the string. A comparison that stops at a NUL, as C string
  // functions do, would call these two equal.
  EXPECT_FALSE(same_token("s3cret", std::string("s3cret\0", 7)));
  EXPECT_FALSE(same_token("s3cret", ""));
  // A comparison that looked at no more than kLongestToken characters would take this and the next
  // pair as equal.
  EXPECT_FALSE(same_token(longest, longest + "x"));
  EXPECT_FALSE(same_token(longest, longest + std::string(5000, 'x')));
  // Same length, different only in the last character, so a comparison that stops one short is
  // caught.
  EXPECT_FALSE(same_token(longest, std::string(kLongestToken - 1, 'x') + "y"));
}

TEST(WorkbenchGate, TokensFromFilesAndChance) {
  EXPECT_TRUE(valid_token("s3cret"));
  EXPECT_TRUE(valid_token(std::string(kLongestToken, '~')));
  // These would not survive in a URL unescaped: '&' and '#' end the value, '%' starts an escape,
  // and blanks, tabs and bytes beyond ASCII need escaping.
  for (const char* bad : {"", "a b", "a&b", "a%b", "a#b", "tab\t", "\xc3\xa9"}) EXPECT_FALSE(valid_token(bad)) << bad;
  EXPECT_FALSE(valid_token(std::string(kLongestToken + 1, 'x')));

  std::set<std::string> drawn;
  for (int i = 0; i < 8; ++i) {
    std::string token = random_token();
    EXPECT_EQ(token.size(), 2 * kRandomTokenBytes);
    EXPECT_TRUE(valid_token(token));
    // The set drops duplicates, so a size of 8 at the end means that no two draws were alike.
    drawn.insert(token);
  }
  EXPECT_EQ(drawn.size(), 8u);

  testsupport::TempDir scratch;
  // The unnamed stream is closed at the end of its statement, so the text is on disk before the
  // path is returned. Binary mode keeps "\r\n" exactly as written.
  auto file = [&](const std::string& name, const std::string& text) {
    std::string path = (scratch.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  EXPECT_EQ(read_token_file(file("plain", "s3cret")), "s3cret");
  // Only the first line is the token, without its line ending; what follows is ignored.
  EXPECT_EQ(read_token_file(file("line", "s3cret\r\nnotes\n")), "s3cret");
  // A blank first line is an error and is not skipped in search of a token. A missing file and a
  // folder given as the path must fail in the same form as bad contents.
  for (std::string path :
       {file("empty", ""), file("spaced", "s3 cret\n"), file("blank line", "\ns3cret"),
        file("huge", std::string(100000, 'x')), (scratch.path() / "missing").string(), scratch.path().string()}) {
    SCOPED_TRACE(path);
    try {
      read_token_file(path);
      ADD_FAILURE() << "read";
    } catch (const HostError& e) {
      std::string message = e.what();
      EXPECT_EQ(message.find('\n'), std::string::npos);
      // rfind with position 0 can match only at the start, so this tests the prefix: the option,
      // the path and a colon.
      EXPECT_EQ(message.rfind("--token-file " + path + ": ", 0), 0u) << message;
    }
  }
}

TEST(WorkbenchGate, LoopbackAddresses) {
  for (const char* address : {"127.0.0.1", "127.1.2.3", "::1"}) EXPECT_TRUE(is_loopback(address)) << address;
  for (const char* address : {"0.0.0.0", "::", "192.168.1.5", "10.0.0.1", "1270.0.0.1"}) {
    EXPECT_FALSE(is_loopback(address)) << address;
  }
}

}  // namespace
}  // namespace gaugehost::serve::gate_test
