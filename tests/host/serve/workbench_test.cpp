#include "host/serve/workbench.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <boost/beast/core/detail/base64.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC  // a private copy: other tests of this program have their own
#include <stb/stb_image.h>

#include "host/base/host_error.h"
#include "host/draw/panel.h"
#include "host/draw/png.h"
#include "host/draw/render.h"
#include "host/run/session.h"
#include "host/serve/layout_api.h"
#include "tests/host/serve/served_gauges.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve::workbench_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A folder of real modules, copied (not linked) so that a test may replace them.
class ServedFolder : public ::testing::Test {
 protected:
  void SetUp() override { copy_served_gauges(dir_.path()); }
  fs::path gau(const std::string& word) const { return served_gau(dir_.path(), word); }
  WorkbenchOptions options() const { return {.directory = dir_.path().string(), .layout = {}, .window = "Window00"}; }

  // What `gaugehost run <module> --set ... --png` writes.
  std::vector<std::uint8_t> run_png(const std::string& word, std::vector<std::pair<ID32, double>> variables) {
    RunOptions run;
    run.module_path = testsupport::staged_gauge(word);
    run.variables = std::move(variables);
    fs::path png = dir_.path() / "run.png";
    run_gauge(run, [&](const GaugeRun& last) { write_png(draw_run(last), png.string()); });
    return bytes_of(png);
  }

  static ordered_json gauge_state(const Workbench& bench, const std::string& name) {
    return bench.state()["gauges"][name];
  }

  testsupport::TempDir dir_;
};

// An event as logged, its session time (which depends on the machine's speed) left out.
ordered_json without_time(ordered_json event) {
  event.erase("time");
  return event;
}

ordered_json gauge_state_of(const Workbench& bench, const std::string& name) {
  return bench.state()["gauges"][name];
}

TEST_F(ServedFolder, PanelListsGaugesAreasAndEveryVariableTheyRead) {
  Workbench bench(options());
  ordered_json panel = bench.panel();
  ASSERT_EQ(panel["gauges"].size(), std::size(kServedWords));
  // In rows in name order that fill the page's stage (rows_filling), tops
  // aligned, 10 pixels apart: three to a row here.
  EXPECT_EQ(panel["gauges"][0]["name"], "korvan_altimeter");
  EXPECT_EQ(panel["gauges"][1]["name"], "korvan_flaps");
  EXPECT_EQ(panel["gauges"][1]["x"], 210);
  EXPECT_EQ(panel["gauges"][2]["x"], 270);
  EXPECT_EQ(panel["gauges"][3]["x"], 0);
  EXPECT_EQ(panel["gauges"][3]["y"], 210);
  EXPECT_EQ(panel["width"], 620);
  EXPECT_EQ(panel["height"], 410);
  EXPECT_EQ(panel["gauges"][1]["size"], ordered_json({50, 200}));
  const ordered_json& flap_areas = panel["gauges"][1]["areas"];
  ASSERT_EQ(flap_areas.size(), 3u);
  EXPECT_EQ(flap_areas[1], ordered_json::parse(R"({"x":1,"y":85,"width":48,"height":52,"cursor":"hand",
                                                  "flags":536870912,"repeat":false})"));
  const ordered_json& knob = panel["gauges"][0]["areas"];
  ASSERT_EQ(knob.size(), 2u);
  EXPECT_EQ(knob[0]["cursor"], "up");
  EXPECT_EQ(knob[1]["cursor"], "down");
  EXPECT_EQ(knob[0]["repeat"], true);

  std::vector<ID32> tokens;
  for (const auto& variable : panel["variables"]) tokens.push_back(variable["token"]);
  // Element sources, the drum's variable and the fuel quantity gauge's lookups.
  EXPECT_EQ(tokens, (std::vector<ID32>{22, 45, 74, 76, 303, 304, 305, 328, 562, 791}));
  const ordered_json& drum = panel["variables"][3];
  EXPECT_EQ(drum["name"], "barometric_setting");
  EXPECT_EQ(drum["minimum"], 28.1);
  EXPECT_EQ(drum["value"], 29.92);  // where a pilot expects it, not the bottom of its scale
  EXPECT_EQ(drum["gauges"], ordered_json({"korvan_altimeter"}));
  EXPECT_EQ(drum["readings"], ordered_json::parse(R"([{"what":"setting","unit":"inHg","per_unit":1.0,"digits":2,
                                                       "step":0.01}])"));
  const ordered_json& looked_up = panel["variables"][4];
  EXPECT_EQ(looked_up["name"], "fuel_lookup_a");
  EXPECT_EQ(looked_up["maximum"], 100.0);
  // One variable, two gauges: a reading each, in its own scale.
  const ordered_json& oil = panel["variables"][8];
  EXPECT_EQ(oil["gauges"], ordered_json({"korvan_fuelpress", "korvan_oilpress"}));
  ASSERT_EQ(oil["readings"].size(), 2u);
  EXPECT_EQ(oil["readings"][0]["per_unit"], 200.0);
  EXPECT_EQ(oil["readings"][1]["per_unit"], 20.0);
  const ordered_json& lever = panel["variables"][7];
  EXPECT_EQ(lever["readings"][0]["positions"], ordered_json({"up", "first step", "second step"}));
  EXPECT_EQ(lever["readings"][0]["per_position"], 8000.0);
}

