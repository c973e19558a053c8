// Panel layouts: reading a window's gauge lines, scaling a drawn gauge, and
// drawing a window of gauges at their places.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <utility>
#include <vector>

#include "host/base/host_error.h"
#include "host/draw/panel_layout.h"
#include "host/draw/panel.h"
#include "host/draw/render.h"
#include "tests/support/test_support.h"

namespace panel_layout_test {
namespace {

namespace fs = std::filesystem;
using gaugehost::Canvas;
using gaugehost::HostError;
using gaugehost::PanelPlace;
using gaugehost::parse_panel_layout;
using gaugehost::Rgba;

// The text mixes lines that count with lines that must be passed over. [Window Titles] has a key
// Window00 that is no section, gaugeX has no number, and one comment holds an equals sign. Four
// gauge lines remain for the first window and one for the second.
TEST(PanelLayout, ReadsTheGaugeLinesOfTheNamedWindowOnly) {
  const std::string text =
      "[Window Titles]\r\n"
      "Window00=Main\r\n"
      "Window01=Other\r\n"
      "\r\n"
      "[Window00]\r\n"
      "size_mm=910,430\r\n"
      "; a comment\r\n"
      "// another = comment\r\n"
      "gauge00=korvan_airspeed!korvan_airspeed, 40, 10, 200, 200\r\n"
      "  Gauge01 = korvan_flaps ! korvan_flaps ,-5,220\r\n"
      "gaugeX=ignored!ignored, 1, 1\r\n"
      "gauge02=korvan_hydr!korvan_hydr, 3, 4 // a comment after the line\r\n"
      "gauge03=korvan_fuelqty!korvan_fuelqty, 5, 6, 100, 100 ; and another\r\n"
      "[window01]\r\n"
      "gauge00=korvan_hydr!korvan_hydr, 0, 0, 10, 10\r\n";
  // Asked for in lower case while the header reads [Window00]: section names match whatever their
  // case.
  std::vector<PanelPlace> places = parse_panel_layout(text, "window00");
  // Guards the indexing below; the exact count is checked before places[2] and places[3] are used.
  ASSERT_GE(places.size(), 2u);
  EXPECT_EQ(places[0].key, "gauge00");
  EXPECT_EQ(places[0].module, "korvan_airspeed");
  EXPECT_EQ(places[0].gauge, "korvan_airspeed");
  EXPECT_EQ(places[0].x, 40);
  EXPECT_EQ(places[0].y, 10);
  EXPECT_EQ(places[0].width, 200);
  EXPECT_EQ(places[0].height, 200);
  // Spaces around every field; no size: the gauge's own.
  EXPECT_EQ(places[1].key, "gauge01");
  EXPECT_EQ(places[1].module, "korvan_flaps");
  EXPECT_EQ(places[1].gauge, "korvan_flaps");
  EXPECT_EQ(places[1].x, -5);
  EXPECT_EQ(places[1].y, 220);
  EXPECT_FALSE(places[1].width.has_value());
  EXPECT_FALSE(places[1].height.has_value());

  // Comments after a line end it.
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(places[2].gauge, "korvan_hydr");
  // The line ends in "4 // a comment after the line", so the comment has to be cut before the
  // number is read.
  EXPECT_EQ(places[2].y, 4);
  EXPECT_EQ(places[3].height, 100);

  std::vector<PanelPlace> other = parse_panel_layout(text, "Window01");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].module, "korvan_hydr");

  // The window's size is its own; the other window gives none.
  gaugehost::PanelWindow window = gaugehost::parse_panel_window(text, "Window00");
  // Reading through an empty optional is undefined, so the test has to stop here if no size was
  // found.
  ASSERT_TRUE(window.size.has_value());
  EXPECT_EQ(window.size->width, 910);
  EXPECT_EQ(window.size->height, 430);
  EXPECT_EQ(window.places.size(), places.size());
  EXPECT_FALSE(gaugehost::parse_panel_window(text, "Window01").size.has_value());
}

