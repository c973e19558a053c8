#include "host/draw/render.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "host/base/host_error.h"
#include "host/draw/blend.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GAUGEHOST_AVX2_PIXELS 1
#endif

namespace gaugehost {
namespace {

constexpr std::uint32_t kBackground = 256;

bool is_black(const Rgb& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

// A pixel's four bytes as one word: red in the low byte, alpha in the high one.
std::uint32_t word_of(const Rgba& pixel) {
  return pixel.r | (static_cast<std::uint32_t>(pixel.g) << 8) | (static_cast<std::uint32_t>(pixel.b) << 16) |
         (static_cast<std::uint32_t>(pixel.a) << 24);
}

const ArtBitmap* find(const GaugeArt& art, std::uint32_t id) {
  auto it = art.find(id);
  return it == art.end() ? nullptr : &it->second;
}

// Calls copy(first, last, y) for each run of opaque texels in row y of the
// bitmap, cut to the columns [x0, x1): the whole row when every texel is
// opaque. Bitmap texels are either opaque or fully transparent, so a run is
// copied as it is and the texels between runs leave the canvas alone.
template <typename Copy>
void for_each_opaque_run(const ArtBitmap& bitmap, bool transparency, int y, int x0, int x1, Copy copy) {
  if (!transparency) {
    if (x0 < x1) copy(x0, x1);
    return;
  }
  const std::size_t end = bitmap.keyed_row_start[static_cast<std::size_t>(y) + 1];
  for (std::size_t i = bitmap.keyed_row_start[static_cast<std::size_t>(y)]; i < end; ++i) {
    int first = std::max(x0, bitmap.keyed_runs[i].first), last = std::min(x1, bitmap.keyed_runs[i].last);
    if (first < last) copy(first, last);
  }
}

// An unturned bitmap with its top-left corner at (left, top).
void blit(Canvas& canvas, const ArtBitmap& bitmap, int left, int top, bool transparency) {
  std::int64_t x0 = std::max<std::int64_t>(0, -static_cast<std::int64_t>(left));
  std::int64_t x1 = std::min<std::int64_t>(bitmap.width, static_cast<std::int64_t>(canvas.width) - left);
  std::int64_t y0 = std::max<std::int64_t>(0, -static_cast<std::int64_t>(top));
  std::int64_t y1 = std::min<std::int64_t>(bitmap.height, static_cast<std::int64_t>(canvas.height) - top);
  if (x0 >= x1 || y0 >= y1) return;
  const std::vector<Rgba>& texels = bitmap.texels(transparency);
  for (int y = static_cast<int>(y0); y < y1; ++y) {
    Rgba* row = &canvas.pixels[static_cast<std::size_t>(top + y) * canvas.width];
    const Rgba* source = &texels[static_cast<std::size_t>(y) * bitmap.width];
    for_each_opaque_run(bitmap, transparency, y, static_cast<int>(x0), static_cast<int>(x1), [&](int first, int last) {
      std::memcpy(static_cast<void*>(row + (left + first)), source + first, static_cast<std::size_t>(last - first) * 4);
    });
  }
}

// The strip seen through its window: a window pixel shows the strip where the
// mask is not black, and nothing elsewhere.
void draw_strip(Canvas& canvas, const ArtBitmap& strip, const ArtBitmap& mask, int left, int top,
                std::array<int, 2> offset, bool transparency) {
  // Window columns mx that land on the canvas and on the strip.
  std::int64_t x0 = std::max<std::int64_t>({0, -static_cast<std::int64_t>(left), offset[0]});
  std::int64_t x1 = std::min<std::int64_t>({mask.width, static_cast<std::int64_t>(canvas.width) - left,
                                            static_cast<std::int64_t>(strip.width) + offset[0]});
  if (x0 >= x1) return;
  const std::vector<Rgba>& texels = strip.texels(transparency);
  for (int my = 0; my < mask.height; ++my) {
    std::int64_t cy = static_cast<std::int64_t>(top) + my, sy = static_cast<std::int64_t>(my) - offset[1];
    if (cy < 0 || cy >= canvas.height || sy < 0 || sy >= strip.height) continue;
    Rgba* row = &canvas.pixels[static_cast<std::size_t>(cy) * canvas.width];
    const Rgba* source = &texels[static_cast<std::size_t>(sy) * strip.width];
    for_each_opaque_run(mask, true, my, static_cast<int>(x0), static_cast<int>(x1), [&](int first, int last) {
      // The strip's texels are opaque or transparent too: copy the opaque ones.
      for_each_opaque_run(strip, transparency, static_cast<int>(sy), static_cast<int>(first - offset[0]),
                          static_cast<int>(last - offset[0]), [&](int sfirst, int slast) {
                            std::memcpy(static_cast<void*>(row + (static_cast<std::int64_t>(left) + offset[0] + sfirst)), source + sfirst,
                                        static_cast<std::size_t>(slast - sfirst) * 4);
                          });
    });
  }
}

#ifdef GAUGEHOST_AVX2_PIXELS
#define GAUGEHOST_AVX2 __attribute__((target("avx2")))

// Whether 0 <= v < limit, lane by lane.
GAUGEHOST_AVX2 inline __m256i within(__m256i v, __m256i limit) {
  return _mm256_and_si256(_mm256_cmpgt_epi32(v, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(limit, v));
}

// One channel of four texels, weighed: the channel of the sampled pixels,
// in its place in their words.
template <int kShift>
GAUGEHOST_AVX2 inline __m256i weighed_channel(__m256i c00, __m256i c10, __m256i c01, __m256i c11, __m256i w00,
                                              __m256i w10, __m256i w01, __m256i w11) {
  const __m256i bytes = _mm256_set1_epi32(255);
  __m256i sum = _mm256_add_epi32(_mm256_set1_epi32(32768),
                                 _mm256_mullo_epi32(w00, _mm256_and_si256(_mm256_srli_epi32(c00, kShift), bytes)));
  sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(w10, _mm256_and_si256(_mm256_srli_epi32(c10, kShift), bytes)));
  sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(w01, _mm256_and_si256(_mm256_srli_epi32(c01, kShift), bytes)));
  sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(w11, _mm256_and_si256(_mm256_srli_epi32(c11, kShift), bytes)));
  return _mm256_slli_epi32(_mm256_srli_epi32(sum, 16), kShift);
}

// The left (or right) texels of eight pairs, two pairs to a 64-bit lane.
template <bool kRight>
GAUGEHOST_AVX2 inline __m256i unpaired(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
  return _mm256_castps_si256(kRight ? _mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))
                                    : _mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
}

