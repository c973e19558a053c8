// A kept panel gives, frame after frame, the pixels of the panel composed
// afresh, drawing again exactly the gauges whose display, size or art
// changed: a table of changes, each checked against a fresh composition.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/draw/kept_panel.h"
#include "host/draw/panel.h"
#include "host/draw/render.h"

namespace kept_panel_test {

using gaugehost::Canvas;
using gaugehost::ElementDisplay;
using gaugehost::GaugeArt;
using gaugehost::Rgba;

// The generator is seeded by the caller, so equal arguments give equal pixels on each run, pushed
// row by row from the top. With black_rim a border two pixels wide turns black: 40 x 30 keeps 36 x
// 26 pixels of noise.
gaugehost::Bitmap noisy(int width, int height, unsigned seed, bool black_rim) {
  gaugehost::Bitmap b;
  b.width = width;
  b.height = height;
  b.bits_per_pixel = 24;
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Drawn for rim pixels too, so the rim leaves the noise inside it as it would be without
      // one.
      auto bits = static_cast<std::uint32_t>(random());
      bool black = black_rim && (x < 2 || y < 2 || x >= width - 2 || y >= height - 2);
      b.pixels.push_back(black ? gaugehost::Rgb{0, 0, 0}
                               : gaugehost::Rgb{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                                static_cast<std::uint8_t>(bits >> 16)});
    }
  }
  return b;
}

// A small gauge: a background with a transparent rim, a filtered needle, an
// icon of two frames and a strip behind its window.
GaugeArt art_of(unsigned seed) {
  // The bitmaps take seeds from seed to seed + 5, so the arts made from 1, 20 and 40 share no
  // seed: 1 to 6, 20 to 25, 40 to 45. The mask is 4 rows high against the strip's 12, which leaves
  // the strip room to move.
  gaugehost::Bitmap mask = noisy(6, 4, seed + 4, false);
  return {{256, noisy(40, 30, seed, true)},     {4352, noisy(16, 8, seed + 1, true)},
          {4608, noisy(5, 5, seed + 2, false)}, {4609, noisy(5, 5, seed + 3, false)},
          {4864, noisy(6, 12, seed + 5, false)}, {4865, mask}};
}

// The tests reach into this list by position: 1 is the needle, 2 the icon, 3 the strip. A new
// order would make the steps change other elements than they name. Each resource number must be a
// key of art_of's map.
std::vector<ElementDisplay> displays_of() {
  std::vector<ElementDisplay> d(4);
  d[0].kind = ELEMENT_TYPE_STATIC_IMAGE, d[0].resource = 256, d[0].image_flags = 0x83;
  d[1].kind = ELEMENT_TYPE_NEEDLE, d[1].resource = 4352, d[1].position = {20, 15}, d[1].ofs = {3, 4};
  d[1].image_flags = 0x83, d[1].angle = 60.0;
  d[2].kind = ELEMENT_TYPE_ICON, d[2].resource = 4608, d[2].position = {2, 2}, d[2].image_flags = 0x83, d[2].frame = 0;
  d[3].kind = ELEMENT_TYPE_MOVING_IMAGE, d[3].resource = 4864, d[3].position = {30, 20}, d[3].image_flags = 0x83;
  d[3].strip = {0, -3};
  return d;
}

// A width of 0 stands for the gauge's own size. afresh looks at width alone to decide, so a change
// to the size has to set width and height together.
struct Gauge {
  int art = 0;  // which of the arts
  std::vector<ElementDisplay> displays = displays_of();
  PIXPOINT at{};
  int width = 0, height = 0;
};

// What the steps change between frames. Both ways of drawing read it, painted for the kept panel
// and afresh for the expected picture, so one change reaches both.
struct Panel {
  std::vector<Gauge> gauges;
  Rgba ground{};
  std::optional<gaugehost::PanelSize> size;
};

