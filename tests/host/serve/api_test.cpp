/*
 * Hands literal request lines, query strings and JSON bodies to the API's parsing functions and
 * checks what comes back, with no server or socket running. Most of these functions return a
 * variant that holds either the parsed value or an ApiError, so a test first asserts which
 * alternative it got and then reads it. The functions learn about pages, panel variables and
 * gauges through predicates passed in by the caller, and the three small ones below take that
 * part. The tests share no mutable state and may run in any order.
 */
#include "host/serve/api.h"

#include <gtest/gtest.h>

#include <string>

namespace gaugehost::serve::api_test {
namespace {

// "/" is not listed, yet a request for it must come back named "/index.html", so route_request has
// to do that mapping itself.
bool is_asset(std::string_view path) { return path == "/index.html" || path == "/workbench.js"; }
// The set tests lean on exactly these tokens: "altitude" resolves to 74, and the refused body with
// flap_lever counts on that variable being absent here.
bool on_panel(ID32 token) { return token == 562 || token == 74 || token == 303; }
// Only the mouse tests ask this. Routing accepts korvan_oilpress, which is not listed, so a routed
// gauge name says nothing about whether the gauge exists.
bool is_gauge(std::string_view name) { return name == "korvan_flaps" || name == "korvan_altimeter"; }

// One request and its expected outcome. A row with a status of 405 or 404 stops there, since route
// and name are compared only when status is 0.
struct RouteCase {
  const char* method;
  const char* target;
  int status;  // 0: routed
  Route route = Route::asset;
  // The asset path, or the gauge name without ".png". It is compared for every routed row, so a
  // route that carries no name must leave it empty.
  const char* name = "";
};

// A known path with the wrong method gives 405, and an unknown path gives 404 whatever the method.
// The query takes no part in the match: "/api/state?token=abc" routes like "/api/state". Escapes
// in a path earn no match either, so "korvan_flaps%2e.png" is refused, not read as a name with a
// dot.
TEST(WorkbenchApi, RoutesOnlyItsOwnPathsAndNamesNoFile) {
  const RouteCase cases[] = {
      {"GET", "/", 0, Route::asset, "/index.html"},
      {"HEAD", "/workbench.js?token=x", 0, Route::asset, "/workbench.js"},
      {"GET", "/api/panel", 0, Route::panel},
      {"GET", "/api/state?token=abc", 0, Route::state},
      {"POST", "/api/set", 0, Route::set},
      {"POST", "/api/mouse", 0, Route::mouse},
      {"GET", "/api/live", 0, Route::live},
      {"GET", "/api/gauge/korvan_flaps.png", 0, Route::gauge_png, "korvan_flaps"},
      {"GET", "/api/explain/korvan_oilpress?element=1", 0, Route::gauge_explain, "korvan_oilpress"},
      {"POST", "/api/explain/korvan_oilpress", 405},
      {"GET", "/api/explain/", 404},
      {"GET", "/api/explain/../../etc/passwd", 404},
      {"GET", "/api/explain/korvan_oilpress/", 404},
      {"GET", "/api/replay", 0, Route::replay_state},
      {"POST", "/api/replay", 0, Route::replay_control},
      {"POST", "/api/replay/open?name=a.csv", 0, Route::replay_open},
      {"GET", "/api/recorder", 0, Route::recorder_state},
      {"POST", "/api/recorder/start", 0, Route::recorder_start},
      {"POST", "/api/recorder/stop", 0, Route::recorder_stop},
      {"GET", "/api/recorder/flight.csv", 0, Route::recording},
      {"POST", "/api/layout/reload", 0, Route::layout_reload},
      // Wrong methods on real paths.
      {"PUT", "/api/replay", 405},
      {"GET", "/api/replay/open", 405},
      {"GET", "/api/recorder/start", 405},
      {"POST", "/api/recorder", 405},
      {"POST", "/api/recorder/flight.csv", 405},
      {"POST", "/api/state", 405},
      {"GET", "/api/set", 405},
      {"DELETE", "/api/mouse", 405},
      {"PUT", "/index.html", 405},
      {"POST", "/api/gauge/korvan_flaps.png", 405},
      {"GET", "/api/layout/reload", 405},
      // Anything else is no path: traversal, encoded slashes, files that exist elsewhere.
      {"GET", "/../etc/passwd", 404},
      {"GET", "/api/gauge/../../etc/passwd.png", 404},
      {"GET", "/api/gauge/..%2f..%2fetc%2fpasswd.png", 404},
      {"GET", "/api/gauge/korvan_flaps%2e.png", 404},
      {"GET", "/api/gauge/.png", 404},
      {"GET", "/api/gauge/korvan flaps.png", 404},
      {"GET", "/index.html/", 404},
      {"GET", "/%2e%2e/index.html", 404},
      {"GET", "/api/", 404},
      {"GET", "/api/panel/", 404},
      {"GET", "/host/serve/page/index.html", 404},
      {"GET", "", 404},
      {"GET", "/api/index.html", 404},
      {"GET", "/api/replay/", 404},
      {"POST", "/api/replay/open/../../etc/passwd", 404},
      {"GET", "/api/recorder/../../etc/passwd", 404},
      {"GET", "/api/recorder/other.csv", 404},
  };
  for (const RouteCase& c : cases) {
    // A failed ASSERT leaves the whole test, so later rows do not run. The trace tells which
    // method and target stopped it.
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto routed = route_request(c.method, c.target, is_asset);
    if (c.status == 0) {
      // The text after << is evaluated only when the assertion fails, that is, when the variant
      // does hold an ApiError. On success this std::get would throw.
      ASSERT_TRUE(std::holds_alternative<RouteMatch>(routed)) << std::get<ApiError>(routed).message;
      EXPECT_EQ(std::get<RouteMatch>(routed).route, c.route);
      EXPECT_EQ(std::get<RouteMatch>(routed).name, c.name);
    } else {
      ASSERT_TRUE(std::holds_alternative<ApiError>(routed));
      EXPECT_EQ(std::get<ApiError>(routed).status, c.status);
      // The allowed methods must be filled in for 405, as HTTP demands an Allow header there, and
      // must stay empty for 404.
      EXPECT_EQ(std::get<ApiError>(routed).allow.empty(), c.status != 405);
    }
  }
}

// Absent and empty are different answers: no such parameter gives nullopt, while a parameter
// without a value gives an empty string.
TEST(WorkbenchApi, QueryParameterDecodesPercentOnly) {
  EXPECT_EQ(query_parameter("/x?token=a%20b&c=d", "token"), "a b");
  // "%zz" has no hex digits and "%4" is cut short. Both stay as written and do not make the lookup
  // fail.
  EXPECT_EQ(query_parameter("/x?c=d&token=%zz%4", "token"), "%zz%4");
  EXPECT_EQ(query_parameter("/x?token", "token"), "");
  EXPECT_EQ(query_parameter("/x", "token"), std::nullopt);
  // Names match whole, so "tok" is not taken for "token".
  EXPECT_EQ(query_parameter("/x?tok=1", "token"), std::nullopt);
}

TEST(WorkbenchApi, PictureSizeIsBothSidesInBounds) {
  // Two layers to unwrap: the variant tells a refusal from an accepted query, and the optional
  // inside tells whether a size was asked for at all.
  EXPECT_FALSE(std::get<std::optional<PictureSize>>(parse_picture_size("/api/gauge/g.png")).has_value());
  // The unrelated token parameter must not disturb the size.
  auto size = std::get<std::optional<PictureSize>>(parse_picture_size("/api/gauge/g.png?token=t&width=250&height=125"));
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 250);
  EXPECT_EQ(size->height, 125);
  // One side without the other is refused, as are zero, negative and non-integer sides. 2049 is
  // just too wide, and 99999999999 does not fit 32 bits, so it must be refused and not wrapped
  // into range. In the last entry height=x is bad whatever %31 decodes to.
  for (const char* bad : {"?width=250", "?height=9", "?width=0&height=10", "?width=-1&height=10",
                          "?width=2049&height=10", "?width=99999999999&height=1", "?width=1.5&height=2",
                          "?width=&height=4", "?width=1e3&height=4", "?width=%31&height=x"}) {
    auto refused = parse_picture_size(std::string("/api/gauge/g.png") + bad);
    ASSERT_TRUE(std::holds_alternative<ApiError>(refused)) << bad;
    EXPECT_EQ(std::get<ApiError>(refused).status, 400) << bad;
  }
}

// Leaving the element out is valid and gives an empty optional, which must stay distinct from
// element 0.
TEST(WorkbenchApi, ExplainTakesOneElementIndex) {
  EXPECT_EQ(std::get<std::optional<int>>(parse_explain_query("/api/explain/g")), std::nullopt);
  EXPECT_EQ(std::get<std::optional<int>>(parse_explain_query("/api/explain/g?element=0")), 0);
  EXPECT_EQ(std::get<std::optional<int>>(parse_explain_query("/api/explain/g?element=65535")), 65535);
  // 65535 passes above and 65536 fails here, which pins the upper limit. "01" is refused although
  // its value would be in range, so an index has one spelling only. The twenty nines overflow even
  // 64 bits and must not wrap.
  for (const char* bad : {"?element=", "?element=-1", "?element=01", "?element=1.0", "?element=65536",
                          "?element=99999999999999999999", "?element=x"}) {
    auto refused = parse_explain_query(std::string("/api/explain/g") + bad);
    ASSERT_TRUE(std::holds_alternative<ApiError>(refused)) << bad;
    EXPECT_EQ(std::get<ApiError>(refused).status, 400) << bad;
  }
}

// A key is either a decimal token or a variable name, and both end up as a token. Values may be
// negative or fractional.
TEST(WorkbenchApi, SetTakesTokensAndNamesOfThePanel) {
  auto parsed = parse_set(R"({"variables": {"562": 11000, "altitude": 1200.5, "303": -4}})", on_panel);
  ASSERT_TRUE(std::holds_alternative<std::vector<VariableChange>>(parsed)) << std::get<ApiError>(parsed).message;
  const auto& changes = std::get<std::vector<VariableChange>>(parsed);
  // Fatal on purpose of the indexing below: with fewer changes, changes[2] would read past the
  // end.
  ASSERT_EQ(changes.size(), 3u);
  // nlohmann keeps object keys sorted: 303, 562, altitude.
  EXPECT_EQ(changes[0].token, 303u);
  EXPECT_EQ(changes[0].value, -4);
  EXPECT_EQ(changes[1].token, 562u);
  EXPECT_EQ(changes[1].value, 11000);
  // "altitude" becomes 74 but still comes last, because the order follows the key text and not the
  // resolved token.
  EXPECT_EQ(changes[2].token, 74u);
  EXPECT_EQ(changes[2].value, 1200.5);
}

// Tokens in hex, as flights and the command line take them.
TEST(WorkbenchApi, SetTakesTokensInHex) {
  // 0x232 is 2*256 + 3*16 + 2 = 562 and 0X4a is 4*16 + 10 = 74. The second key comes out first,
  // since 'X' sorts before 'x' in ASCII.
  auto parsed = parse_set(R"({"variables": {"0x232": 11000, "0X4a": 500}})", on_panel);
  ASSERT_TRUE(std::holds_alternative<std::vector<VariableChange>>(parsed)) << std::get<ApiError>(parsed).message;
  const auto& changes = std::get<std::vector<VariableChange>>(parsed);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].token, 74u);
  EXPECT_EQ(changes[1].token, 562u);
}

