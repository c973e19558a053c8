// Drawing: needles turned about their pivots, transparency with and without
// filtering, icon frames, the strip behind its window, PNG files, goldens.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/base/host_error.h"
#include "host/draw/blend.h"
#include "host/draw/png.h"
#include "host/draw/panel.h"
#include "host/draw/render.h"
#include "tests/support/test_support.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace render_test {
namespace {

namespace fs = std::filesystem;
using gaugehost::Bitmap;
using gaugehost::Canvas;
using gaugehost::ElementDisplay;
using gaugehost::GaugeArt;
using gaugehost::Rgb;
using gaugehost::Rgba;

constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0};
constexpr Rgba kNothing{};

Bitmap filled(int width, int height, Rgb colour) {
  Bitmap b;
  b.width = width;
  b.height = height;
  b.bits_per_pixel = 24;
  b.pixels.assign(static_cast<std::size_t>(width) * height, colour);
  return b;
}

void put(Bitmap& b, int x, int y, Rgb colour) { b.pixels[static_cast<std::size_t>(y) * b.width + x] = colour; }

Rgba opaque(Rgb c) { return {c.r, c.g, c.b, 255}; }

ELEMENT_HEADER header(ELEMENT_TYPE_ENUM type, ID32 resource, PIXPOINT position, PIXPOINT ofs, std::uint32_t flags) {
  ELEMENT_HEADER h{};
  h.element_type = type;
  h.resource_id = resource;
  h.position = position;
  h.ofs = ofs;
  h.image_flags = flags;
  return h;
}

ElementDisplay display_of(ELEMENT_HEADER& h) {
  ElementDisplay d;
  d.kind = h.element_type;
  d.resource = h.resource_id;
  d.position = h.position;
  d.ofs = h.ofs;
  d.image_flags = h.image_flags;
  return d;
}

TEST(Turn, SineAndCosineOnTheFixedGrid) {
  struct Case {
    double degrees;
    std::int32_t cos16, sin16;
  };
  const Case cases[] = {
      {0, 65536, 0},       {90, 0, 65536},      {180, -65536, 0},     {270, 0, -65536},
      {-90, 0, -65536},    {450, 0, 65536},     {30, 56756, 32768},   {60, 32768, 56756},
      {135, -46341, 46341}, {333.3, 58548, -29447}, {1e-9, 65536, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    gaugehost::Turn t = gaugehost::turn_of(c.degrees);
    EXPECT_EQ(t.cos16, c.cos16);
    EXPECT_EQ(t.sin16, c.sin16);
  }
  // Within a unit of the grid of the C library's values all round the circle.
  for (double d = -720.0; d <= 720.0; d += 7.31) {
    gaugehost::Turn t = gaugehost::turn_of(d);
    EXPECT_NEAR(t.cos16, std::cos(d * M_PI / 180.0) * 65536.0, 0.51) << d;
    EXPECT_NEAR(t.sin16, std::sin(d * M_PI / 180.0) * 65536.0, 0.51) << d;
  }
}

// A needle 7 x 5 with its pivot at (1, 2): a white arm along row 2 pointing
// right, and a red flag above the arm at x = 5, on the needle's left-hand side
// as it points. A mirrored or wrongly turned needle puts the flag elsewhere.
struct AsymmetricNeedle {
  Bitmap bitmap = [] {
    Bitmap b = filled(7, 5, kBlack);
    for (int x = 0; x < 7; ++x) put(b, x, 2, kWhite);
    put(b, 5, 0, kRed);
    return b;
  }();
  GaugeArt art{{4352, bitmap}};
};

TEST(NeedleDrawing, PointsWhereTheAngleSaysWithTheFlagOnItsLeft) {
  AsymmetricNeedle needle;
  struct Case {
    double angle;
    PIXPOINT tip, flag, mirrored_flag;
  };
  // Pivot at (10, 10); the tip is 5 pixels out, the flag 4 out and 2 to the left.
  const Case cases[] = {
      {90, {15, 10}, {14, 8}, {14, 12}},   // 3 o'clock: the bitmap as drawn
      {0, {10, 5}, {8, 6}, {12, 6}},       // 12 o'clock
      {180, {10, 15}, {12, 14}, {8, 14}},  // 6 o'clock
      {270, {5, 10}, {6, 12}, {6, 8}},     // 9 o'clock
  };
  for (std::uint32_t flags : {std::uint32_t{IMAGE_USE_TRANSPARENCY}, std::uint32_t{0x83}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "angle " << c.angle << " flags " << flags);
      ELEMENT_HEADER h = header(ELEMENT_TYPE_NEEDLE, 4352, {10, 10}, {1, 2}, flags);
      ElementDisplay d = display_of(h);
      d.angle = c.angle;
      Canvas canvas(21, 21);
      gaugehost::draw_element(canvas, needle.art, d);
      EXPECT_EQ(canvas.at(10, 10), opaque(kWhite)) << "pivot";
      EXPECT_EQ(canvas.at(c.tip.x, c.tip.y), opaque(kWhite)) << "tip";
      EXPECT_EQ(canvas.at(c.flag.x, c.flag.y), opaque(kRed)) << "flag";
      EXPECT_EQ(canvas.at(c.mirrored_flag.x, c.mirrored_flag.y), kNothing) << "mirror image of the flag";
      int drawn = 0;
      for (const Rgba& p : canvas.pixels) drawn += p.a != 0;
      EXPECT_EQ(drawn, 8) << "the arm's 7 pixels and the flag, nothing else";
    }
  }
}