// The window composed afresh: each gauge drawn, scaled, laid out.
Canvas afresh(const Panel& panel, const std::vector<GaugeArt>& arts) {
  std::vector<Canvas> pictures;
  // placed keeps pointers to the elements of pictures. Without the reserve, a later push_back
  // could move the canvases and leave the earlier pointers dangling.
  pictures.reserve(panel.gauges.size());
  std::vector<gaugehost::PlacedPicture> placed;
  for (const Gauge& g : panel.gauges) {
    const GaugeArt& art = arts[g.art];
    // The background bitmap, 40 x 30 here, sets the gauge's own size.
    Canvas own(art.at(256).width, art.at(256).height);
    gaugehost::draw_gauge(own, art, g.displays);
    pictures.push_back(g.width ? gaugehost::scaled(own, g.width, g.height) : own);
    placed.push_back({g.at, &pictures.back()});
  }
  Canvas window;
  gaugehost::compose_panel(window, placed, panel.ground, panel.size);
  return window;
}

// The entries point into panel and arts, so both must outlive the call that takes the list. An
// unchanged gauge yields the same art address on the next frame, which matters because art at a
// new address counts as another art.
std::vector<gaugehost::PaintedGauge> painted(const Panel& panel, const std::vector<GaugeArt>& arts) {
  std::vector<gaugehost::PaintedGauge> out;
  for (const Gauge& g : panel.gauges) out.push_back({&arts[g.art], &g.displays, g.at, g.width, g.height});
  return out;
}

// A change is applied to the panel as the earlier steps left it. redrawn needs one entry per
// gauge, since comparing vectors compares their lengths too.
struct Step {
  const char* what;
  std::function<void(Panel&)> change;
  std::vector<bool> redrawn;  // which of the three gauges draw again
};

TEST(KeptPanel, EveryFrameIsThePanelComposedAfreshAndOnlyChangedGaugesDrawAgain) {
  const std::vector<GaugeArt> arts = {art_of(1), art_of(20), art_of(40)};
  Panel panel;
  // The second gauge overlaps the first, the third sits apart.
  panel.gauges = {Gauge{.art = 0, .at = {0, 0}}, Gauge{.art = 1, .at = {25, 10}}, Gauge{.art = 2, .at = {90, 5}}};
  // The order counts: scaling back undoes the step before it, and the least step starts from the
  // 200 degrees just set. That step adds about 2.8e-14 degrees, so the angle must be compared
  // exactly, not within a tolerance.
  const std::vector<Step> steps = {
      {"the first frame", [](Panel&) {}, {true, true, true}},
      {"nothing changed", [](Panel&) {}, {false, false, false}},
      {"a needle turned, under another gauge", [](Panel& p) { p.gauges[0].displays[1].angle = 200.0; }, {true, false, false}},
      {"the needle turned by the least step", [](Panel& p) { p.gauges[0].displays[1].angle = std::nextafter(200.0, 300.0); },
       {true, false, false}},
      {"a value that draws nothing new", [](Panel& p) { p.gauges[1].displays[1].value = 5.0; }, {false, false, false}},
      {"an icon's frame", [](Panel& p) { p.gauges[1].displays[2].frame = 1; }, {false, true, false}},
      {"an icon with no frame", [](Panel& p) { p.gauges[1].displays[2].frame = std::nullopt; }, {false, true, false}},
      {"a strip moved", [](Panel& p) { p.gauges[2].displays[3].strip = {0, -7}; }, {false, false, true}},
      {"a gauge moved on the window", [](Panel& p) { p.gauges[2].at = {70, 12}; }, {false, false, false}},
      {"a gauge moved partly off the window", [](Panel& p) { p.gauges[0].at = {-10, -4}; }, {false, false, false}},
      {"a gauge scaled", [](Panel& p) { p.gauges[1].width = 60, p.gauges[1].height = 45; }, {false, true, false}},
      {"scaled back to its own size", [](Panel& p) { p.gauges[1].width = 0, p.gauges[1].height = 0; }, {false, true, false}},
      {"another gauge's art", [](Panel& p) { p.gauges[2].art = 0; }, {false, false, true}},
      {"a ground", [](Panel& p) { p.ground = {58, 58, 58, 255}; }, {false, false, false}},
      {"the window's size", [](Panel& p) { p.size = gaugehost::PanelSize{100, 40}; }, {false, false, false}},
      {"a needle turned on the sized window", [](Panel& p) { p.gauges[2].displays[1].angle = 10.0; }, {false, false, true}},
      {"an element's flags", [](Panel& p) { p.gauges[0].displays[1].image_flags = 0x82; }, {true, false, false}},
      {"an element's offset", [](Panel& p) { p.gauges[0].displays[1].ofs = {4, 2}; }, {true, false, false}},
      {"an element's place", [](Panel& p) { p.gauges[1].displays[2].position = {3, 2}; }, {false, true, false}},
  };
  // One object lives through all the steps; a new one per step would have nothing kept and would
  // draw all three gauges each time.
  gaugehost::KeptPanel kept;
  for (const Step& step : steps) {
    step.change(panel);
    const Canvas& window = kept.frame(painted(panel, arts), panel.ground, panel.size);
    Canvas expected = afresh(panel, arts);
    // The sizes are compared first, because pixels is a flat list: 20 x 10 and 10 x 20 canvases of
    // one colour would hold equal lists.
    ASSERT_EQ(window.width, expected.width) << step.what;
    ASSERT_EQ(window.height, expected.height) << step.what;
    EXPECT_TRUE(window.pixels == expected.pixels) << step.what;
    EXPECT_EQ(kept.redrawn(), step.redrawn) << step.what;
  }
  // A gauge fewer: everything anew.
  panel.gauges.pop_back();
  EXPECT_TRUE(kept.frame(painted(panel, arts), panel.ground, panel.size).pixels == afresh(panel, arts).pixels);
  // Neither remaining gauge changed, yet both are drawn: a change in the number of gauges drops
  // what was kept.
  EXPECT_EQ(kept.redrawn(), (std::vector<bool>{true, true}));
  // Art changed in place is the caller's to say.
  kept.forget(1);
  // The panel is as it was a frame ago, so without forget(1) both entries would be false. The
  // index counts from 0 and names the second gauge.
  kept.frame(painted(panel, arts), panel.ground, panel.size);
  EXPECT_EQ(kept.redrawn(), (std::vector<bool>{false, true}));
}