// One bad entry refuses the whole body, so a caller never gets part of a set to apply.
TEST(WorkbenchApi, SetRefusesBadBodiesWhole) {
  // 4294967296 is 2^32 and would turn into 0 if cut to 32 bits, so the range has to be checked
  // before narrowing. The signed, padded and zero-led keys guard against a lenient number parser
  // that would read them as 562.
  const char* bodies[] = {
      "",
      "not json",
      "{\"variables\": {\"562\": 1}",                 // cut short
      "[1, 2]",                                       // not an object
      "{}",                                           // no variables
      "{\"variables\": [562, 1]}",                    // wrong type
      "{\"variables\": {\"562\": \"11000\"}}",        // a string, not a number
      "{\"variables\": {\"562\": null}}",
      "{\"variables\": {\"562\": true}}",
      "{\"variables\": {\"562\": NaN}}",              // not JSON
      "{\"variables\": {\"562\": Infinity}}",
      "{\"variables\": {\"562\": 1e400}}",            // overflows to infinity
      "{\"variables\": {\"562\": 1e10}}",             // past the limit
      "{\"variables\": {\"562\": -1e300}}",
      "{\"variables\": {\"562\": 1, \"999\": 2}}",    // one unknown token refuses all
      "{\"variables\": {\"0\": 1}}",
      "{\"variables\": {\"4294967296\": 1}}",
      "{\"variables\": {\"-562\": 1}}",
      "{\"variables\": {\"+-562\": 1}}",
      "{\"variables\": {\"+562\": 1}}",
      "{\"variables\": {\"0562\": 1}}",           // a leading zero: not token 562
      "{\"variables\": {\" 562\": 1}}",
      "{\"variables\": {\"oil pressure\": 1}}",
      "{\"variables\": {\"flap_lever\": 1}}",         // a known name, but not on this panel
      "{\"variables\": {\"562\": 1}, \"extra\": 1}",  // unknown field
      "{\"variables\": {\"562\": {\"value\": 1}}}",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    auto parsed = parse_set(body, on_panel);
    ASSERT_TRUE(std::holds_alternative<ApiError>(parsed));
    EXPECT_EQ(std::get<ApiError>(parsed).status, 400);
    EXPECT_FALSE(std::get<ApiError>(parsed).message.empty());
  }
  // A huge but acceptable number and an empty set pass.
  EXPECT_TRUE(std::holds_alternative<std::vector<VariableChange>>(parse_set(R"({"variables":{"562":1e9}})", on_panel)));
  // An empty "variables" object is a valid change of nothing, unlike the body {} above, where the
  // field itself is missing.
  EXPECT_TRUE(std::holds_alternative<std::vector<VariableChange>>(parse_set(R"({"variables":{}})", on_panel)));
}

