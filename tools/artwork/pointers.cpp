/*
 * Builds the needle pictures from fixed tables of row spans, plus a disc whose spans are computed.
 * Layers are painted onto a transparent canvas with plain overwriting, so where they overlap the
 * later one wins and the order of calls shapes the picture. The tables must fit the canvas sizes,
 * since fill_row_spans throws on a span that overhangs.
 */
#include "tools/artwork/pointers.h"

#include <cmath>

namespace artwork {
namespace {

constexpr int kLongWidth = 85;
constexpr int kLongHeight = 15;

// Counterweight disc 15 pixels across: x and rows 0..14.
constexpr PointF kCounterweightCentre = {.x = 7.0, .y = 7.0};
// The extra half pixel takes in pixels 7 away from the centre along an axis (49 < 56.25) and
// leaves out those 8 away.
constexpr double kCounterweightRadius = 7.5;

// Hub round the pivot (18, 7), seven pixels wide and nine rows high.
constexpr RowSpan kHubSpans[] = {
    {.row = 3, .first_x = 16, .last_x = 20},  {.row = 4, .first_x = 15, .last_x = 21},
    {.row = 5, .first_x = 15, .last_x = 21},  {.row = 6, .first_x = 15, .last_x = 21},
    {.row = 7, .first_x = 15, .last_x = 21},  {.row = 8, .first_x = 15, .last_x = 21},
    {.row = 9, .first_x = 15, .last_x = 21},  {.row = 10, .first_x = 15, .last_x = 21},
    {.row = 11, .first_x = 16, .last_x = 20},
};

// Grey bar from the counterweight's middle to where the white begins.
constexpr RowSpan kJoiningBar[] = {
    {.row = 5, .first_x = 7, .last_x = 22}, {.row = 6, .first_x = 7, .last_x = 22},
    {.row = 7, .first_x = 7, .last_x = 22}, {.row = 8, .first_x = 7, .last_x = 22},
    {.row = 9, .first_x = 7, .last_x = 22},
};

// White bar from x = 23, pointed: row 7 runs to the right edge.
constexpr RowSpan kLongWhite[] = {
    {.row = 5, .first_x = 23, .last_x = 79}, {.row = 6, .first_x = 23, .last_x = 82},
    {.row = 7, .first_x = 23, .last_x = 84}, {.row = 8, .first_x = 23, .last_x = 82},
    {.row = 9, .first_x = 23, .last_x = 79},
};

// Right end of each row of the 120 x 20 needle's white bar.
struct RowEnd {
  int row;
  int last_x;
};
// Only right ends are listed, as the caller chooses the left one. The rows mirror each other about
// the line between rows 9 and 10.
constexpr RowEnd kBarPoint[] = {
    {.row = 6, .last_x = 108},  {.row = 7, .last_x = 112},  {.row = 8, .last_x = 116},  {.row = 9, .last_x = 119},
    {.row = 10, .last_x = 119}, {.row = 11, .last_x = 116}, {.row = 12, .last_x = 112}, {.row = 13, .last_x = 108},
};

constexpr int kPlainBarStart = 31;

}  // namespace

// Spans are not clipped to a canvas, so a disc overhanging the edge makes fill_row_spans throw.
std::vector<RowSpan> disc_spans(PointF centre, double radius) {
  std::vector<RowSpan> spans;
  double limit = radius * radius;
  for (int y = int(std::floor(centre.y - radius)); y <= int(std::ceil(centre.y + radius)); ++y) {
    // last below first marks a row with no pixel yet. For centre (7, 7) and radius 7.5, row 0 has
    // dy = -7, leaving dx * dx < 7.25, so its span is 5..9.
    int first = 0, last = -1;
    for (int x = int(std::floor(centre.x - radius)); x <= int(std::ceil(centre.x + radius)); ++x) {
      double dx = x - centre.x, dy = y - centre.y;
      if (dx * dx + dy * dy >= limit) continue;
      if (last < first) first = x;
      last = x;
    }
    if (last >= first) spans.push_back({.row = y, .first_x = first, .last_x = last});
  }
  return spans;
}

RgbCanvas long_pointer() {
  RgbCanvas pointer(kLongWidth, kLongHeight);
  // The bar starts at x = 7, under the counterweight, so it must go first: the disc then covers it
  // up to x = 14 and grey shows only from 15.
  fill_row_spans(pointer, kJoiningBar, kHubGrey);
  fill_row_spans(pointer, disc_spans(kCounterweightCentre, kCounterweightRadius), kCounterweightGrey);
  fill_row_spans(pointer, kHubSpans, kHubGrey);
  fill_row_spans(pointer, kLongWhite, kWhite);
  return pointer;
}

// A first_x above 108 throws at row 6, the shortest row of the point along with row 13.
void paint_white_bar(IndexedCanvas& needle, int first_x) {
  for (const RowEnd& end : kBarPoint) {
    RowSpan span = {.row = end.row, .first_x = first_x, .last_x = end.last_x};
    fill_row_spans(needle, {&span, 1}, kBarWhite);
  }
}

IndexedCanvas white_bar_needle() {
  // The default fill is index 0, the palette's transparent black.
  IndexedCanvas needle(kBarNeedleWidth, kBarNeedleHeight, color_cube_palette());
  paint_white_bar(needle, kPlainBarStart);
  return needle;
}

}  // namespace artwork
