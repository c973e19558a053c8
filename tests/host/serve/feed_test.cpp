// The live feeds: each kind of datagram taken or refused whole, with its
// first error; the board merging datagrams into one frame's changes, counting
// and going stale; feed addresses; and on the real modules, a feed beside a
// flight that plays (shown, not applied) and that is paused (applied).
#include "host/serve/feed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "host/serve/workbench.h"
#include "tests/host/serve/served_gauges.h"
#include "tests/support/test_support.h"

namespace feed_test {

using gaugehost::serve::ApiError;
using gaugehost::serve::FeedAddress;
using gaugehost::serve::FeedBoard;
using gaugehost::serve::VariableChange;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The panel of these tests: altitude, airspeed, the flap lever, oil pressure.
const std::set<ID32> kPanel = {74, 61, 328, 562};
// Unlike fuel_quantity, flap_lever (328) is on this panel, which the cases below rely on.
bool on_panel(ID32 token) { return kPanel.contains(token); }

struct Datagram {
  const char* name;
  std::string text;
  // Pairs in the order expected back. Empty can stand for a refusal because a datagram without any
  // pairs is itself an error.
  std::vector<std::pair<ID32, double>> taken;  // empty: refused
  std::string error;
};

// A fault in a later pair refuses the good ones before it as well. The exact error text is
// compared, so rewording a message means changing this table.
TEST(FeedDatagram, EachIsTakenWholeOrRefusedWithItsFirstError) {
  // Text pairs keep the order they were written in. 0x148 is 256 + 64 + 8 = 328, but hex is taken
  // for tokens only, not for values. The binary case passes its length of 12 explicitly, since a
  // plain C string would end at the zero byte, and that byte sits at offset 10, after
  // "altitude=1".
  const Datagram cases[] = {
      {"names", "altitude=1250.5,airspeed=96", {{74, 1250.5}, {61, 96}}, ""},
      {"tokens_decimal_and_hex", "74=1;0x148=8191", {{74, 1}, {328, 8191}}, ""},
      {"every_separator", "altitude=1\tairspeed=2 562=3\r\nflap_lever=0;\n", {{74, 1}, {61, 2}, {562, 3}, {328, 0}}, ""},
      {"blanks_around_equals_and_any_case", "  ALTITUDE = -5e2 ,Oil_Pressure= +7", {{74, -500}, {562, 7}}, ""},
      // A JSON object's keys come in their sorted order.
      {"json_of_api_set", "{\"variables\": {\"altitude\": 3, \"562\": 4}}", {{562, 4}, {74, 3}}, ""},
      {"garbage", "hello", {}, "'hello' is half a pair: write NAME=VALUE"},
      {"half_a_pair_after_a_good_one", "altitude=1,airspeed", {}, "'airspeed' is half a pair: write NAME=VALUE"},
      {"no_value", "altitude=,airspeed=3", {}, "'altitude' has no value: write NAME=VALUE"},
      {"no_name", "=5", {}, "'=' without a name before it: write NAME=VALUE"},
      {"nan", "altitude=nan", {}, "the value of 'altitude', 'nan', is not a decimal number"},
      {"hex_value", "altitude=0x10", {}, "the value of 'altitude', '0x10', is not a decimal number"},
      {"infinite", "airspeed=1e999", {}, "the value of 'airspeed' is out of range"},
      {"past_the_api_limit", "airspeed=2e9", {}, "the value of 'airspeed' is out of range"},
      {"unknown_name", "airspeed=1,altitud=1", {},
       "unknown variable 'altitud' (a token, or one of " + testsupport::known_variable_names() + ")"},
      {"token_zero", "0=1", {}, "token 0 names no variable"},
      {"not_on_this_panel", "fuel_quantity=5", {}, "no variable 'fuel_quantity' on this panel"},
      {"empty", " ,; \n", {}, "no NAME=VALUE pairs"},
      {"binary", std::string("altitude=1\0\x01", 12), {}, "not text: byte 0x00 at 10"},
      {"json_not_an_object_of_values", "{\"variables\": 5}", {}, "'variables' must be an object of token: value"},
      {"json_nan_is_no_json", "{\"variables\": {\"altitude\": NaN}}", {}, "the body is not JSON"},
  };
  for (const Datagram& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = gaugehost::serve::parse_datagram(c.text, on_panel);
    if (c.taken.empty()) {
      ASSERT_TRUE(std::holds_alternative<ApiError>(parsed));
      EXPECT_EQ(std::get<ApiError>(parsed).message, c.error);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::vector<VariableChange>>(parsed)) << std::get<ApiError>(parsed).message;
    // Plain pairs compare token, value and order in one check.
    std::vector<std::pair<ID32, double>> got;
    for (const VariableChange& change : std::get<std::vector<VariableChange>>(parsed)) got.emplace_back(change.token, change.value);
    EXPECT_EQ(got, c.taken);
  }
}

TEST(FeedBoard, ARefusedDatagramChangesNothingAndTheFrameGetsTheLastOfEach) {
  FeedBoard board;
  // The number returned is the feed's handle for later calls and also its place in the state
  // array.
  std::size_t feed = board.add("udp://127.0.0.1:49000");
  auto now = FeedBoard::Clock::now();
  board.receive(feed, "altitude=100", on_panel, now);
  board.receive(feed, "altitude=200,airspeed=oops", on_panel, now);  // refused whole: altitude stays 100
  // A thousand datagrams between two frames collapse into one pending change that holds the last
  // value, 1000.
  for (int i = 1; i <= 1000; ++i) board.receive(feed, "airspeed=" + std::to_string(i), on_panel, now);
  std::vector<VariableChange> pending = board.take_pending();
  ASSERT_EQ(pending.size(), 2u);
  // Changes come sorted by token, not by arrival: altitude (74) was received first but follows
  // airspeed (61).
  EXPECT_EQ(pending[0].token, 61u);
  EXPECT_EQ(pending[0].value, 1000);
  EXPECT_EQ(pending[1].token, 74u);
  EXPECT_EQ(pending[1].value, 100);
  EXPECT_TRUE(board.take_pending().empty()) << "a frame's changes are taken once";
  ordered_json state = board.state(now, true)[0];
  // 1 altitude + 1000 airspeed datagrams. The refused one counts only as rejected.
  EXPECT_EQ(state["taken"], 1001);
  EXPECT_EQ(state["rejected"], 1);
  // The last error stays visible although a thousand good datagrams followed it.
  EXPECT_EQ(state["last_error"], "the value of 'airspeed', 'oops', is not a decimal number");
  // Taking the pending changes does not clear the values shown here.
  EXPECT_EQ(state["variables"], (ordered_json{{"61", 1000.0}, {"74", 100.0}}));
  // An oversized datagram is refused unread; a sender not let in is only counted.
  board.receive_oversized(feed, gaugehost::serve::kMostDatagramBytes + 1, now);
  // Raises only the dropped count: rejected is 2 from the oversized datagram, and the last error
  // remains that one's.
  board.drop(feed);
  state = board.state(now, true)[0];
  EXPECT_EQ(state["rejected"], 2);
  EXPECT_EQ(state["dropped"], 1);
  EXPECT_EQ(state["last_error"], "a datagram of 8193 bytes; at most 8192");
  EXPECT_TRUE(board.take_pending().empty());
}

// Time is passed in, so a minute goes by without sleeping. The limit is bracketed at 1999 and 2001
// ms, and exactly two seconds is left open.
TEST(FeedBoard, AFeedGoesStaleTwoSecondsAfterItsLastDatagram) {
  FeedBoard board;
  std::size_t quiet = board.add("udp://127.0.0.1:1");
  std::size_t talking = board.add("udp://127.0.0.1:2");
  auto t0 = FeedBoard::Clock::now();
  board.receive(talking, "airspeed=5", on_panel, t0);
  struct Moment {
    std::chrono::milliseconds after;
    bool stale;
  };
  for (Moment m : {Moment{0ms, false}, Moment{1999ms, false}, Moment{2001ms, true}, Moment{60000ms, true}}) {
    ordered_json state = board.state(t0 + m.after, false);
    EXPECT_EQ(state[talking]["stale"], m.stale) << m.after.count();
    EXPECT_NEAR(state[talking]["seconds_since_last"].get<double>(), m.after.count() / 1000.0, 1e-9);
    // Reports the flag handed to state(), here false.
    EXPECT_EQ(state[talking]["applied"], false);
    // A feed that has never received anything is stale from the start and has null instead of an
    // age.
    EXPECT_EQ(state[quiet]["stale"], true);
    EXPECT_EQ(state[quiet]["seconds_since_last"], nullptr);
  }
  EXPECT_EQ(board.state(t0, true)[talking]["stale_after"], gaugehost::serve::kFeedStaleSeconds);
}

TEST(FeedAddress, LoopbackUnlessAnotherIsNamed) {
  struct Case {
    const char* text;
    // Compared with the resolved form: both an omitted address and "localhost" give 127.0.0.1.
    // Listening on every interface has to be asked for as 0.0.0.0.
    std::string host;  // empty: refused, with `error`
    int port;
    std::string error;
  };
  const Case cases[] = {
      {"udp://127.0.0.1:49000", "127.0.0.1", 49000, ""},
      {"udp://:49000", "127.0.0.1", 49000, ""},
      {"udp://localhost:0", "127.0.0.1", 0, ""},
      {"udp://[::1]:5", "::1", 5, ""},
      {"udp://0.0.0.0:5", "0.0.0.0", 5, ""},
      {"tcp://127.0.0.1:5", "", 0, "write it as udp://ADDRESS:PORT, such as udp://127.0.0.1:49000"},
      {"udp://127.0.0.1", "", 0, "no port: udp://ADDRESS:PORT"},
      {"udp://127.0.0.1:65536", "", 0, "the port must be a number from 0 to 65535"},
      {"udp://127.0.0.1:-1", "", 0, "the port must be a number from 0 to 65535"},
      {"udp://::1:5", "", 0, "an IPv6 address goes in brackets before the port: udp://[::1]:49000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The error alternative is a plain std::string here, not an ApiError.
    auto parsed = gaugehost::serve::parse_feed_address(c.text);
    if (c.host.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      EXPECT_EQ(std::get<std::string>(parsed), c.error);
    } else {
      ASSERT_TRUE(std::holds_alternative<FeedAddress>(parsed)) << std::get<std::string>(parsed);
      EXPECT_EQ(std::get<FeedAddress>(parsed).host, c.host);
      EXPECT_EQ(std::get<FeedAddress>(parsed).port, c.port);
    }
  }
  // The way back has to restore the brackets, or the port could not be told from the address.
  EXPECT_EQ(gaugehost::serve::feed_address_text("::1", 7), "udp://[::1]:7");
}

// googletest builds a new fixture for each test, so each one works on its own copy of the gauges
// in its own temporary directory.
class FedPanel : public ::testing::Test {
 protected:
  void SetUp() override { gaugehost::serve::copy_served_gauges(dir_.path() / "gauges"); }
  // Must name the same directory that SetUp fills. Call it only after SetUp, as the test bodies
  // do.
  gaugehost::serve::WorkbenchOptions options() const {
    return {.directory = (dir_.path() / "gauges").string(), .layout = {}, .window = "Window00"};
  }
  std::string write(const std::string& name, const std::string& text) {
    std::filesystem::path path = dir_.path() / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // Outlives each Workbench, which is a local of the test body and is destroyed before the
  // fixture.
  testsupport::TempDir dir_;
};

TEST_F(FedPanel, DatagramsReachTheGaugesAtTheNextFrameAndStayWhenTheFeedGoesQuiet) {
  gaugehost::serve::Workbench bench(options());
  std::size_t feed = bench.feeds().add("udp://127.0.0.1:1");
  // Holds the bench by reference, so it must not be used after the bench is gone.
  auto is_variable = [&](ID32 token) { return bench.is_variable(token); };
  auto t0 = gaugehost::serve::Clock::now();
  // Sends 0, 100, ... 4900, all before the first frame. Only the last may reach the gauge.
  for (int i = 0; i < 50; ++i) bench.feeds().receive(feed, "oil_pressure=" + std::to_string(i * 100), is_variable, t0);
  EXPECT_EQ(bench.state()["variables"]["562"], 0.0) << "not before the frame";
  // Receiving only queues the change. frame() is what moves it into the variables.
  bench.frame(t0 + 16ms);
  EXPECT_EQ(bench.state()["variables"]["562"], 4900.0);
  bench.frame(t0 + 5s);  // stale by now: the gauges keep the last values
  EXPECT_EQ(bench.state()["variables"]["562"], 4900.0);
  ordered_json feeds = bench.feeds().state(t0 + 5s, true);
  EXPECT_EQ(feeds[0]["stale"], true);
  EXPECT_EQ(feeds[0]["taken"], 50);
  EXPECT_EQ(bench.state()["feeds"][0]["address"], "udp://127.0.0.1:1") << "/api/state shows the feeds";
}

TEST_F(FedPanel, WhileAFlightPlaysTheFeedIsShownNotApplied) {
  gaugehost::serve::Workbench bench(options());
  std::size_t feed = bench.feeds().add("udp://127.0.0.1:1");
  auto is_variable = [&](ID32 token) { return bench.is_variable(token); };
  // A straight climb of 100 per second, which makes the altitude easy to predict at any moment.
  std::string flight = write("climb.csv", "time,altitude\n0,0\n10,1000\n");
  auto t0 = gaugehost::serve::Clock::now();
  bench.open_flight(flight, "climb.csv", false, t0);
  ASSERT_FALSE(std::holds_alternative<ApiError>(bench.control_replay({.playing = true}, t0)));
  bench.feeds().receive(feed, "altitude=9999,oil_pressure=3000", is_variable, t0 + 1s);
  // Two seconds into playing, the flight stands between its rows at 0 and 10 s: 1000 * 2 / 10 =
  // 200.
  bench.frame(t0 + 2s);
  ordered_json state = bench.state();
  EXPECT_DOUBLE_EQ(state["variables"]["74"].get<double>(), 200.0) << "the flight drives the altitude";
  // The flight has no oil pressure column, and the feed's 3000 is still not applied: playing shuts
  // out the whole feed, not only the variables the flight drives.
  EXPECT_EQ(state["variables"]["562"], 0.0) << "nor does the feed set what the flight lacks";
  EXPECT_EQ(state["feeds"][0]["applied"], false);
  EXPECT_EQ(state["feeds"][0]["variables"]["74"], 9999.0) << "shown all the same";
  EXPECT_EQ(bench.replay_state()["playing"], true) << "a datagram does not pause the flight";
  // Paused, the next datagram reaches the gauges; the replay stays paused.
  ASSERT_FALSE(std::holds_alternative<ApiError>(bench.control_replay({.playing = false}, t0 + 3s)));
  bench.frame(t0 + 3s);
  // Paused at 3 s the altitude is 300. The 9999 that arrived during playback must not turn up now,
  // so changes that were not applied are discarded, not saved.
  EXPECT_DOUBLE_EQ(bench.state()["variables"]["74"].get<double>(), 300.0) << "nothing held back is applied late";
  // A datagram that arrives after the pause is applied at the next frame and overrides the
  // altitude the flight left behind.
  bench.feeds().receive(feed, "altitude=9999", is_variable, t0 + 4s);
  bench.frame(t0 + 4s);
  state = bench.state();
  EXPECT_EQ(state["variables"]["74"], 9999.0);
  EXPECT_EQ(state["feeds"][0]["applied"], true);
  EXPECT_EQ(bench.replay_state()["playing"], false);
}

}  // namespace feed_test