// GET /api/state's query: the events after an index, or the last N; plain decimals only.
TEST(WorkbenchApi, StateQueryNamesWhichEvents) {
  // std::get throws when the query was refused, which fails the test, so the checks below need no
  // assertion of their own.
  auto query = [](std::string_view target) { return std::get<StateQuery>(parse_state_query(target)); };
  EXPECT_FALSE(query("/api/state").events_after);
  EXPECT_FALSE(query("/api/state").events_last);
  // Index 0 must arrive as a present value. Treating it as "not given" would lose the request for
  // everything after it.
  EXPECT_EQ(query("/api/state?events_after=0").events_after, 0u);
  // 123456789012 is above 2^32, so the index must be kept in 64 bits.
  EXPECT_EQ(query("/api/state?events_after=123456789012").events_after, 123456789012u);
  EXPECT_EQ(query("/api/state?events=1").events_last, 1u);
  EXPECT_EQ(query("/api/state?events=1000").events_last, 1000u);
  // events runs from 1 to 1000, so 0 and 1001 fail on either side. The two parameters name
  // different ranges and are refused together, though each value is fine alone.
  for (const char* bad : {"?events_after=", "?events_after=-1", "?events_after=+-1", "?events_after=+1",
                          "?events_after=01", "?events_after=1.5", "?events_after=99999999999999999999",
                          "?events_after=0x10", "?events=0", "?events=1001", "?events=007", "?events=-5",
                          "?events=1&events_after=2"}) {
    SCOPED_TRACE(bad);
    auto parsed = parse_state_query(std::string("/api/state") + bad);
    ASSERT_TRUE(std::holds_alternative<ApiError>(parsed));
    EXPECT_EQ(std::get<ApiError>(parsed).status, 400);
  }
}

