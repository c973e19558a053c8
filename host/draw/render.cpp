#include "host/draw/render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "host/base/files.h"
#include "host/base/host_error.h"

namespace gaugehost {
namespace {

constexpr std::uint32_t kBackground = 256;

bool is_black(const Rgb& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

// Source over destination, both premultiplied.
inline __attribute__((always_inline)) void blend(Rgba& dst, const Rgba& src) {
  if (src.a == 0) return;
  if (src.a == 255) {
    dst = src;
    return;
  }
  int keep = 255 - src.a;
  auto mix = [keep](std::uint8_t s, std::uint8_t d) {
    return static_cast<std::uint8_t>(s + (d * keep + 127) / 255);
  };
  dst = {mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), mix(src.a, dst.a)};
}

const ArtBitmap* find(const GaugeArt& art, std::uint32_t id) {
  auto it = art.find(id);
  return it == art.end() ? nullptr : &it->second;
}

// An unturned bitmap with its top-left corner at (left, top).
void blit(Canvas& canvas, const ArtBitmap& bitmap, int left, int top, bool transparency) {
  int x0 = std::max(0, -left), x1 = std::min(bitmap.width, canvas.width - left);
  int y0 = std::max(0, -top), y1 = std::min(bitmap.height, canvas.height - top);
  // Bitmap texels are either opaque or fully transparent, so drawing one is
  // a choice between it and what lies below: a select the compiler can
  // vectorise, on the pixels taken as 32-bit words.
  const std::vector<Rgba>& texels = bitmap.texels(transparency);
  for (int y = y0; y < y1; ++y) {
    Rgba* row = &canvas.pixels[static_cast<std::size_t>(top + y) * canvas.width + left];
    const Rgba* source = &texels[static_cast<std::size_t>(y) * bitmap.width];
    for (int x = x0; x < x1; ++x) {
      std::uint32_t s, d;
      std::memcpy(&s, &source[x], 4);
      std::memcpy(&d, &row[x], 4);
      // Alpha is the top byte (little-endian r, g, b, a): 0 or 255, so its
      // top bit alone tells, as an all-ones or all-zeros word.
      std::uint32_t take = 0u - (s >> 31);
      std::uint32_t out = (s & take) | (d & ~take);
      std::memcpy(static_cast<void*>(&row[x]), &out, 4);
    }
  }
}

// The strip seen through its window: a window pixel shows the strip where the
// mask is not black, and nothing elsewhere.
void draw_strip(Canvas& canvas, const ArtBitmap& strip, const ArtBitmap& mask, int left, int top,
                std::array<int, 2> offset, bool transparency) {
  const std::vector<Rgba>& texels = strip.texels(transparency);
  for (int my = 0; my < mask.height; ++my) {
    int cy = top + my, sy = my - offset[1];
    if (cy < 0 || cy >= canvas.height || sy < 0 || sy >= strip.height) continue;
    for (int mx = 0; mx < mask.width; ++mx) {
      int cx = left + mx, sx = mx - offset[0];
      if (cx < 0 || cx >= canvas.width || sx < 0 || sx >= strip.width) continue;
      if (mask.keyed[static_cast<std::size_t>(my) * mask.width + mx].a == 0) continue;
      blend(canvas.pixels[static_cast<std::size_t>(cy) * canvas.width + cx],
            texels[static_cast<std::size_t>(sy) * strip.width + sx]);
    }
  }
}

// A needle bitmap turned about its pivot. Each canvas pixel looks up where it
// lies in the bitmap (16.16 fixed point). Filtering weighs the four nearest
// texels with premultiplied alpha, so transparent texels add no colour and an
// edge fades out instead of darkening.
void draw_needle(Canvas& canvas, const ArtBitmap& bitmap, PIXPOINT pivot, PIXPOINT ofs, double angle,
                 bool transparency, bool bilinear) {
  // The bitmap points to 3 o'clock; the needle turns clockwise from there.
  Turn turn = turn_of(angle - 90.0);
  const std::int64_t c = turn.cos16, s = turn.sin16;

  // The canvas box that the turned bitmap covers, with a pixel to spare.
  std::int64_t min_x = INT64_MAX, max_x = INT64_MIN, min_y = INT64_MAX, max_y = INT64_MIN;
  for (int u : {-ofs.x - 1, bitmap.width - ofs.x + 1}) {
    for (int v : {-ofs.y - 1, bitmap.height - ofs.y + 1}) {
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
  auto sample = [&](std::int64_t bx, std::int64_t by) -> Rgba {
    if (bx < 0 || by < 0 || bx >= bitmap.width || by >= bitmap.height) return {};
    return texels[static_cast<std::size_t>(by) * bitmap.width + static_cast<std::size_t>(bx)];
  };

  // Along a row the bitmap position moves linearly with x; only the span
  // where it lies within a texel of the bitmap can be drawn. The span is
  // widened by two pixels, so its rounding never decides a pixel: outside
  // the bitmap every sample is transparent anyway.
  auto narrow = [](double start, double step, double low, double high, double& from, double& to) {
    if (step == 0.0) {
      if (start < low || start > high) from = 1.0, to = 0.0;
      return;
    }
    double a = (low - start) / step, b = (high - start) / step;
    from = std::max(from, std::min(a, b) - 2.0);
    to = std::min(to, std::max(a, b) + 2.0);
  };
  const double low = -65536.0, high_x = bitmap.width * 65536.0, high_y = bitmap.height * 65536.0;

  for (int y = y0; y <= y1; ++y) {
    std::int64_t dy = y - pivot.y;
    Rgba* row = &canvas.pixels[static_cast<std::size_t>(y) * canvas.width];
    // fx = fx0 + (x - pivot.x) * c, fy = fy0 - (x - pivot.x) * s.
    double fx0 = static_cast<double>((static_cast<std::int64_t>(ofs.x) << 16) + dy * s);
    double fy0 = static_cast<double>((static_cast<std::int64_t>(ofs.y) << 16) + dy * c);
    double from = x0 - pivot.x, to = x1 - pivot.x;
    narrow(fx0, static_cast<double>(c), low, high_x, from, to);
    narrow(fy0, static_cast<double>(-s), low, high_y, from, to);
    if (from > to) continue;
    int span_from = std::max(x0, pivot.x + static_cast<int>(std::floor(from)));
    int span_to = std::min(x1, pivot.x + static_cast<int>(std::ceil(to)));
    for (int x = span_from; x <= span_to; ++x) {
      std::int64_t dx = x - pivot.x;
      // Where this pixel lies in the bitmap: the inverse turn, from the pivot.
      std::int64_t fx = (static_cast<std::int64_t>(ofs.x) << 16) + dx * c + dy * s;
      std::int64_t fy = (static_cast<std::int64_t>(ofs.y) << 16) - dx * s + dy * c;
      if (!bilinear) {
        blend(row[x], sample((fx + 32768) >> 16, (fy + 32768) >> 16));
        continue;
      }
      std::int64_t bx = fx >> 16, by = fy >> 16;
      int wx = static_cast<int>((fx >> 8) & 255), wy = static_cast<int>((fy >> 8) & 255);
      Rgba corners[4];
      if (bx >= 0 && by >= 0 && bx + 1 < bitmap.width && by + 1 < bitmap.height) {
        // Inside the bitmap: the four texels without bounds checks.
        const Rgba* at = &texels[static_cast<std::size_t>(by) * bitmap.width + static_cast<std::size_t>(bx)];
        corners[0] = at[0], corners[1] = at[1], corners[2] = at[bitmap.width], corners[3] = at[bitmap.width + 1];
      } else {
        corners[0] = sample(bx, by), corners[1] = sample(bx + 1, by);
        corners[2] = sample(bx, by + 1), corners[3] = sample(bx + 1, by + 1);
      }
      if ((corners[0].a | corners[1].a | corners[2].a | corners[3].a) == 0) continue;
      const int weights[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
      int r = 0, g = 0, b = 0, a = 0;
      for (int i = 0; i < 4; ++i) {
        r += weights[i] * corners[i].r;
        g += weights[i] * corners[i].g;
        b += weights[i] * corners[i].b;
        a += weights[i] * corners[i].a;
      }
      auto round16 = [](int v) { return static_cast<std::uint8_t>((v + 32768) >> 16); };
      blend(row[x], {round16(r), round16(g), round16(b), round16(a)});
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

std::vector<std::uint8_t> Canvas::straight_rgba() const {
  std::vector<std::uint8_t> bytes(pixels.size() * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Rgba& p = pixels[i];
    std::uint8_t* out = &bytes[i * 4];
    if (p.a == 0) continue;
    if (p.a == 255) {  // most pixels: (c * 255 + 127) / 255 is c
      out[0] = p.r, out[1] = p.g, out[2] = p.b, out[3] = 255;
      continue;
    }
    auto straight = [a = p.a](std::uint8_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
    out[0] = straight(p.r);
    out[1] = straight(p.g);
    out[2] = straight(p.b);
    out[3] = p.a;
  }
  return bytes;
}

GaugeArt load_art(const GaugeModule& module, const std::vector<ElementDisplay>& displays) {
  GaugeArt art;
  auto load = [&](std::uint32_t id) {
    if (art.contains(id)) return;
    if (std::optional<Bitmap> bitmap = read_bitmap(module, id)) art.emplace(id, *bitmap);
  };
  load(kBackground);
  for (const ElementDisplay& display : displays) {
    load(display.resource);
    if (display.kind == ELEMENT_TYPE_ICON && display.element) {
      auto* icon = reinterpret_cast<const ELEMENT_ICON*>(display.element);
      for (std::uint32_t k = 1; k < icon->picture_count && k < 256; ++k) load(display.resource + k);
    } else if (display.kind == ELEMENT_TYPE_MOVING_IMAGE) {
      load(display.resource + 1);
    }
  }
  return art;
}

void draw_element(Canvas& canvas, const GaugeArt& art, const ElementDisplay& display, PIXPOINT origin) {
  if (!display.element) return;
  const ELEMENT_HEADER& header = *display.element;
  bool transparency = (header.image_flags & IMAGE_USE_TRANSPARENCY) != 0;
  bool bilinear = (header.image_flags & IMAGE_BILINEAR_COLOR) != 0;
  int x = origin.x + header.position.x, y = origin.y + header.position.y;
  switch (display.kind) {
    case ELEMENT_TYPE_STATIC_IMAGE:
      if (const ArtBitmap* bitmap = find(art, display.resource)) blit(canvas, *bitmap, x, y, transparency);
      break;
    case ELEMENT_TYPE_NEEDLE:
      if (const ArtBitmap* bitmap = find(art, display.resource)) {
        draw_needle(canvas, *bitmap, {x, y}, header.ofs, display.angle, transparency, bilinear);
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
  GaugeArt art = load_art(run.module(), run.displays());
  const ArtBitmap* background = find(art, kBackground);
  Canvas canvas(background ? background->width : 0, background ? background->height : 0, ground);
  draw_gauge(canvas, art, run.displays());
  return canvas;
}

namespace {

RunOptions one_frame_of(const std::string& module_path, const std::vector<std::pair<ID32, double>>& variables) {
  RunOptions options;
  options.module_path = module_path;
  options.variables = variables;
  return options;
}

// The gauge of a loaded module after pre-initialise and one frame; then pre-kill.
Canvas draw_first_frame(GaugeRun& run) {
  run.initialize();
  run.frame();
  Canvas picture = draw_run(run);
  run.kill();
  return picture;
}

}  // namespace

void check_picture_size(long long width, long long height, const std::string& what) {
  if (width <= kLargestPictureSide && height <= kLargestPictureSide && width * height <= kMostPicturePixels) return;
  throw HostError(what + " would be " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels; the stand-in draws at most " + std::to_string(kLargestPictureSide) + " pixels a side and " +
                  std::to_string(kMostPicturePixels) + " pixels in all");
}

Canvas draw_sheet(const std::vector<std::string>& modules, const std::vector<std::pair<ID32, double>>& variables,
                  Rgba ground) {
  std::vector<Canvas> gauges;
  for (const std::string& path : modules) {
    GaugeRun run(one_frame_of(path, variables));
    gauges.push_back(draw_first_frame(run));
  }
  std::vector<const Canvas*> row;
  for (const Canvas& gauge : gauges) row.push_back(&gauge);
  Canvas sheet;
  compose_side_by_side(sheet, row, ground);
  return sheet;
}

namespace {

// A canvas of the given size, all of it the ground, its memory kept.
void clear(Canvas& canvas, int width, int height, Rgba ground) {
  canvas.width = width;
  canvas.height = height;
  canvas.pixels.assign(static_cast<std::size_t>(width) * height, ground);
}

}  // namespace

void compose_side_by_side(Canvas& out, const std::vector<const Canvas*>& gauges, Rgba ground) {
  int width = 0, height = 0;
  for (const Canvas* gauge : gauges) {
    width += gauge->width + (width > 0 ? kSheetGap : 0);
    height = std::max(height, gauge->height);
  }
  check_picture_size(width, height, "the sheet");
  clear(out, width, height, ground);
  int left = 0;
  for (const Canvas* gauge : gauges) {
    for (int y = 0; y < gauge->height; ++y) {
      const Rgba* source = &gauge->pixels[static_cast<std::size_t>(y) * gauge->width];
      Rgba* row = &out.pixels[static_cast<std::size_t>(y) * width + left];
      // On nothing a gauge's pixels are simply copied; on a ground they lie over it.
      if (ground.a == 0) {
        std::copy_n(source, gauge->width, row);
      } else {
        for (int x = 0; x < gauge->width; ++x) blend(row[x], source[x]);
      }
    }
    left += gauge->width + kSheetGap;
  }
}

void compose_panel(Canvas& out, const std::vector<PlacedPicture>& placed, Rgba ground,
                   std::optional<PanelSize> size) {
  int width = 0, height = 0;
  if (size) {
    width = size->width, height = size->height;
  } else {
    for (const PlacedPicture& p : placed) {
      width = std::max(width, p.at.x + p.picture->width);
      height = std::max(height, p.at.y + p.picture->height);
    }
  }
  check_picture_size(width, height, "the panel window");
  if (width <= 0 || height <= 0) {
    throw HostError("the panel window is empty: every gauge lies above or to the left of its origin");
  }
  clear(out, width, height, ground);
  for (const PlacedPicture& p : placed) {
    const Canvas& picture = *p.picture;
    for (int y = std::max(0, -p.at.y); y < std::min(picture.height, height - p.at.y); ++y) {
      const Rgba* source = &picture.pixels[static_cast<std::size_t>(y) * picture.width];
      Rgba* row = &out.pixels[static_cast<std::size_t>(p.at.y + y) * width];
      for (int x = std::max(0, -p.at.x); x < std::min(picture.width, width - p.at.x); ++x) {
        blend(row[p.at.x + x], source[x]);
      }
    }
  }
}

Canvas scaled(const Canvas& picture, int width, int height) {
  if (picture.width == width && picture.height == height) return picture;
  Canvas out(width, height);
  if (picture.width == 0 || picture.height == 0) return out;
  constexpr int kGrid = 4;
  // Sample i of destination pixel d lies at (d + (i + 0.5) / kGrid) * source / destination.
  auto sample = [](int d, int i, int source, int destination) {
    long long at = (static_cast<long long>(kGrid) * d + i) * 2 + 1;
    return static_cast<int>(at * source / (2LL * kGrid * destination));
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < kGrid; ++j) {
        int sy = sample(y, j, picture.height, height);
        for (int i = 0; i < kGrid; ++i) {
          Rgba c = picture.at(sample(x, i, picture.width, width), sy);
          sum[0] += c.r, sum[1] += c.g, sum[2] += c.b, sum[3] += c.a;
        }
      }
      constexpr int n = kGrid * kGrid;
      auto mean = [](int total) { return static_cast<std::uint8_t>((total + n / 2) / n); };
      out.pixels[static_cast<std::size_t>(y) * width + x] = {mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3])};
    }
  }
  return out;
}

Canvas draw_panel(const std::vector<PanelPlace>& places, const std::string& directory,
                  const std::vector<std::pair<ID32, double>>& variables, Rgba ground,
                  std::optional<PanelSize> size) {
  // The window's own size is known before anything is drawn.
  if (size) check_picture_size(size->width, size->height, "the panel window");
  std::vector<Canvas> pictures;
  pictures.reserve(places.size());
  std::vector<PlacedPicture> placed;
  long long window_width = 0, window_height = 0;
  for (const PanelPlace& place : places) {
    std::string path = utf8_from_path(path_from_utf8(directory) / path_from_utf8(place.module + ".gau"));
    if (!std::filesystem::is_regular_file(path_from_utf8(path))) throw HostError(place.key + ": no module " + path);
    GaugeRun run(one_frame_of(path, variables));
    const char* name = run.module().gauge().gauge_name;
    if (!name || place.gauge != name) {
      throw HostError(place.key + ": module " + place.module + " has no gauge named '" + place.gauge + "'");
    }
    Canvas picture = draw_first_frame(run);
    int scaled_width = place.width.value_or(picture.width), scaled_height = place.height.value_or(picture.height);
    // Before scaling: a mistyped size costs nothing but the message.
    check_picture_size(scaled_width, scaled_height, place.key + " scaled");
    if (!size) {
      window_width = std::max<long long>(window_width, 0LL + place.x + scaled_width);
      window_height = std::max<long long>(window_height, 0LL + place.y + scaled_height);
      check_picture_size(window_width, window_height, "the panel window");
    }
    pictures.push_back(scaled(picture, scaled_width, scaled_height));
    placed.push_back({{place.x, place.y}, &pictures.back()});
  }
  Canvas panel;
  compose_panel(panel, placed, ground, size);
  return panel;
}

std::vector<std::string> gauge_files(const std::string& directory) {
  std::error_code error;
  std::filesystem::path folder = path_from_utf8(directory);
  if (!std::filesystem::is_directory(folder, error)) {
    throw HostError("cannot read directory " + directory + ": " +
                    (std::filesystem::exists(folder, error) ? "not a directory" : "no such directory"));
  }
  std::filesystem::directory_iterator it(folder, error);
  if (error) throw HostError("cannot read directory " + directory + ": " + reason_of(error));
  std::vector<std::pair<std::string, std::string>> files;  // file name, path; both UTF-8
  for (const auto& entry : it) {
    std::error_code ignored;
    if (entry.path().extension() == ".gau" && entry.is_regular_file(ignored)) {
      files.emplace_back(utf8_from_path(entry.path().filename()), utf8_from_path(entry.path()));
    }
  }
  if (files.empty()) throw HostError("no .gau files in " + directory);
  // By file name alone, so that every build orders them alike.
  std::sort(files.begin(), files.end());
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.second);
  return paths;
}

}  // namespace gaugehost