// s + (d * k + 127) / 255 in 16-bit lanes, as blend() mixes a channel.
// x / 255 is (x + 1 + (x >> 8)) >> 8 for every x up to 65152, and d * k +
// 127 never passes 255 * 255 + 127.
GAUGEHOST_AVX2 inline __m256i mixed(__m256i d, __m256i k, __m256i s) {
  __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(d, k), _mm256_set1_epi16(127));
  t = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(1)), _mm256_srli_epi16(t, 8)), 8);
  return _mm256_add_epi16(s, t);
}

// Eight pixels of a bilinear needle row: pixel i samples the bitmap at (px[i], py[i]), 16.16
// fixed point. The same arithmetic as the scalar loop, lane by lane: texels
// outside the bitmap are transparent (masked gathers read nothing there),
// the weighted sums are exact, and so is the blend's division by 255.
GAUGEHOST_AVX2 inline void bilinear_eight(Rgba* out, const ArtBitmap& bitmap, const int* base,
                                          const std::uint8_t* blocks, __m256i px, __m256i py) {
  const __m256i ones = _mm256_set1_epi32(1), bytes = _mm256_set1_epi32(255), zero = _mm256_setzero_si256();
  const __m256i all = _mm256_set1_epi32(-1);
  const __m256i width = _mm256_set1_epi32(bitmap.width), height = _mm256_set1_epi32(bitmap.height);
  const __m256i bx = _mm256_srai_epi32(px, 16), by = _mm256_srai_epi32(py, 16);
  const __m256i x0 = within(bx, width), x1 = within(_mm256_add_epi32(bx, ones), width);
  const __m256i y0 = within(by, height), y1 = within(_mm256_add_epi32(by, ones), height);
  const __m256i m00 = _mm256_and_si256(x0, y0), m10 = _mm256_and_si256(x1, y0);
  const __m256i m01 = _mm256_and_si256(x0, y1), m11 = _mm256_and_si256(x1, y1);
  if (_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(m00, m10), _mm256_or_si256(m01, m11)), all)) {
    return;  // all eight beside the bitmap
  }
  if (blocks) {
    // Keyed: most of a needle's box is black. Whether each pixel's four
    // texels hold an opaque one, from the map of blocks, before reading them.
    const __m256i across = _mm256_add_epi32(width, ones);
    const __m256i block =
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(by, ones), across), _mm256_add_epi32(bx, ones));
    const __m256i near = _mm256_or_si256(_mm256_or_si256(m00, m10), _mm256_or_si256(m01, m11));
    const __m256i any = _mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int*>(blocks), block, near, 1);
    if (_mm256_testz_si256(any, bytes)) return;  // nothing opaque under any of the eight
  }
  const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(by, width), bx);
  __m256i c00, c10, c01, c11;
  if (_mm256_testc_si256(m11, all) && _mm256_testc_si256(m00, all)) {
    // All eight with their four texels inside: each texel and its right
    // neighbour in one 64-bit lane, pixels 0, 1, 4, 5 in one gather and 2,
    // 3, 6, 7 in the other, so that unpairing them keeps the order.
    const __m256i order = _mm256_permutevar8x32_epi32(at, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const __m128i first = _mm256_castsi256_si128(order), second = _mm256_extracti128_si256(order, 1);
    const auto* top = reinterpret_cast<const long long*>(base);
    const auto* lower = reinterpret_cast<const long long*>(base + bitmap.width);
    const __m256i top_a = _mm256_i32gather_epi64(top, first, 4), top_b = _mm256_i32gather_epi64(top, second, 4);
    const __m256i low_a = _mm256_i32gather_epi64(lower, first, 4), low_b = _mm256_i32gather_epi64(lower, second, 4);
    c00 = unpaired<false>(top_a, top_b), c10 = unpaired<true>(top_a, top_b);
    c01 = unpaired<false>(low_a, low_b), c11 = unpaired<true>(low_a, low_b);
  } else {
    c00 = _mm256_mask_i32gather_epi32(zero, base, at, m00, 4);
    c10 = _mm256_mask_i32gather_epi32(zero, base, _mm256_add_epi32(at, ones), m10, 4);
    c01 = _mm256_mask_i32gather_epi32(zero, base, _mm256_add_epi32(at, width), m01, 4);
    c11 = _mm256_mask_i32gather_epi32(zero, base, _mm256_add_epi32(at, _mm256_add_epi32(width, ones)), m11, 4);
  }
  const __m256i any = _mm256_or_si256(_mm256_or_si256(c00, c10), _mm256_or_si256(c01, c11));
  if (_mm256_testz_si256(any, _mm256_set1_epi32(static_cast<int>(0xFF000000u)))) return;  // no alpha anywhere
  const __m256i wx = _mm256_and_si256(_mm256_srai_epi32(px, 8), bytes);
  const __m256i wy = _mm256_and_si256(_mm256_srai_epi32(py, 8), bytes);
  const __m256i full = _mm256_set1_epi32(256);
  const __m256i ux = _mm256_sub_epi32(full, wx), uy = _mm256_sub_epi32(full, wy);
  const __m256i w00 = _mm256_mullo_epi32(ux, uy), w10 = _mm256_mullo_epi32(wx, uy);
  const __m256i w01 = _mm256_mullo_epi32(ux, wy), w11 = _mm256_mullo_epi32(wx, wy);
  const __m256i sampled = _mm256_or_si256(
      _mm256_or_si256(weighed_channel<0>(c00, c10, c01, c11, w00, w10, w01, w11),
                      weighed_channel<8>(c00, c10, c01, c11, w00, w10, w01, w11)),
      _mm256_or_si256(weighed_channel<16>(c00, c10, c01, c11, w00, w10, w01, w11),
                      weighed_channel<24>(c00, c10, c01, c11, w00, w10, w01, w11)));
  // Source over destination, as blend(): s + (d * (255 - a) + 127) / 255 in
  // every channel, which leaves d as it is where a is 0 and gives s where a
  // is 255.
  const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
  const __m256i keep =
      _mm256_mullo_epi32(_mm256_sub_epi32(bytes, _mm256_srli_epi32(sampled, 24)), _mm256_set1_epi32(0x01010101));
  const __m256i low =
      mixed(_mm256_unpacklo_epi8(dst, zero), _mm256_unpacklo_epi8(keep, zero), _mm256_unpacklo_epi8(sampled, zero));
  const __m256i high =
      mixed(_mm256_unpackhi_epi8(dst, zero), _mm256_unpackhi_epi8(keep, zero), _mm256_unpackhi_epi8(sampled, zero));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi16(low, high));
}

