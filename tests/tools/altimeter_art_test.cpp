// The altimeter's bitmaps: pointers and marker to the pixel, the drum strip
// and its mask, the face's window, knob, ring and marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>

#include "tools/artwork/paint.h"
#include "tools/artwork/pointers.h"
#include "tools/artwork/recipes.h"
#include "tests/tools/element_chain.h"

namespace artwork::altimeter_art_test {
namespace {

// Draws the altimeter's bitmaps and compares them with geometry worked out again here: pixel by
// pixel where edges are hard, by brightness or ink count where they are softened or hold
// lettering. The pointer, marker, drum and mask tests draw their own canvases, while the
// AltimeterFace tests share one face drawn once for the suite. The last test runs the whole recipe
// on a chain of gauge records, which ties the order of the bitmaps and the drum's height to those
// records.
constexpr Rgb kFace = {.red = 4, .green = 4, .blue = 4};
constexpr Rgb kGrey = {.red = 0x40, .green = 0x40, .blue = 0x40};
// One step away from black, so that these opaque pixels never equal kTransparent, and still
// distinct from the face's 4.
constexpr Rgb kWindowDark = {.red = 1, .green = 1, .blue = 1};
constexpr Rgb kDrumGround = {.red = 0x20, .green = 0x20, .blue = 0x20};

// Last white column of each row 0..14 of a pointer (-1: none), from x 23.
void expect_white_bar(const RgbCanvas& pointer, const int (&row_end)[15]) {
  // A failed ASSERT leaves only this helper, so the calling test carries on with its next
  // statement.
  ASSERT_EQ(pointer.width(), 85);
  ASSERT_EQ(pointer.height(), 15);
  for (int y = 0; y < 15; ++y) {
    for (int x = 23; x < 85; ++x) {
      // With a row end of 79, columns 23..79 must be white and 80..84 transparent; -1 makes the
      // whole row transparent.
      bool white = row_end[y] >= 0 && x <= row_end[y];
      ASSERT_EQ(pointer.at(x, y), white ? kWhite : kTransparent) << "pixel " << x << "," << y;
    }
  }
}

TEST(AltimeterPointers, ShortPointerSharesTheLongOnesCounterweightAndHub) {
  RgbCanvas long_one = long_pointer();
  RgbCanvas short_one = altimeter::draw_short_pointer();
  expect_white_bar(long_one, {-1, -1, -1, -1, -1, 79, 82, 84, 82, 79, -1, -1, -1, -1, -1});
  // Every white row ends 20 columns earlier than on the long pointer, with the same five-row point
  // centred on row 7.
  expect_white_bar(short_one, {-1, -1, -1, -1, -1, 59, 62, 64, 62, 59, -1, -1, -1, -1, -1});
  int grey_pixels = 0;
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < 23; ++x) {
      ASSERT_EQ(short_one.at(x, y), long_one.at(x, y)) << "pixel " << x << "," << y;
      // Counts any drawn pixel. Without this total, two pointers that were both blank in columns
      // 0..22 would also compare equal.
      grey_pixels += short_one.at(x, y) != kTransparent;
    }
  }
  EXPECT_GT(grey_pixels, 150) << "counterweight and hub are there";
  EXPECT_NE(short_one.at(18, 3), kTransparent) << "hub reaches row 3 over the pivot";
  EXPECT_NE(short_one.at(0, 7), kTransparent) << "counterweight reaches x 0";
}

TEST(AltimeterPointers, MarkerIsALineEndingInAWedge) {
  RgbCanvas marker = altimeter::draw_marker();
  ASSERT_EQ(marker.width(), 85);
  ASSERT_EQ(marker.height(), 15);
  // Half-height of the white column at each x: the line's 1 (rows 6..8)
  // from x 54, the wedge's 2..5 at x 81..84, centred on row 7.
  auto half_height = [](int x) { return x >= 81 ? x - 79 : x >= 54 ? 1 : -1; };
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < 85; ++x) {
      // At x 81 the half-height is 2, giving rows 5..9; at x 84 it is 5, giving rows 2..12.
      bool white = half_height(x) >= 0 && std::abs(y - 7) <= half_height(x);
      ASSERT_EQ(marker.at(x, y), white ? kWhite : kTransparent) << "pixel " << x << "," << y;
    }
  }
}

