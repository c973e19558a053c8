// The radio compass's bitmaps: face with index slot and knob, card, pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <variant>

#include "tools/artwork/paint.h"
#include "tools/artwork/recipes.h"
#include "tests/tools/element_chain.h"

namespace artwork::radcomp_art_test {
namespace {

// The casts keep only the low eight bits, so values must lie in 0 to 255.
constexpr Rgb grey(int v) { return {.red = std::uint8_t(v), .green = std::uint8_t(v), .blue = std::uint8_t(v)}; }
constexpr Rgb kFace = grey(4);
constexpr Rgb kEdge = grey(0x29);

TEST(CompassFace, DiscWithATransparentIndexSlot) {
  RgbCanvas face = radcomp::draw_face();
  ASSERT_EQ(face.width(), 200);
  ASSERT_EQ(face.height(), 200);
  // Rows from 150 on are left to the knob test, because the knob and its shadow are drawn over the
  // surround there.
  for (int y = 0; y < 150; ++y) {  // above the knob
    for (int x = 0; x < 200; ++x) {
      double dx = x - 99.0, dy = y - 99.5;
      bool disc = dx * dx + dy * dy < 86.5 * 86.5;
      // The slot is five pixels wide in rows 18 to 26 and closes with a row of three at 27.
      bool slot = (y >= 18 && y <= 26 && x >= 98 && x <= 102) || (y == 27 && x >= 99 && x <= 101);
      ASSERT_EQ(face.at(x, y), disc && !slot ? kFace : kTransparent) << x << "," << y;
    }
  }
  EXPECT_EQ(face.at(13, 99), kFace);
  EXPECT_EQ(face.at(185, 99), kFace);
  EXPECT_EQ(face.at(99, 14), kFace);
  // Row 185 lies below the rows scanned above, so the disc's lowest extent is checked only here.
  EXPECT_EQ(face.at(99, 185), kFace);
}

TEST(CompassFace, KnobLitFromTheUpperLeftWithAShadow) {
  RgbCanvas face = radcomp::draw_face();
  struct Case {
    int x, y;
    Rgb colour;
  };
  // The knob fills x 9 to 38 and y 161 to 190, and the shadow reaches 3 pixels farther right and
  // down, to 41 and 193. The shadow has the face's colour, so it can be told apart only because
  // these points lie outside the disc, where the surround is transparent.
  const Case cases[] = {
      {23, 175, grey(0x40)}, {10, 175, grey(0xC0)}, {23, 162, grey(0xC0)},  // rim, upper left
      {37, 176, grey(0x80)}, {24, 189, grey(0x80)},                          // rim, lower right
      {41, 181, kFace},      {30, 193, kFace},                               // shadow at its far reach
      {42, 181, kTransparent}, {30, 194, kTransparent}, {8, 175, kTransparent}, {23, 160, kTransparent},
  };
  for (const Case& c : cases) EXPECT_EQ(face.at(c.x, c.y), c.colour) << c.x << "," << c.y;
  for (int y = 150; y < 200; ++y)
    for (int x = 0; x < 60; ++x) {
      // Only the knob's three greys are held to its extent. The face's grey is left out, since
      // both the disc and the shadow bring it into this corner.
      Rgb p = face.at(x, y);
      if (p == grey(0x40) || p == grey(0xC0) || p == grey(0x80)) {
        EXPECT_TRUE(x >= 9 && x <= 38 && y >= 161 && y <= 190) << "knob beyond its extent at " << x << "," << y;
      }
    }
}

// Ink anywhere within `reach` pixels of the point `radius` out along `bearing` from the card's pivot.
int ink_near(const RgbCanvas& card, double bearing, double radius, double reach) {
  // The count covers a circle, not the scanned box. The bounds check matters near the rim: bearing
  // 90 with radius 77 lands on x 154, one past the card's last column.
  PointF p = polar({.x = 77, .y = 77}, bearing, radius);
  int n = 0;
  for (int y = int(p.y - reach) - 1; y <= int(p.y + reach) + 1; ++y)
    for (int x = int(p.x - reach) - 1; x <= int(p.x + reach) + 1; ++x)
      if (card.contains(x, y) && std::hypot(x - p.x, y - p.y) <= reach && card.at(x, y) != kTransparent) ++n;
  return n;
}

TEST(CompassCard, TicksEveryTenDegreesNumeralsEveryThirty) {
  RgbCanvas card = radcomp::draw_card();
  ASSERT_EQ(card.width(), 154);
  ASSERT_EQ(card.height(), 153);
  for (int bearing = 0; bearing < 360; bearing += 10) {
    SCOPED_TRACE(bearing);
    EXPECT_GT(ink_near(card, bearing, 70, 1.0), 0) << "tick";
    // Five degrees at radius 70 is about 6 pixels, so a circle of 2 pixels lies clear of the ticks
    // on either side.
    EXPECT_EQ(ink_near(card, bearing + 5, 70, 2.0), 0) << "between ticks";
    EXPECT_EQ(ink_near(card, bearing, 77, 1.0), 0) << "ticks end inside the card's edge";
  }
  for (int bearing = 0; bearing < 360; bearing += 30) {
    SCOPED_TRACE(bearing);
    EXPECT_GT(ink_near(card, bearing, 56.5, 7.0), 10) << "numeral";
    EXPECT_EQ(ink_near(card, bearing + 15, 56.5, 3.0), 0) << "between numerals";
  }
  // Only white, the numerals' dark edge, or transparent; nothing near the pivot.
  for (int y = 0; y < 153; ++y)
    for (int x = 0; x < 154; ++x) {
      Rgb p = card.at(x, y);
      ASSERT_TRUE(p == kWhite || p == kEdge || p == kTransparent) << x << "," << y;
      // Keeps the card's middle see-through out to 45 pixels from its pivot.
      if (std::hypot(x - 77.0, y - 77.0) < 45) {
        ASSERT_EQ(p, kTransparent) << x << "," << y;
      }
    }
}

// Ink of the card inside a box.
int ink_in(const RgbCanvas& card, int left, int top, int right, int bottom) {
  // Only white counts, so the dark edge of the slanted numerals adds nothing to the comparisons.
  int n = 0;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) n += card.at(x, y) == kWhite;
  return n;
}

TEST(CompassCard, EachNumeralTurnsThroughItsOwnBearing) {
  RgbCanvas card = radcomp::draw_card();
  // 18 at the bottom stands upside down: its 8 (more ink than the 1) on the viewer's left.
  EXPECT_GT(ink_in(card, 60, 125, 76, 145), ink_in(card, 78, 125, 94, 145) + 10);
  // 9 at 3 o'clock lies on its side with its top (the loop) toward the rim.
  EXPECT_GT(ink_in(card, 134, 65, 142, 90), ink_in(card, 126, 65, 133, 90));
  // 27 at 9 o'clock runs down the card: taller than wide.
  int top = 200, bottom = -1, left = 200, right = -1;
  for (int y = 40; y < 115; ++y)
    for (int x = 0; x < 35; ++x)
      if (card.at(x, y) == kWhite && std::hypot(x - 77.0, y - 77.0) < 64)
        top = std::min(top, y), bottom = std::max(bottom, y), left = std::min(left, x), right = std::max(right, x);
  EXPECT_GT(bottom - top, right - left + 3);
  // Only the oblique numerals carry the dark edge.
  for (int bearing = 0; bearing < 360; bearing += 30) {
    // Neighbouring numerals have their centres about 29 pixels apart, so a box reaching 12 pixels
    // each way stays short of the next centre.
    PointF at = polar({.x = 77, .y = 77}, bearing, 56.5);
    int edges = 0;
    for (int y = int(at.y) - 12; y <= int(at.y) + 12; ++y)
      for (int x = int(at.x) - 12; x <= int(at.x) + 12; ++x) edges += card.contains(x, y) && card.at(x, y) == kEdge;
    if (bearing % 90 == 0) {
      EXPECT_EQ(edges, 0) << bearing;
    } else {
      EXPECT_GT(edges, 0) << bearing;
    }
  }
}

TEST(CompassPointer, BarThroughThePivotToTheTipWithArrowhead) {
  RgbCanvas pointer = radcomp::draw_pointer();
  ASSERT_EQ(pointer.width(), 110);
  ASSERT_EQ(pointer.height(), 11);
  for (int x = 0; x < 110; ++x) EXPECT_EQ(pointer.at(x, 5), kWhite) << "row 5 at " << x;
  // Rows 4 and 6 are checked only to column 108, one short of the middle row, which alone must
  // reach the tip at 109.
  for (int x = 0; x < 109; ++x) {
    EXPECT_EQ(pointer.at(x, 4), kWhite) << x;
    EXPECT_EQ(pointer.at(x, 6), kWhite) << x;
  }
  int dark = 0;
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 110; ++x) {
      Rgb p = pointer.at(x, y);
      dark += p == kFace;
      // Ink outside rows 4 to 6 is allowed only in this small block. The dark pixels are counted
      // over the whole bitmap, and the ones beyond the bar fall under the same limit.
      bool arrowhead = x >= 103 && x <= 106 && y >= 2 && y <= 8;
      if (y < 4 || y > 6) {
        EXPECT_TRUE(p == kTransparent || arrowhead) << "beyond the bar and arrowhead at " << x << "," << y;
      }
    }
  EXPECT_EQ(dark, 4);
  for (int y = 2; y <= 8; ++y) EXPECT_EQ(pointer.at(103, y), kWhite) << "arrowhead base row " << y;
  EXPECT_EQ(pointer.at(39, 5), kWhite) << "the pivot lies on the bar";
}