// Each reading the page shows is what the gauge's needle element reads, in
// the dial's units (oil in psi; fuel pressure and quantity in hundreds).
TEST_F(ServedFolder, ReadingsAreWhatTheNeedlesShow) {
  struct Case {
    ID32 token;
    double raw;
    const char* gauge;
    std::size_t reading;  // which of the variable's readings
    double dial_units;    // the reading's units in one of the dial's
  };
  const Case cases[] = {
      {562, 13300, "korvan_oilpress", 0, 1},
      {562, 13300, "korvan_fuelpress", 1, 100},
      {791, 1500, "korvan_fuelqty", 0, 100},
  };
  Workbench bench(options());
  ordered_json panel = bench.panel();
  for (const Case& c : cases) {
    bench.set({{c.token, c.raw}});
    bench.frame(Clock::now());
    ordered_json variable;
    for (const auto& v : panel["variables"]) {
      if (v["token"] == c.token) variable = v;
    }
    double per_unit = variable["readings"][c.reading]["per_unit"];
    double needle = gauge_state(bench, c.gauge)["elements"][1]["value"];
    EXPECT_DOUBLE_EQ(c.raw / per_unit / c.dial_units, needle) << c.gauge;
  }
}

TEST_F(ServedFolder, PictureIsTheRunCommandsPngForTheSameVariables) {
  Workbench bench(options());
  bench.set({{562, 11000}});
  bench.frame(Clock::now());
  EXPECT_EQ(picture_of(bench, "korvan_oilpress"), pixels_of(run_png("oilpress", {{562, 11000}})));
  EXPECT_EQ(picture_of(bench, "korvan_fuelpress"), pixels_of(run_png("fuelpress", {{562, 11000}})));
  bench.set({{45, 90}, {22, 45}});
  bench.frame(Clock::now());
  EXPECT_EQ(picture_of(bench, "korvan_radcomp"), pixels_of(run_png("radcomp", {{45, 90}, {22, 45}})));
  EXPECT_NE(picture_of(bench, "korvan_oilpress"), pixels_of(run_png("oilpress", {{562, 0}})));
  EXPECT_EQ(gauge_state(bench, "korvan_oilpress")["elements"][1]["value"], 55.0);
}

TEST_F(ServedFolder, ClickOnTheFlapLeverMovesItAndLogsTheEvent) {
  Workbench bench(options());
  auto result = bench.mouse({.gauge = "korvan_flaps", .x = 25, .y = 100, .button = Button::click}, 0, Clock::now());
  ASSERT_TRUE(std::holds_alternative<ordered_json>(result));
  const ordered_json& sent = std::get<ordered_json>(result)["events"];
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GE(sent[0]["time"].get<double>(), 0.0);
  EXPECT_EQ(without_time(sent[0]), ordered_json::parse(R"({"index": 0, "clock": "session", "gauge": "korvan_flaps",
                                                           "event": 65698, "name": "flap lever set",
                                                           "value": 8191})"));
  EXPECT_EQ(std::get<ordered_json>(result)["area"]["cursor"], "hand");
  bench.frame(Clock::now());
  ordered_json state = bench.state();
  EXPECT_EQ(state["variables"]["328"], 8191.0);
  EXPECT_EQ(state["gauges"]["korvan_flaps"]["elements"][1]["frame"], 1);
  EXPECT_EQ(picture_of(bench, "korvan_flaps"), pixels_of(run_png("flaps", {{328, 8191}})));
  // Outside every area: nothing is sent.
  auto miss = bench.mouse({.gauge = "korvan_flaps", .x = 25, .y = 82, .button = Button::click}, 0, Clock::now());
  EXPECT_EQ(std::get<ordered_json>(miss)["events"], ordered_json::array());
  EXPECT_EQ(std::get<ordered_json>(miss)["area"], nullptr);
  EXPECT_EQ(bench.state()["events"].size(), 1u);
}

