/*
 * Sets one line of UTF-8 text as antialiased pixels on a colour canvas. The text is decoded into
 * code points, laid out glyph by glyph along a pen, and merged into one coverage mask at several
 * times the target size. Measuring scales that mask's extents back down; drawing maps samples of
 * each canvas pixel back into the mask, so turned text needs no rasterising of its own. No mask is
 * kept between calls, so measuring and then drawing rasterises twice. The font a style points to
 * must be loaded first and outlive the call.
 */
#include "tools/artwork/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "tools/artwork/paint.h"

// The rasteriser is compiled here, private to this file; much of it goes unused.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"
#pragma GCC diagnostic pop

#ifndef KORVAN_FONT_DIR
// The build may define this macro itself to take the fonts from another directory.
#define KORVAN_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

namespace artwork {

// The parsed info points into the bytes, so they must stay unchanged for as long as the info is
// used.
struct Font::Face {
  std::vector<unsigned char> bytes;
  stbtt_fontinfo info;
};

namespace {

// Glyphs are rasterised at this many times the target size, then each target
// pixel averages the same number of samples per side: a box filter that also
// serves turned text.
constexpr int kOversample = 4;

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> codepoints;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
    // throws instead of reading past it. A stray continuation byte as lead has length 0 and throws
    // too.
    if (length == 0 || i + length > text.size()) throw std::invalid_argument("text is not valid UTF-8");
    // The shift leaves only the lead's payload bits. For C3 A9 the length is 2, the mask 0x1F and
    // the payload 3; the loop then gives (3 << 6) | 0x29 = 0xE9.
    char32_t codepoint = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) throw std::invalid_argument("text is not valid UTF-8");
      codepoint = (codepoint << 6) | (next & 0x3F);
    }
    codepoints.push_back(codepoint);
    i += length;
  }
  return codepoints;
}

// Coverage of a line of text at kOversample times the target size. Mask pixel
// (i, j) covers the square [i, i+1) x [j, j+1); `anchor` is the mask point
// that lands on the text's centre.
struct TextMask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;
  PointF anchor = {.x = 0.0, .y = 0.0};
  double ink_width = 0.0;  // mask pixels
  double cap_height = 0.0;  // mask pixels

  // Points outside the mask read as uncovered, so draw_text can sample past its edges without
  // clipping.
  std::uint8_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return coverage[static_cast<std::size_t>(y) * width + x];
  }
};

TextMask rasterise(std::string_view text, const TextStyle& style) {
  if (style.font == nullptr) throw std::invalid_argument("text style has no font");
  const stbtt_fontinfo& info = style.font->face().info;
  float scale = stbtt_ScaleForMappingEmToPixels(&info, static_cast<float>(style.size_px * kOversample));

  struct Placed {
    int glyph;
    int left;  // box in mask coordinates relative to the pen origin on the baseline
    int top;
    int right;
    int bottom;
    float shift;  // sub-pixel part of the pen position
  };
  // Two passes are needed: the mask's size is known only once every glyph has its box.
  std::vector<Placed> placed;
  float pen = 0.0f;
  int previous = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
  for (char32_t codepoint : decode_utf8(text)) {
    int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(codepoint));
    if (previous != 0) pen += scale * stbtt_GetGlyphKernAdvance(&info, previous, glyph);
    // The pen splits into whole pixels and a remainder: 10.75 places the box from column 10 and
    // rasterises the glyph shifted by 0.75.
    float whole = std::floor(pen);
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBoxSubpixel(&info, glyph, scale, scale, pen - whole, 0.0f, &x0, &y0, &x1, &y1);
    // Glyphs without ink, such as a space, get no box but still advance the pen below.
    if (x1 > x0 && y1 > y0) {
      Placed p = {.glyph = glyph, .left = static_cast<int>(whole) + x0, .top = y0,
                  .right = static_cast<int>(whole) + x1, .bottom = y1, .shift = pen - whole};
      // The first box starts the union; growing it from the zeros would always take in the pen
      // origin.
      if (placed.empty()) {
        left = p.left, top = p.top, right = p.right, bottom = p.bottom;
      } else {
        left = std::min(left, p.left), top = std::min(top, p.top);
        right = std::max(right, p.right), bottom = std::max(bottom, p.bottom);
      }
      placed.push_back(p);
    }
    int advance, bearing;
    stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
    pen += scale * advance;
    previous = glyph;
  }

  TextMask mask;
  int cap_x0, cap_y0, cap_x1, cap_y1;
  stbtt_GetCodepointBox(&info, 'H', &cap_x0, &cap_y0, &cap_x1, &cap_y1);
  // Taken from H whatever the text says, so the vertical centring does not vary with the letters.
  mask.cap_height = scale * cap_y1;
  if (placed.empty()) return mask;

  mask.width = right - left;
  mask.height = bottom - top;
  mask.coverage.assign(static_cast<std::size_t>(mask.width) * mask.height, 0);
  std::vector<unsigned char> glyph_pixels;
  for (const Placed& p : placed) {
    int w = p.right - p.left;
    int h = p.bottom - p.top;
    glyph_pixels.assign(static_cast<std::size_t>(w) * h, 0);
    stbtt_MakeGlyphBitmapSubpixel(&info, glyph_pixels.data(), w, h, w, scale, scale, p.shift, 0.0f, p.glyph);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t& target = mask.coverage[static_cast<std::size_t>(p.top - top + y) * mask.width + (p.left - left + x)];
        // Neighbouring boxes can overlap. The maximum keeps ink already laid where this glyph is
        // blank, and cannot overflow a byte as a sum could.
        target = std::max<std::uint8_t>(target, glyph_pixels[static_cast<std::size_t>(y) * w + x]);
      }
    }
  }

  // Glyph boxes may have blank edge columns, so the inked width is found from the pixels
  // themselves.
  int first_inked = mask.width, last_inked = -1;
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      if (mask.at(x, y) != 0) first_inked = std::min(first_inked, x), last_inked = std::max(last_inked, x);
    }
  }
  if (last_inked < 0) return mask;
  // Columns are inclusive: ink from 3 to 10 is 8 wide, with its middle at 7.0.
  mask.ink_width = last_inked + 1 - first_inked;
  // The baseline is mask row -top.
  mask.anchor = {.x = (first_inked + last_inked + 1) / 2.0, .y = -top - mask.cap_height / 2.0};
  return mask;
}

}  // namespace