TEST(AltimeterDrum, LabelsEveryEightRowsFromTheRangeStart) {
  // 28.1 to 31.5 is 34 steps of a tenth, so 35 labels, and 4 + 34 * 8 + 5 + 4 = 285 rows. 28.1 has
  // no exact binary form, so a count that truncated the span could lose the last label.
  RgbCanvas drum = altimeter::draw_drum(28.1, 31.5);
  ASSERT_EQ(drum.width(), 21);
  ASSERT_EQ(drum.height(), 285) << "35 labels, 4 rows above the first and below the last";
  std::set<std::string> bands;
  for (int y = 0; y < drum.height(); ++y) {
    // Label 0 fills rows 4..8 and label 34 rows 276..280. The upper limit is needed because row
    // 284, in the bottom margin, would otherwise count as the start of another label.
    bool in_label = y >= 4 && (y - 4) % 8 < 5 && y <= 280;
    int ink = 0;
    for (int x = 0; x < 21; ++x) {
      Rgb p = drum.at(x, y);
      // Just two colours are allowed, so the drum's digits must be drawn without blended edges.
      ASSERT_TRUE(p == kDrumGround || p == kWhite) << "pixel " << x << "," << y;
      ink += p == kWhite;
    }
    if (!in_label) {
      EXPECT_EQ(ink, 0) << "row " << y << " lies between labels";
    } else if ((y - 4) % 8 == 0 || (y - 4) % 8 == 4) {
      EXPECT_GT(ink, 0) << "row " << y << ": a label's top and bottom rows are inked, 5 rows tall";
    }
  }
  // Turns each label's 21 by 5 pixels into a string; insert reports false for a duplicate, so two
  // values whose digits look the same fail here.
  for (int label = 0; label < 35; ++label) {
    std::string pixels;
    for (int y = 4 + 8 * label; y < 9 + 8 * label; ++y)
      for (int x = 0; x < 21; ++x) pixels += drum.at(x, y) == kWhite ? '#' : '.';
    EXPECT_TRUE(bands.insert(pixels).second) << "label " << label << " repeats an earlier one";
  }
  struct Case {
    int index;
    const char* label;
  };
  // The indices sit on both sides of each carry: 9 tenths above 28.1 must read "29.0", keeping its
  // zero, and not "28.10" or "29".
  for (Case c : {Case{0, "28.1"}, Case{8, "28.9"}, Case{9, "29.0"}, Case{18, "29.9"}, Case{19, "30.0"},
                 Case{34, "31.5"}}) {
    EXPECT_EQ(altimeter::drum_label(28.1, c.index), c.label);
  }
  EXPECT_EQ(altimeter::draw_drum(28.1, 28.5).height(), 4 + 4 * 8 + 5 + 4) << "the height follows the range";
  // A range whose start lies above its end is refused instead of giving an empty or negative
  // height.
  EXPECT_THROW(altimeter::draw_drum(31.5, 28.1), std::runtime_error);
}

TEST(AltimeterDrum, WindowMaskIsDarkAboveAnOpaqueLastRow) {
  RgbCanvas mask = altimeter::draw_drum_window_mask();
  ASSERT_EQ(mask.width(), 21);
  ASSERT_EQ(mask.height(), 11);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 21; ++x) ASSERT_EQ(mask.at(x, y), y < 10 ? kWindowDark : kFace) << x << "," << y;
}

// Brightest green channel within a pixel of the point at `radius` along `angle` from the pivot.
int brightest_near(const RgbCanvas& face, double angle, double radius) {
  PointF p = polar({.x = 99, .y = 99}, angle, radius);
  int best = 0;
  // The box is a little larger than needed and the distance test trims it to a circle. For tick 0
  // the point is (99, 15.5), so rows 14..17 are visited but just (99, 15) and (99, 16) count.
  for (int y = int(std::floor(p.y)) - 1; y <= int(std::ceil(p.y)) + 1; ++y)
    for (int x = int(std::floor(p.x)) - 1; x <= int(std::ceil(p.x)) + 1; ++x)
      if (std::hypot(x - p.x, y - p.y) <= 1.0) best = std::max<int>(best, face.at(x, y).green);
  return best;
}

// Holds one face for the whole suite, since drawing it again for each test would give the same
// bitmap. Tests reach it through a const reference, so none can change what the next one sees.
class AltimeterFace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { face_ = new RgbCanvas(altimeter::draw_face()); }
  static void TearDownTestSuite() { delete face_; }
  static const RgbCanvas& face() { return *face_; }

 private:
  static RgbCanvas* face_;
};
// Null until SetUpTestSuite has run, so face() may be called only from inside this suite's tests.
RgbCanvas* AltimeterFace::face_ = nullptr;

