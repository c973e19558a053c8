// The oil pressure gauge's bitmaps, drawn from a copy of its records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <variant>

#include "tools/artwork/bmp.h"
#include "tools/artwork/paint.h"
#include "tools/artwork/recipes.h"
#include "tests/tools/element_chain.h"

namespace artwork::oilpress_art_test {
namespace {

// Bare face is 4 in each channel, which is why the tests below take a brightest green of at most 4
// to mean that nothing is drawn there.
constexpr Rgb kFace = {.red = 4, .green = 4, .blue = 4};
constexpr PIXPOINT kPivot = {.x = 99, .y = 99};

// The oil gauge's mapping table: 0 straight down, 110 near 5 o'clock.
NONLINEARITY oil_table[] = {
    {.pt = {.x = 99, .y = 174}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 136, .y = 160}, .value = 110.0, .degrees = 0.0},
};

// The dial refers to the table and does not copy it, so the array must outlive the dial; oil_table
// lasts for the whole program.
Dial oil_dial() { return {.pivot = kPivot, .table = oil_table}; }

// The centre lies half a pixel below the pivot and the comparison is strict. In column 99, row 14
// is 85.5 away and inside, while row 13 is exactly 86.5 away and outside.
bool inside_face(int x, int y) {
  double dx = x - 99.0, dy = y - 99.5;
  return dx * dx + dy * dy < 86.5 * 86.5;
}

// Brightest green channel within a pixel of the point at `radius` along `angle`.
int brightest_near(const RgbCanvas& face, double angle, double radius) {
  // Angles run clockwise from 12 o'clock, so 180 with radius 75 lands on (99, 174). The loops scan
  // a box slightly larger than needed and the distance test cuts it to a circle. No bounds are
  // checked, so the point must lie well within the canvas.
  PointF p = polar({.x = 99, .y = 99}, angle, radius);
  int best = 0;
  for (int y = int(std::floor(p.y)) - 1; y <= int(std::ceil(p.y)) + 1; ++y) {
    for (int x = int(std::floor(p.x)) - 1; x <= int(std::ceil(p.x)) + 1; ++x) {
      if (std::hypot(x - p.x, y - p.y) <= 1.0) best = std::max<int>(best, face.at(x, y).green);
    }
  }
  return best;
}

// Share of the pixels in a box that carry ink.
double ink_share(const RgbCanvas& face, int left, int top, int right, int bottom) {
  // Both ends of the box count. A box reaching 8 pixels each way holds 17 by 17, or 289 pixels, so
  // a share above 0.1 means at least 29 with green over 128.
  int inked = 0;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) inked += face.at(x, y).green > 128;
  return inked / double((right - left + 1) * (bottom - top + 1));
}

TEST(OilNeedle, RowSpansArePixelExact) {
  IndexedCanvas needle = oilpress::draw_needle();
  ASSERT_EQ(needle.width(), 120);
  ASSERT_EQ(needle.height(), 20);
  EXPECT_EQ(needle.palette(), color_cube_palette());
  // Right end of each white row 6..13: the bar narrows to a point.
  const int row_end[20] = {-1, -1, -1, -1, -1, -1, 108, 112, 116, 119, 119, 116, 112, 108, -1, -1, -1, -1, -1, -1};
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 120; ++x) {
      bool white = row_end[y] >= 0 && x >= 31 && x <= row_end[y];
      ASSERT_EQ(needle.at(x, y), white ? 215 : 0) << "pixel " << x << "," << y;
    }
  }
}

TEST(OilFace, DiscHasExactExtentOnATransparentSurround) {
  RgbCanvas face = oilpress::draw_face(oil_dial());
  ASSERT_EQ(face.width(), 200);
  ASSERT_EQ(face.height(), 200);
  // The bounds start inside out, so the first pixel within the disc sets all four.
  int left = 200, right = -1, top = 200, bottom = -1;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      Rgb p = face.at(x, y);
      if (!inside_face(x, y)) {
        ASSERT_EQ(p, kTransparent) << "outside the face at " << x << "," << y;
        continue;
      }
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      ASSERT_GE(std::min({p.red, p.green, p.blue}), 4) << "too dark inside the face at " << x << "," << y;
    }
  }
  // The column bounds follow from the radius of 86.5: whole steps of up to 86 fit on each side of
  // 99, giving 13 and 185. The rows are centred on 99.5, which gives 14 to 185, one row fewer.
  EXPECT_EQ(left, 13);
  EXPECT_EQ(right, 185);
  EXPECT_EQ(top, 14);
  EXPECT_EQ(bottom, 185);
  EXPECT_EQ(face.at(99, 99), kFace) << "the pivot is bare face";
}