TEST(CompassRecipe, NeedsTheFaceCardAndPointer) {
  ELEMENT_STATIC_IMAGE face{};
  describe(face, ELEMENT_TYPE_STATIC_IMAGE, 256);
  ELEMENT_NEEDLE card{};
  describe(card, ELEMENT_TYPE_NEEDLE, 4352);
  ELEMENT_NEEDLE pointer{};
  describe(pointer, ELEMENT_TYPE_NEEDLE, 4608);
  // The chain works with the elements' own headers, so they are declared before it and outlive it.
  // Their order fixes which list in followers belongs to which element.
  ElementChain chain({&face.header, &card.header, &pointer.header});

  Recipe recipe = find_recipe("radcomp");
  ASSERT_NE(recipe, nullptr);
  std::vector<Bitmap> bitmaps = recipe(chain.gauge);
  ASSERT_EQ(bitmaps.size(), 3u);
  EXPECT_EQ(bitmaps[0].stem, "face");
  EXPECT_EQ(bitmaps[1].stem, "card");
  EXPECT_EQ(bitmaps[2].stem, "pointer");
  for (const Bitmap& b : bitmaps) EXPECT_TRUE(std::holds_alternative<RgbCanvas>(b.image)) << b.stem << " is 24-bit";

  // Empties the list after the card, the second element. The face and card are still found, yet
  // the recipe must throw instead of returning two bitmaps.
  chain.followers[1][0] = nullptr;  // no pointer
  EXPECT_THROW(recipe(chain.gauge), std::runtime_error);
}

}  // namespace
}  // namespace artwork::radcomp_art_test
