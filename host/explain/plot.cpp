/*
 * Draws one row for each needle that has a table: the gauge's static images with the table's
 * directions laid over them, and beside them a curve of the needle's turn against the callback's
 * result. plot_mappings picks the needles, loads the static art once, sizes a single canvas and
 * calls plot_row with a `top` that moves down row by row. The needle's present angle and the
 * entries' directions come from the explanation; needle_angle is called only to trace the curve.
 * Lines and marks all end in dot, which drops pixels off the canvas.
 */
#include "host/explain/plot.h"

#include <algorithm>
#include <cmath>

#include "geometry/needle_angle.h"
#include "host/base/host_error.h"
#include "host/draw/blend.h"

namespace gaugehost {
namespace {

constexpr int kMargin = 10;
constexpr int kCurveWidth = 200;
constexpr Rgba kGround{0x3A, 0x3A, 0x3A, 255};
constexpr Rgba kEntryLine{230, 180, 0, 255};
constexpr Rgba kEntryMark{255, 60, 60, 255};
constexpr Rgba kSweep{0, 200, 230, 255};
constexpr Rgba kNow{40, 230, 40, 255};
constexpr Rgba kAxes{140, 140, 140, 255};
constexpr Rgba kCurve{255, 255, 255, 255};

// Rays and marks may run past the canvas when a pivot lies near its edge; this test lets the
// callers leave clipping to it.
void dot(Canvas& canvas, int x, int y, Rgba colour) {
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
  canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x] = colour;
}

void square(Canvas& canvas, int x, int y, int half, Rgba colour) {
  for (int dy = -half; dy <= half; ++dy) {
    for (int dx = -half; dx <= half; ++dx) dot(canvas, x + dx, y + dy, colour);
  }
}

// A line of whole pixels, the same on every build: integer steps only.
void line(Canvas& canvas, int x0, int y0, int x1, int y1, Rgba colour) {
  // dy is kept negative, so one error term serves both axes. `twice` is taken before either step
  // so that both tests see the same error. From (0, 0) to (3, 1) the pixels are (0, 0), (1, 0),
  // (2, 1) and (3, 1).
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    dot(canvas, x0, y0, colour);
    if (x0 == x1 && y0 == y1) return;
    int twice = 2 * error;
    if (twice >= dy) error += dy, x0 += sx;
    if (twice <= dx) error += dx, y0 += sy;
  }
}

// The point `radius` pixels from (x, y) in `degrees` clockwise from 12
// o'clock, by the drawing's own fixed-point sine and cosine.
std::array<int, 2> toward(int x, int y, double degrees, int radius) {
  Turn turn = turn_of(degrees);
  // The unit is in 65536ths; adding half of that before the shift rounds to the nearest pixel. y
  // takes the cosine away because rows count downwards.
  auto scaled = [&](std::int64_t unit) { return static_cast<int>((unit * radius + (1 << 15)) >> 16); };
  return {x + scaled(turn.sin16), y - scaled(turn.cos16)};
}

void ray(Canvas& canvas, PIXPOINT from, double degrees, int radius, Rgba colour) {
  auto [x, y] = toward(from.x, from.y, degrees, radius);
  line(canvas, from.x, from.y, x, y, colour);
}

// How far the needle has turned clockwise from the first entry's direction.
double turned(double first, double angle) {
  // fmod keeps the sign of the difference, so a negative one gets a full circle added: from 300 to
  // 40 is -260, hence 100.
  double t = std::fmod(angle - first, 360.0);
  return t < 0 ? t + 360.0 : t;
}