TEST(WorkbenchApi, MouseCommands) {
  // A click names its gauge and both coordinates as JSON integers.
  auto click = parse_mouse(R"({"gauge": "korvan_flaps", "x": 25, "y": 100, "button": "click"})", is_gauge);
  ASSERT_TRUE(std::holds_alternative<MouseCommand>(click));
  EXPECT_EQ(std::get<MouseCommand>(click).gauge, "korvan_flaps");
  EXPECT_EQ(std::get<MouseCommand>(click).x, 25);
  EXPECT_EQ(std::get<MouseCommand>(click).y, 100);
  EXPECT_EQ(std::get<MouseCommand>(click).button, Button::click);
  // A release may leave the position out.
  auto up = parse_mouse(R"({"gauge": "korvan_altimeter", "button": "up"})", is_gauge);
  ASSERT_TRUE(std::holds_alternative<MouseCommand>(up));
  EXPECT_EQ(std::get<MouseCommand>(up).button, Button::up);
  // A live message wraps the same command in a "mouse" field. Negative coordinates are accepted,
  // as x = -3 shows.
  auto down = parse_live_message(R"({"mouse": {"gauge": "korvan_altimeter", "x": -3, "y": 170, "button": "down"}})",
                                 is_gauge);
  ASSERT_TRUE(std::holds_alternative<MouseCommand>(down));
  EXPECT_EQ(std::get<MouseCommand>(down).x, -3);
  EXPECT_EQ(std::get<MouseCommand>(down).button, Button::down);
}

