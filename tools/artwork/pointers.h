// Needle pictures that several gauges carry, each pointing to 3 o'clock from
// its pivot as the host expects before it turns them.
#pragma once

#include <span>
#include <vector>

#include "tools/artwork/canvas.h"
#include "tools/artwork/paint.h"

namespace artwork {

// Rows of pixels whose centres lie strictly inside a disc: the spans of
// fill_disc, for the 8-bit canvas too.
std::vector<RowSpan> disc_spans(PointF centre, double radius);

// The 85 x 15, 24-bit long pointer (pivot at (18, 7) in the picture): a dark
// grey (0x40) counterweight disc over x = 0..14, a grey hub disc round the
// pivot over x = 15..21 and rows 3..11, joined by a grey bar in rows 5..9,
// and from x = 23 a white bar in rows 5..9 pointed at the right edge.
RgbCanvas long_pointer();

// Colours of the long pointer.
inline constexpr Rgb kCounterweightGrey = {.red = 0x40, .green = 0x40, .blue = 0x40};
inline constexpr Rgb kHubGrey = {.red = 0x80, .green = 0x80, .blue = 0x80};

// The white bar of the 120 x 20, 8-bit needles: rows 6..13 from `first_x`,
// narrowing to a point at the right edge (x = 119).
inline constexpr int kBarNeedleWidth = 120;
inline constexpr int kBarNeedleHeight = 20;
inline constexpr std::uint8_t kBarWhite = cube_index(5, 5, 5);
inline constexpr std::uint8_t kBarGrey = cube_index(1, 1, 1);  // (51, 51, 51), index 43
void paint_white_bar(IndexedCanvas& needle, int first_x);

// The plain white bar needle from x = 31 (pivot at (54, 10) for the oil gauge).
IndexedCanvas white_bar_needle();

}  // namespace artwork
