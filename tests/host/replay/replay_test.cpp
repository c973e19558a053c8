// The replay on real modules: a frame at a time is the sheet's drawing at the
// variables of that time; clicks and holds act through the modules' mouse
// areas; the animation decodes to the frames drawn; markers against goldens.
#include <gtest/gtest.h>

#include <webp/demux.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <sstream>
#include <utility>

#include "host/draw/png.h"
#include "host/draw/panel.h"
#include "host/draw/render.h"
#include "host/run/session.h"
#include "host/run/variables.h"
#include "host/replay/replay.h"
#include "tests/support/test_support.h"

namespace replay_test {
namespace {

namespace fs = std::filesystem;
using gaugehost::Canvas;
using gaugehost::Replay;
using gaugehost::ReplayPanel;
using gaugehost::to_precision;

std::string gauges_folder() { return testsupport::staged_gauges_folder(); }

// Three gauges, one scaled down, one lying over another.
constexpr const char* kLayout =
    "[Window00]\n"
    "gauge00=korvan_flaps!korvan_flaps, 0, 0\n"
    "gauge01=korvan_altimeter!korvan_altimeter, 40, 0, 150, 150\n"
    "gauge02=korvan_radcomp!korvan_radcomp, 170, 20\n";

// Scratch folder of one test. Writing a name a second time replaces the file's content.
struct Files {
  testsupport::TempDir dir;
  std::string write(const std::string& name, const std::string& text) {
    fs::path path = dir.path() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed out. Binary mode keeps the text byte for byte.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
};

// Writes panel.cfg into the test's folder as a side effect; sheet_with_layout reads that same file
// back.
ReplayPanel layout_panel(Files& files) {
  return {.gauges = gauges_folder(), .layout = files.write("panel.cfg", kLayout), .window = "Window00"};
}

// The reference drawing, made without a Replay. Call layout_panel with the same Files first, or
// there is no panel.cfg to read.
Canvas sheet_with_layout(Files& files, const std::vector<std::pair<ID32, double>>& variables) {
  return gaugehost::draw_panel(gaugehost::read_panel_layout((files.dir.path() / "panel.cfg").string(), "Window00"),
                               gauges_folder(), variables);
}

// An empty cell holds the column's last value at that row instead of being skipped. The setting
// therefore stays 29.92 until 4 s and only then moves to 30.5 at 10 s, giving 30.21 at 7 s; a
// straight line from 2 s would give 30.2825. The flap_lever column is marked as a step, so it
// jumps at its rows rather than passing through values between.
const std::string kFlight =
    "# step: flap_lever\n"
    "time,altitude,barometric_setting,flap_lever,radio_compass_card,radio_compass_bearing\n"
    "2,1000,29.92,0,10,20\n"
    "4,3000,,8191,100,\n"
    "4,3500,,,,\n"
    "10,500,30.5,16383,350,300\n";

TEST(Replay, AFrameAtATimeIsTheSheetAtThatTimesVariables) {
  Files files;
  std::string flight = files.write("f.csv", kFlight);
  Replay replay(flight, layout_panel(files));
  // The expected pairs stand in the order of the flight's columns, since they are compared by
  // index below. Bearings are interpolated as plain numbers, not the short way round the circle:
  // 20 to 300 passes through 160 at its middle.
  const struct {
    double t;
    std::vector<std::pair<ID32, double>> variables;
  } cases[] = {
      {0.0, {{74, 1000}, {76, 29.92}, {328, 0}, {45, 10}, {22, 20}}},       // before the first row
      {2.0, {{74, 1000}, {76, 29.92}, {328, 0}, {45, 10}, {22, 20}}},       // at it
      {3.0, {{74, 2000}, {76, 29.92}, {328, 0}, {45, 55}, {22, 20}}},       // halfway; the lever steps
      {4.0, {{74, 3500}, {76, 29.92}, {328, 8191}, {45, 100}, {22, 20}}},   // two rows of one time
      {7.0, {{74, 2000}, {76, 30.21}, {328, 8191}, {45, 225}, {22, 160}}},  // halfway from the later
      {60.0, {{74, 500}, {76, 30.5}, {328, 16383}, {45, 350}, {22, 300}}},  // after the last row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    // The frame comes first: variables() then gives the values that this frame was drawn with.
    Canvas frame = replay.frame_at(c.t);
    auto variables = replay.variables();
    // An assertion rather than an expectation, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(variables.size(), c.variables.size());
    for (std::size_t i = 0; i < variables.size(); ++i) {
      EXPECT_EQ(variables[i].first, c.variables[i].first);
      EXPECT_NEAR(variables[i].second, c.variables[i].second, 1e-9);
    }
    // Byte for byte what `sheet --layout` draws at those values.
    EXPECT_TRUE(frame.pixels == sheet_with_layout(files, variables).pixels);
    // The radio compass sets both extents: it starts at (170, 20) and reaches 200 pixels further
    // each way, past the lever's 50 by 200 and the altimeter's right edge at 190.
    EXPECT_EQ(frame.width, 370);
    EXPECT_EQ(frame.height, 220);
  }
}

// A variable the flight has no column for keeps its start value: the
// accelerometer at 1 G (624) and the altimeter's setting at 29.92, as the
// sheet draws them at those values, not at 0.
TEST(Replay, AVariableTheFlightLacksKeepsItsStartValue) {
  Files files;
  files.write("panel.cfg",
              "[Window00]\ngauge00=korvan_accel!korvan_accel, 0, 0\ngauge01=korvan_altimeter!korvan_altimeter, 200, 0\n");
  std::string flight = files.write("f.csv", "time,altitude\n0,1000\n10,2000\n");
  Replay replay(flight, {.gauges = gauges_folder(), .layout = (files.dir.path() / "panel.cfg").string(),
                         .window = "Window00"});
  Canvas frame = replay.frame_at(5.0);
  EXPECT_TRUE(frame.pixels == sheet_with_layout(files, {{74, 1500}, {76, 29.92}, {351, 624}}).pixels);
  EXPECT_FALSE(frame.pixels == sheet_with_layout(files, {{74, 1500}, {76, 0}, {351, 0}}).pixels);
}

// The window's size_mm cuts the radio compass off at the right and adds
// ground below, as the sheet draws the window.
TEST(Replay, AModuleThatCrashesEndsTheReplayWithTheMomentAndTheFinding) {
  Files files;
  fs::path folder = files.dir.path() / "gauges";
  fs::create_directories(folder);
  fs::copy_file(testsupport::cross_tree() / "fixtures" / "korvan_valuecrash.gau", folder / "korvan_valuecrash.gau");
  std::string flight = files.write("f.csv", "time,oil_pressure\n0,100\n5,12345\n");
  std::string error;
  {
    Replay replay(flight, {.gauges = folder.string(), .layout = std::nullopt, .window = "Window00"});
    replay.frame_at(1.0);
    try {
      replay.frame_at(5.0);
    } catch (const gaugehost::HostError& e) {
      error = e.what();
    }
    // Going away with a faulted gauge is quiet: nothing left to pre-kill.
  }
  EXPECT_TRUE(error.starts_with("the flight at 5")) << error;
  EXPECT_NE(error.find(" s: korvan_valuecrash.gau: crash in the value callback of element 1 at value 12345.0 "),
            std::string::npos)
      << error;
}

TEST(Replay, AWindowOfGivenSizeIsTheSheetOfThatWindow) {
  Files files;
  std::string flight = files.write("f.csv", kFlight);
  // Skipping 11 characters drops "[Window00]" and its newline from the layout, so the section
  // header appears once, with size_mm directly under it. The size of 300 by 250 is narrower than
  // the 370 the gauges need and taller than their 220.
  std::string layout = files.write("panel.cfg", std::string("[Window00]\nsize_mm=300,250\n") + (kLayout + 11));
  Replay replay(flight, {.gauges = gauges_folder(), .layout = layout, .window = "Window00"});
  Canvas frame = replay.frame_at(7.0);
  gaugehost::PanelWindow window = gaugehost::read_panel_window(layout, "Window00");
  // Without a parsed size the reference would be drawn to fit the gauges, and the comparison would
  // no longer be about the window.
  ASSERT_TRUE(window.size.has_value());
  Canvas sheet = gaugehost::draw_panel(window.places, gauges_folder(), replay.variables(), gaugehost::kNoGround,
                                       window.size);
  EXPECT_EQ(frame.width, 300);
  EXPECT_EQ(frame.height, 250);
  EXPECT_TRUE(frame.pixels == sheet.pixels);
}

TEST(Replay, OnAGroundEachFrameIsTheSheetOnThatGround) {
  Files files;
  std::string flight = files.write("f.csv", kFlight);
  const gaugehost::Rgba panel_colour = gaugehost::opaque_colour(0x3A3A3A);
  ReplayPanel panel = layout_panel(files);
  // The ground has to be set before the Replay is built from the panel.
  panel.ground = panel_colour;
  Replay replay(flight, panel);
  Canvas frame = replay.frame_at(3.0);
  Canvas sheet = gaugehost::draw_panel(gaugehost::read_panel_layout((files.dir.path() / "panel.cfg").string(), "Window00"),
                                       gauges_folder(), replay.variables(), panel_colour);
  EXPECT_TRUE(frame.pixels == sheet.pixels);
  // Where no gauge draws, the colour shows; without a ground it is transparent.
  const gaugehost::Rgba below_the_lever = frame.pixels[static_cast<std::size_t>(219) * frame.width];
  EXPECT_EQ(below_the_lever, panel_colour);
  // The counterpart: the same values without a ground must give another picture, or the comparison
  // above would pass even if both sides ignored the colour.
  EXPECT_TRUE(frame.pixels != sheet_with_layout(files, replay.variables()).pixels);
}

TEST(Replay, WithoutALayoutTheGaugesStandSideBySide) {
  Files files;
  std::string flight = files.write("f.csv", kFlight);
  Replay replay(flight, {.gauges = gauges_folder(), .layout = std::nullopt, .window = "Window00"});
  Canvas frame = replay.frame_at(3.0);
  // The flight has no load factor column: the accelerometer keeps its start, 1 G.
  std::vector<std::pair<ID32, double>> variables = replay.variables();
  variables.emplace_back(351, 624.0);
  EXPECT_TRUE(frame.pixels == gaugehost::draw_sheet(gaugehost::gauge_files(gauges_folder()), variables).pixels);
}

TEST(Replay, ClicksAndHoldsActThroughTheModulesMouseAreas) {
  Files files;
  std::string flight = files.write(
      "f.csv",
      "# click: 3 korvan_flaps 25,56\n"                    // the lever's top area: 0
      "# hold: 5 korvan_altimeter 36,175 for 0.5\n"        // the knob's right half, five repeats
      "# hold: 6 korvan_altimeter 14,175 times 2\n"        // the left half, twice
      "# hold: 7 korvan_flaps 25,100 times 4\n"            // an area that does not repeat: once
      "# click: 8 korvan_flaps 25,10\n"                    // above the areas: nothing
      "# step: 328\n"
      "time,328,74\n"
      "0,16383,0\n"
      "9,,900\n"
      "12,16383,1200\n");
  Replay replay(flight, layout_panel(files));
  auto value = [&](ID32 token) {
    for (const auto& [t, v] : replay.variables()) {
      if (t == token) return v;
    }
    return -1.0;
  };
  replay.frame_at(2.9);
  EXPECT_EQ(value(328), 16383);
  replay.frame_at(3.0);
  EXPECT_EQ(value(328), 0) << "the click acts at its own time";
  replay.frame_at(5.25);
  double setting = 29.92;  // the file has no column for 76: it keeps its start value
  // A knob's step lands on the setting's precision.
  auto step = [&](double by) { setting = to_precision(76, std::clamp(setting + by, 28.1, 31.5)); };
  for (int i = 0; i < 3; ++i) step(0.01);
  EXPECT_EQ(value(76), setting) << "three of five repeats by 5.25 s";
  Canvas at_8 = replay.frame_at(8.5);
  for (int i = 0; i < 2; ++i) step(0.01);
  for (int i = 0; i < 2; ++i) step(-0.01);
  EXPECT_EQ(value(76), setting);
  EXPECT_EQ(value(328), 8191) << "the held lever area acted once";
  EXPECT_TRUE(at_8.pixels == sheet_with_layout(files, replay.variables()).pixels);
  replay.frame_at(11.0);
  EXPECT_EQ(value(328), 8191) << "rows that leave the lever's cell empty do not take it back";
  replay.frame_at(12.0);
  EXPECT_EQ(value(328), 16383) << "the next written cell does";
}

// A flight recorded on a fuller panel replays on this one: the presses on
// gauges it lacks are skipped and named, the others act as ever.
TEST(Replay, PressesOnAGaugeOffThePanelAreSkippedAndNamed) {
  Files files;
  std::string flight = files.write("f.csv",
                                   "time,328\n0,16383\n"
                                   "# click: 1 korvan_oilpress 5,5\n"
                                   "# click: 2 korvan_flaps 25,56\n"
                                   "# hold: 0.5 korvan_oilpress 5,5 times 3\n"
                                   "5,\n");
  Replay replay(flight, layout_panel(files));
  EXPECT_EQ(replay.skipped_presses(), 2u);
  EXPECT_EQ(replay.skipped_note(), "the flight's presses on korvan_oilpress (lines 3, 5) are skipped: no such gauge on "
                                   "the panel (korvan_flaps, korvan_altimeter, korvan_radcomp)");
  auto lever = [&] {
    for (const auto& [t, v] : replay.variables()) {
      if (t == 328) return v;
    }
    return -1.0;
  };
  replay.frame_at(1.5);
  EXPECT_EQ(lever(), 16383);
  replay.frame_at(2.0);
  EXPECT_EQ(lever(), 0) << "the press on a gauge that is there still acts";

  std::string whole = files.write("g.csv", "# click: 2 korvan_flaps 25,56\ntime,328\n0,16383\n");
  Replay on_the_panel(whole, layout_panel(files));
  EXPECT_EQ(on_the_panel.skipped_presses(), 0u);
  EXPECT_EQ(on_the_panel.skipped_note(), "");
}

// What the warning says of the presses a panel cannot take: a few gauges, a
// few lines each, in the order the file first presses them, on one line.
TEST(FlightPlayer, TheWarningNamesTheSkippedPressesWithinBounds) {
  struct OneGauge : gaugehost::PressTarget {
    bool has_gauge(const std::string& name) const override { return name == "korvan_flaps"; }
    std::vector<std::string> gauge_names() const override { return {"korvan_flaps"}; }
    std::vector<std::pair<ID32, double>> press(const std::string& name, int, int, bool,
                                               const std::vector<std::pair<ID32, double>>&) override {
      pressed.push_back(name);
      return {};
    }
    std::vector<std::string> pressed;
  };
  auto clicks = [](const std::string& gauge, int count, double time = 1) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "# click: " + std::to_string(time) + " " + gauge + " 1,1\n";
    return text;
  };
  const struct {
    const char* name;
    std::string directives;  // the first directive stands on line 3
    std::size_t skipped;
    std::string note;
  } cases[] = {
      {"none", clicks("korvan_flaps", 2), 0, ""},
      {"one", clicks("korvan_flaps", 1) + clicks("korvan_hydr", 1), 1,
       "the flight's press on korvan_hydr (line 4) is skipped: no such gauge on the panel (korvan_flaps)"},
      {"lines_past_five", clicks("korvan_hydr", 7), 7,
       "the flight's presses on korvan_hydr (lines 3, 4, 5, 6, 7 and 2 more) are skipped: no such gauge on the panel "
       "(korvan_flaps)"},
      // Ordered by the file's first line of each gauge, whatever their times.
      {"two_gauges", clicks("korvan_radcomp", 1, 9) + clicks("korvan_hydr", 2, 1), 3,
       "the flight's presses on korvan_radcomp (line 3) and korvan_hydr (lines 4, 5) are skipped: no such gauges on "
       "the panel (korvan_flaps)"},
      {"gauges_past_four",
       clicks("a", 1) + clicks("b", 1) + clicks("c", 1) + clicks("d", 1) + clicks("e", 2) + clicks("f", 1), 7,
       "the flight's presses on a (line 3), b (line 4), c (line 5), d (line 6) and 3 presses on 2 other gauges are "
       "skipped: no such gauges on the panel (korvan_flaps)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "time,328\n0,0\n" + c.directives;
    std::istringstream in(text);
    gaugehost::FlightOutline outline = gaugehost::read_flight_outline(in, "f.csv");
    OneGauge panel;
    gaugehost::FlightPlayer player(outline, gaugehost::FlightRows(std::make_unique<std::istringstream>(text), outline),
                                   panel);
    EXPECT_EQ(player.skipped_count(), c.skipped);
    EXPECT_EQ(player.skipped_note(), c.note);
    player.advance_to(10);
    EXPECT_EQ(panel.pressed.size(), outline.presses.size() - c.skipped);
    for (const std::string& name : panel.pressed) EXPECT_EQ(name, "korvan_flaps");
  }
}

// ---- Animation ----------------------------------------------------------------------

struct DecodedFrame {
  // Four bytes a pixel for the full canvas, with colour not multiplied by alpha.
  std::vector<std::uint8_t> rgba;
  // In milliseconds from the start of the animation.
  int timestamp;
};

// Returns no frames if the data cannot be opened, leaving width and height untouched, and stops at
// the first frame that fails to decode. Callers therefore have to check the count before indexing.
std::vector<DecodedFrame> decode_webp(const std::string& path, int& width, int& height) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // Only points into bytes, which must stay alive and unchanged until the decoder is deleted.
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  // The unmultiplied form, so the result can be compared with straight_rgba() byte for byte.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) return {};
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  width = static_cast<int>(info.canvas_width);
  height = static_cast<int>(info.canvas_height);
  std::vector<DecodedFrame> frames;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) break;
    // The decoder owns the buffer and reuses it for the next frame, hence the copy. The cast makes
    // the size product wider than int.
    frames.push_back({std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4), timestamp});
  }
  WebPAnimDecoderDelete(decoder);
  return frames;
}