// Pixels x to last of a bilinear needle row, eight at a time: pixel x + i
// samples the bitmap at (fx + (i + 1) * c, fy - (i + 1) * s), every one
// within 2^30 (the caller checks). The last eight may reach past `last`, up
// to the row's end: pixels beyond the needle's span sample nothing but
// transparent texels and keep their colour. Returns the first pixel left
// to the scalar loop (where the row ends first), with fx and fy moved on.
GAUGEHOST_AVX2 int bilinear_row_avx2(Rgba* row, int row_end, const ArtBitmap& bitmap, bool keyed, int x, int last,
                                     std::int64_t& fx, std::int64_t& fy, std::int64_t c, std::int64_t s) {
  const Rgba* texels = bitmap.texels(keyed).data();
  const std::uint8_t* blocks = keyed ? bitmap.keyed_blocks.data() : nullptr;
  const __m256i lanes = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8);
  const __m256i step_x = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(c)));
  const __m256i step_y = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(s)));
  const int* base = reinterpret_cast<const int*>(texels);
  for (; x <= last && x + 8 <= row_end; x += 8) {
    const __m256i px = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(fx)), step_x);
    const __m256i py = _mm256_sub_epi32(_mm256_set1_epi32(static_cast<int>(fy)), step_y);
    fx += 8 * c;
    fy -= 8 * s;
    bilinear_eight(row + x, bitmap, base, blocks, px, py);
  }
  return x;
}