Font::Font(std::unique_ptr<Face> face) : face_(std::move(face)) {}
// The move operations and destructor are defined here because destroying the face needs its
// complete type, which the header only declares.
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
Font::~Font() = default;

Font Font::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read font " + file.string());
  auto face = std::make_unique<Face>();
  face->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  int offset = stbtt_GetFontOffsetForIndex(face->bytes.data(), 0);
  if (offset < 0 || !stbtt_InitFont(&face->info, face->bytes.data(), offset)) {
    throw std::runtime_error("not a TrueType font: " + file.string());
  }
  return Font(std::move(face));
}

std::filesystem::path dejavu_file(std::string_view file_name) {
  return std::filesystem::path(KORVAN_FONT_DIR) / file_name;
}

const Font& dial_font() {
  // Loaded on the first call; if loading throws, the next call tries again.
  static const Font font = Font::load(dejavu_file("DejaVuSansCondensed-Bold.ttf"));
  return font;
}

TextExtent measure_text(std::string_view text, const TextStyle& style) {
  TextMask mask = rasterise(text, style);
  return {.ink_width = mask.ink_width / kOversample, .cap_height = mask.cap_height / kOversample};
}

void draw_text(RgbCanvas& canvas, std::string_view text, PointF centre, const TextStyle& style) {
  TextMask mask = rasterise(text, style);
  // Blank text ends here, as its mask has no inked width.
  if (mask.ink_width == 0.0) return;

  double radians = style.rotation_degrees * std::numbers::pi / 180.0;
  double cos_a = std::cos(radians);
  double sin_a = std::sin(radians);

  // Canvas area reached by the turned mask.
  double reach = std::hypot(std::max(mask.anchor.x, mask.width - mask.anchor.x),
                            std::max(mask.anchor.y, mask.height - mask.anchor.y)) / kOversample + 1.0;
  // The reach is the distance to the mask's farthest corner, so the box holds the text at any
  // angle. Clipping leaves an empty range when the text lies wholly off the canvas.
  int left = std::max(0, static_cast<int>(std::floor(centre.x - reach)));
  int top = std::max(0, static_cast<int>(std::floor(centre.y - reach)));
  int right = std::min(canvas.width() - 1, static_cast<int>(std::ceil(centre.x + reach)));
  int bottom = std::min(canvas.height() - 1, static_cast<int>(std::ceil(centre.y + reach)));

  constexpr double step = 1.0 / kOversample;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      int total = 0;
      for (int sy = 0; sy < kOversample; ++sy) {
        for (int sx = 0; sx < kOversample; ++sx) {
          // Pixel x is centred on x itself, so its four samples lie at -0.375, -0.125, 0.125 and
          // 0.375 from it.
          double dx = x - 0.5 + (sx + 0.5) * step - centre.x;
          double dy = y - 0.5 + (sy + 0.5) * step - centre.y;
          // Undo the clockwise turn (y grows downward), then scale into the mask.
          double local_x = dx * cos_a + dy * sin_a;
          double local_y = -dx * sin_a + dy * cos_a;
          // Floor, not a plain cast: -0.3 must fall in column -1, outside the mask, and not in
          // column 0.
          total += mask.at(static_cast<int>(std::floor(mask.anchor.x + local_x * kOversample)),
                           static_cast<int>(std::floor(mask.anchor.y + local_y * kOversample)));
        }
      }
      // Sixteen full samples total 4080, which gives 1.0; eight give 0.5.
      paint_pixel(canvas, x, y, style.colour, total / (255.0 * kOversample * kOversample));
    }
  }
}

}  // namespace artwork