TEST_F(AltimeterFace, FiftyTicksAndTenNumeralsClockwiseFromTwelve) {
  ASSERT_EQ(face().width(), 200);
  ASSERT_EQ(face().height(), 200);
  for (int i = 0; i < 50; ++i) {
    // Fifty ticks stand 360 / 50 = 7.2 degrees apart. The limit is below 255 because a slanted
    // tick may not cover any single pixel fully.
    EXPECT_GE(brightest_near(face(), i * 7.2, 83.5), 240) << "tick " << i;
    // Halfway between two ticks is about 5 pixels from either at this radius, so nothing brighter
    // than the face's own 4 may show.
    EXPECT_LE(brightest_near(face(), i * 7.2 + 3.6, 83.5), 4) << "between ticks " << i << " and " << i + 1;
  }
  // Each numeral inks its own direction between the ring and the ticks.
  for (int digit = 0; digit < 10; ++digit) {
    // Numeral 0 is centred at (99, 23) and the others follow every 36 degrees. The box around each
    // is 7 by 9 pixels, and the test measures the amount of ink, not which digit it forms.
    PointF at = polar({.x = 99, .y = 99}, digit * 36.0, 76.0);
    int inked = 0;
    for (int y = int(at.y) - 4; y <= int(at.y) + 4; ++y)
      for (int x = int(at.x) - 3; x <= int(at.x) + 3; ++x) inked += face().at(x, y).green > 128;
    EXPECT_GT(inked, 10) << "numeral " << digit;
  }
}

TEST_F(AltimeterFace, DiscRingAndLegend) {
  int left = 200, right = -1, top = 200, bottom = -1;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      double dx = x - 99.0, dy = y - 99.5;
      // The comparison is strict and the centre lies between two rows: row 185 is 85.5 away and
      // belongs to the disc, row 186 is exactly 86.5 away and does not. That makes the disc 173
      // columns wide but 172 rows high.
      if (dx * dx + dy * dy >= 86.5 * 86.5) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  // The limits above come from the formula alone; these probes tie them to the bitmap, one pixel
  // on the edge and one just past it.
  EXPECT_EQ(face().at(left, 99), kFace);
  EXPECT_EQ(face().at(left - 1, 99), kTransparent);
  EXPECT_EQ(face().at(99, bottom + 1), kTransparent);
  EXPECT_EQ(left, 13);
  EXPECT_EQ(right, 185);
  EXPECT_EQ(top, 14);
  EXPECT_EQ(bottom, 185);
  // The grey ring spans x and y 49..150: full grey in its middle, bare face outside.
  for (auto [x, y] : {std::pair{50, 99}, {149, 99}, {99, 50}, {99, 149}}) {
    EXPECT_EQ(face().at(x, y), kGrey) << "ring at " << x << "," << y;
  }
  // The right-hand probe is at row 120 because at row 99 column 152 belongs to the drum window's
  // grey outline.
  for (auto [x, y] : {std::pair{47, 99}, {152, 120}, {99, 47}, {99, 152}, {99, 99}, {120, 99}}) {
    EXPECT_EQ(face().at(x, y), kFace) << "bare face at " << x << "," << y;
  }
  int legend_ink = 0;
  for (int y = 90; y <= 108; ++y)
    for (int x = 55; x <= 90; ++x) legend_ink += face().at(x, y).green > 128;
  EXPECT_GT(legend_ink, 30) << "ALT left of the centre";
}

TEST_F(AltimeterFace, DrumWindowWithSteppedCornersAndOutline) {
  // Left edge of the dark area in rows 91..107: corners cut away in steps.
  auto first_x = [](int y) { return 153 + std::max(0, 94 - y) + std::max(0, y - 104); };
  // The dark area starts at x 156 in row 91, reaches 153 in rows 94..104 and steps back to 156 in
  // row 107.
  for (int y = 89; y <= 109; ++y) {
    for (int x = 150; x <= 173; ++x) {
      bool dark = y >= 91 && y <= 107 && x >= first_x(y) && x <= 170;
      // Clamping gives rows 90 and 108 the left edge of their dark neighbours, so both outline
      // rows start at x 155. Unclamped, row 90 would start a column too far right.
      bool outline = !dark && y >= 90 && y <= 108 && x >= 152 && x <= 171 &&
                     (x >= first_x(std::clamp(y, 91, 107)) - 1);
      Rgb p = face().at(x, y);
      if (dark) {
        EXPECT_EQ(p, kWindowDark) << x << "," << y;
      } else if (outline) {
        EXPECT_EQ(p, kGrey) << "outline at " << x << "," << y;
      } else {
        // Other pixels must merely not be dark: column 150, for one, crosses the grey ring, so
        // demanding the face colour would fail.
        EXPECT_NE(p, kWindowDark) << x << "," << y;
      }
    }
  }
}