TEST_F(ServedFolder, HeldKnobRepeatsUntilReleased) {
  Workbench bench(options());
  Clock::time_point t0 = Clock::now();
  auto events = [&] { return bench.state()["events"].size(); };
  bench.mouse({.gauge = "korvan_altimeter", .x = 35, .y = 175, .button = Button::down}, 7, t0);
  EXPECT_EQ(events(), 1u);
  bench.frame(t0 + 50ms);
  EXPECT_EQ(events(), 1u);
  bench.frame(t0 + kRepeatInterval);
  bench.frame(t0 + 2 * kRepeatInterval);
  EXPECT_EQ(events(), 3u);
  EXPECT_EQ(without_time(bench.state()["events"][2]),
            ordered_json::parse(R"({"index": 2, "clock": "session", "gauge": "korvan_altimeter", "event": 65883,
                                    "name": "altimeter setting up", "value": 0})"));
  EXPECT_NEAR(bench.state()["variables"]["76"].get<double>(), 29.95, 1e-9);  // 29.92 and three hundredths
  bench.mouse({.gauge = "korvan_altimeter", .x = 0, .y = 0, .button = Button::up}, 7, t0 + 250ms);
  bench.frame(t0 + 1s);
  EXPECT_EQ(events(), 3u);

  // A page that goes away releases what it holds, and only that.
  bench.mouse({.gauge = "korvan_radcomp", .x = 10, .y = 170, .button = Button::down}, 8, t0);
  bench.mouse({.gauge = "korvan_altimeter", .x = 10, .y = 170, .button = Button::down}, 9, t0);
  EXPECT_EQ(bench.held_buttons(), 2u);
  bench.release(8);
  EXPECT_EQ(bench.held_buttons(), 1u);
  std::size_t before = events();
  bench.frame(t0 + 2s);
  EXPECT_EQ(events(), before + 1);
  EXPECT_EQ(bench.state()["events"].back()["event"], 65884);

  // A click area without repeat is not held.
  bench.mouse({.gauge = "korvan_flaps", .x = 25, .y = 100, .button = Button::down}, 9, t0);
  EXPECT_EQ(bench.held_buttons(), 1u);
}

TEST_F(ServedFolder, HotReloadKeepsVariablesAndShowsLoadErrors) {
  Workbench bench(options());
  bench.set({{562, 15000}});
  bench.frame(Clock::now());
  std::vector<std::uint8_t> before = png_of(bench, "korvan_oilpress");
  bench.take_news(false);

  // The build writes a module that is no module: an error, the others unharmed.
  std::vector<std::uint8_t> good = bytes_of(gau("oilpress"));
  { std::ofstream(gau("oilpress"), std::ios::binary | std::ios::trunc) << "not a module"; }
  bench.watch_files();  // seen changing
  EXPECT_EQ(gauge_state(bench, "korvan_oilpress")["error"], nullptr);
  bench.watch_files();  // settled: reloaded
  ordered_json failed = gauge_state(bench, "korvan_oilpress");
  ASSERT_TRUE(failed["error"].is_string());
  EXPECT_NE(failed["error"].get<std::string>().find("korvan_oilpress"), std::string::npos) << failed["error"];
  EXPECT_EQ(std::get<ApiError>(bench.png("korvan_oilpress")).status, 503);
  bench.frame(Clock::now());
  EXPECT_EQ(picture_of(bench, "korvan_fuelpress"), pixels_of(run_png("fuelpress", {{562, 15000}})));
  std::optional<ordered_json> news = bench.take_news(true);
  ASSERT_TRUE(news);
  EXPECT_TRUE((*news)["gauges"]["korvan_oilpress"]["error"].is_string());

  // Another module's files in its place: loaded, at the kept variables.
  fs::copy_file(gau("fuelpress"), gau("oilpress"), fs::copy_options::overwrite_existing);
  bench.watch_files();
  bench.watch_files();
  EXPECT_EQ(gauge_state(bench, "korvan_oilpress")["error"], nullptr);
  EXPECT_EQ(picture_of(bench, "korvan_oilpress"), pixels_of(run_png("fuelpress", {{562, 15000}})));
  EXPECT_EQ(bench.state()["variables"]["562"], 15000.0);

  // And back.
  { std::ofstream(gau("oilpress"), std::ios::binary | std::ios::trunc).write(
        reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size())); }
  bench.watch_files();
  bench.watch_files();
  EXPECT_EQ(png_of(bench, "korvan_oilpress"), before);
}