// The window keys a simmer's panel.cfg carries beside size_mm are the host's
// matter: read past, whatever they hold.
// As Windows editors save it: a byte-order mark and CR LF line ends.
TEST(PanelLayout, TakesAByteOrderMark) {
  // The mark's three bytes stand before the '['. Taken as part of the line, they would hide the
  // header and the window would not be found.
  gaugehost::PanelWindow window =
      gaugehost::parse_panel_window("\xEF\xBB\xBF[Window00]\r\ngauge00=a!b, 1, 2\r\n", "Window00");
  ASSERT_EQ(window.places.size(), 1u);
  EXPECT_EQ(window.places[0].module, "a");
}

TEST(PanelLayout, SkipsTheWindowsOtherKeys) {
  // The size is written as "SIZE_MM = 300 , 200": the key matches in upper case, and spaces around
  // the equals sign and the comma are dropped.
  gaugehost::PanelWindow window = gaugehost::parse_panel_window(
      "[Window00]\nfile=panel.bmp\nSIZE_MM = 300 , 200\nposition=7\nvisible=1\nident=15660\nwindow_size_ratio=1.0\n"
      "zoom=0\ngauge00=a!b, 1, 2\n",
      "Window00");
  ASSERT_TRUE(window.size.has_value());
  EXPECT_EQ(window.size->width, 300);
  EXPECT_EQ(window.size->height, 200);
  ASSERT_EQ(window.places.size(), 1u);
}

// name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. message is a piece of the error text, not the whole of it.
struct BadLayout {
  const char* name;
  const char* text;
  const char* message;
};

const BadLayout kBadLayouts[] = {
    {"no_window_section", "[Window Titles]\nWindow00=Main\n", "no [Window00] section"},
    {"no_gauge_line", "[Window00]\nsize_mm=100,100\n", "places no gauge"},
    {"no_gauge_name", "[Window00]\ngauge00=korvan_hydr, 1, 2\n", "line 2: expected <module>!<gauge name>"},
    {"empty_module", "[Window00]\ngauge00=!korvan_hydr, 1, 2\n", "line 2: expected <module>!<gauge name>"},
    {"four_fields", "[Window00]\n\ngauge00=a!b, 1, 2, 3\n", "line 3: expected <module>!<gauge name>, x, y"},
    {"x_not_a_number", "[Window00]\ngauge00=a!b, left, 2\n", "line 2: x 'left' is not a number"},
    {"zero_width", "[Window00]\ngauge00=a!b, 1, 2, 0, 10\n", "width '0' is not a number from 1"},
    {"huge_height", "[Window00]\ngauge00=a!b, 1, 2, 10, 100001\n", "height '100001'"},
    {"past_the_largest_picture", "[Window00]\ngauge00=a!b, 0, 0, 100000, 100000\n",
     "line 2: width '100000' is not a number from 1 to 8192"},
    {"comment_hides_the_size", "[Window00]\ngauge00=a!b, 1 // , 2\n", "line 2: expected <module>!<gauge name>, x, y"},
    {"module_with_a_path", "[Window00]\ngauge00=..\\evil!b, 1, 2\n", "must be a bare file name"},
    {"size_with_one_number", "[Window00]\nsize_mm=910\ngauge00=a!b, 1, 2\n", "line 2: expected size_mm=width,height"},
    {"size_with_three_numbers", "[Window00]\nsize_mm=1,2,3\ngauge00=a!b, 1, 2\n", "expected size_mm=width,height"},
    {"size_not_a_number", "[Window00]\nsize_mm=wide,430\ngauge00=a!b, 1, 2\n", "line 2: width 'wide' is not a number"},
    {"zero_size", "[Window00]\nsize_mm=910,0\ngauge00=a!b, 1, 2\n", "line 2: height '0' is not a number from 1"},
    {"huge_size", "[Window00]\nsize_mm=100001,10\ngauge00=a!b, 1, 2\n", "width '100001'"},
    {"two_sizes", "[Window00]\nsize_mm=10,10\ngauge00=a!b, 1, 2\nsize_mm=20,20\n", "line 4: a second size_mm"},
    {"gauge_line_twice", "[Window00]\ngauge00=a!b, 1, 2\nGauge00=c!d, 3, 4\n", "line 3: a second gauge00 in [Window00]"},
    {"section_left_open", "[Window00\ngauge00=a!b, 1, 2\n", "line 1: a section name without its closing ']'"},
    {"control_byte_in_a_name", "[Window00]\ngauge00=korvan_\x1b[2Joil!b, 1, 2\n",
     "line 2: the name 'korvan_\\x1B[2Joil' holds a control character"},
};