// Pixels of a row laid over others, eight at a time, as blend() lays them;
// returns how many it did (the rest are fewer than eight).
GAUGEHOST_AVX2 std::size_t blend_row_avx2(Rgba* dst, const Rgba* src, std::size_t count) {
  const __m256i zero = _mm256_setzero_si256(), alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i bytes = _mm256_set1_epi32(255);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    auto* out = reinterpret_cast<__m256i*>(dst + i);
    const __m256i opaque = _mm256_cmpeq_epi32(_mm256_and_si256(s, alpha), alpha);
    if (_mm256_movemask_epi8(opaque) == -1) {  // the most common: all eight opaque
      _mm256_storeu_si256(out, s);
      continue;
    }
    const __m256i d = _mm256_loadu_si256(out);
    const __m256i a = _mm256_srli_epi32(s, 24);
    const __m256i keep = _mm256_mullo_epi32(_mm256_sub_epi32(bytes, a), _mm256_set1_epi32(0x01010101));
    const __m256i low = mixed(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(keep, zero), _mm256_unpacklo_epi8(s, zero));
    const __m256i high = mixed(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(keep, zero), _mm256_unpackhi_epi8(s, zero));
    // An empty source pixel leaves its destination alone, whatever colour it carries.
    const __m256i empty = _mm256_cmpeq_epi32(a, zero);
    _mm256_storeu_si256(out, _mm256_blendv_epi8(_mm256_packus_epi16(low, high), d, empty));
  }
  return i;
}

bool processor_has_avx2() {
  __builtin_cpu_init();  // also when first asked before the constructors ran
  return __builtin_cpu_supports("avx2");
}
#else
bool processor_has_avx2() { return false; }
#endif

// Set only by set_pixel_path: the vector path is the default.
std::atomic<bool> scalar_chosen{false};