TEST(OilFace, TicksLieWhereTheMappingTablePointsTheNeedle) {
  Dial dial = oil_dial();
  EXPECT_NEAR(dial.angle_of(0), 180.0, 1e-9);
  // The table's ends lie at 180 and about 148.8 degrees, and the scale runs clockwise the long
  // way, about 328.8 degrees for 110 units. At 2.99 degrees a unit, 5 more units add about 14.9
  // and give 163.7.
  EXPECT_NEAR(dial.angle_of(115), 163.7, 0.2) << "the mark beyond the table continues its rate";
  RgbCanvas face = oilpress::draw_face(dial);
  struct Case {
    double value;
    bool long_tick;
  };
  // Radii 77 and 79 are lit for both kinds of tick and 82 for neither, so only radius 69 tells a
  // long tick from a short one.
  const Case cases[] = {{0, true}, {5, false}, {55, false}, {60, true}, {110, true}, {115, false}};
  for (const Case& c : cases) {
    double angle = dial.angle_of(c.value);
    EXPECT_GE(brightest_near(face, angle, 77), 240) << "tick at " << c.value;
    EXPECT_GE(brightest_near(face, angle, 79), 200) << "tick at " << c.value;
    EXPECT_LE(brightest_near(face, angle, 82), 4) << "beyond the tick's end at " << c.value;
    int inner = brightest_near(face, angle, 69);
    if (c.long_tick) {
      EXPECT_GE(inner, 240) << "long tick reaches inward at " << c.value;
    } else {
      EXPECT_LE(inner, 4) << "short tick stays in the outer part at " << c.value;
    }
    // Halfway to the next mark the face is bare.
    EXPECT_LE(brightest_near(face, dial.angle_of(c.value + 2.5), 77), 4) << "between ticks after " << c.value;
  }
}

TEST(OilFace, NumeralsAndLegendStandInsideTheTicks) {
  Dial dial = oil_dial();
  RgbCanvas face = oilpress::draw_face(dial);
  // Each numeral inks the area around its own direction at radius ~50..58.
  for (int value : {0, 20, 40, 60, 80, 100}) {
    PointF at = polar(dial.centre(), dial.angle_of(value), 52);
    int x = int(std::lround(at.x)), y = int(std::lround(at.y));
    EXPECT_GT(ink_share(face, x - 8, y - 8, x + 8, y + 8), 0.1) << "numeral " << value;
  }
  // Between numerals (at 10, 30, 50, ...) that ring is bare.
  for (int value : {10, 30, 50, 70, 90}) {
    PointF at = polar(dial.centre(), dial.angle_of(value), 55);
    int x = int(std::lround(at.x)), y = int(std::lround(at.y));
    EXPECT_EQ(ink_share(face, x - 2, y - 2, x + 2, y + 2), 0.0) << "between numerals at " << value;
  }
  // No lettering reaches into the tick band beside the ticks, nor below the pivot's middle.
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      double r = std::hypot(x - 99.0, y - 99.0);
      if (r > 64.0 && r < 73.0) {
        // Gives the pixel's direction clockwise from 12 o'clock, brought into 0 to 360. For
        // example, (169, 99) lies 70 to the right and level with the pivot, which is 90 degrees.
        double angle = std::fmod(std::atan2(x - 99.0, 99.0 - y) * 180.0 / std::numbers::pi + 360.0, 360.0);
        double nearest_mark = 1e9;
        // The remainder turns each difference into the shorter way round, so directions of 359 and
        // 1 count as 2 apart, not 358.
        for (int v = 0; v <= 110; v += 10) nearest_mark = std::min(nearest_mark, std::abs(std::remainder(angle - dial.angle_of(v), 360.0)));
        // Long ticks reach into this band, so pixels within 3 degrees of a multiple of ten are
        // left out. Short ticks end farther out and need no exception.
        if (nearest_mark > 3.0) {
          EXPECT_EQ(face.at(x, y), kFace) << "lettering in the tick band at " << x << "," << y;
        }
      }
    }
  }
  // OIL above PRESS, above the pivot, between the 40 and the 80.
  EXPECT_GT(ink_share(face, 88, 64, 110, 73), 0.1) << "OIL";
  EXPECT_GT(ink_share(face, 83, 77, 115, 86), 0.1) << "PRESS";
  // Where the needle's tail sweeps below the legend, the face is bare.
  for (int y = 90; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      if (std::hypot(x - 99.0, y - 99.0) < 30.0) {
        EXPECT_EQ(face.at(x, y), kFace) << "hub at " << x << "," << y;
      }
    }
  }
}

TEST(OilFace, FollowsTheTableItIsGiven) {
  // The same scale turned 45 degrees clockwise: 0 now points to half past 7.
  NONLINEARITY turned[] = {
      {.pt = {.x = 46, .y = 152}, .value = 0.0, .degrees = 0.0},
      {.pt = {.x = 82, .y = 168}, .value = 110.0, .degrees = 0.0},
  };
  Dial dial = {.pivot = kPivot, .table = turned};
  ASSERT_NEAR(dial.angle_of(0), 225.0, 1e-9);
  RgbCanvas face = oilpress::draw_face(dial);
  EXPECT_GE(brightest_near(face, 225.0, 69), 240) << "the long 0 tick turned with the table";
  // On the turned scale this direction reads about 105, which has no long tick, so light at radius
  // 69 would mean the face still used the old angles.
  EXPECT_LE(brightest_near(face, 180.0, 69), 4) << "6 o'clock holds no long tick any more";
}