void plot_row(Canvas& canvas, const GaugeArt& art, const std::vector<ElementDisplay>& statics, const ElementChain& e,
              int top, int dial_w, int row_h) {
  PIXPOINT origin{kMargin, top};
  for (const ElementDisplay& d : statics) draw_element(canvas, art, d, origin);
  const PIXPOINT pivot{origin.x + e.position.x, origin.y + e.position.y};
  // The table must have at least one entry; plot_mappings passes on no needle without one.
  const double first = e.table.front().direction;
  // Adds the clockwise steps between neighbouring entries. A step of zero or less wraps, so
  // directions 220, 350 and 130 give 130 + 140 = 270, and two equal directions count as a full
  // turn.
  const double sweep = [&] {
    double total = 0;
    for (std::size_t i = 0; i + 1 < e.table.size(); ++i) {
      double s = e.table[i + 1].direction - e.table[i].direction;
      total += s <= 0 ? s + 360.0 : s;
    }
    return total;
  }();
  // The arc the table sweeps, a dot every degree.
  int arc = std::max(8, std::min(dial_w, row_h) / 2 - 14);
  for (int d = 0; d <= static_cast<int>(sweep); ++d) {
    auto [x, y] = toward(pivot.x, pivot.y, first + d, arc);
    square(canvas, x, y, 0, kSweep);
  }
  for (const TableEntryChain& entry : e.table) {
    // The ray reaches the entry's own point, or just beyond the arc if that point lies nearer the
    // pivot.
    int reach = static_cast<int>(std::hypot(entry.point.x - e.position.x, entry.point.y - e.position.y) + 0.5);
    ray(canvas, pivot, entry.direction, std::max(reach, arc + 6), kEntryLine);
    square(canvas, origin.x + entry.point.x, origin.y + entry.point.y, 2, kEntryMark);
  }
  ray(canvas, pivot, e.angle, arc + 10, kNow);
  square(canvas, pivot.x, pivot.y, 1, kNow);

  // Beside it: the angle (turn from the first entry) against the value.
  const int left = kMargin + dial_w + 2 * kMargin, right = left + kCurveWidth - 1;
  const int bottom = top + row_h - 1, height = row_h - 1;
  line(canvas, left, bottom, right, bottom, kAxes);
  line(canvas, left, top, left, bottom, kAxes);
  const double low = e.table.front().value, high = e.table.back().value;
  // A single entry, or equal end values, would give a span of zero and a division by it in x_of.
  const double span = high > low ? high - low : 1.0;
  // The table's range in the middle four fifths, its ends extended.
  auto value_at = [&](int x) { return low + (x - left - kCurveWidth / 10) * span / (kCurveWidth * 8 / 10); };
  // The inverse of value_at. For a table from 0 to 80, 0 falls 20 pixels from the left and 80 at
  // 180; the left edge itself stands for -10.
  auto x_of = [&](double value) { return left + kCurveWidth / 10 + static_cast<int>(std::lround((value - low) / span * (kCurveWidth * 8 / 10))); };
  auto y_of = [&](double turn) { return bottom - static_cast<int>(std::lround(turn / std::max(sweep, 1.0) * height)); };
  std::vector<NONLINEARITY> table;
  for (const TableEntryChain& entry : e.table) {
    NONLINEARITY n{};
    n.pt = entry.point;
    n.value = entry.value;
    table.push_back(n);
  }
  int last_y = -1;
  for (int x = left; x <= right; ++x) {
    double angle = needle_angle(e.position, table.data(), table.size(), value_at(x));
    int y = y_of(turned(first, angle));
    // An angle a hair anticlockwise of the first entry comes out of turned as nearly 360 and would
    // jump to the top; it is put on the bottom line instead. The half degree leaves room for
    // rounding at the last entry.
    if (turned(first, angle) > sweep + 0.5) y = y_of(0);  // just short of the first entry
    // A jump of half the height or more is left open, so a wrap isn't drawn as a steep stroke.
    if (last_y >= 0 && std::abs(y - last_y) < height / 2) line(canvas, x - 1, last_y, x, y, kCurve);
    else dot(canvas, x, y, kCurve);
    last_y = y;
  }
  for (const TableEntryChain& entry : e.table) {
    square(canvas, x_of(entry.value), y_of(turned(first, entry.direction) > sweep + 0.5 ? 0 : turned(first, entry.direction)), 2, kEntryMark);
  }
  if (!e.axes.empty() && std::isfinite(e.axes.front().result)) {
    // A result beyond the plotted range is held at the edge: with a table from 0 to 80, 200 is
    // drawn at the right end.
    int x = std::clamp(x_of(e.axes.front().result), left, right);
    line(canvas, x, top, x, bottom, kNow);
    square(canvas, x, y_of(turned(first, e.angle) > sweep + 0.5 ? 0 : turned(first, e.angle)), 2, kNow);
  }
}

}  // namespace

Canvas plot_mappings(const GaugeRun& run, const Explanation& explanation) {
  std::vector<const ElementChain*> needles;
  for (const ElementChain& e : explanation.elements) {
    if (e.kind == ELEMENT_TYPE_NEEDLE && !e.table.empty()) needles.push_back(&e);
  }
  if (needles.empty()) throw HostError("nothing to plot: " + explanation.gauge + " shows no needle with a table here");
  std::vector<ElementDisplay> statics;
  for (const ElementDisplay& d : run.displays()) {
    if (d.kind == ELEMENT_TYPE_STATIC_IMAGE) statics.push_back(d);
  }
  GaugeArt art = load_art(run.bitmaps(), statics);
  std::array<int, 2> dial = run.size();
  const int row_h = std::max(dial[1], 120);
  const long long width = kMargin + dial[0] + 2 * kMargin + kCurveWidth + kMargin;
  // Two needles on a dial 100 high take rows of 120, so the height is 10 + 2 × 130 = 270. The size
  // is checked before it is narrowed to int and the canvas is made.
  const long long height = kMargin + static_cast<long long>(needles.size()) * (row_h + kMargin);
  check_picture_size(width, height, "the plot");
  Canvas canvas(static_cast<int>(width), static_cast<int>(height), kGround);
  int top = kMargin;
  for (const ElementChain* e : needles) {
    plot_row(canvas, art, statics, *e, top, dial[0], row_h);
    top += row_h + kMargin;
  }
  return canvas;
}

}  // namespace gaugehost