TEST(NeedleDrawing, OffsetOfTheDrawingMovesTheWholeNeedle) {
  AsymmetricNeedle needle;
  ELEMENT_HEADER h = header(ELEMENT_TYPE_NEEDLE, 4352, {10, 10}, {1, 2}, IMAGE_USE_TRANSPARENCY);
  ElementDisplay d = display_of(h);
  d.angle = 0;
  Canvas canvas(40, 40);
  gaugehost::draw_element(canvas, needle.art, d, {15, 3});
  EXPECT_EQ(canvas.at(25, 13), opaque(kWhite));
  EXPECT_EQ(canvas.at(23, 9), opaque(kRed));
}

// A white bar with a transparent surround, turned to an odd angle with
// filtering: its edges blend into what lies below and never darken it.
struct FilteredBar {
  Bitmap bar = [] {
    Bitmap b = filled(24, 5, kBlack);
    for (int y = 1; y <= 3; ++y) {
      for (int x = 0; x < 24; ++x) put(b, x, y, kWhite);
    }
    return b;
  }();
  GaugeArt art{{256, filled(40, 40, kRed)}, {4352, bar}};
  ELEMENT_HEADER background = header(ELEMENT_TYPE_STATIC_IMAGE, 256, {0, 0}, {0, 0}, 0x83);
  ELEMENT_HEADER needle = header(ELEMENT_TYPE_NEEDLE, 4352, {20, 20}, {2, 2}, 0x83);

  std::vector<ElementDisplay> displays(bool with_background) {
    std::vector<ElementDisplay> list;
    if (with_background) list.push_back(display_of(background));
    list.push_back(display_of(needle));
    list.back().angle = 33.3;
    return list;
  }
};

TEST(NeedleDrawing, FilteredEdgesOverRedStayBetweenWhiteAndRed) {
  FilteredBar scene;
  Canvas canvas(40, 40);
  gaugehost::draw_gauge(canvas, scene.art, scene.displays(true));
  int blended = 0;
  for (const Rgba& p : canvas.pixels) {
    ASSERT_EQ(p.a, 255);
    ASSERT_EQ(p.r, 255) << "a dark fringe lowers the red";
    ASSERT_EQ(p.g, p.b);
    blended += p.g > 0 && p.g < 255;
  }
  EXPECT_GT(blended, 20) << "the edges are filtered";
}

TEST(NeedleDrawing, FilteredEdgesOnNothingAreWhiteAndPartlyTransparent) {
  FilteredBar scene;
  Canvas canvas(40, 40);
  gaugehost::draw_gauge(canvas, scene.art, scene.displays(false));
  std::vector<std::uint8_t> rgba = canvas.straight_rgba();
  int partial = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0) {
      EXPECT_EQ(rgba[i] | rgba[i + 1] | rgba[i + 2], 0);
      continue;
    }
    ASSERT_EQ(rgba[i], 255);
    ASSERT_EQ(rgba[i + 1], 255);
    ASSERT_EQ(rgba[i + 2], 255);
    partial += rgba[i + 3] < 255;
  }
  EXPECT_GT(partial, 20);
  EXPECT_EQ(canvas.at(0, 0), kNothing) << "where nothing is drawn the picture is transparent";
}