// A copy of the module's records, linked as the module links them.
struct GaugeFixture {
  // A copy of the shared table, so a test can move points or break records without changing what
  // other tests see.
  NONLINEARITY table[2] = {oil_table[0], oil_table[1]};
  ELEMENT_STATIC_IMAGE face{};
  ELEMENT_NEEDLE needle{};
  // Members are initialised in the order declared, so the chain must come after the two elements
  // whose headers it links. The fixture also points into itself and should not be copied: a copy's
  // gauge reference would still mean the original.
  ElementChain chain{{&face.header, &needle.header}};
  GAUGEHDR& gauge = chain.gauge;

  GaugeFixture() {
    describe(face, ELEMENT_TYPE_STATIC_IMAGE, 256);
    describe(needle, ELEMENT_TYPE_NEEDLE, 4352, kPivot);
    needle.header.ofs = {.x = 54, .y = 10};
    needle.nonlinearity = table;
    needle.nonlinearity_count = 2;
  }
};

TEST(OilRecipe, DrawsFaceAndNeedleFromTheGaugeRecords) {
  GaugeFixture fixture;
  Recipe recipe = find_recipe("oilpress");
  ASSERT_NE(recipe, nullptr);
  std::vector<Bitmap> bitmaps = recipe(fixture.gauge);
  ASSERT_EQ(bitmaps.size(), 2u);
  EXPECT_EQ(bitmaps[0].stem, "face");
  EXPECT_EQ(bitmaps[1].stem, "needle");
  const auto* face = std::get_if<RgbCanvas>(&bitmaps[0].image);
  const auto* needle = std::get_if<IndexedCanvas>(&bitmaps[1].image);
  ASSERT_NE(face, nullptr);
  ASSERT_NE(needle, nullptr);
  // Comparing the encoded files covers size and every pixel at once. It holds only if the recipe
  // took pivot and table from the records and arrived at the same dial as oil_dial().
  EXPECT_EQ(encode_bmp(*face), encode_bmp(oilpress::draw_face(oil_dial()))) << "the face of the module's table";
  EXPECT_EQ(needle->at(119, 9), 215);
}

TEST(OilRecipe, ReadsThePivotAndTableFromTheNeedleElement) {
  GaugeFixture fixture;
  fixture.needle.header.position = {.x = 100, .y = 99};
  // Changing the table after construction works because the needle element points to this array.
  // Both points move one pixel right with the pivot, so the angles stay as they were.
  fixture.table[0].pt = {.x = 100, .y = 174};  // still straight down from the moved pivot
  fixture.table[1].pt = {.x = 137, .y = 160};
  const ELEMENT_NEEDLE& needle = find_needle(fixture.gauge, 4352);
  Dial dial = dial_of(needle);
  EXPECT_EQ(dial.pivot.x, 100);
  // Equal addresses show that the dial looks at the element's own table and holds no copy.
  EXPECT_EQ(dial.table.data(), fixture.table);
  RgbCanvas face = std::get<RgbCanvas>(find_recipe("oilpress")(fixture.gauge)[0].image);
  EXPECT_GE(face.at(100, 99 + 77).green, 240) << "0 tick straight below the moved pivot";
  // Had the pivot stayed at 99, this column would be the brighter one.
  EXPECT_LT(face.at(99, 99 + 77).green, face.at(100, 99 + 77).green);
}

TEST(OilRecipe, ReportsMissingOrBrokenRecords) {
  {
    GaugeFixture fixture;
    // Each list in followers belongs to the element at the same position, so this cuts the chain
    // right after the face. Every case builds its own fixture, and the damage does not carry over.
    fixture.chain.followers[0][0] = nullptr;  // no needle
    EXPECT_THROW(oilpress::recipe(fixture.gauge), std::runtime_error);
  }
  {
    GaugeFixture fixture;
    // One point gives a direction but no rate, so a mapping needs at least two.
    fixture.needle.nonlinearity_count = 1;
    EXPECT_THROW(oilpress::recipe(fixture.gauge), std::runtime_error);
  }
  {
    GaugeFixture fixture;
    fixture.needle.nonlinearity = nullptr;
    EXPECT_THROW(oilpress::recipe(fixture.gauge), std::runtime_error);
  }
  {
    GaugeFixture fixture;
    fixture.chain.root = nullptr;
    EXPECT_THROW(oilpress::recipe(fixture.gauge), std::runtime_error);
  }
  {
    GaugeFixture fixture;  // a list that loops back to the face still ends the search
    ELEMENT_HEADER* loop[] = {&fixture.face.header, nullptr};
    // The face now names itself as its successor, so a search that only waited for the end of the
    // list would never return. The array must live until the call below is done.
    fixture.face.header.next_element = loop;
    EXPECT_THROW(find_needle(fixture.gauge, 4352), std::runtime_error);
  }
  EXPECT_EQ(find_recipe("no-such-gauge"), nullptr);
}

}  // namespace
}  // namespace artwork::oilpress_art_test