TEST_F(AltimeterFace, KnobWithALightAndADarkerRim) {
  const Rgb light = {.red = 0xC0, .green = 0xC0, .blue = 0xC0};
  const Rgb darker = {.red = 0x80, .green = 0x80, .blue = 0x80};
  int left = 200, right = -1, top = 200, bottom = -1;
  for (int y = 150; y < 200; ++y) {
    for (int x = 0; x < 50; ++x) {
      Rgb p = face().at(x, y);
      double fx = x - 99.0, fy = y - 99.5;
      // Even the corner of the knob's box nearest the face, (39, 162), is outside the disc (60² +
      // 62.5² = 7506.25 against 7482.25), so this skip hides no part of the knob.
      if (p == kTransparent || fx * fx + fy * fy < 86.5 * 86.5) continue;  // the surround, or the face
      ASSERT_TRUE(p == kGrey || p == light || p == darker) << x << "," << y;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  EXPECT_EQ(left, 10);
  EXPECT_EQ(right, 39);
  EXPECT_EQ(top, 162);
  EXPECT_EQ(bottom, 191);
  EXPECT_EQ(face().at(24, 176), kGrey) << "the knob's middle";
  EXPECT_EQ(face().at(14, 166), light) << "upper left rim";
  EXPECT_EQ(face().at(35, 187), darker) << "lower right rim";
  // These two points mirror each other through the knob's centre (24.5, 176.5), as do the two rim
  // points above, so opposite sides must get opposite shades.
  EXPECT_EQ(face().at(10, 176), light);
  EXPECT_EQ(face().at(39, 177), darker);
}

// A copy of the module's records, linked as the module links them.
struct GaugeFixture {
  ELEMENT_STATIC_IMAGE face{};
  ELEMENT_MOVING_IMAGE drum{};
  ELEMENT_NEEDLE needles[3]{};
  NONLINEARITY table[2] = {{.pt = {.x = 98, .y = 20}, .value = 0.0, .degrees = 0.0},
                           {.pt = {.x = 92, .y = 20}, .value = 9.9, .degrees = 0.0}};
  // Must stay below the elements, whose addresses it takes, and above the reference to its gauge.
  // ElementChain cannot be copied, so neither can the fixture, and the stored pointers keep
  // pointing into the same object.
  ElementChain chain{{&face.header, &drum.header, &needles[0].header, &needles[1].header, &needles[2].header}};
  GAUGEHDR& gauge = chain.gauge;

  GaugeFixture() {
    describe(face, ELEMENT_TYPE_STATIC_IMAGE, 256);
    describe(drum, ELEMENT_TYPE_MOVING_IMAGE, 5120);
    drum.min_y = 28.1;
    drum.max_y = 31.5;
    const ID32 resources[] = {4608, 4864, 5632};
    for (int i = 0; i < 3; ++i) {
      describe(needles[i], ELEMENT_TYPE_NEEDLE, resources[i], {.x = 99, .y = 99});
      needles[i].nonlinearity = table;
      needles[i].nonlinearity_count = 2;
    }
  }
};

TEST(AltimeterRecipe, DrawsEveryBitmapAndTheDrumFromTheElementsRange) {
  GaugeFixture fixture;
  Recipe recipe = find_recipe("altimeter");
  ASSERT_NE(recipe, nullptr);
  std::vector<Bitmap> bitmaps = recipe(fixture.gauge);
  std::vector<std::string> stems;
  for (const Bitmap& bitmap : bitmaps) {
    stems.push_back(bitmap.stem);
    EXPECT_TRUE(std::holds_alternative<RgbCanvas>(bitmap.image)) << bitmap.stem << " is 24-bit";
  }
  EXPECT_EQ(stems, (std::vector<std::string>{"face", "long_pointer", "short_pointer", "drum", "drum_window",
                                             "marker"}));
  // Index 3 is the drum only because of the order of stems required above; 285 is the height for
  // 28.1 to 31.5.
  EXPECT_EQ(std::get<RgbCanvas>(bitmaps[3].image).height(), 285);

  // The recipe must read the range anew on each call: 28.1 to 29.0 gives 4 + 72 + 5 + 4 = 85 rows.
  fixture.drum.max_y = 29.0;  // ten labels
  EXPECT_EQ(std::get<RgbCanvas>(recipe(fixture.gauge)[3].image).height(), 4 + 9 * 8 + 5 + 4);

  // The face's next_element points at this array, so the write relinks the chain at once: face,
  // then the first needle.
  fixture.chain.followers[0][0] = &fixture.needles[0].header;  // the drum left out of the chain
  EXPECT_THROW(recipe(fixture.gauge), std::runtime_error);
}

}  // namespace
}  // namespace artwork::altimeter_art_test
