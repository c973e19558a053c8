// The flap position indicator's bitmaps: the strip and the handle's three frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <variant>

#include "tools/artwork/recipes.h"
#include "tests/tools/element_chain.h"

namespace artwork::flaps_art_test {
namespace {

// Draws the flap indicator's strip and handle and holds them to exact pixel positions and grey
// levels. Box and inked reduce a canvas to the limits of what is drawn on it, which places the
// legend and the handle; loops over pixels then settle the shape and shading. The handle's other
// two frames are compared with the first moved down, so its shape is tested in detail just once.
// The recipe test runs on a two-element chain, then breaks the chain.
constexpr Rgb grey(int v) { return {.red = std::uint8_t(v), .green = std::uint8_t(v), .blue = std::uint8_t(v)}; }

// The limits start out reversed, so the first pixel added sets all four. A box that got no pixel
// keeps right below left. Coordinates have to stay below 1000.
struct Box {
  int left = 1000, top = 1000, right = -1, bottom = -1;
  void add(int x, int y) {
    left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
  }
};

// Both row limits are included, and the default of 199 suits the 200-row canvases here; a shorter
// canvas would make at() throw.
Box inked(const RgbCanvas& canvas, int from_row = 0, int to_row = 199) {
  Box box;
  for (int y = from_row; y <= to_row; ++y)
    for (int x = 0; x < canvas.width(); ++x)
      if (canvas.at(x, y) != kTransparent) box.add(x, y);
  return box;
}

TEST(FlapStrip, SlotAndMarkArePixelExact) {
  RgbCanvas strip = flaps::draw_strip();
  ASSERT_EQ(strip.width(), 50);
  ASSERT_EQ(strip.height(), 200);
  // Starts below the legend, which has a test of its own.
  for (int y = 30; y < 200; ++y) {
    for (int x = 0; x < 50; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      bool fill = x >= 9 && x <= 14 && y >= 42 && y <= 186;
      bool slot = x >= 7 && x <= 16 && y >= 40 && y <= 188;
      // The corners are cut in two steps: rows 40 and 188 keep x 9..14, rows 41 and 187 keep
      // 8..15, and the rows between have the full 7..16.
      bool corner = (y == 40 || y == 188) ? (x < 9 || x > 14) : (y == 41 || y == 187) ? (x < 8 || x > 15) : false;
      bool mark = x == 49 && y >= 149 && y <= 154;
      // The order matters: each fill pixel also lies within the slot, so the fill has to be tried
      // first.
      Rgb expected = fill ? grey(0x20) : slot && !corner ? grey(0x56) : mark ? grey(0x30) : kTransparent;
      ASSERT_EQ(strip.at(x, y), expected);
    }
  }
}

TEST(FlapStrip, LegendIsWhiteCapitalsSevenPixelsHigh) {
  RgbCanvas strip = flaps::draw_strip();
  // Stops at row 39 because the slot begins at row 40 and would stretch the box.
  Box legend = inked(strip, 0, 39);
  EXPECT_EQ(legend.top, 14);
  EXPECT_EQ(legend.bottom, 20);
  // The side limits leave one pixel of play, while the top and bottom rows are fixed.
  EXPECT_GE(legend.left, 11);
  EXPECT_LE(legend.left, 12);
  EXPECT_LE(legend.right, 39);
  EXPECT_GE(legend.right, 38);
  // Crisp white on the transparent ground, inked across the legend's width.
  int inked_columns = 0;
  // Counts columns with at least one white pixel, so a legend reduced to its two outermost strokes
  // would not pass.
  for (int x = 0; x < 50; ++x) {
    bool column = false;
    for (int y = 0; y < 40; ++y) {
      Rgb p = strip.at(x, y);
      ASSERT_TRUE(p == kTransparent || p == kWhite) << x << "," << y;
      column = column || p == kWhite;
    }
    inked_columns += column;
  }
  EXPECT_GE(inked_columns, 22);
}

TEST(FlapHandle, ThreeFramesOfOneHandleUnevenlySpaced) {
  RgbCanvas up = flaps::draw_handle(flaps::kHandleTops[0]);
  EXPECT_EQ((flaps::kHandleTops[1] - flaps::kHandleTops[0]), 56);
  // The steps differ, so the frames cannot be placed by multiplying one distance; the tops are 44,
  // 100 and 163.
  EXPECT_EQ((flaps::kHandleTops[2] - flaps::kHandleTops[1]), 63);
  Box box = inked(up);
  EXPECT_EQ(box.left, 11);
  EXPECT_EQ(box.right, 49);
  EXPECT_EQ(box.top, 44);
  EXPECT_EQ(box.bottom, 65);
  for (int frame : {1, 2}) {
    int shift = flaps::kHandleTops[frame] - flaps::kHandleTops[0];
    RgbCanvas moved = flaps::draw_handle(flaps::kHandleTops[frame]);
    // Each pixel must equal the one shift rows higher in the first frame: row 100 of frame 1
    // matches row 44. Rows with no source must be transparent, which catches anything left behind
    // at the old place.
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 50; ++x)
        ASSERT_EQ(moved.at(x, y), y - shift >= 0 && y - shift < 200 ? up.at(x, y - shift) : kTransparent)
            << "frame " << frame << " at " << x << "," << y;
  }
}

TEST(FlapHandle, StemAndShadedWedge) {
  // With the top at 44 the handle covers rows 44..65, and the stem's seven rows are centred on row
  // 55, the one read for the shading below.
  RgbCanvas h = flaps::draw_handle(44);
  // Stem: x 11..19, rows 52..58, lighter in its top and bottom rows.
  for (int x = 11; x <= 19; ++x) {
    EXPECT_EQ(h.at(x, 55), grey(0x4F));
    EXPECT_GT(h.at(x, 52).green, 0x4F);
    EXPECT_GT(h.at(x, 58).green, 0x4F);
    EXPECT_EQ(h.at(x, 51), kTransparent);
    EXPECT_EQ(h.at(x, 59), kTransparent);
  }
  // Counts the drawn pixels of one column, which is its height as long as the column has no gaps.
  auto rows = [&](int x) {
    int n = 0;
    for (int y = 0; y < 200; ++y) n += h.at(x, y) != kTransparent;
    return n;
  };
  EXPECT_EQ(rows(20), 12);
  // Full height from x = 39 to 47 and in no other column: x = 38 is still narrower.
  for (int x = 20; x <= 49; ++x) EXPECT_EQ(rows(x) == 22, x >= 39 && x <= 47) << x << ": " << rows(x) << " rows";
  for (int x = 21; x <= 39; ++x) EXPECT_GE(rows(x), rows(x - 1)) << "widens to the right at " << x;
  // Shading across the columns, read in the middle row.
  EXPECT_NEAR(h.at(20, 55).green, 0x44, 2);
  EXPECT_EQ(h.at(43, 55).green, 0x99);
  EXPECT_NEAR(h.at(49, 55).green, 0x49, 2);
  // The grey has to rise at every column, from about 0x44 to 0x99 over 23 steps, then fall faster
  // to about 0x49 over the last six. Two equal neighbours fail.
  for (int x = 21; x <= 43; ++x) EXPECT_GT(h.at(x, 55).green, h.at(x - 1, 55).green) << x;
  for (int x = 44; x <= 49; ++x) EXPECT_LT(h.at(x, 55).green, h.at(x - 1, 55).green) << x;
}

TEST(FlapRecipe, DrawsFourBitmapsForTheGaugeWithAnIcon) {
  ELEMENT_STATIC_IMAGE strip{};
  describe(strip, ELEMENT_TYPE_STATIC_IMAGE, 256);
  ELEMENT_ICON icon{};
  describe(icon, ELEMENT_TYPE_ICON, 4352);
  ElementChain chain({&strip.header, &icon.header});

  Recipe recipe = find_recipe("flaps");
  ASSERT_NE(recipe, nullptr);
  std::vector<Bitmap> bitmaps = recipe(chain.gauge);
  ASSERT_EQ(bitmaps.size(), 4u);
  const char* stems[] = {"strip", "handle_up", "handle_half", "handle_full"};
  // The strip's entry only fills the place, since tops are compared from the second bitmap on.
  const int tops[] = {0, 44, 100, 163};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bitmaps[i].stem, stems[i]);
    // get_if gives null for another kind of image, so the test can report it instead of throwing.
    const auto* canvas = std::get_if<RgbCanvas>(&bitmaps[i].image);
    ASSERT_NE(canvas, nullptr) << "24-bit";
    if (i > 0) {
      EXPECT_EQ(inked(*canvas).top, tops[i]);
    }
  }

  // The strip's next_element points at this list, so clearing its first entry ends the chain after
  // the strip.
  chain.followers[0][0] = nullptr;  // no icon: nothing to draw the handle for
  EXPECT_THROW(recipe(chain.gauge), std::runtime_error);
}

}  // namespace
}  // namespace artwork::flaps_art_test