// Dealt in runs to the jobs (up to one frame a job, and jobs with several
// runs), the animation still decodes to every frame at its time, on a
// transparent ground (where the first frame covers less than the canvas)
// and on an opaque one; frames that show nothing new lengthen the one before.
TEST(Export, TheAnimationDecodesToTheFramesAtTheirTimes) {
  Files files;
  std::string flight = files.write("f.csv", kFlight);
  const struct {
    double from, to;
    int fps;
    double speed;
    int frames, reused, milliseconds;  // milliseconds: the whole animation's
  } spans[] = {
      // Flight times 2.5, 3, ... 7: ten frames, 250 ms apart, every one new.
      {2.5, 7.0, 4, 2, 10, 0, 2500},
      // 6, 6.25, ... 15.75: 40 frames, in runs of 16 for two jobs; from 10 s
      // on the flight holds still, so the 23 frames after the one at 10 s repeat it.
      {6.0, 15.75, 4, 1, 40, 23, 10000},
  };
  for (const auto& span : spans) {
    for (gaugehost::Rgba ground : {gaugehost::kNoGround, gaugehost::Rgba{0x3A, 0x3A, 0x3A, 255}}) {
      std::string one_job;  // every --jobs writes these bytes
      for (int jobs : {1, 2, 3, 10, 64}) {
        SCOPED_TRACE("from " + std::to_string(span.from) + ", jobs " + std::to_string(jobs) + ", ground alpha " +
                     std::to_string(ground.a));
        ReplayPanel panel = layout_panel(files);
        panel.ground = ground;
        gaugehost::ExportOptions options{.out = files.write("a.webp", "old"),
                                         .fps = span.fps,
                                         .speed = span.speed,
                                         .from = span.from,
                                         .to = span.to,
                                         .jobs = jobs};
        gaugehost::ExportReport report;
        std::vector<int> progress;
        {
          Replay replay(flight, panel);
          report = gaugehost::export_animation(replay, options, [&](int done, int total) {
            EXPECT_EQ(total, span.frames);
            progress.push_back(done);
          });
        }
        EXPECT_EQ(report.frames, span.frames);
        EXPECT_EQ(report.reused_frames, span.reused);
        std::vector<int> every(static_cast<std::size_t>(span.frames));
        std::iota(every.begin(), every.end(), 1);
        EXPECT_EQ(progress, every);
        EXPECT_EQ(report.bytes, fs::file_size(options.out));
        std::string bytes = testsupport::file_bytes(options.out);
        if (jobs == 1) one_job = bytes;
        EXPECT_TRUE(bytes == one_job) << "other bytes than one job's";
        int width = 0, height = 0;
        std::vector<DecodedFrame> frames = decode_webp(options.out, width, height);
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(span.frames - span.reused));
        EXPECT_EQ(width, 370);
        EXPECT_EQ(height, 220);
        // A decoder's timestamp is when the frame ends.
        EXPECT_EQ(frames.back().timestamp, span.milliseconds);
        Replay at(flight, panel);
        std::size_t shown = 0;
        for (int i = 0; i < span.frames; ++i) {
          SCOPED_TRACE(i);
          int starts = static_cast<int>(std::llround(i * 1000.0 / span.fps));
          while (shown < frames.size() && frames[shown].timestamp <= starts) ++shown;
          ASSERT_LT(shown, frames.size());
          EXPECT_TRUE(frames[shown].rgba == at.frame_at(span.from + span.speed / span.fps * i).straight_rgba())
              << "frame differs from --at";
        }
      }
    }
  }
  for (const auto& entry : fs::directory_iterator(files.dir.path())) {
    // No temporary file of the export or of the file writer is left.
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".partial"), std::string::npos) << "left behind: " << entry.path();
    EXPECT_FALSE(name.ends_with(".part")) << "left behind: " << entry.path();
  }
}

