// host/draw: pictures of runs: one gauge (here), a sheet of gauges and a
// panel window (panel.h), pictures kept from frame to frame and drawn again
// only where a gauge changed (kept_panel.h), the panel configuration's
// window lines (panel_layout.h) and PNG output (png.h). Uses host/run,
// host/files and host/base, and zlib.
//
// Draws a gauge as the host's panel shows it: the element chain in drawing
// order, from the bitmaps the module carries.
//
// Every pixel comes from integer arithmetic (the needle's turn is a sine and
// cosine computed here and rounded to a fixed grid), so the Linux and the
// Windows stand-in draw byte-identical pictures.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/files/dib.h"
#include "host/draw/panel_layout.h"
#include "host/run/session.h"

namespace gaugehost {

// Colour with premultiplied alpha: r, g, b never exceed a.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;

  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A picture being drawn: starts fully transparent, or filled with a ground colour.
struct Canvas {
  Canvas() = default;
  Canvas(int w, int h, Rgba ground = {}) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, ground) {}

  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;  // premultiplied, top-down rows

  Rgba at(int x, int y) const { return pixels.at(static_cast<std::size_t>(y) * width + x); }
  // Width x height pixels, all of them the ground, reusing the memory: the
  // clearing before each frame, at the speed of a memory copy.
  void reset(int w, int h, Rgba ground = {});
  // The picture as straight (not premultiplied) RGBA bytes, as PNG stores them.
  std::vector<std::uint8_t> straight_rgba() const;
};

// `count` premultiplied pixels as straight RGBA bytes, 4 to a pixel.
void straight_rgba_row(const Rgba* pixels, std::size_t count, std::uint8_t* out);

// A bitmap ready to draw: its pixels as opaque colours, and again with pure
// black transparent, for elements that ask for transparency.
struct ArtBitmap {
  ArtBitmap(const Bitmap& bitmap);  // implicit: art tables read like {id, bitmap}

  int width = 0;
  int height = 0;
  std::vector<Rgba> solid;
  std::vector<Rgba> keyed;
  // The keyed texels' opaque runs, row by row: row y's runs are
  // keyed_runs[keyed_row_start[y]] up to keyed_row_start[y + 1], each
  // [first, last) along the row. Drawing copies runs instead of testing
  // every texel.
  struct Run {
    int first, last;
  };
  std::vector<Run> keyed_runs;
  std::vector<std::size_t> keyed_row_start;
  // The box [left, right) x [top, bottom) of the opaque keyed texels; empty
  // (right <= left) when every texel is black.
  int opaque_left = 0, opaque_top = 0, opaque_right = 0, opaque_bottom = 0;
  // For filtered sampling, whether the two-by-two block of keyed texels
  // from (x, y) to (x + 1, y + 1) has an opaque one, 1 or 0: entry (y + 1)
  // * (width + 1) + x + 1 for x in [-1, width), y in [-1, height), and three
  // bytes more, so that four bytes can be read at any entry.
  std::vector<std::uint8_t> keyed_blocks;

  const std::vector<Rgba>& texels(bool transparency) const { return transparency ? keyed : solid; }
};

// The bitmaps of one module, by resource id.
using GaugeArt = std::map<std::uint32_t, ArtBitmap>;

// Every bitmap the element chain of a loaded module names: each element's
// resource, an icon's frames, a moving strip's mask. Throws HostError for an
// unreadable bitmap.
GaugeArt load_art(const BitmapSource& module, const std::vector<ElementDisplay>& displays);

// sin and cos of `degrees`, both rounded to multiples of 2^-16 (as 16.16
// fixed-point integers), computed without the C library so that every build
// gets the same bits.
struct Turn {
  std::int32_t cos16 = 65536;
  std::int32_t sin16 = 0;
};
Turn turn_of(double degrees);

// How the per-pixel loops run (a filtered needle's sampling, and laying one
// picture over another): the portable scalar loops, or eight pixels at a
// time with AVX2 where the processor has it (checked when the program runs).
// Both give the same pixels; the vector path is the default where it is
// available, and the scalar one stays for the tests that hold them to each
// other and for every other processor.
enum class PixelPath { scalar, vector };
bool vector_pixels_available();
PixelPath pixel_path();
// For the whole program; vector where it is not available means scalar.
void set_pixel_path(PixelPath path);

// Drawing one element onto `canvas`, with the element's origin at `origin`.
// A bitmap missing from `art` draws nothing.
void draw_element(Canvas& canvas, const GaugeArt& art, const ElementDisplay& display, PIXPOINT origin = {0, 0});

// The whole chain, in order.
void draw_gauge(Canvas& canvas, const GaugeArt& art, const std::vector<ElementDisplay>& displays,
                PIXPOINT origin = {0, 0});

// The ground of a picture, what it shows where no gauge draws: nothing
// (transparent) by default, as in the module bitmaps. The previews and the
// panel picture are drawn on an opaque panel colour instead (scripts/build.sh
// chooses it), so that both the white and the dark parts of a gauge show on
// any page.
inline constexpr Rgba kNoGround{};

// 0xRRGGBB from six hex digits ("3a3a3a"); nothing for any other text.
std::optional<std::uint32_t> parse_rrggbb(const std::string& text);
Rgba opaque_colour(std::uint32_t rrggbb);

// The last frame of a run, on a canvas the size of its background.
Canvas draw_run(const GaugeRun& run, Rgba ground = kNoGround);

// The largest picture the stand-in draws: a panel window or a scaled gauge.
// Checked before anything is drawn, so that a mistyped size is answered at
// once instead of after minutes and gigabytes.
inline constexpr int kLargestPictureSide = 8192;
inline constexpr long long kMostPicturePixels = 16LL << 20;  // 4096 x 4096
// Throws HostError "<what> would be W x H pixels; ..." for a picture past the limits.
void check_picture_size(long long width, long long height, const std::string& what);

}  // namespace gaugehost
