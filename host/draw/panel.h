// Pictures of several gauges: a sheet side by side, a panel window laid out
// as the panel configuration places its gauges, and the composing and scaling
// both use, which the replay also uses frame after frame.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/draw/panel_layout.h"
#include "host/draw/render.h"

namespace gaugehost {

// Every module of `modules` after one frame at the given host variables,
// side by side in the order given, tops aligned, `kSheetGap` pixels apart.
inline constexpr int kSheetGap = 10;
Canvas draw_sheet(const std::vector<std::string>& modules, const std::vector<std::pair<ID32, double>>& variables,
                  Rgba ground = kNoGround);

// The gauges of one panel window, each module `<directory>/<module>.gau`
// after one frame at the given host variables, drawn at its place and scaled
// to its width and height, later lines over earlier ones. The canvas is the
// window's `size` when given, and what lies outside it is cut off, as the
// host's window shows it; else it reaches from the window's origin to the
// farthest gauge edge. Throws HostError when a module is missing or has no
// gauge of the line's name.
Canvas draw_panel(const std::vector<PanelPlace>& places, const std::string& directory,
                  const std::vector<std::pair<ID32, double>>& variables, Rgba ground = kNoGround,
                  std::optional<PanelSize> size = std::nullopt);

// A layout's place, as the panel and the replay load it: its module file
// `<directory>/<module>.gau`, a HostError naming the place when there is
// none; and a HostError when the module loaded there has no gauge of the
// place's name.
std::string module_of_place(const PanelPlace& place, const std::string& directory);
void check_gauge_of_place(const PanelPlace& place, const char* gauge_name);

// Drawn gauges laid out on one picture, for the sheet and the panel above and
// for pictures drawn frame after frame (the replay): `out` is resized and
// cleared, its memory kept.
// Side by side in the order given, tops aligned, `kSheetGap` pixels apart,
// on the ground.
void compose_side_by_side(Canvas& out, const std::vector<const Canvas*>& gauges, Rgba ground = kNoGround);
// Places for pictures of the given sizes (width, height) in rows, left to
// right and top to bottom, tops aligned in a row and `kSheetGap` pixels
// apart, as many to a row as makes them largest once the whole is fitted into
// a frame `aspect` times as wide as it is tall (fewer on a tie).
std::vector<PIXPOINT> rows_filling(const std::vector<std::array<int, 2>>& sizes, double aspect);
// Each picture (already at its size) at its place on a panel window, later
// over earlier, on the ground: on a canvas of the window's `size` when given,
// cut off at its edges, else from the window's origin to the farthest edge.
struct PlacedPicture {
  PIXPOINT at;
  const Canvas* picture;
};
void compose_panel(Canvas& out, const std::vector<PlacedPicture>& placed, Rgba ground = kNoGround,
                   std::optional<PanelSize> size = std::nullopt);

// `picture` resized to width x height: each pixel the mean of a 4 x 4 grid of
// samples of the area it covers (premultiplied, so transparent edges stay clean).
Canvas scaled(const Canvas& picture, int width, int height);

// The .gau files of a directory, sorted by name. Throws HostError.
std::vector<std::string> gauge_files(const std::string& directory);

}  // namespace gaugehost
