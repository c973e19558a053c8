// Artwork of the round dials beyond the oil gauge: the shared face, the long
// and striped pointers, the accelerometer's needle and where each face puts
// its marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <variant>

#include "tools/artwork/bmp.h"
#include "tools/artwork/pointers.h"
#include "tools/artwork/recipes.h"
#include "tools/artwork/round_face.h"
#include "tests/tools/element_chain.h"

namespace artwork::round_dials_art_test {
namespace {

constexpr PointF kPivot = {.x = 99, .y = 99};

// Brightest green channel within a pixel of the point `radius` along `angle`.
int brightest_near(const RgbCanvas& face, double angle, double radius) {
  // The one-pixel circle forgives rounding in where a tick is drawn. For a point that falls on a
  // whole pixel it covers that pixel and its four direct neighbours.
  PointF p = polar(kPivot, angle, radius);
  int best = 0;
  for (int y = int(std::floor(p.y)) - 1; y <= int(std::ceil(p.y)) + 1; ++y) {
    for (int x = int(std::floor(p.x)) - 1; x <= int(std::ceil(p.x)) + 1; ++x) {
      if (std::hypot(x - p.x, y - p.y) <= 1.0) best = std::max<int>(best, face.at(x, y).green);
    }
  }
  return best;
}

// The tick length found at `angle`: long ticks reach in to 66, medium to 70, short to 74.
std::string tick_at(const RgbCanvas& face, double angle) {
  // Every tick is lit at radius 77, so darkness there means no mark. The order of the next two
  // probes matters: a long tick is lit at 71.5 as well, and asking for medium first would misname
  // it.
  if (brightest_near(face, angle, 77) < 200) return "none";
  if (brightest_near(face, angle, 67.5) >= 200) return "long";
  if (brightest_near(face, angle, 71.5) >= 200) return "medium";
  return "short";
}

TEST(RoundFace, DiscAndSurroundAreExactWhateverTheLayout) {
  // With no ticks, numerals or legends only the disc remains, so every pixel can be compared with
  // the formula.
  RgbCanvas face = draw_round_face(kPivot, {.ticks = {}, .numerals = {}, .numeral_size_px = 15, .legends = {}});
  for (int y = 0; y < kRoundFaceSize; ++y) {
    for (int x = 0; x < kRoundFaceSize; ++x) {
      double dx = x - 99.0, dy = y - 99.5;
      Rgb expected = dx * dx + dy * dy < 86.5 * 86.5 ? kFaceColour : kTransparent;
      ASSERT_EQ(face.at(x, y), expected) << x << "," << y;
    }
  }
}

TEST(RoundFace, PrintedScaleTurnsClockwiseThroughTwelve) {
  // The marks stand for 0, 1 and 2. The first space crosses twelve and spans 80 degrees, so 0.5
  // gives 340 and 0.75 gives 360, returned as 0. Past the ends the nearest space sets the rate:
  // 2.5 is 80 plus 30, and -0.5 is 300 minus 40.
  PrintedScale scale = {.first = 0.0, .step = 1.0, .mark_angles = {300, 20, 80}};
  EXPECT_NEAR(scale.angle_of(0.0), 300.0, 1e-9);
  EXPECT_NEAR(scale.angle_of(0.5), 340.0, 1e-9);
  EXPECT_NEAR(scale.angle_of(0.75), 0.0, 1e-9);
  EXPECT_NEAR(scale.angle_of(1.5), 50.0, 1e-9);
  EXPECT_NEAR(scale.angle_of(2.5), 110.0, 1e-9) << "beyond the last mark the last rate continues";
  EXPECT_NEAR(scale.angle_of(-0.5), 260.0, 1e-9);
  EXPECT_TRUE(on_multiple(4.5, 0.5));
  // In doubles 0.1 * 3 is slightly more than 0.3, so the check must allow for rounding; an exact
  // remainder would miss this mark.
  EXPECT_TRUE(on_multiple(0.1 * 3, 0.1));
  EXPECT_FALSE(on_multiple(0.3, 0.5));
}

TEST(LongPointer, RowsArePixelExact) {
  RgbCanvas pointer = long_pointer();
  ASSERT_EQ(pointer.width(), 85);
  ASSERT_EQ(pointer.height(), 15);
  // Each entry is the last white column of its row, or -1 for none. The loop starts at column 23
  // because the grey hub and counterweight lie to its left and are sampled separately below.
  const int white_end[15] = {-1, -1, -1, -1, -1, 79, 82, 84, 82, 79, -1, -1, -1, -1, -1};
  for (int y = 0; y < 15; ++y) {
    for (int x = 23; x < 85; ++x) {
      bool white = white_end[y] >= 0 && x <= white_end[y];
      ASSERT_EQ(pointer.at(x, y), white ? kWhite : kTransparent) << x << "," << y;
    }
  }
  // Counterweight disc over x 0..14 and rows 0..14, hub over x 15..21 and rows 3..11.
  EXPECT_EQ(pointer.at(7, 0), kCounterweightGrey);
  EXPECT_EQ(pointer.at(0, 7), kCounterweightGrey);
  EXPECT_EQ(pointer.at(14, 7), kCounterweightGrey);
  EXPECT_EQ(pointer.at(0, 0), kTransparent);
  EXPECT_EQ(pointer.at(18, 3), kHubGrey);
  EXPECT_EQ(pointer.at(18, 11), kHubGrey);
  EXPECT_EQ(pointer.at(18, 2), kTransparent);
  EXPECT_EQ(pointer.at(22, 4), kTransparent);
  EXPECT_EQ(pointer.at(22, 7), kHubGrey) << "the bar joins hub and white";
}

TEST(StripedPointer, StripesCrossTheWhiteBarDiagonally) {
  RgbCanvas striped = airspeed::draw_striped_pointer();
  RgbCanvas plain = long_pointer();
  const int row5_starts[] = {28, 36, 45, 54, 64, 74};
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < 85; ++x) {
      bool stripe = false;
      for (int start : row5_starts) {
        // Each row down shifts a stripe one pixel left, and a stripe is four pixels wide. The one
        // starting at 28 in row 5 covers 24 to 27 in row 9, and the last, starting at 74, covers
        // 70 to 73.
        int first = start - (y - 5);
        stripe = stripe || (y >= 5 && y <= 9 && x >= first && x <= first + 3);
      }
      // Outside the stripes the bitmap must equal the plain pointer, so a change to that shape has
      // to show in both.
      ASSERT_EQ(striped.at(x, y), stripe ? airspeed::kStripeOrange : plain.at(x, y)) << x << "," << y;
    }
  }
  EXPECT_EQ(striped.at(24, 9), airspeed::kStripeOrange);
  EXPECT_EQ(striped.at(73, 9), airspeed::kStripeOrange);
  // The bitmap stores blue, green, red: (188, 126, 0) is the bytes 0, 126, 188.
  std::vector<std::uint8_t> bytes = encode_bmp(striped);
  // BMP rows are padded to a multiple of four bytes: 85 pixels take 255 bytes and become 256.
  std::size_t stride = (85 * 3 + 3) / 4 * 4;
  // The pixels follow 54 bytes of headers. Row 5 is the tenth row stored, with 9 rows before it,
  // so the offset is 54 + 2304 + 84 = 2442.
  std::size_t at = 54 + (14 - 5) * stride + 28 * 3;  // pixel (28, 5), rows stored bottom-up
  EXPECT_EQ(bytes[at], 0);
  EXPECT_EQ(bytes[at + 1], 126);
  EXPECT_EQ(bytes[at + 2], 188);
}

