/*
 * Runs gauge modules for one frame each and puts their pictures into a single canvas. draw_sheet
 * and draw_panel load the modules one after another, and each run is over before the next begins;
 * the compose functions then work on finished pictures alone. Pictures are passed to them by
 * pointer, so the canvases must stay in place until composing is done. Sizes are checked before
 * the output canvas is allocated.
 */
#include "host/draw/panel.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/draw/blend.h"

namespace gaugehost {
namespace {

// Sets only the path and the variables. The single frame comes from draw_first_frame, which calls
// frame() once itself.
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
  // Drawn while the gauge is still alive; the Canvas holds the result after kill() and after the
  // run itself is gone.
  Canvas picture = draw_run(run);
  run.kill();
  return picture;
}

}  // namespace

Canvas draw_sheet(const std::vector<std::string>& modules, const std::vector<std::pair<ID32, double>>& variables,
                  Rgba ground) {
  std::vector<Canvas> gauges;
  for (const std::string& path : modules) {
    GaugeRun run(one_frame_of(path, variables));
    gauges.push_back(draw_first_frame(run));
  }
  // Pointers are collected only after the last picture is in, because a growing vector moves its
  // elements.
  std::vector<const Canvas*> row;
  for (const Canvas& gauge : gauges) row.push_back(&gauge);
  Canvas sheet;
  compose_side_by_side(sheet, row, ground);
  return sheet;
}

void compose_side_by_side(Canvas& out, const std::vector<const Canvas*>& gauges, Rgba ground) {
  int width = 0, height = 0;
  for (const Canvas* gauge : gauges) {
    width += gauge->width + (width > 0 ? kSheetGap : 0);
    height = std::max(height, gauge->height);
  }
  check_picture_size(width, height, "the sheet");
  // Filling with the ground first gives the gaps, and the space below shorter gauges, their
  // colour; the gauges are aligned at the top.
  out.reset(width, height, ground);
  int left = 0;
  for (const Canvas* gauge : gauges) {
    for (int y = 0; y < gauge->height; ++y) {
      const Rgba* source = &gauge->pixels[static_cast<std::size_t>(y) * gauge->width];
      Rgba* row = &out.pixels[static_cast<std::size_t>(y) * width + left];
      // On nothing a gauge's pixels are simply copied; on a ground they lie over it.
      if (ground.a == 0) {
        std::copy_n(source, gauge->width, row);
      } else {
        blend_row(row, source, static_cast<std::size_t>(gauge->width));
      }
    }
    left += gauge->width + kSheetGap;
  }
}

// Tries each number of columns and keeps the one whose whole can be shown largest in a space
// `aspect` wide and 1 high. Four pictures of 100 by 100 with aspect 1, gaps left aside, give
// scales of 1/400, 1/200, 1/300 and 1/400 for one to four columns, so two columns win. No sizes
// give no places.
std::vector<PIXPOINT> rows_filling(const std::vector<std::array<int, 2>>& sizes, double aspect) {
  // Rows of `columns` pictures each: their places, and the whole's width and height.
  auto arrange = [&](std::size_t columns, std::vector<PIXPOINT>* places) {
    // 64 bits, because a trial with everything in one row or column may add up to more than an int
    // holds.
    long long width = 0, height = 0, left = 0, row_height = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (i % columns == 0 && i > 0) {
        height += row_height + kSheetGap;
        left = row_height = 0;
      }
      if (places) places->push_back({static_cast<int>(left), static_cast<int>(height)});
      // Measured before the gap is added to `left`, so the gap after a row's last picture does not
      // count.
      width = std::max(width, left + sizes[i][0]);
      row_height = std::max<long long>(row_height, sizes[i][1]);
      left += sizes[i][0] + kSheetGap;
    }
    // The loop adds a row's height only when the next row starts, so the last row is added here.
    return std::pair{width, height + row_height};
  };
  std::size_t best = 1;
  double best_scale = 0;
  for (std::size_t columns = 1; columns <= sizes.size(); ++columns) {
    auto [width, height] = arrange(columns, nullptr);
    // The smaller of the two scales is the one at which both sides fit; the lower limit of 1
    // avoids dividing by zero for empty pictures.
    double scale = std::min(aspect / static_cast<double>(std::max(1LL, width)), 1.0 / static_cast<double>(std::max(1LL, height)));
    // Strictly greater, so on a tie the arrangement with fewer columns stays.
    if (scale > best_scale) best = columns, best_scale = scale;
  }
  std::vector<PIXPOINT> places;
  arrange(best, &places);
  return places;
}