// Adds nothing of its own; the base class hands each row of the table to the test through
// GetParam.
class BadLayouts : public ::testing::TestWithParam<BadLayout> {};

TEST_P(BadLayouts, AreRefusedWithTheLineAndTheReason) {
  // FAIL records the failure and returns, so a layout that is accepted does not pass unnoticed. An
  // exception of another type is not caught here and fails the test in the framework.
  try {
    parse_panel_layout(GetParam().text, "Window00");
    FAIL() << "accepted";
  } catch (const HostError& e) {
    // The full message is printed on a mismatch, since find alone would not show what was said.
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// The last argument names each instance after its row, so a failing layout shows by name rather
// than by index.
INSTANTIATE_TEST_SUITE_P(PanelLayout, BadLayouts, ::testing::ValuesIn(kBadLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// `count` gauge lines in [Window00] and as many in [Window01].
std::string window_of(std::size_t count) {
  std::string text = "[Window00]\n";
  // The keys run from gauge0 upward and differ, so the error for a repeated key cannot come before
  // the one for too many gauges.
  for (std::size_t i = 0; i < count; ++i) text += "gauge" + std::to_string(i) + "=m!g, 1, 2\n";
  std::string other = "[Window01]\n";
  // The second window gets twice count lines. For count = most / 2 + 1 that is more than most, so
  // reading Window00 succeeds only if the other window's lines are left out of its count.
  for (std::size_t i = 0; i < 2 * count; ++i) other += "gauge" + std::to_string(i) + "=m!g, 1, 2\n";
  return text + other;
}

TEST(PanelLayout, AWindowHoldsAtMostItsMostGauges) {
  const std::size_t most = gaugehost::kMostGaugesInWindow;
  EXPECT_EQ(parse_panel_layout(window_of(most), "Window00").size(), most);
  // Other windows' lines are not the served window's.
  EXPECT_EQ(parse_panel_layout(window_of(most / 2 + 1), "Window00").size(), most / 2 + 1);
  // 50000 / 3 is integer division and gives 16666. Multiplying by 1ul makes it unsigned long,
  // because a braced list in a range for needs one type for its elements.
  for (std::size_t count : {most + 1, 50000 / 3 * 1ul}) {
    SCOPED_TRACE(count);
    try {
      parse_panel_layout(window_of(count), "Window00");
      FAIL() << "accepted";
    } catch (const HostError& e) {
      std::string expected = "line " + std::to_string(most + 2) + ": [Window00] places more than " +
                             std::to_string(most) + " gauges";
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
  }
}

// Row by row: red and a fully transparent pixel above, green and blue below. The four differ, so a
// swapped row or column shows.
Canvas two_by_two() {
  Canvas c(2, 2);
  c.pixels = {{200, 0, 0, 255}, {0, 0, 0, 0}, {0, 100, 0, 255}, {0, 0, 40, 255}};
  return c;
}

// Rows as many to a row as fit the frame largest: the nine gauges (a narrow
// flap indicator among round dials) in two rows of five for a wide stage, one
// row for a very wide one, a column for a tall one.
TEST(RowsFilling, PutsAsManyInARowAsMakesThemLargest) {
  using Sizes = std::vector<std::array<int, 2>>;
  // The one narrow gauge makes the columns uneven: with a gap of 10, the fourth starts at 630 and
  // the fifth at 630 + 50 + 10 = 690.
  const Sizes nine = {{200, 200}, {200, 200}, {200, 200}, {50, 200}, {200, 200},
                      {200, 200}, {200, 200}, {200, 200}, {200, 200}};
  // Turns the points into pairs, which can be compared with == and printed when a case fails.
  auto xy = [](const std::vector<PIXPOINT>& places) {
    std::vector<std::pair<int, int>> out;
    for (const PIXPOINT& p : places) out.emplace_back(p.x, p.y);
    return out;
  };
  // For aspect 1.7, five in a row measure 890 x 410 and fit at the smaller of 1.7/890 and 1/410,
  // about 0.0019. Four in a row need three rows, 830 x 620, and fit at 1/620, about 0.0016. Six
  // reach 1100 across, about 0.0015. Five is therefore the largest. In the tall frame a column is
  // 200 wide, while any two side by side need 310.
  const struct {
    const char* name;
    Sizes sizes;
    double aspect;
    std::vector<std::pair<int, int>> places;
  } cases[] = {
      {"nine_on_the_stage", nine, 1.7,
       {{0, 0}, {210, 0}, {420, 0}, {630, 0}, {690, 0}, {0, 210}, {210, 210}, {420, 210}, {630, 210}}},
      {"nine_in_a_wide_strip", nine, 20,
       {{0, 0}, {210, 0}, {420, 0}, {630, 0}, {690, 0}, {900, 0}, {1110, 0}, {1320, 0}, {1530, 0}}},
      {"three_in_a_tall_frame", {{200, 100}, {100, 300}, {200, 100}}, 0.2, {{0, 0}, {0, 110}, {0, 420}}},
      // A tie between one row and two goes to fewer in a row.
      {"two_squares_in_a_square", {{100, 100}, {100, 100}}, 1.0, {{0, 0}, {0, 110}}},
      {"none", {}, 1.7, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xy(gaugehost::rows_filling(c.sizes, c.aspect)), c.places);
  }
}

TEST(Scaled, DoublingRepeatsEachPixelAndTheSameSizeIsUntouched) {
  Canvas big = gaugehost::scaled(two_by_two(), 4, 4);
  ASSERT_EQ(big.width, 4);
  ASSERT_EQ(big.height, 4);
  for (int y = 0; y < 4; ++y) {
    // Integer division maps columns 0 and 1 to source column 0, and 2 and 3 to column 1; rows go
    // the same way. No blending between neighbours is allowed here.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(big.at(x, y), two_by_two().at(x / 2, y / 2)) << x << "," << y;
  }
  EXPECT_EQ(gaugehost::scaled(two_by_two(), 2, 2).pixels, two_by_two().pixels);
}

TEST(Scaled, HalvingAveragesPremultipliedColours) {
  Canvas one = gaugehost::scaled(two_by_two(), 1, 1);
  ASSERT_EQ(one.width, 1);
  // The mean of the four, transparent one included: (200+0+0+0)/4 = 50, ...,
  // alpha (255*3)/4 = 191.25 -> 191.
  EXPECT_EQ(one.at(0, 0), (Rgba{50, 25, 10, 191}));
}

// Two real gauges on one window: placed, scaled and checked by name.
class DrawPanel : public ::testing::Test {
 protected:
  // The tests look for both modules in this one directory. The initializer runs when the fixture
  // is built, before SetUp, and the framework builds a new fixture for each test.
  std::string directory = fs::path(testsupport::staged_gauge("oilpress")).parent_path().string();
  // Called for its effect, not its result: the flaps module has to lie beside the oil pressure
  // one.
  void SetUp() override { testsupport::staged_gauge("flaps"); }
};

TEST_F(DrawPanel, PlacesAndScalesEachGaugeOnOneCanvas) {
  std::vector<PanelPlace> places = {
      {.key = "gauge00", .module = "korvan_oilpress", .gauge = "korvan_oilpress", .x = 10, .y = 20,
       .width = 100, .height = 100},
      {.key = "gauge01", .module = "korvan_flaps", .gauge = "korvan_flaps", .x = 120, .y = 5},
  };
  // The panel passes the pair for 562 to both gauges, while the flaps picture expected below is
  // drawn without it. The two must still agree.
  Canvas panel = gaugehost::draw_panel(places, directory, {{562, 11000.0}});
  // The flap strip at its own 50 x 200 size reaches farthest: 170 x 205.
  EXPECT_EQ(panel.width, 170);
  // The larger of 20 + 100 = 120 and 5 + 200 = 205. The width likewise is the larger of 10 + 100 =
  // 110 and 120 + 50 = 170.
  EXPECT_EQ(panel.height, 205);

  // Each expected picture is drawn from its module alone and then scaled, so the comparison covers
  // placing and scaling. The gauges do not overlap: the first ends at column 109, the second
  // begins at 120.
  Canvas oil = gaugehost::scaled(gaugehost::draw_sheet({directory + "/korvan_oilpress.gau"}, {{562, 11000.0}}), 100, 100);
  Canvas flaps = gaugehost::draw_sheet({directory + "/korvan_flaps.gau"}, {});
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) ASSERT_EQ(panel.at(10 + x, 20 + y), oil.at(x, y)) << x << "," << y;
  }
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 50; ++x) ASSERT_EQ(panel.at(120 + x, 5 + y), flaps.at(x, y)) << x << "," << y;
  }
  // The point lies left of the first gauge, which starts at 10, and far left of the second.
  EXPECT_EQ(panel.at(5, 5), Rgba{}) << "outside every gauge the panel stays transparent";
}

// A window of a given size: the canvas is that size, on the ground colour,
// and a gauge reaching past its edge is cut off there.
TEST_F(DrawPanel, AWindowSizeIsTheCanvasAndCutsOffWhatLiesOutside) {
  std::vector<PanelPlace> places = {
      {.key = "gauge00", .module = "korvan_flaps", .gauge = "korvan_flaps", .x = 30, .y = 10},
  };
  constexpr Rgba kGround{0x3A, 0x3A, 0x3A, 255};
  // Drawn on the same ground as the panel, so that pixels where the ground shows through compare
  // equal.
  Canvas flaps = gaugehost::draw_sheet({directory + "/korvan_flaps.gau"}, {}, kGround);
  // The gauge covers columns 30 to 79 and rows 10 to 209. The first size holds all of it with
  // ground to spare; the second cuts off columns 60 to 79 and rows 120 to 209.
  for (gaugehost::PanelSize size : {gaugehost::PanelSize{100, 230}, gaugehost::PanelSize{60, 120}}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    Canvas panel = gaugehost::draw_panel(places, directory, {}, kGround, size);
    ASSERT_EQ(panel.width, size.width);
    ASSERT_EQ(panel.height, size.height);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        // The upper bounds are excluded: 80 is 30 + 50 and 210 is 10 + 200, the first column and
        // row past the gauge.
        bool inside = x >= 30 && x < 80 && y >= 10 && y < 210;
        ASSERT_EQ(panel.at(x, y), inside ? flaps.at(x - 30, y - 10) : kGround) << x << "," << y;
      }
    }
  }
}