TEST(WorkbenchApi, MouseRefusesBadCommands) {
  // 25.0 and 1e3 are whole numbers, but JSON parsing makes them floating point, and only integers
  // are taken. 18446744073709551615 is 2^64 - 1 and would become -1 in a signed cast, inside the
  // accepted range. The last body shows that "up" takes both coordinates or neither.
  const char* bodies[] = {
      "{",
      "\"click\"",
      R"({"x": 25, "y": 100, "button": "click"})",
      R"({"gauge": "korvan_nothing", "x": 25, "y": 100, "button": "click"})",
      R"({"gauge": 7, "x": 25, "y": 100, "button": "click"})",
      R"({"gauge": "korvan_flaps", "x": 25.5, "y": 100, "button": "click"})",
      R"({"gauge": "korvan_flaps", "x": 25.0, "y": 100, "button": "click"})",
      R"({"gauge": "korvan_flaps", "x": "25", "y": 100, "button": "click"})",
      R"({"gauge": "korvan_flaps", "x": 25, "button": "click"})",
      R"({"gauge": "korvan_flaps", "x": 25, "y": 1e3, "button": "click"})",
      R"({"gauge": "korvan_flaps", "x": 25, "y": 99999999999, "button": "click"})",
      R"({"gauge": "korvan_flaps", "x": 25, "y": 18446744073709551615, "button": "click"})",
      R"({"gauge": "korvan_flaps", "x": -100001, "y": 0, "button": "click"})",
      R"({"gauge": "korvan_flaps", "x": 25, "y": 100, "button": "right"})",
      R"({"gauge": "korvan_flaps", "x": 25, "y": 100})",
      R"({"gauge": "korvan_flaps", "x": 25, "y": 100, "button": "click", "repeat": 5})",
      R"({"gauge": "korvan_flaps", "x": 1, "button": "up"})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    auto parsed = parse_mouse(body, is_gauge);
    ASSERT_TRUE(std::holds_alternative<ApiError>(parsed));
    EXPECT_EQ(std::get<ApiError>(parsed).status, 400);
  }
  // The envelope is strict too: it must hold "mouse", as an object, and nothing beside it. Only
  // the refusal is checked here, not its status.
  for (const char* message : {R"({"set": {}})", R"({"mouse": 1})", R"({"mouse": {}, "x": 1})"}) {
    SCOPED_TRACE(message);
    EXPECT_TRUE(std::holds_alternative<ApiError>(parse_live_message(message, is_gauge)));
  }
}

