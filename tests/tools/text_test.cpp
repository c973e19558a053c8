// Text placement: centring on the point, clockwise turns, blending.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "tools/artwork/canvas.h"
#include "tools/artwork/paint.h"
#include "tools/artwork/text.h"

namespace artwork::text_test {
namespace {

constexpr Rgb kFace = {.red = 4, .green = 4, .blue = 4};

struct Ink {
  double weight = 0.0;
  double x = 0.0;  // centroid
  double y = 0.0;
  // Box of the pixels at least half covered.
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

// Ink of everything drawn over a plain `ground`, weighted by how far each pixel moved toward white.
Ink ink_of(const RgbCanvas& canvas, Rgb ground) {
  Ink ink;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      double w = (canvas.at(x, y).green - ground.green) / double(255 - ground.green);
      if (w <= 0.0) continue;
      ink.weight += w;
      ink.x += w * x;
      ink.y += w * y;
      if (w < 0.5) continue;
      ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
    }
  }
  if (ink.weight > 0.0) ink.x /= ink.weight, ink.y /= ink.weight;
  return ink;
}

TextStyle style(double size, double rotation = 0.0) {
  return {.font = &dial_font(), .size_px = size, .colour = kWhite, .rotation_degrees = rotation};
}

TEST(DrawText, CentresTheInkedWidthAndCapitalHeightOnThePoint) {
  for (const char* text : {"0", "100", "OIL", "PRESS"}) {
    RgbCanvas canvas(120, 60, kFace);
    draw_text(canvas, text, {.x = 60, .y = 30}, style(20));
    Ink ink = ink_of(canvas, kFace);
    ASSERT_GT(ink.weight, 0.0) << text;
    // The half-covered box's middle sits on the point, its size matches the measure.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 60.0, 1.0) << text;
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 30.0, 1.0) << text;
    TextExtent extent = measure_text(text, style(20));
    EXPECT_NEAR(ink.right - ink.left + 1, extent.ink_width, 1.5) << text;
    EXPECT_NEAR(ink.bottom - ink.top + 1, extent.cap_height, 1.5) << text;
  }
}

TEST(DrawText, LabelsOfOneStyleShareABaseline) {
  RgbCanvas with_descender(80, 60, kFace);
  RgbCanvas without(80, 60, kFace);
  draw_text(with_descender, "Hg", {.x = 40, .y = 30}, style(24));
  draw_text(without, "Hx", {.x = 40, .y = 30}, style(24));
  Ink a = ink_of(with_descender, kFace);
  Ink b = ink_of(without, kFace);
  EXPECT_EQ(a.top, b.top);
  EXPECT_GT(a.bottom, b.bottom + 3) << "the descender hangs below the baseline";
}

TEST(DrawText, TurnsTheInkClockwiseAboutTheCentre) {
  // "L" has its ink centroid low and to the left of its centre, so a wrong
  // sense or pivot of the turn moves the centroid visibly.
  const PointF centre = {.x = 50.0, .y = 50.0};
  RgbCanvas upright(100, 100, kFace);
  draw_text(upright, "L", centre, style(40));
  Ink base = ink_of(upright, kFace);
  double dx = base.x - centre.x;
  double dy = base.y - centre.y;
  ASSERT_LT(dx, -2.0);
  ASSERT_GT(dy, 2.0);

  for (double angle : {30.0, 90.0, 180.0, 270.0, 333.0}) {
    RgbCanvas turned(100, 100, kFace);
    draw_text(turned, "L", centre, style(40, angle));
    Ink ink = ink_of(turned, kFace);
    double r = angle * std::numbers::pi / 180.0;
    // Clockwise on screen (y down): (x, y) -> (x cos - y sin, x sin + y cos).
    EXPECT_NEAR(ink.x, centre.x + dx * std::cos(r) - dy * std::sin(r), 0.4) << angle;
    EXPECT_NEAR(ink.y, centre.y + dx * std::sin(r) + dy * std::cos(r), 0.4) << angle;
    EXPECT_NEAR(ink.weight, base.weight, base.weight * 0.03) << "a turn keeps the amount of ink, angle " << angle;
  }
}

TEST(DrawText, InkStaysOffTransparentPixelsAndOpaquePixelsStayOpaque) {
  RgbCanvas canvas(60, 40);
  fill_disc(canvas, {.centre = {.x = 20, .y = 20}, .radius = 12, .colour = kFace});
  draw_text(canvas, "88", {.x = 26, .y = 20}, style(22));  // overlaps the disc edge
  int inked = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) {
      double dx = x - 20.0, dy = y - 20.0;
      bool on_disc = dx * dx + dy * dy < 144.0;
      Rgb p = canvas.at(x, y);
      if (!on_disc) {
        EXPECT_EQ(p, kTransparent) << x << "," << y;
      } else {
        EXPECT_GE(std::min({p.red, p.green, p.blue}), 4) << x << "," << y;
        if (p != kFace) ++inked;
      }
    }
  }
  EXPECT_GT(inked, 20);
}

TEST(Font, MissingOrForeignFileIsAnError) {
  EXPECT_THROW(Font::load("/nonexistent/font.ttf"), std::runtime_error);
  std::filesystem::path not_a_font = std::filesystem::temp_directory_path() / "artwork_test_not_a_font.ttf";
  std::ofstream(not_a_font) << "plain text, no font tables";
  EXPECT_THROW(Font::load(not_a_font), std::runtime_error);
  std::filesystem::remove(not_a_font);
}

TEST(DrawText, RejectsMalformedTextAndMissingFont) {
  RgbCanvas canvas(20, 20, kFace);
  EXPECT_THROW(draw_text(canvas, "\xC3", {.x = 10, .y = 10}, style(10)), std::invalid_argument);
  TextStyle no_font = style(10);
  no_font.font = nullptr;
  EXPECT_THROW(draw_text(canvas, "1", {.x = 10, .y = 10}, no_font), std::invalid_argument);
}

}  // namespace
}  // namespace artwork::text_test