TEST(AccelNeedle, GreyCounterweightAndHubThenThePointedWhiteBar) {
  IndexedCanvas needle = accel::draw_needle();
  ASSERT_EQ(needle.width(), 120);
  ASSERT_EQ(needle.height(), 20);
  EXPECT_EQ(needle.palette(), color_cube_palette());
  const int white_end[20] = {-1, -1, -1, -1, -1, -1, 108, 112, 116, 119, 119, 116, 112, 108, -1, -1, -1, -1, -1, -1};
  for (int y = 0; y < 20; ++y) {
    // In the three middle rows the grey runs one pixel farther, so white starts at 52 there and
    // column 51 must hold index 43. Other white rows start at 51.
    int white_start = (y >= 9 && y <= 11) ? 52 : 51;
    for (int x = 51; x < 120; ++x) {
      std::uint8_t expected = white_end[y] >= 0 && x >= white_start && x <= white_end[y] ? 215 : 0;
      if (x == 51 && y >= 9 && y <= 11) expected = 43;
      ASSERT_EQ(needle.at(x, y), expected) << x << "," << y;
    }
    for (int x = 1; x < 51; ++x) {
      // Only the bar's own rows are checked along its length. Above and below it the round
      // counterweight and hub stick out, and the samples after the loop cover those.
      if (y >= 6 && y <= 13) {
        ASSERT_EQ(needle.at(x, y), 43) << "grey bar at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(needle.at(11, 0), 43) << "counterweight the full height";
  EXPECT_EQ(needle.at(11, 19), 43);
  EXPECT_EQ(needle.at(42, 0), 43) << "hub the full height";
  EXPECT_EQ(needle.at(42, 19), 43);
  EXPECT_EQ(needle.at(26, 2), 0) << "a gap between the discs";
  EXPECT_EQ(needle.at(0, 0), 0);
}

// A table that gives fuel pressure's or fuel quantity's sweep.
NONLINEARITY fuel_pressure_table[] = {
    {.pt = {.x = 99, .y = 170}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 157, .y = 132}, .value = 10.0, .degrees = 0.0},
};
// Three points give two rates. From 0 at about 205 degrees to 30 at 130.5 the needle sweeps some
// 285.7 clockwise, or 9.5 a unit; from 30 to 32 at 148.5 it turns 9 a unit.
NONLINEARITY fuel_quantity_table[] = {
    {.pt = {.x = 68, .y = 166}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 154, .y = 146}, .value = 30.0, .degrees = 0.0},
    {.pt = {.x = 137, .y = 161}, .value = 32.0, .degrees = 0.0},
};

TEST(DialFaces, TableFollowingFacesMarkWhereTheNeedlePoints) {
  Dial fuel_pressure = {.pivot = {.x = 99, .y = 99}, .table = fuel_pressure_table};
  RgbCanvas pressure_face = fuelpress::draw_face(fuel_pressure);
  for (double v : {0.0, 1.0, 5.0, 10.0}) EXPECT_EQ(tick_at(pressure_face, fuel_pressure.angle_of(v)), "long") << v;
  for (double v : {0.5, 9.5}) EXPECT_EQ(tick_at(pressure_face, fuel_pressure.angle_of(v)), "short") << v;
  // The table's rate carries on past its end, so 10.5 still has an angle, about 15 degrees beyond
  // the last mark. The face must leave that direction empty.
  EXPECT_EQ(tick_at(pressure_face, fuel_pressure.angle_of(10.5)), "none") << "no mark beyond 10";

  Dial fuel_quantity = {.pivot = {.x = 99, .y = 99}, .table = fuel_quantity_table};
  RgbCanvas quantity_face = fuelqty::draw_face(fuel_quantity);
  for (double v : {0.0, 5.0, 25.0, 30.0, 32.0}) EXPECT_EQ(tick_at(quantity_face, fuel_quantity.angle_of(v)), "long") << v;
  for (double v : {1.0, 29.0, 31.0}) EXPECT_EQ(tick_at(quantity_face, fuel_quantity.angle_of(v)), "short") << v;
  // Half a unit is under 5 degrees here, yet at radius 77 that is about 6 pixels from either
  // neighbour, enough for the probe to see bare face.
  EXPECT_EQ(tick_at(quantity_face, fuel_quantity.angle_of(0.5)), "none");
}

// The angles are written out by hand and not taken from the face's own scale, so a slip in that
// scale shows up as a failure.
struct PrintedMark {
  double angle;
  const char* length;
};

TEST(DialFaces, PrintedFacesMarkTheirOwnDivisions) {
  // Hydraulic: long ticks at uneven divisions, short ticks every 0.1 between.
  RgbCanvas hydr = hydr::draw_face();
  // The marks are half a unit apart starting from 0 at 121, which puts 2 at 269 and 3 at 353.
  for (double angle : {121.0, 157.0, 194.0, 230.0, 269.0, 310.0, 353.0, 35.0, 80.0}) {
    EXPECT_EQ(tick_at(hydr, angle), "long") << "hydraulic " << angle;
  }
  // The sum is 361.4, which needs no wrapping because the angle goes through sine and cosine. The
  // space from 3 to 3.5 is 42 degrees, so each tenth takes 8.4.
  EXPECT_EQ(tick_at(hydr, 353.0 + 42.0 / 5), "short") << "3.1, a fifth of the widest space";
  EXPECT_EQ(tick_at(hydr, 353.0 + 42.0 / 10), "none");
  EXPECT_NEAR(hydr::kPrintedScale.angle_of(2.0), 269.0, 1e-9);

  // Airspeed: long ticks with the numerals, medium ticks at the half hundreds.
  RgbCanvas airspeed = airspeed::draw_face();
  const PrintedMark marks[] = {{8, "long"},    {39, "long"},    {91, "long"},    {148, "long"},   {211, "long"},
                               {270, "long"},  {324, "long"},   {66, "medium"},  {120, "medium"}, {180, "medium"},
                               {239, "medium"}, {297, "medium"}, {348, "medium"}, {23.5, "short"}};
  for (const PrintedMark& mark : marks) EXPECT_EQ(tick_at(airspeed, mark.angle), mark.length) << "airspeed " << mark.angle;
  EXPECT_EQ(tick_at(airspeed, 0.0), "none") << "the scale starts at 8 degrees";

  // Accelerometer: every 11.25 degrees all round, whole numbers long: 5 at 12 o'clock, -3 at 6.
  RgbCanvas accel = accel::draw_face();
  // One unit is 22.5 degrees, with 0 at 247.5. So 5 adds 112.5 and reaches 360, -3 takes off 67.5
  // and reaches 180, and 11.5 ends at 506.25, which is 146.25 on the dial.
  EXPECT_EQ(tick_at(accel, 0.0), "long");
  EXPECT_EQ(tick_at(accel, 180.0), "long");
  EXPECT_EQ(tick_at(accel, 191.25), "short") << "-2.5";
  EXPECT_EQ(tick_at(accel, 157.5), "long") << "-4";
  EXPECT_EQ(tick_at(accel, 146.25), "short") << "11.5";
  // The 32 marks from -4 to 11.5 fill the circle evenly, so the two ends of the scale are ordinary
  // neighbours 11.25 degrees apart, and 152 lies about midway.
  EXPECT_EQ(tick_at(accel, 152.0), "none") << "the gap between 11.5 and -4";
  EXPECT_NEAR(accel::kPrintedScale.angle_of(0.0), 247.5, 1e-9);
}

// Just enough records for a recipe: the face and the needles it asks for.
struct TwoNeedleFixture {
  NONLINEARITY table[2] = {fuel_pressure_table[0], fuel_pressure_table[1]};
  ELEMENT_STATIC_IMAGE face{};
  ELEMENT_NEEDLE needles[2]{};
  // The chain takes the addresses of the headers above, so it must stay declared after the
  // elements.
  ElementChain chain{{&face.header, &needles[0].header, &needles[1].header}};
  GAUGEHDR& gauge = chain.gauge;

  // The caller chooses the two resource numbers, by which a recipe looks up its needles. Both
  // needles share one table, because these tests ask which bitmaps come out and not where the
  // marks lie.
  TwoNeedleFixture(ID32 first, ID32 second) {
    describe(face, ELEMENT_TYPE_STATIC_IMAGE, 256);
    ID32 resources[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
      describe(needles[i], ELEMENT_TYPE_NEEDLE, resources[i], {.x = 99, .y = 99});
      needles[i].nonlinearity = table;
      needles[i].nonlinearity_count = 2;
    }
  }
};

TEST(DialRecipes, EachGaugeDrawsTheBitmapsItsModuleCarries) {
  const std::map<std::string, std::vector<std::string>> stems = {
      {"hydr", {"face", "needle"}},    {"fuelpress", {"face", "needle"}}, {"fuelqty", {"face", "needle"}},
      {"accel", {"face", "needle"}},   {"airspeed", {"face", "plain", "striped"}},
  };
  for (const auto& [word, expected] : stems) {
    SCOPED_TRACE(word);
    Recipe recipe = find_recipe(word);
    ASSERT_NE(recipe, nullptr);
    // The accelerometer looks for its needle under 4608, the others for theirs under 4352; the
    // airspeed gauge needs both numbers, one for each pointer.
    TwoNeedleFixture fixture(word == "accel" ? 4608 : 4352, 4608);
    std::vector<Bitmap> bitmaps = recipe(fixture.gauge);
    std::vector<std::string> got;
    for (const Bitmap& b : bitmaps) got.push_back(b.stem);
    // Compares the order as well as the names, so the face must come first. The checks below rely
    // on that when they take element 0 as the face.
    EXPECT_EQ(got, expected);
    const auto* face = std::get_if<RgbCanvas>(&bitmaps[0].image);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->width(), 200);
    EXPECT_EQ(face->at(99, 99), kFaceColour);
  }
  // A gauge without the needle its art is for is refused.
  TwoNeedleFixture no_striped(4352, 4864);
  EXPECT_THROW(find_recipe("airspeed")(no_striped.gauge), std::runtime_error);
  TwoNeedleFixture no_accel_needle(4352, 4864);
  EXPECT_THROW(find_recipe("accel")(no_accel_needle.gauge), std::runtime_error);
}

}  // namespace
}  // namespace artwork::round_dials_art_test