// A module that does not load at the start: its error names the user's
// file, never the private copy that was loaded, and it keeps a dial's room
// in the rows so that the error shows.
TEST_F(ServedFolder, AModuleThatDoesNotLoadNamesTheUsersFileInItsRoom) {
  std::vector<std::uint8_t> good = bytes_of(gau("oilpress"));
  { std::ofstream(gau("oilpress"), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(good.data()), 3000); }
  Workbench bench(options());
  // The editor takes the rows as its panel file, as serve starts it.
  LayoutEditor editor(bench, options(), false);
  ordered_json panel = bench.panel();
  ordered_json failed;
  for (const auto& gauge : panel["gauges"]) {
    if (gauge["name"] == "korvan_oilpress") failed = gauge;
  }
  ASSERT_TRUE(failed["error"].is_string()) << panel;
  std::string error = failed["error"];
  EXPECT_NE(error.find(gau("oilpress").string() + ": truncated"), std::string::npos) << error;
  EXPECT_EQ(error.find("gaugehost-serve-"), std::string::npos) << error;
  EXPECT_EQ(failed["width"], kUnloadedGaugeSide);
  EXPECT_EQ(failed["height"], kUnloadedGaugeSide);
}

TEST_F(ServedFolder, NewsCarriesWhatChangedOnly) {
  Workbench bench(options());
  ASSERT_TRUE(bench.take_news(true));  // the first pictures
  bench.frame(Clock::now());
  std::optional<ordered_json> idle = bench.take_news(true);
  EXPECT_FALSE(idle) << idle->dump().substr(0, 600);
  bench.set({{791, 1500}});
  bench.frame(Clock::now());
  std::optional<ordered_json> news = bench.take_news(true);
  ASSERT_TRUE(news);
  EXPECT_EQ((*news)["variables"], ordered_json::parse(R"({"791": 1500.0})"));
  ASSERT_EQ((*news)["gauges"].size(), 1u);
  EXPECT_TRUE((*news)["gauges"]["korvan_fuelqty"]["png"].is_string());
  EXPECT_EQ((*news)["gauges"]["korvan_fuelqty"]["lookups"], ordered_json({303, 305, 304}));

  // The live picture is the very PNG /api/gauge/<name>.png serves: one
  // encoder for both, and the run command's pixels.
  namespace b64 = boost::beast::detail::base64;
  std::string text = (*news)["gauges"]["korvan_fuelqty"]["png"];
  std::vector<std::uint8_t> live(b64::decoded_size(text.size()));
  live.resize(b64::decode(live.data(), text.data(), text.size()).first);
  EXPECT_EQ(live, png_of(bench, "korvan_fuelqty"));
  EXPECT_EQ(pixels_of(live), pixels_of(run_png("fuelqty", {{791, 1500}})));
}

// A page's picture at the size it shows: the run's picture scaled as
// `sheet --layout` scales a gauge to its place, pixel for pixel; and bounded.
TEST_F(ServedFolder, ScaledPictureIsTheSheetsAtThatSize) {
  fs::path layout = dir_.path() / "panel.cfg";
  { std::ofstream(layout) << "[Window00]\nsize_mm=910,430\ngauge00=korvan_oilpress!korvan_oilpress, 0, 0\n"; }
  Workbench bench({.directory = dir_.path().string(), .layout = layout.string(), .window = "Window00"});
  EXPECT_EQ(bench.panel()["width"], 910);  // the window's size, not the gauges' extent
  EXPECT_EQ(bench.panel()["height"], 430);
  bench.set({{562, 13300}});
  bench.frame(Clock::now());
  for (PictureSize size : {PictureSize{250, 250}, PictureSize{147, 147}, PictureSize{400, 180}}) {
    auto served = bench.png("korvan_oilpress", size);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(served));
    PanelPlace place{.key = "gauge00", .module = "korvan_oilpress", .gauge = "korvan_oilpress", .x = 0, .y = 0,
                     .width = size.width, .height = size.height};
    fs::path sheet = dir_.path() / "sheet.png";
    write_png(draw_panel({place}, dir_.path().string(), {{562, 13300}}), sheet.string());
    EXPECT_EQ(pixels_of(std::get<std::vector<std::uint8_t>>(served)), pixels_of(bytes_of(sheet)))
        << size.width << " x " << size.height;
  }
  // Its own size is the run's picture; past four times its size a side is refused.
  EXPECT_EQ(pixels_of(std::get<std::vector<std::uint8_t>>(bench.png("korvan_oilpress", PictureSize{200, 200}))),
            pixels_of(run_png("oilpress", {{562, 13300}})));
  auto refused = bench.png("korvan_oilpress", PictureSize{801, 200});
  ASSERT_TRUE(std::holds_alternative<ApiError>(refused));
  EXPECT_EQ(std::get<ApiError>(refused).status, 400);
}