// Each field is optional, and an absent one stays empty instead of getting a default, so the
// caller can tell "leave it" from "set it to false".
TEST(WorkbenchApi, ReplayControlTakesEachFieldAlone) {
  auto parsed = parse_replay_control(R"({"playing": true, "time": 91.5, "speed": 0.25, "loop": false})");
  ASSERT_TRUE(std::holds_alternative<ReplayControl>(parsed)) << std::get<ApiError>(parsed).message;
  const ReplayControl& control = std::get<ReplayControl>(parsed);
  EXPECT_EQ(control.playing, true);
  EXPECT_EQ(control.time, 91.5);
  EXPECT_EQ(control.speed, 0.25);
  // Compares an optional with false: it passes only if the field is present and false, not if it
  // is missing.
  EXPECT_EQ(control.loop, false);
  EXPECT_FALSE(control.marker_index || control.marker_label);
  // The JSON type of "marker" picks the field: a number fills marker_index, a string marker_label.
  auto by_index = std::get<ReplayControl>(parse_replay_control(R"({"marker": 3, "speed": 16})"));
  EXPECT_EQ(by_index.marker_index, 3u);
  EXPECT_EQ(by_index.speed, 16.0);
  EXPECT_FALSE(by_index.playing || by_index.time);
  auto by_label = std::get<ReplayControl>(parse_replay_control(R"({"marker": "Flaps up"})"));
  EXPECT_EQ(by_label.marker_label, "Flaps up");
  // An empty object is accepted and asks for no change.
  auto nothing = std::get<ReplayControl>(parse_replay_control("{}"));
  EXPECT_FALSE(nothing.playing || nothing.time || nothing.speed || nothing.loop || nothing.marker_index);
}

TEST(WorkbenchApi, ReplayControlRefusesBadBodiesWhole) {
  // Speed is taken from 0.25 to 16 in the test above, and 0.2 and 17 fall just outside. 1e999
  // overflows a double. A marker and a time both name a position, so they are refused together.
  // Booleans must be real ones: neither 1 nor "true" will do.
  const char* bodies[] = {
      "", "[]", "{\"playing\": 1}", "{\"playing\": \"true\"}", "{\"loop\": null}",
      "{\"time\": -0.5}", "{\"time\": 1e10}", "{\"time\": \"12\"}", "{\"time\": NaN}",
      "{\"speed\": 0.2}", "{\"speed\": 17}", "{\"speed\": 0}", "{\"speed\": -1}", "{\"speed\": 1e999}",
      "{\"marker\": -1}", "{\"marker\": 1.5}", "{\"marker\": \"\"}", "{\"marker\": [1]}",
      "{\"marker\": 1, \"time\": 2}", "{\"play\": true}", "{\"playing\": true, \"extra\": 1}",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    auto parsed = parse_replay_control(body);
    ASSERT_TRUE(std::holds_alternative<ApiError>(parsed));
    EXPECT_EQ(std::get<ApiError>(parsed).status, 400);
  }
}