// A needle bitmap turned about its pivot. Each canvas pixel looks up where it
// lies in the bitmap (16.16 fixed point). Filtering weighs the four nearest
// texels with premultiplied alpha, so transparent texels add no colour and an
// edge fades out instead of darkening.
void draw_needle(Canvas& canvas, const ArtBitmap& bitmap, PIXPOINT pivot, PIXPOINT ofs, double angle,
                 bool transparency, bool bilinear) {
  // The bitmap points to 3 o'clock; the needle turns clockwise from there.
  Turn turn = turn_of(angle - 90.0);
  const std::int64_t c = turn.cos16, s = turn.sin16;

  // Only the box of opaque texels can add colour: every sample outside it is
  // transparent. Without transparency the whole bitmap is opaque.
  const int left = transparency ? bitmap.opaque_left : 0, right = transparency ? bitmap.opaque_right : bitmap.width;
  const int top = transparency ? bitmap.opaque_top : 0, bottom = transparency ? bitmap.opaque_bottom : bitmap.height;
  if (left >= right || top >= bottom) return;

  // The canvas box that the turned box covers, with a pixel to spare.
  std::int64_t min_x = INT64_MAX, max_x = INT64_MIN, min_y = INT64_MAX, max_y = INT64_MIN;
  for (std::int64_t u : {static_cast<std::int64_t>(left) - ofs.x - 1, static_cast<std::int64_t>(right) - ofs.x + 1}) {
    for (std::int64_t v : {static_cast<std::int64_t>(top) - ofs.y - 1, static_cast<std::int64_t>(bottom) - ofs.y + 1}) {
      std::int64_t dx = u * c - v * s, dy = u * s + v * c;
      min_x = std::min(min_x, dx), max_x = std::max(max_x, dx);
      min_y = std::min(min_y, dy), max_y = std::max(max_y, dy);
    }
  }
  int x0 = std::max<std::int64_t>(0, pivot.x + (min_x >> 16) - 1);
  int x1 = std::min<std::int64_t>(canvas.width - 1, pivot.x + (max_x >> 16) + 1);
  int y0 = std::max<std::int64_t>(0, pivot.y + (min_y >> 16) - 1);
  int y1 = std::min<std::int64_t>(canvas.height - 1, pivot.y + (max_y >> 16) + 1);

  const std::vector<Rgba>& texels = bitmap.texels(transparency);
  [[maybe_unused]] const bool vector = pixel_path() == PixelPath::vector;
  auto sample = [&](std::int64_t bx, std::int64_t by) -> Rgba {
    if (bx < 0 || by < 0 || bx >= bitmap.width || by >= bitmap.height) return {};
    return texels[static_cast<std::size_t>(by) * bitmap.width + static_cast<std::size_t>(bx)];
  };

  // Along a row the bitmap position moves linearly with x; only the span
  // where it lies within a texel of the opaque box can be drawn. The span is
  // widened by two pixels, so its rounding never decides a pixel: outside
  // the box every sample is transparent anyway. (So it may multiply by the
  // step's inverse, a division less a row.)
  auto narrow = [](double start, double step, double low, double high, double& from, double& to) {
    if (step == 0.0) {
      if (start < low || start > high) from = 1.0, to = 0.0;
      return;
    }
    const double per_step = 1.0 / step;
    double a = (low - start) * per_step, b = (high - start) * per_step;
    from = std::max(from, std::min(a, b) - 2.0);
    to = std::min(to, std::max(a, b) + 2.0);
  };
  const double low_x = (left - 1) * 65536.0, high_x = right * 65536.0;
  const double low_y = (top - 1) * 65536.0, high_y = bottom * 65536.0;

  for (int y = y0; y <= y1; ++y) {
    std::int64_t dy = y - pivot.y;
    Rgba* row = &canvas.pixels[static_cast<std::size_t>(y) * canvas.width];
    // fx = fx0 + (x - pivot.x) * c, fy = fy0 - (x - pivot.x) * s.
    double fx0 = static_cast<double>((static_cast<std::int64_t>(ofs.x) << 16) + dy * s);
    double fy0 = static_cast<double>((static_cast<std::int64_t>(ofs.y) << 16) + dy * c);
    double from = x0 - pivot.x, to = x1 - pivot.x;
    narrow(fx0, static_cast<double>(c), low_x, high_x, from, to);
    narrow(fy0, static_cast<double>(-s), low_y, high_y, from, to);
    if (from > to) continue;
    int span_from = std::max(x0, pivot.x + static_cast<int>(std::floor(from)));
    int span_to = std::min(x1, pivot.x + static_cast<int>(std::ceil(to)));
    // Where each pixel lies in the bitmap: the inverse turn, from the pivot,
    // stepped along the row (exact: integers).
    std::int64_t fx = (static_cast<std::int64_t>(ofs.x) << 16) + (span_from - pivot.x) * c + dy * s - c;
    std::int64_t fy = (static_cast<std::int64_t>(ofs.y) << 16) - (span_from - pivot.x) * s + dy * c + s;
    int x = span_from;
#ifdef GAUGEHOST_AVX2_PIXELS
    if (bilinear && vector) {
      // The lanes are 32 bits: the positions at both ends (and so all
      // between) must fit, with room for the neighbours.
      const std::int64_t n = span_to - span_from + 1;
      auto fits = [](std::int64_t v) { return v > -(std::int64_t{1} << 30) && v < (std::int64_t{1} << 30); };
      if (fits(fx + c) && fits(fx + n * c) && fits(fy - s) && fits(fy - n * s)) {
        x = bilinear_row_avx2(row, canvas.width, bitmap, transparency, x, span_to, fx, fy, c, s);
      }
    }
#endif
    for (; x <= span_to; ++x) {
      fx += c;
      fy -= s;
      if (!bilinear) {
        blend(row[x], sample((fx + 32768) >> 16, (fy + 32768) >> 16));
        continue;
      }
      std::int64_t bx = fx >> 16, by = fy >> 16;
      std::uint32_t c00, c10, c01, c11;  // the texel and its right, lower and lower right neighbours
      if (bx >= 0 && by >= 0 && bx + 1 < bitmap.width && by + 1 < bitmap.height) {
        // Inside the bitmap: the four texels without bounds checks.
        const Rgba* at = &texels[static_cast<std::size_t>(by) * bitmap.width + static_cast<std::size_t>(bx)];
        c00 = word_of(at[0]), c10 = word_of(at[1]), c01 = word_of(at[bitmap.width]), c11 = word_of(at[bitmap.width + 1]);
      } else {
        c00 = word_of(sample(bx, by)), c10 = word_of(sample(bx + 1, by));
        c01 = word_of(sample(bx, by + 1)), c11 = word_of(sample(bx + 1, by + 1));
      }
      if (((c00 | c10 | c01 | c11) >> 24) == 0) continue;  // no alpha anywhere
      const std::uint64_t wx = static_cast<std::uint64_t>((fx >> 8) & 255), wy = static_cast<std::uint64_t>((fy >> 8) & 255);
      // The weighted sums of the four channels, two to a 64-bit word (red and
      // blue, green and alpha): the weights add up to 65536, so a lane never
      // exceeds 255 * 65536 + 32768 and never carries into the next.
      auto red_and_blue = [](std::uint32_t c) { return (c & 0xFFu) | (static_cast<std::uint64_t>(c & 0xFF0000u) << 16); };
      auto green_and_alpha = [](std::uint32_t c) { return ((c >> 8) & 0xFFu) | (static_cast<std::uint64_t>(c >> 24) << 32); };
      const std::uint64_t w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
      const std::uint64_t red_blue = 0x0000800000008000u + w00 * red_and_blue(c00) + w10 * red_and_blue(c10) +
                                     w01 * red_and_blue(c01) + w11 * red_and_blue(c11);
      const std::uint64_t green_alpha = 0x0000800000008000u + w00 * green_and_alpha(c00) + w10 * green_and_alpha(c10) +
                                        w01 * green_and_alpha(c01) + w11 * green_and_alpha(c11);
      auto lane = [](std::uint64_t sums, int which) { return static_cast<std::uint8_t>(sums >> (32 * which + 16)); };
      blend(row[x], {lane(red_blue, 0), lane(green_alpha, 0), lane(red_blue, 1), lane(green_alpha, 1)});
    }
  }
}