TEST(StaticDrawing, BlackIsTransparentOnlyWhenTheElementAsksForIt) {
  Bitmap picture = filled(3, 1, kBlack);
  put(picture, 1, 0, kWhite);
  GaugeArt art{{256, filled(3, 1, kRed)}, {4352, picture}};
  ELEMENT_HEADER below = header(ELEMENT_TYPE_STATIC_IMAGE, 256, {0, 0}, {0, 0}, 0x83);
  for (std::uint32_t flags : {0x83u, 0x02u}) {
    ELEMENT_HEADER above = header(ELEMENT_TYPE_STATIC_IMAGE, 4352, {0, 0}, {0, 0}, flags);
    Canvas canvas(3, 1);
    gaugehost::draw_gauge(canvas, art, {display_of(below), display_of(above)});
    Rgba side = (flags & IMAGE_USE_TRANSPARENCY) ? opaque(kRed) : opaque(kBlack);
    EXPECT_EQ(canvas.at(0, 0), side) << flags;
    EXPECT_EQ(canvas.at(1, 0), opaque(kWhite)) << flags;
  }
}

TEST(IconDrawing, ShowsTheFrameOfItsReadingAndNothingOutsideItsFrames) {
  GaugeArt art;
  const Rgb colours[] = {{10, 0, 0}, {0, 20, 0}, {0, 0, 30}};
  for (std::uint32_t k = 0; k < 3; ++k) art.emplace(4352 + k, filled(2, 2, colours[k]));
  ELEMENT_HEADER h = header(ELEMENT_TYPE_ICON, 4352, {3, 1}, {0, 0}, 0x83);
  for (int frame : {0, 1, 2}) {
    ElementDisplay d = display_of(h);
    d.frame = frame;
    Canvas canvas(6, 4);
    gaugehost::draw_element(canvas, art, d);
    EXPECT_EQ(canvas.at(4, 2), opaque(colours[frame])) << frame;
    EXPECT_EQ(canvas.at(2, 1), kNothing);
  }
  ElementDisplay none = display_of(h);
  Canvas canvas(6, 4);
  gaugehost::draw_element(canvas, art, none);
  for (const Rgba& p : canvas.pixels) EXPECT_EQ(p, kNothing);
}

TEST(StripDrawing, ShowsOnlyThroughTheWindowMask) {
  // A strip 3 x 12 whose row y has red 10 + y, except a black (transparent)
  // pixel at (1, 7); a mask 3 x 4 whose right column is black (hidden).
  Bitmap strip = filled(3, 12, kBlack);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 3; ++x) put(strip, x, y, {static_cast<std::uint8_t>(10 + y), 1, 1});
  }
  put(strip, 1, 7, kBlack);
  Bitmap mask = filled(3, 4, {1, 1, 1});
  for (int y = 0; y < 4; ++y) put(mask, 2, y, kBlack);
  GaugeArt art{{5120, strip}, {5121, mask}};
  ELEMENT_HEADER h = header(ELEMENT_TYPE_MOVING_IMAGE, 5120, {5, 5}, {0, 0}, 0x83);
  ElementDisplay d = display_of(h);
  d.strip = {0, -6};  // the strip's top-left corner 6 rows above the window's
  Canvas canvas(12, 12);
  gaugehost::draw_element(canvas, art, d);
  EXPECT_EQ(canvas.at(5, 5), opaque({16, 1, 1}));
  EXPECT_EQ(canvas.at(5, 8), opaque({19, 1, 1}));
  EXPECT_EQ(canvas.at(6, 6), kNothing) << "black strip pixel";
  EXPECT_EQ(canvas.at(7, 5), kNothing) << "outside the mask";
  EXPECT_EQ(canvas.at(5, 9), kNothing) << "below the window";
  EXPECT_EQ(canvas.at(5, 4), kNothing) << "above the window";
  int drawn = 0;
  for (const Rgba& p : canvas.pixels) drawn += p.a != 0;
  EXPECT_EQ(drawn, 7);
}

// A pattern of colours and black (transparent where keyed) with runs of
// every length, and rows all black and all coloured, for the rule tests.
Bitmap patterned(int width, int height) {
  Bitmap b = filled(width, height, kBlack);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool black = y == 1 || (y != 2 && ((x * 7 + y * 3) % 5 == 0 || x == y));
      if (!black) put(b, x, y, {static_cast<std::uint8_t>(1 + x), static_cast<std::uint8_t>(1 + y), 9});
    }
  }
  return b;
}