// A job that cannot replay its part ends the export with its reason, and
// no file is written.
TEST(Export, AJobThatFailsEndsTheExportWithItsReason) {
  Files files;
  std::string flight = files.write("f.csv", kFlight);
  std::string out = (files.dir.path() / "a.webp").string();
  Replay replay(flight, layout_panel(files));
  fs::remove(flight);  // each job reads the flight again
  try {
    gaugehost::export_animation(replay, {.out = out, .fps = 4, .speed = 2, .from = {}, .to = {}, .jobs = 2});
    ADD_FAILURE() << "the export went on without its flight";
  } catch (const gaugehost::HostError& e) {
    EXPECT_NE(std::string(e.what()).find("f.csv"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(std::distance(fs::directory_iterator(files.dir.path()), {}), 1) << "only panel.cfg stays";
}

TEST(Export, FramePlanLimits) {
  gaugehost::FlightOutline outline;
  outline.first_time = 0;
  outline.last_time = 180;
  const struct {
    gaugehost::ExportOptions options;
    std::string error;  // empty: fine
    int frames;
  } cases[] = {
      {{.out = "", .fps = 30, .speed = 1, .from = {}, .to = {}}, "", 5401},
      {{.out = "", .fps = 15, .speed = 4, .from = {}, .to = {}}, "", 676},
      {{.out = "", .fps = 30, .speed = 1, .from = 10, .to = 10}, "", 1},
      {{.out = "", .fps = 7, .speed = 3, .from = 0, .to = 1}, "", 3},  // 0, 3/7, 6/7
      {{.out = "", .fps = 0, .speed = 1, .from = {}, .to = {}}, "--fps must be 1 to 60, not 0", 0},
      {{.out = "", .fps = 61, .speed = 1, .from = {}, .to = {}}, "--fps must be 1 to 60, not 61", 0},
      {{.out = "", .fps = 30, .speed = 0.001, .from = {}, .to = {}}, "--speed must be 0.01 to 1000, not 0.001", 0},
      {{.out = "", .fps = 30, .speed = NAN, .from = {}, .to = {}}, "--speed must be 0.01 to 1000, not nan", 0},
      {{.out = "", .fps = 30, .speed = 1, .from = 20, .to = 10}, "--to (10) is before --from (20)", 0},
      {{.out = "", .fps = 30, .speed = 1, .from = -1, .to = {}}, "--from must be 0 to 1e9 seconds, not -1", 0},
      {{.out = "", .fps = 60, .speed = 0.01, .from = {}, .to = {}},
       "the animation would have 1.08e+06 frames, more than 100000: raise --speed, lower --fps or shorten --from/--to",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      gaugehost::FramePlan plan = gaugehost::plan_frames(outline, c.options);
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(plan.frames, c.frames);
    } catch (const gaugehost::HostError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // Times past the limit in the flight itself (a log's clock since 1970, a
  // column map's factor): the error names the flight's time, not an option never given.
  const struct {
    double first, last;
    std::optional<double> from, to;
    std::string error;
  } flights[] = {
      {0, 1.92e302, {}, {}, "the flight's last time (the default --to) must be 0 to 1e9 seconds, not 1.92e+302"},
      {1.7e9, 1.8e9, {}, {}, "the flight's first time (the default --from) must be 0 to 1e9 seconds, not 1.7e+09"},
      {1.7e9, 1.8e9, 0, {}, "the flight's last time (the default --to) must be 0 to 1e9 seconds, not 1.8e+09"},
      {0, 2e9, {}, 3e9, "--to must be 0 to 1e9 seconds, not 3e+09"},
  };
  for (const auto& f : flights) {
    SCOPED_TRACE(f.error);
    gaugehost::FlightOutline long_outline;
    long_outline.first_time = f.first;
    long_outline.last_time = f.last;
    try {
      gaugehost::plan_frames(long_outline, {.out = "", .fps = 30, .speed = 1, .from = f.from, .to = f.to});
      ADD_FAILURE() << "planned";
    } catch (const gaugehost::HostError& e) {
      EXPECT_EQ(std::string(e.what()), f.error);
    }
  }
}

// ---- Markers and golden pictures ------------------------------------------------------

TEST(Check, MarkerPictureNames) {
  // Letters are lowered, each run of other characters becomes one hyphen, and none is left at
  // either end. Non-ASCII letters count as other characters, so "Ünïcode" loses its first letter
  // and splits at the third. Numbering goes by the finished name, not the label: "  Flaps  UP!"
  // becomes flaps-up and, being second, gets -2.
  std::vector<gaugehost::FlightMarker> markers;
  for (const char* label : {"Flaps up", "Setting 30.12", "  Flaps  UP!", "Ünïcode", "Flaps up"}) {
    markers.push_back({.time = 0, .label = label, .place = {}});
  }
  EXPECT_EQ(gaugehost::marker_picture_names(markers),
            (std::vector<std::string>{"flaps-up.png", "setting-30-12.png", "flaps-up-2.png", "n-code.png",
                                      "flaps-up-3.png"}));
}

TEST(Check, RecordThenCompareThenFindChangesAndMissingPictures) {
  Files files;
  std::string flight = files.write("f.csv", "# marker: 3 Climb\n# marker: 9 Descent\n" + kFlight);
  fs::path goldens = files.dir.path() / "goldens", diffs = files.dir.path() / "diffs";
  // Every pass builds a new Replay, so no state of an earlier pass can reach the pictures.
  auto check = [&](bool record) {
    Replay replay(flight, layout_panel(files));
    return gaugehost::check_markers(replay, goldens.string(), record, diffs.string());
  };
  auto recorded = check(true);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].outcome.result, gaugehost::GoldenResult::recorded);
  EXPECT_TRUE(fs::exists(goldens / "climb.png"));
  // Nothing changed since recording, so a difference here would mean that drawing is not
  // repeatable.
  for (const auto& c : check(false)) EXPECT_EQ(c.outcome.result, gaugehost::GoldenResult::same) << c.label;

  // The climb's golden swapped for the descent's picture; the descent's removed.
  fs::copy_file(goldens / "descent.png", goldens / "climb.png", fs::copy_options::overwrite_existing);
  // Removed only after it was copied over the climb's picture.
  fs::remove(goldens / "descent.png");
  // With recording off, a golden that is not there is reported as missing rather than created.
  auto changed = check(false);
  EXPECT_EQ(changed[0].outcome.result, gaugehost::GoldenResult::differs);
  // A floor, not an exact count: the needles at 3 s and 9 s stand far enough apart for many pixels
  // to change.
  EXPECT_GT(changed[0].outcome.differing_pixels, 100);
  EXPECT_TRUE(fs::exists(diffs / "climb.diff.png"));
  EXPECT_TRUE(fs::exists(diffs / "climb.actual.png"));
  EXPECT_EQ(changed[1].outcome.result, gaugehost::GoldenResult::missing);
  // A missing golden still yields the drawn picture, so there is something to look at.
  EXPECT_TRUE(fs::exists(diffs / "descent.actual.png"));
}

// The sample flight guards the whole panel: its frame at every marker against
// tests/goldens/sample_circuit/ (KORVAN_RECORD_GOLDENS=1 records them).
TEST(Check, SampleFlightMatchesItsGoldenPictures) {
  const char* record = std::getenv("KORVAN_RECORD_GOLDENS");
  // The version is joined to the folder name by literal concatenation, so the macro has to be a
  // string literal.
  fs::path snippet = fs::path(KORVAN_NATIVE_TREE) / "release" / ("korvan-gauges-" KORVAN_VERSION) / "panel_snippet.cfg";
  Replay replay((testsupport::source_dir() / "docs/flights/sample_circuit.csv").string(),
                {.gauges = gauges_folder(), .layout = snippet.string(), .window = "Window00"});
  fs::path diffs = fs::path(KORVAN_NATIVE_TREE) / "golden-diffs" / "sample_circuit";
  // The variable is tested for null before a string is made from it, as that would be undefined
  // for an unset one. Only the exact value 1 records; anything else, such as 0, compares.
  auto checks = gaugehost::check_markers(replay, (testsupport::source_dir() / "tests/goldens/sample_circuit").string(),
                                         record && std::string(record) == "1", diffs.string());
  EXPECT_EQ(checks.size(), 8u);
  for (const auto& c : checks) {
    // Recorded counts as a pass so that a recording run succeeds; a missing golden fails in a
    // comparing run.
    EXPECT_TRUE(c.outcome.result == gaugehost::GoldenResult::same || c.outcome.result == gaugehost::GoldenResult::recorded)
        << c.label << " at " << c.time << ": " << gaugehost::golden_result_name(c.outcome.result) << ", "
        << c.outcome.differing_pixels << " pixels; see " << diffs;
  }
}

}  // namespace
}  // namespace replay_test