// sin and cos of x in [0, pi/4] by their Taylor series: only additions and
// multiplications, which every build rounds alike. Error below 1e-16.
void sin_cos_small(double x, double& sine, double& cosine) {
  double x2 = x * x;
  double term_s = x, term_c = 1.0;
  sine = x;
  cosine = 1.0;
  for (int k = 1; k <= 10; ++k) {
    term_s *= -x2 / ((2.0 * k) * (2.0 * k + 1.0));
    term_c *= -x2 / ((2.0 * k - 1.0) * (2.0 * k));
    sine += term_s;
    cosine += term_c;
  }
}

}  // namespace

ArtBitmap::ArtBitmap(const Bitmap& bitmap) : width(bitmap.width), height(bitmap.height) {
  solid.reserve(bitmap.pixels.size());
  keyed.reserve(bitmap.pixels.size());
  for (const Rgb& c : bitmap.pixels) {
    solid.push_back({c.r, c.g, c.b, 255});
    keyed.push_back(is_black(c) ? Rgba{} : Rgba{c.r, c.g, c.b, 255});
  }
  keyed_row_start.reserve(static_cast<std::size_t>(height) + 1);
  opaque_left = width, opaque_top = height;
  for (int y = 0; y < height; ++y) {
    keyed_row_start.push_back(keyed_runs.size());
    const Rgba* row = &keyed[static_cast<std::size_t>(y) * width];
    for (int x = 0; x < width;) {
      if (row[x].a == 0) {
        ++x;
        continue;
      }
      int first = x;
      while (x < width && row[x].a != 0) ++x;
      keyed_runs.push_back({first, x});
      opaque_left = std::min(opaque_left, first), opaque_right = std::max(opaque_right, x);
      opaque_top = std::min(opaque_top, y), opaque_bottom = y + 1;
    }
  }
  keyed_row_start.push_back(keyed_runs.size());
  const std::size_t across = static_cast<std::size_t>(width) + 1;
  keyed_blocks.assign(across * (static_cast<std::size_t>(height) + 1) + 3, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (keyed[static_cast<std::size_t>(y) * width + x].a == 0) continue;
      // The four blocks this texel lies in.
      for (std::size_t by : {static_cast<std::size_t>(y), static_cast<std::size_t>(y) + 1}) {
        keyed_blocks[by * across + x] = keyed_blocks[by * across + x + 1] = 1;
      }
    }
  }
}