void compose_panel(Canvas& out, const std::vector<PlacedPicture>& placed, Rgba ground,
                   std::optional<PanelSize> size) {
  int width = 0, height = 0;
  // A given size is final, and what hangs over it is cut off. Without one the window reaches to
  // the farthest right and bottom edges, but not left of or above the origin.
  if (size) {
    width = size->width, height = size->height;
  } else {
    for (const PlacedPicture& p : placed) {
      width = std::max(width, p.at.x + p.picture->width);
      height = std::max(height, p.at.y + p.picture->height);
    }
  }
  check_picture_size(width, height, "the panel window");
  // Both sides start at 0, so a gauge 50 wide at x -60, ending at -10, adds nothing to the width.
  if (width <= 0 || height <= 0) {
    throw HostError("the panel window is empty: every gauge lies above or to the left of its origin");
  }
  out.reset(width, height, ground);
  // Order matters: a later picture lies over an earlier one.
  for (const PlacedPicture& p : placed) {
    const Canvas& picture = *p.picture;
    for (int y = std::max(0, -p.at.y); y < std::min(picture.height, height - p.at.y); ++y) {
      const Rgba* source = &picture.pixels[static_cast<std::size_t>(y) * picture.width];
      Rgba* row = &out.pixels[static_cast<std::size_t>(p.at.y + y) * width];
      // Cuts the row to the window. A picture 50 wide at x -10 in a window 30 wide gives first 10
      // and end 40, so its columns 10 to 39 land on 0 to 29. The test below skips a picture wholly
      // outside, whose difference would be negative.
      const int first = std::max(0, -p.at.x), end = std::min(picture.width, width - p.at.x);
      if (first < end) blend_row(row + p.at.x + first, source + first, static_cast<std::size_t>(end - first));
    }
  }
}

// Each destination pixel is the mean of 16 samples spread evenly over the source area it covers. A
// picture already of the right size is returned without sampling, its pixels unchanged.
Canvas scaled(const Canvas& picture, int width, int height) {
  if (picture.width == width && picture.height == height) return picture;
  Canvas out(width, height);
  if (picture.width == 0 || picture.height == 0) return out;
  constexpr int kGrid = 4;
  // Sample i of destination pixel d lies at (d + (i + 0.5) / kGrid) * source / destination.
  auto sample = [](int d, int i, int source, int destination) {
    // The formula above with both halves doubled, to stay in whole numbers. From 100 to 50 pixels,
    // d 10 and i 0 give 81 * 100 / 400 = 20, and i 3 gives 87 * 100 / 400 = 21. The last sample,
    // 399 * 100 / 400 = 99, still lies inside the source.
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
          // The channels are premultiplied, so plain sums already weight each colour by its
          // opacity, and clear pixels do not tint an edge.
          sum[0] += c.r, sum[1] += c.g, sum[2] += c.b, sum[3] += c.a;
        }
      }
      constexpr int n = kGrid * kGrid;
      // Adding half of n rounds to nearest; 16 samples of 255 give (4080 + 8) / 16 = 255, so the
      // byte cannot overflow.
      auto mean = [](int total) { return static_cast<std::uint8_t>((total + n / 2) / n); };
      out.pixels[static_cast<std::size_t>(y) * width + x] = {mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3])};
    }
  }
  return out;
}

std::string module_of_place(const PanelPlace& place, const std::string& directory) {
  std::string path = file_in(directory, place.module + ".gau");
  if (!is_file(path)) throw HostError(place.key + ": no module " + path + missing_because(path));
  return path;
}

void check_gauge_of_place(const PanelPlace& place, const char* gauge_name) {
  // The null test must come first, since comparing a std::string with a null pointer is undefined.
  // A module without a name is reported like one with the wrong name.
  if (!gauge_name || place.gauge != gauge_name) {
    throw HostError(place.key + ": module " + place.module + " has no gauge named '" + place.gauge + "'");
  }
}

Canvas draw_panel(const std::vector<PanelPlace>& places, const std::string& directory,
                  const std::vector<std::pair<ID32, double>>& variables, Rgba ground,
                  std::optional<PanelSize> size) {
  // The window's own size is known before anything is drawn.
  if (size) check_picture_size(size->width, size->height, "the panel window");
  std::vector<Canvas> pictures;
  // `placed` keeps pointers to these canvases. With room for all of them reserved, push_back never
  // moves one; without it the earlier pointers would dangle.
  pictures.reserve(places.size());
  std::vector<PlacedPicture> placed;
  long long window_width = 0, window_height = 0;
  for (const PanelPlace& place : places) {
    GaugeRun run(one_frame_of(module_of_place(place, directory), variables));
    // Compared before the gauge is initialised, so a wrong name in the configuration costs no
    // frame.
    check_gauge_of_place(place, run.gauge_name().c_str());
    Canvas picture = draw_first_frame(run);
    // Each side falls back on its own: a gauge of 100 by 80 with only a width of 50 becomes 50 by
    // 80, not 50 by 40.
    int scaled_width = place.width.value_or(picture.width), scaled_height = place.height.value_or(picture.height);
    // Before scaling: a mistyped size costs nothing but the message.
    check_picture_size(scaled_width, scaled_height, place.key + " scaled");
    if (!size) {
      // 0LL makes the sum 64 bits wide, so a huge x plus a width cannot overflow; the check after
      // it stops the run before compose_panel adds the same numbers as int.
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

// Lists the regular files with the extension .gau directly in the folder. A missing folder, one
// that cannot be opened and one without such files are each an error, so the result is never
// empty.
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
    // The extension must match in case as well, so FUEL.GAU is passed over. So are a folder named
    // x.gau and an entry whose type cannot be read, as `ignored` takes the error.
    if (entry.path().extension() == ".gau" && entry.is_regular_file(ignored)) {
      std::string name = utf8_from_path(entry.path().filename());
      files.emplace_back(name, file_in(directory, name));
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