// The test module "eventframe" sets the flap lever (event 65698) at each
// pre-update; the flap indicator, after it in the folder's order, reads that
// variable. It shows the lever in the same frame, as the host's loop would,
// and the event is logged once a frame.
TEST(WorkbenchFrames, AnEventSentInAFrameReachesTheGaugesAfterItInTheSameFrame) {
  testsupport::TempDir dir;
  fs::copy_file(testsupport::staged_fixture("eventframe"), served_gau(dir.path(), "eventframe"));
  fs::copy_file(testsupport::staged_gauge("flaps"), served_gau(dir.path(), "flaps"));
  Workbench bench({.directory = dir.path().string(), .layout = {}, .window = "Window00"});
  ASSERT_EQ(bench.folder_modules(), (std::vector<std::string>{"korvan_eventframe", "korvan_flaps"}));
  bench.set({{328, 0.0}});
  std::size_t events = bench.state()["events"].size();
  bench.frame(Clock::now());
  ordered_json state = bench.state();
  EXPECT_EQ(state["variables"]["328"], 16383.0);
  EXPECT_EQ(state["events"].size(), events + 1);

  // The flap indicator alone with the lever there.
  testsupport::TempDir alone;
  fs::copy_file(testsupport::staged_gauge("flaps"), served_gau(alone.path(), "flaps"));
  Workbench flaps({.directory = alone.path().string(), .layout = {}, .window = "Window00"});
  flaps.set({{328, 16383.0}});
  flaps.frame(Clock::now());
  EXPECT_EQ(state["gauges"]["korvan_flaps"]["elements"], gauge_state_of(flaps, "korvan_flaps")["elements"]);
}

// Past the gauges a window holds, a start is refused before any module loads:
// a panel file's window, or a folder without one.
TEST(Workbench, MoreGaugesThanAWindowHoldsAreRefusedAtTheStart) {
  testsupport::TempDir dir;
  copy_served_gauges(dir.path());
  std::string lines = "[Window00]\n";
  for (std::size_t i = 0; i <= kMostGaugesInWindow; ++i) {
    lines += "gauge" + std::to_string(i) + "=korvan_flaps!korvan_flaps, 0, 0\n";
  }
  { std::ofstream(dir.path() / "panel.cfg") << lines; }
  const std::string most = std::to_string(kMostGaugesInWindow);
  try {
    Workbench bench({.directory = dir.path().string(), .layout = (dir.path() / "panel.cfg").string(),
                     .window = "Window00"});
    FAIL() << "started";
  } catch (const HostError& e) {
    EXPECT_NE(std::string(e.what()).find("more than " + most + " gauges"), std::string::npos) << e.what();
  }
  for (std::size_t i = std::size(kServedWords); i <= kMostGaugesInWindow; ++i) {
    fs::copy_file(served_gau(dir.path(), "flaps"), dir.path() / ("korvan_copy" + std::to_string(i) + ".gau"));
  }
  try {
    Workbench bench({.directory = dir.path().string(), .layout = {}, .window = "Window00"});
    FAIL() << "started";
  } catch (const HostError& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(kMostGaugesInWindow + 1) + " modules, more than the " + most),
              std::string::npos)
        << e.what();
  }
}

TEST(Workbench, BadFolderOrLayoutIsRefused) {
  testsupport::TempDir dir;
  EXPECT_THROW(Workbench({.directory = (dir.path() / "none").string(), .layout = {}, .window = "Window00"}),
               HostError);
  EXPECT_THROW(Workbench({.directory = dir.path().string(), .layout = {}, .window = "Window00"}), HostError);
  { std::ofstream(dir.path() / "panel.cfg") << "[Window00]\ngauge00=korvan_oilpress!korvan_oilpress, 0\n"; }
  EXPECT_THROW(Workbench({.directory = dir.path().string(), .layout = (dir.path() / "panel.cfg").string(),
                          .window = "Window00"}),
               HostError);
}

}  // namespace
}  // namespace gaugehost::serve::workbench_test