TEST_F(DrawPanel, AWindowSizePastTheLimitsIsRefusedBeforeDrawing) {
  // The module does not exist on purpose. If modules were looked up before the size was checked,
  // the error would be about the missing module instead.
  PanelPlace missing{.key = "gauge00", .module = "korvan_nothere", .gauge = "korvan_nothere", .x = 0, .y = 0};
  try {
    // Each side is within 8192, but 8192 x 2049 is 16785408 pixels, one row over the 16777216
    // allowed.
    gaugehost::draw_panel({missing}, directory, {}, gaugehost::kNoGround, gaugehost::PanelSize{8192, 2049});
    FAIL() << "accepted";
  } catch (const HostError& e) {
    // Position 0 means that the message begins with this text; finding it further on would not do.
    EXPECT_EQ(std::string(e.what()).find("the panel window would be 8192 x 2049 pixels"), 0u) << e.what();
  }
}

TEST_F(DrawPanel, RefusesAMissingModuleAndAGaugeNameTheModuleLacks) {
  PanelPlace missing{.key = "gauge03", .module = "korvan_nothere", .gauge = "korvan_nothere", .x = 0, .y = 0};
  EXPECT_THROW(
      {
        try {
          gaugehost::draw_panel({missing}, directory, {});
        } catch (const HostError& e) {
          EXPECT_NE(std::string(e.what()).find("gauge03: no module"), std::string::npos) << e.what();
          // The inner handler checks the wording; throwing again lets EXPECT_THROW see the type. A
          // call that throws nothing skips the handler and fails at the outer check.
          throw;
        }
      },
      HostError);
  // The module is staged, so loading it succeeds and the gauge's name is what is refused.
  PanelPlace misnamed{.key = "gauge04", .module = "korvan_oilpress", .gauge = "korvan_oil", .x = 0, .y = 0};
  EXPECT_THROW(
      {
        try {
          gaugehost::draw_panel({misnamed}, directory, {});
        } catch (const HostError& e) {
          EXPECT_NE(std::string(e.what()).find("module korvan_oilpress has no gauge named 'korvan_oil'"),
                    std::string::npos)
              << e.what();
          throw;
        }
      },
      HostError);
}