TEST(KeptPanel, AnEmptyWindowIsRefusedAndTheNextFrameIsWhole) {
  const std::vector<GaugeArt> arts = {art_of(1)};
  Panel panel;
  // The gauge is 40 pixels wide, so from x = -50 it ends at -10 and none of it reaches the window.
  panel.gauges = {Gauge{.art = 0, .at = {-50, 0}}};
  gaugehost::KeptPanel kept;
  EXPECT_THROW(kept.frame(painted(panel, arts)), gaugehost::HostError);
  // The same kept panel goes on after the exception, so a refused frame must not leave a half-made
  // picture that the next one builds on.
  panel.gauges[0].at = {5, 5};
  EXPECT_TRUE(kept.frame(painted(panel, arts)).pixels == afresh(panel, arts).pixels);
}

TEST(KeptGauge, KeepsItsPictureUntilWhatItShowsChanges) {
  const GaugeArt art = art_of(3);
  std::vector<ElementDisplay> displays = displays_of();
  gaugehost::KeptGauge kept;
  // Held by value, so that a later call to picture cannot change what the new pixels are compared
  // with.
  Canvas first = kept.picture(art, displays);
  EXPECT_TRUE(kept.redrawn());
  EXPECT_TRUE(kept.picture(art, displays).pixels == first.pixels);
  EXPECT_FALSE(kept.redrawn());
  displays[1].angle = 61.0;
  Canvas turned = kept.picture(art, displays);
  EXPECT_TRUE(kept.redrawn());
  EXPECT_FALSE(turned.pixels == first.pixels);
  const GaugeArt copy = art;  // the same bitmaps elsewhere: another art
  kept.picture(copy, displays);
  EXPECT_TRUE(kept.redrawn());
}

}  // namespace kept_panel_test