TEST(StaticDrawing, EveryPixelFollowsTheRuleAtEveryPlaceAndEdge) {
  // The rule: a canvas pixel under the bitmap takes its texel, unless the
  // texel is black and the element asks for transparency; every other pixel
  // keeps the ground. Tried at every place from fully off the canvas on one
  // side to fully off on the other, so each clipped edge is crossed.
  const Bitmap picture = patterned(6, 5);
  GaugeArt art{{4352, picture}};
  const Rgba ground{3, 4, 5, 255};
  for (std::uint32_t flags : {0x83u, 0x02u}) {
    bool keyed = (flags & IMAGE_USE_TRANSPARENCY) != 0;
    for (int top = -6; top <= 8; ++top) {
      for (int left = -7; left <= 9; ++left) {
        ELEMENT_HEADER h = header(ELEMENT_TYPE_STATIC_IMAGE, 4352, {left, top}, {0, 0}, flags);
        Canvas canvas(8, 7, ground);
        gaugehost::draw_element(canvas, art, display_of(h));
        for (int y = 0; y < canvas.height; ++y) {
          for (int x = 0; x < canvas.width; ++x) {
            int bx = x - left, by = y - top;
            Rgba want = ground;
            if (bx >= 0 && by >= 0 && bx < picture.width && by < picture.height) {
              Rgb texel = picture.pixels[static_cast<std::size_t>(by) * picture.width + bx];
              bool black = texel.r == 0 && texel.g == 0 && texel.b == 0;
              if (!(keyed && black)) want = opaque(texel);
            }
            ASSERT_EQ(canvas.at(x, y), want) << "flags " << flags << " at " << left << "," << top << " pixel " << x
                                             << "," << y;
          }
        }
      }
    }
  }
}

TEST(StripDrawing, EveryPixelFollowsTheRuleAtEveryOffset) {
  // The rule: a window pixel on the canvas shows the strip texel under it
  // where the mask is not black and the strip has a texel there (and, keyed,
  // not a black one); elsewhere the ground stays. Offsets far past the strip
  // on either side, to the ends of int, draw nothing.
  const Bitmap strip = patterned(5, 9);
  Bitmap mask = patterned(4, 4);
  GaugeArt art{{5120, strip}, {5121, mask}};
  const Rgba ground{3, 4, 5, 255};
  std::vector<std::array<int, 2>> offsets;
  for (int oy = -10; oy <= 5; ++oy) {
    for (int ox = -6; ox <= 5; ++ox) offsets.push_back({ox, oy});
  }
  offsets.push_back({INT_MAX, 0}), offsets.push_back({INT_MIN, 0});
  offsets.push_back({0, INT_MAX}), offsets.push_back({0, INT_MIN});
  for (std::uint32_t flags : {0x83u, 0x02u}) {
    bool keyed = (flags & IMAGE_USE_TRANSPARENCY) != 0;
    for (PIXPOINT place : {PIXPOINT{1, 1}, PIXPOINT{-2, 3}, PIXPOINT{4, -1}}) {
      for (std::array<int, 2> offset : offsets) {
        ELEMENT_HEADER h = header(ELEMENT_TYPE_MOVING_IMAGE, 5120, place, {0, 0}, flags);
        ElementDisplay d = display_of(h);
        d.strip = offset;
        Canvas canvas(6, 5, ground);
        gaugehost::draw_element(canvas, art, d);
        for (int y = 0; y < canvas.height; ++y) {
          for (int x = 0; x < canvas.width; ++x) {
            long long mx = x - place.x, my = y - place.y;
            long long sx = mx - offset[0], sy = my - offset[1];
            Rgba want = ground;
            if (mx >= 0 && my >= 0 && mx < mask.width && my < mask.height && sx >= 0 && sy >= 0 &&
                sx < strip.width && sy < strip.height) {
              Rgb window = mask.pixels[static_cast<std::size_t>(my * mask.width + mx)];
              Rgb texel = strip.pixels[static_cast<std::size_t>(sy * strip.width + sx)];
              bool window_black = window.r == 0 && window.g == 0 && window.b == 0;
              bool texel_black = texel.r == 0 && texel.g == 0 && texel.b == 0;
              if (!window_black && !(keyed && texel_black)) want = opaque(texel);
            }
            ASSERT_EQ(canvas.at(x, y), want) << "flags " << flags << " place " << place.x << "," << place.y
                                             << " offset " << offset[0] << "," << offset[1] << " pixel " << x << ","
                                             << y;
          }
        }
      }
    }
  }
}