void blend_row(Rgba* dst, const Rgba* src, std::size_t count) {
  std::size_t i = 0;
#ifdef GAUGEHOST_AVX2_PIXELS
  if (pixel_path() == PixelPath::vector) i = blend_row_avx2(dst, src, count);
#endif
  for (; i < count; ++i) blend(dst[i], src[i]);
}

bool vector_pixels_available() {
  static const bool available = processor_has_avx2();
  return available;
}

PixelPath pixel_path() {
  return !scalar_chosen.load(std::memory_order_relaxed) && vector_pixels_available() ? PixelPath::vector
                                                                                       : PixelPath::scalar;
}

void set_pixel_path(PixelPath path) {
  scalar_chosen.store(path == PixelPath::scalar, std::memory_order_relaxed);
}

Turn turn_of(double degrees) {
  if (!std::isfinite(degrees)) return {};
  // The angle on a grid of 1/65536 degree, as a whole number of steps in one turn.
  constexpr std::int64_t kStepsPerDegree = 65536;
  constexpr std::int64_t kFull = 360 * kStepsPerDegree, kQuarter = 90 * kStepsPerDegree;
  double steps = std::nearbyint(std::fmod(degrees, 360.0) * kStepsPerDegree);
  std::int64_t t = static_cast<std::int64_t>(steps) % kFull;
  if (t < 0) t += kFull;
  int quadrant = static_cast<int>(t / kQuarter);
  std::int64_t rest = t % kQuarter;  // [0, 90 degrees)

  constexpr double kRadiansPerStep = 3.14159265358979323846 / 180.0 / kStepsPerDegree;
  double sine, cosine;
  if (rest <= kQuarter / 2) {
    sin_cos_small(static_cast<double>(rest) * kRadiansPerStep, sine, cosine);
  } else {
    sin_cos_small(static_cast<double>(kQuarter - rest) * kRadiansPerStep, cosine, sine);
  }
  // Turning a quarter more: (cos, sin) becomes (-sin, cos).
  for (int q = 0; q < quadrant; ++q) {
    double c = -sine;
    sine = cosine;
    cosine = c;
  }
  auto fixed = [](double v) { return static_cast<std::int32_t>(std::nearbyint(v * 65536.0)); };
  return {fixed(cosine), fixed(sine)};
}

void Canvas::reset(int w, int h, Rgba ground) {
  width = w;
  height = h;
  pixels.resize(static_cast<std::size_t>(w) * h);
  if (pixels.empty()) return;
  // A block of pixels made by doubling, then copied over and over: the
  // element-wise fill writes a byte at a time.
  Rgba* out = pixels.data();
  const std::size_t count = pixels.size(), block = std::min<std::size_t>(count, 1024);
  out[0] = ground;
  for (std::size_t done = 1; done < block; done *= 2) {
    std::memcpy(static_cast<void*>(out + done), out, std::min(done, block - done) * sizeof(Rgba));
  }
  for (std::size_t done = block; done < count; done += block) {
    std::memcpy(static_cast<void*>(out + done), out, std::min(block, count - done) * sizeof(Rgba));
  }
}