// The result is a bare display name: the value is percent-decoded, cut to what follows the last
// separator, cleaned and shortened, with "upload.csv" when nothing is left.
TEST(WorkbenchApi, UploadNameIsOnlyShownText) {
  EXPECT_EQ(upload_name("/api/replay/open"), "upload.csv");
  EXPECT_EQ(upload_name("/api/replay/open?name=flight.csv&token=x"), "flight.csv");
  // Decoding must come before the cut. "..%2F..%2Fetc%2Fpasswd" has no slash until %2F is decoded,
  // and then only "passwd" remains.
  EXPECT_EQ(upload_name("/api/replay/open?name=..%2F..%2Fetc%2Fpasswd"), "passwd");
  // %5C is a backslash, which counts as a separator on every platform, so Windows paths are cut as
  // well.
  EXPECT_EQ(upload_name("/api/replay/open?name=C:%5Cfl%C3%BCge%5Cx.csv"), "x.csv");
  // The letter is two bytes in UTF-8, C3 BC, and each byte outside plain ASCII turns into its own
  // '?'.
  EXPECT_EQ(upload_name("/api/replay/open?name=fl%C3%BCge.csv"), "fl??ge.csv");
  EXPECT_EQ(upload_name("/api/replay/open?name=a%0Ab"), "a?b");
  // Nothing follows the slash, so the default name steps in.
  EXPECT_EQ(upload_name("/api/replay/open?name=dir%2F"), "upload.csv");
  // 200 characters are cut to 80.
  EXPECT_EQ(upload_name("/api/replay/open?name=" + std::string(200, 'a')), std::string(80, 'a'));
}

TEST(WorkbenchApi, ErrorBodyIsJsonEvenForOddText) {
  // The doubled backslashes leave the escapes for the JSON parser, which turns them into U+0001
  // (one byte) and U+00E9 (two bytes). That makes the three question marks expected below.
  auto parsed = parse_set("{\"variables\": {\"\\u0001\\u00e9\": 1}}", on_panel);
  ASSERT_TRUE(std::holds_alternative<ApiError>(parsed));
  std::string body = error_body(std::get<ApiError>(parsed));
  EXPECT_EQ(body.rfind("{\"error\":\"no variable '?\?\?' on this panel\"}", 0), 0u) << body;
}

TEST(ReplayMapApi, TakesAMapsTextOrNullAndRefusesTheRest) {
  auto map = parse_map_upload(R"({"name": "a/b\u0001.map", "text": "time = t\n"})");
  ASSERT_TRUE(std::holds_alternative<MapUpload>(map));
  // The control character becomes '?', but the slash stays: unlike upload_name, this does not cut
  // the name at separators.
  EXPECT_EQ(std::get<MapUpload>(map).name, "a/b?.map");
  EXPECT_EQ(std::get<MapUpload>(map).text, "time = t\n");
  auto cleared = parse_map_upload(R"({"text": null})");
  ASSERT_TRUE(std::holds_alternative<MapUpload>(cleared));
  // A null text is accepted and leaves the optional empty, whereas a body without "text" is
  // refused below. The name may be left out.
  EXPECT_FALSE(std::get<MapUpload>(cleared).text);
  for (const char* bad : {R"({"name": "x.map"})", R"({"text": 5})", R"({"text": "", "extra": 1})", "[]", "nope"}) {
    auto refused = parse_map_upload(bad);
    ASSERT_TRUE(std::holds_alternative<ApiError>(refused)) << bad;
    EXPECT_EQ(std::get<ApiError>(refused).status, 400) << bad;
  }
  // The predicate denies every asset, so the route must be found without asking for a page of that
  // name.
  auto routed = route_request("POST", "/api/replay/map", [](std::string_view) { return false; });
  ASSERT_TRUE(std::holds_alternative<RouteMatch>(routed));
  EXPECT_EQ(std::get<RouteMatch>(routed).route, Route::replay_map);
  EXPECT_EQ(std::get<ApiError>(route_request("GET", "/api/replay/map", [](std::string_view) { return false; })).status, 405);
}

}  // namespace
}  // namespace gaugehost::serve::api_test