TEST(NeedleDrawing, ATransparentMarginChangesNothing) {
  // A keyed needle padded with black on every side, its pivot moved with
  // it, draws the same picture as the bare one at every angle, filtered or
  // not: black texels add nothing, however much of the bitmap they fill.
  Bitmap bare = patterned(9, 4);
  put(bare, 0, 1, kWhite);  // an opaque texel on the edge rows and columns
  put(bare, 8, 3, kWhite);
  constexpr int kMargin = 7;
  Bitmap padded = filled(bare.width + 2 * kMargin + 3, bare.height + 2 * kMargin, kBlack);
  for (int y = 0; y < bare.height; ++y) {
    for (int x = 0; x < bare.width; ++x) {
      put(padded, x + kMargin, y + kMargin, bare.pixels[static_cast<std::size_t>(y) * bare.width + x]);
    }
  }
  GaugeArt art{{4352, bare}, {4353, padded}};
  const Rgba ground{3, 4, 5, 255};
  for (std::uint32_t flags : {0x83u, 0x03u}) {
    for (double angle = 0.0; angle < 360.0; angle += 7.5) {
      for (PIXPOINT pivot : {PIXPOINT{10, 10}, PIXPOINT{1, 18}}) {
        ELEMENT_HEADER plain = header(ELEMENT_TYPE_NEEDLE, 4352, pivot, {2, 2}, flags);
        ELEMENT_HEADER framed = header(ELEMENT_TYPE_NEEDLE, 4353, pivot, {2 + kMargin, 2 + kMargin}, flags);
        ElementDisplay a = display_of(plain), b = display_of(framed);
        a.angle = b.angle = angle;
        Canvas want(20, 20, ground), got(20, 20, ground);
        gaugehost::draw_element(want, art, a);
        gaugehost::draw_element(got, art, b);
        int drawn = 0;
        for (const Rgba& p : want.pixels) drawn += p != ground;
        ASSERT_GT(drawn, 0) << angle;
        ASSERT_EQ(got.pixels, want.pixels) << "flags " << flags << " angle " << angle << " pivot " << pivot.x;
      }
    }
  }
}