void straight_rgba_row(const Rgba* pixels, std::size_t count, std::uint8_t* out) {
  // Opaque pixels are their own straight bytes: copied whole, and only the
  // few others mended.
  std::memcpy(out, pixels, count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const Rgba& p = pixels[i];
    if (p.a == 255) continue;
    if (p.a == 0) {
      std::memset(out + i * 4, 0, 4);
      continue;
    }
    auto straight = [a = p.a](std::uint8_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
    out[i * 4 + 0] = straight(p.r);
    out[i * 4 + 1] = straight(p.g);
    out[i * 4 + 2] = straight(p.b);
  }
}

std::vector<std::uint8_t> Canvas::straight_rgba() const {
  std::vector<std::uint8_t> bytes(pixels.size() * 4);
  if (!pixels.empty()) straight_rgba_row(pixels.data(), pixels.size(), bytes.data());
  return bytes;
}

GaugeArt load_art(const BitmapSource& module, const std::vector<ElementDisplay>& displays) {
  GaugeArt art;
  auto load = [&](std::uint32_t id) {
    if (art.contains(id)) return;
    if (std::optional<Bitmap> bitmap = read_bitmap(module, id)) art.emplace(id, *bitmap);
  };
  load(kBackground);
  for (const ElementDisplay& display : displays) {
    load(display.resource);
    if (display.kind == ELEMENT_TYPE_ICON) {
      for (std::uint32_t k = 1; k < display.picture_count && k < 256; ++k) load(display.resource + k);
    } else if (display.kind == ELEMENT_TYPE_MOVING_IMAGE) {
      load(display.resource + 1);
    }
  }
  return art;
}

void draw_element(Canvas& canvas, const GaugeArt& art, const ElementDisplay& display, PIXPOINT origin) {
  bool transparency = (display.image_flags & IMAGE_USE_TRANSPARENCY) != 0;
  bool bilinear = (display.image_flags & IMAGE_BILINEAR_COLOR) != 0;
  int x = origin.x + display.position.x, y = origin.y + display.position.y;
  switch (display.kind) {
    case ELEMENT_TYPE_STATIC_IMAGE:
      if (const ArtBitmap* bitmap = find(art, display.resource)) blit(canvas, *bitmap, x, y, transparency);
      break;
    case ELEMENT_TYPE_NEEDLE:
      if (const ArtBitmap* bitmap = find(art, display.resource)) {
        draw_needle(canvas, *bitmap, {x, y}, display.ofs, display.angle, transparency, bilinear);
      }
      break;
    case ELEMENT_TYPE_ICON:
      if (!display.frame) break;
      if (const ArtBitmap* bitmap = find(art, display.resource + static_cast<std::uint32_t>(*display.frame))) {
        blit(canvas, *bitmap, x, y, transparency);
      }
      break;
    case ELEMENT_TYPE_MOVING_IMAGE: {
      const ArtBitmap* strip = find(art, display.resource);
      const ArtBitmap* mask = find(art, display.resource + 1);
      if (strip && mask) draw_strip(canvas, *strip, *mask, x, y, display.strip, transparency);
      break;
    }
    default:
      break;
  }
}

void draw_gauge(Canvas& canvas, const GaugeArt& art, const std::vector<ElementDisplay>& displays, PIXPOINT origin) {
  for (const ElementDisplay& display : displays) draw_element(canvas, art, display, origin);
}

std::optional<std::uint32_t> parse_rrggbb(const std::string& text) {
  auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  if (text.size() != 6 || !std::all_of(text.begin(), text.end(), digit)) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

Rgba opaque_colour(std::uint32_t rrggbb) {
  return {static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
          static_cast<std::uint8_t>(rrggbb), 255};
}

Canvas draw_run(const GaugeRun& run, Rgba ground) {
  GaugeArt art = load_art(run.bitmaps(), run.displays());
  const ArtBitmap* background = find(art, kBackground);
  Canvas canvas(background ? background->width : 0, background ? background->height : 0, ground);
  draw_gauge(canvas, art, run.displays());
  return canvas;
}

void check_picture_size(long long width, long long height, const std::string& what) {
  if (width <= kLargestPictureSide && height <= kLargestPictureSide && width * height <= kMostPicturePixels) return;
  throw HostError(what + " would be " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels; the stand-in draws at most " + std::to_string(kLargestPictureSide) + " pixels a side and " +
                  std::to_string(kMostPicturePixels) + " pixels in all");
}

}  // namespace gaugehost