// A window past the largest picture, or one with nothing in it, is refused
// before anything is drawn.
TEST_F(DrawPanel, RefusesAWindowTooLargeOrEmpty) {
  // Each case breaks one limit. 8000 + 300 = 8300 is too wide for the window, though the gauge
  // itself is small. 8000 x 4000 keeps both sides within 8192 but comes to 32000000 pixels. At x =
  // -300 the gauge ends before column 0, so nothing is left to show.
  struct Case {
    PanelPlace place;
    std::string message;
  } cases[] = {
      {{.key = "gauge00", .module = "korvan_oilpress", .gauge = "korvan_oilpress", .x = 8000, .y = 0, .width = 300, .height = 300},
       "the panel window would be 8300 x 300 pixels; the stand-in draws at most 8192 pixels a side and 16777216 "
       "pixels in all"},
      {{.key = "gauge00", .module = "korvan_oilpress", .gauge = "korvan_oilpress", .x = 0, .y = 0, .width = 8000, .height = 4000},
       "gauge00 scaled would be 8000 x 4000 pixels; the stand-in draws at most 8192 pixels a side and 16777216 "
       "pixels in all"},
      {{.key = "gauge00", .module = "korvan_oilpress", .gauge = "korvan_oilpress", .x = -300, .y = 0},
       "the panel window is empty: every gauge lies above or to the left of its origin"},
  };
  for (const Case& c : cases) {
    try {
      gaugehost::draw_panel({c.place}, directory, {});
      // Unlike FAIL, this does not leave the function, so the remaining cases still run.
      ADD_FAILURE() << "drew " << c.message;
    } catch (const HostError& e) {
      // The whole message is compared, so a change to its wording or to the limits has to be made
      // here too.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // 8192 x 2048 is exactly 16777216 and still passes. Below, 8193 is one over for a side although
  // the picture has few pixels, and 4097 x 4096 has allowed sides but is 4096 pixels over in all.
  EXPECT_NO_THROW(gaugehost::check_picture_size(8192, 2048, "a window"));
  EXPECT_THROW(gaugehost::check_picture_size(8193, 1, "a window"), HostError);
  EXPECT_THROW(gaugehost::check_picture_size(4097, 4096, "a window"), HostError);
}

}  // namespace
}  // namespace panel_layout_test