TEST(NeedleDrawing, EveryFilteredPixelIsTheWeightedMeanOfItsFourTexels) {
  // The rule, pixel by pixel over the whole canvas: a pixel's place in the
  // bitmap is the inverse turn from the pivot, and it shows the four texels
  // around that place weighted by its fraction, rounded, laid over the
  // ground. Bright texels next to black ones test the sums at their largest;
  // pivots near the edges test the clipping.
  Bitmap bitmap = filled(13, 6, kBlack);
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < bitmap.width; ++x) {
      if ((x + 2 * y) % 4 == 3) continue;  // keyed out when asked
      put(bitmap, x, y, {static_cast<std::uint8_t>(255 - x), static_cast<std::uint8_t>(x * 40 + y), 255});
    }
  }
  GaugeArt art{{4352, bitmap}};
  const gaugehost::ArtBitmap& texels = art.at(4352);
  for (Rgba ground : {Rgba{3, 4, 5, 255}, kNothing, Rgba{0, 40, 0, 80}}) {
    for (bool keyed : {true, false}) {
      for (double angle = 0.0; angle < 360.0; angle += 11.25 + 0.37) {
        for (PIXPOINT pivot : {PIXPOINT{12, 11}, PIXPOINT{1, 2}, PIXPOINT{22, 20}}) {
          const PIXPOINT ofs{3, 2};
          ELEMENT_HEADER h = header(ELEMENT_TYPE_NEEDLE, 4352, pivot, ofs, keyed ? 0x83u : 0x82u);
          ElementDisplay d = display_of(h);
          d.angle = angle;
          Canvas got(24, 22, ground);
          gaugehost::draw_element(got, art, d);

          const gaugehost::Turn turn = gaugehost::turn_of(angle - 90.0);
          const std::vector<Rgba>& source = texels.texels(keyed);
          auto texel = [&](std::int64_t x, std::int64_t y) {
            if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height) return kNothing;
            return source[static_cast<std::size_t>(y) * bitmap.width + static_cast<std::size_t>(x)];
          };
          for (int y = 0; y < got.height; ++y) {
            for (int x = 0; x < got.width; ++x) {
              const std::int64_t dx = x - pivot.x, dy = y - pivot.y;
              const std::int64_t fx = (std::int64_t{ofs.x} << 16) + dx * turn.cos16 + dy * turn.sin16;
              const std::int64_t fy = (std::int64_t{ofs.y} << 16) - dx * turn.sin16 + dy * turn.cos16;
              const std::int64_t bx = fx >> 16, by = fy >> 16;
              const int wx = static_cast<int>((fx >> 8) & 255), wy = static_cast<int>((fy >> 8) & 255);
              const Rgba four[4] = {texel(bx, by), texel(bx + 1, by), texel(bx, by + 1), texel(bx + 1, by + 1)};
              const int weight[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
              int r = 0, g = 0, b = 0, a = 0;
              for (int i = 0; i < 4; ++i) {
                r += weight[i] * four[i].r, g += weight[i] * four[i].g;
                b += weight[i] * four[i].b, a += weight[i] * four[i].a;
              }
              auto round16 = [](int v) { return static_cast<std::uint8_t>((v + 32768) >> 16); };
              Rgba want = ground;
              if ((four[0].a | four[1].a | four[2].a | four[3].a) != 0) {
                gaugehost::blend(want, {round16(r), round16(g), round16(b), round16(a)});
              }
              ASSERT_EQ(got.at(x, y), want) << "angle " << angle << " pivot " << pivot.x << "," << pivot.y << " keyed "
                                            << keyed << " at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

TEST(CanvasReset, EveryPixelIsTheGroundAtEverySize) {
  // The fill copies a block made by doubling; sizes around the block's and
  // the doublings' edges, growing and shrinking the same canvas.
  const Rgba ground{1, 2, 3, 4};
  Canvas canvas(5, 5, {9, 9, 9, 9});
  for (auto [w, h] : std::vector<std::pair<int, int>>{
           {1, 1}, {3, 1}, {1023, 1}, {32, 32}, {1025, 1}, {7, 300}, {2049, 3}, {0, 4}, {2, 2}, {1730, 200}}) {
    canvas.reset(w, h, ground);
    ASSERT_EQ(canvas.width, w);
    ASSERT_EQ(canvas.height, h);
    ASSERT_EQ(canvas.pixels, std::vector<Rgba>(static_cast<std::size_t>(w) * h, ground)) << w << " x " << h;
    canvas.pixels.assign(canvas.pixels.size(), Rgba{9, 9, 9, 9});  // the next reset must cover this
  }
}

// ---- PNG files ---------------------------------------------------------------

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Decoded decode_png(const std::vector<std::uint8_t>& bytes) {
  Decoded d;
  int channels = 0;
  stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &d.width, &d.height, &channels, 4);
  if (!data) return d;
  d.rgba.assign(data, data + static_cast<std::size_t>(d.width) * d.height * 4);
  stbi_image_free(data);
  return d;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Png, HoldsThePictureWithItsTransparency) {
  FilteredBar scene;
  Canvas canvas(40, 30);
  gaugehost::draw_gauge(canvas, scene.art, scene.displays(false));
  testsupport::TempDir dir;
  fs::path file = dir.path() / "bar.png";
  gaugehost::write_png(canvas, file.string());
  Decoded d = decode_png(read_file(file));
  EXPECT_EQ(d.width, 40);
  EXPECT_EQ(d.height, 30);
  EXPECT_EQ(d.rgba, canvas.straight_rgba());
  EXPECT_THROW(gaugehost::write_png(canvas, (dir.path() / "no/such/dir/x.png").string()), gaugehost::HostError);
  EXPECT_THROW(gaugehost::encode_png(Canvas(0, 0)), gaugehost::HostError);
}

// ---- The ground under a picture ---------------------------------------------------

TEST(Ground, ColoursAreSixHexDigits) {
  EXPECT_EQ(gaugehost::parse_rrggbb("3A3a3A"), 0x3A3A3Au);
  EXPECT_EQ(gaugehost::parse_rrggbb("000000"), 0u);
  EXPECT_EQ(gaugehost::parse_rrggbb("ffFFff"), 0xFFFFFFu);
  for (const char* bad : {"", "3A3A3", "3A3A3A0", "#3A3A3A", "0x3A3A", "3A3A3G", " 3A3A3", "3A3A3 ", "+3A3A3",
                          "-3A3A3"}) {
    EXPECT_FALSE(gaugehost::parse_rrggbb(bad).has_value()) << bad;
  }
  EXPECT_FALSE(gaugehost::parse_rrggbb(std::string("3A\0" "3A3", 6)).has_value());
  EXPECT_EQ(gaugehost::opaque_colour(0x102030), (Rgba{0x10, 0x20, 0x30, 255}));
}

// A picture drawn on a ground equals the transparent picture laid over it:
// opaque pixels as they are, transparent ones the ground, the partly
// transparent edges of a filtered needle mixed with it.
void expect_laid_over(const Canvas& on_ground, const Canvas& plain, Rgba ground) {
  ASSERT_EQ(on_ground.width, plain.width);
  ASSERT_EQ(on_ground.height, plain.height);
  for (int y = 0; y < plain.height; ++y) {
    for (int x = 0; x < plain.width; ++x) {
      Rgba p = plain.at(x, y), g = on_ground.at(x, y);
      SCOPED_TRACE(testing::Message() << x << "," << y);
      ASSERT_EQ(g.a, 255);
      double keep = 1.0 - p.a / 255.0;
      ASSERT_NEAR(g.r, p.r + ground.r * keep, 1.0);
      ASSERT_NEAR(g.g, p.g + ground.g * keep, 1.0);
      ASSERT_NEAR(g.b, p.b + ground.b * keep, 1.0);
    }
  }
}

constexpr Rgba kPanelColour{0x3A, 0x3A, 0x3A, 255};

TEST(Ground, FilteredEdgesOnTheGroundMixWithIt) {
  FilteredBar scene;
  Canvas plain(40, 30), on_ground(40, 30, kPanelColour);
  gaugehost::draw_gauge(plain, scene.art, scene.displays(false));
  gaugehost::draw_gauge(on_ground, scene.art, scene.displays(false));
  expect_laid_over(on_ground, plain, kPanelColour);
  EXPECT_EQ(on_ground.at(0, 0), kPanelColour);
}

// ---- The real modules ----------------------------------------------------------

Canvas draw_module(const std::string& path, std::vector<std::pair<ID32, double>> variables) {
  gaugehost::RunOptions options;
  options.module_path = path;
  options.variables = std::move(variables);
  gaugehost::GaugeRun run(options);
  run.initialize();
  run.frame();
  Canvas canvas = gaugehost::draw_run(run);
  run.kill();
  return canvas;
}

TEST(ModuleDrawing, OilPressureNeedleLiesAlongItsAngleFromItsBitmaps) {
  for (double host : {0.0, 11000.0, 22000.0}) {
    gaugehost::RunOptions options;
    options.module_path = testsupport::staged_gauge("oilpress");
    options.variables = {{562, host}};
    gaugehost::GaugeRun run(options);
    run.initialize();
    run.frame();
    double angle = run.displays().back().angle;
    Canvas canvas = gaugehost::draw_run(run);
    run.kill();
    SCOPED_TRACE(testing::Message() << host << " at " << angle);
    ASSERT_EQ(canvas.width, 200);
    ASSERT_EQ(canvas.height, 200);
    EXPECT_EQ(canvas.at(0, 0), kNothing) << "outside the face";
    // Along the needle's direction the white bar; across it, the dark face.
    double rad = angle * M_PI / 180.0;
    auto point = [&](double along, double across) {
      double x = 99 + along * std::sin(rad) + across * std::cos(rad);
      double y = 99 - along * std::cos(rad) + across * std::sin(rad);
      return canvas.at(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    };
    for (double r : {20.0, 40.0, 50.0}) {
      Rgba on = point(r, 0);
      EXPECT_GT(on.r, 200) << r;
      EXPECT_EQ(on.a, 255) << r;
    }
    EXPECT_LT(point(40, 16).r, 64) << "beside the needle";
    EXPECT_LT(point(-40, 0).r, 64) << "behind the pivot, past the needle's 23-pixel tail";
  }
}

TEST(ModuleDrawing, SheetPlacesEveryModuleSideBySide) {
  std::string oil = testsupport::staged_gauge("oilpress");
  Canvas one = draw_module(oil, {{562, 11000}});
  Canvas sheet = gaugehost::draw_sheet({oil, oil}, {{562, 11000}});
  ASSERT_EQ(sheet.width, 2 * one.width + gaugehost::kSheetGap);
  ASSERT_EQ(sheet.height, one.height);
  for (int y = 0; y < one.height; y += 7) {
    for (int x = 0; x < one.width; x += 3) {
      ASSERT_EQ(sheet.at(x, y), one.at(x, y));
      ASSERT_EQ(sheet.at(x + one.width + gaugehost::kSheetGap, y), one.at(x, y));
    }
    ASSERT_EQ(sheet.at(one.width + 1, y), kNothing);
  }
}

// The flap strip has a white legend, a slot, a handle and much transparency.
TEST(ModuleDrawing, ARunAndASheetOnTheGroundAreTheirPicturesLaidOverIt) {
  std::string flaps = testsupport::staged_gauge("flaps");
  gaugehost::RunOptions options;
  options.module_path = flaps;
  options.variables = {{328, 16383}};
  gaugehost::GaugeRun run(options);
  run.initialize();
  run.frame();
  Canvas plain = gaugehost::draw_run(run);
  Canvas on_ground = gaugehost::draw_run(run, kPanelColour);
  run.kill();
  expect_laid_over(on_ground, plain, kPanelColour);

  Canvas sheet = gaugehost::draw_sheet({flaps, flaps}, {{328, 16383}}, kPanelColour);
  ASSERT_EQ(sheet.width, 2 * plain.width + gaugehost::kSheetGap);
  for (int y = 0; y < sheet.height; ++y) {
    for (int x = 0; x < sheet.width; ++x) {
      int in_gauge = x < plain.width ? x : x >= plain.width + gaugehost::kSheetGap ? x - plain.width - gaugehost::kSheetGap : -1;
      Rgba expected = in_gauge < 0 ? kPanelColour : on_ground.at(in_gauge, y);
      ASSERT_EQ(sheet.at(x, y), expected) << x << "," << y;
    }
  }
}

TEST(ModuleDrawing, SheetFolderListsGaugeFilesByName) {
  testsupport::TempDir dir;
  for (const char* name : {"korvan_b.gau", "korvan_a.gau", "notes.txt"}) std::ofstream(dir.path() / name) << "x";
  fs::create_directory(dir.path() / "linux");
  std::vector<std::string> files = gaugehost::gauge_files(dir.path().string());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fs::path(files[0]).filename(), "korvan_a.gau");
  EXPECT_EQ(fs::path(files[1]).filename(), "korvan_b.gau");
  EXPECT_THROW(gaugehost::gauge_files((dir.path() / "linux").string()), gaugehost::HostError);
  EXPECT_THROW(gaugehost::gauge_files((dir.path() / "missing").string()), gaugehost::HostError);
}

// ---- Golden pictures -------------------------------------------------------------
// Each picture is compared with tests/goldens/<name>.png. KORVAN_RECORD_GOLDENS=1
// rewrites the goldens instead; a mismatch writes a diff picture (differing
// pixels in magenta over a faded copy of the golden) beside the test tree.

void expect_golden(const std::string& name, const Canvas& canvas) {
  fs::path golden = testsupport::source_dir() / "tests/goldens" / (name + ".png");
  const char* record = std::getenv("KORVAN_RECORD_GOLDENS");
  if (record && std::string(record) == "1") {
    fs::create_directories(golden.parent_path());
    gaugehost::write_png(canvas, golden.string());
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; record it with KORVAN_RECORD_GOLDENS=1";
  Decoded expected = decode_png(read_file(golden));
  ASSERT_EQ(expected.width, canvas.width) << name;
  ASSERT_EQ(expected.height, canvas.height) << name;
  std::vector<std::uint8_t> actual = canvas.straight_rgba();
  if (actual == expected.rgba) return;

  Canvas diff(canvas.width, canvas.height);
  int differing = 0;
  for (std::size_t i = 0; i < diff.pixels.size(); ++i) {
    bool same = std::equal(&actual[i * 4], &actual[i * 4 + 4], &expected.rgba[i * 4]);
    differing += !same;
    auto faded = static_cast<std::uint8_t>(expected.rgba[i * 4 + 1] / 4);
    diff.pixels[i] = same ? Rgba{faded, faded, faded, 255} : Rgba{255, 0, 255, 255};
  }
  fs::path out = fs::path(KORVAN_NATIVE_TREE) / "golden-diffs";
  fs::create_directories(out);
  gaugehost::write_png(diff, (out / (name + ".diff.png")).string());
  gaugehost::write_png(canvas, (out / (name + ".actual.png")).string());
  ADD_FAILURE() << name << ": " << differing << " pixels differ from " << golden << "; see "
                << (out / (name + ".diff.png")) << " and the picture drawn, " << (out / (name + ".actual.png"));
}

TEST(Goldens, FilteredNeedleScene) {
  FilteredBar scene;
  Canvas canvas(40, 40);
  gaugehost::draw_gauge(canvas, scene.art, scene.displays(false));
  expect_golden("filtered_bar", canvas);
}

// One row per module and reading; gauges add their telling readings here.
struct ModuleGolden {
  const char* name;
  const char* word;
  std::vector<std::pair<ID32, double>> variables;
};

TEST(Goldens, Modules) {
  const ModuleGolden goldens[] = {
      {"oilpress_0", "oilpress", {{562, 0}}},
      {"oilpress_55", "oilpress", {{562, 11000}}},
      {"oilpress_110", "oilpress", {{562, 22000}}},
      // The drum's label 29.9 (of 29.92) in its window, over three pointers.
      {"altimeter_12345", "altimeter", {{74, 12345}, {76, 29.92}}},
      {"airspeed_250", "airspeed", {{61, 250}, {63, 51200}}},
      // The lever's middle frame; the card turned a quarter under its pointer.
      {"flaps_mid", "flaps", {{328, 8191}}},
      {"radcomp_90_45", "radcomp", {{45, 90}, {22, 45}}},
  };
  for (const ModuleGolden& g : goldens) {
    SCOPED_TRACE(g.name);
    expect_golden(g.name, draw_module(testsupport::staged_gauge(g.word), g.variables));
  }
}

}  // namespace
}  // namespace render_test
