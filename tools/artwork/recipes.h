// The registry of artwork recipes: for each gauge word, the code that draws
// the gauge's bitmaps from its loaded records.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/panel.h"
#include "tools/artwork/canvas.h"
#include "tools/artwork/dial.h"
#include "tools/artwork/round_face.h"

namespace artwork {

// One bitmap of a gauge, written as <stem>.bmp.
struct Bitmap {
  std::string stem;
  std::variant<RgbCanvas, IndexedCanvas> image;
};

using Recipe = std::vector<Bitmap> (*)(const GAUGEHDR& gauge);

// The recipe of gauge `word`, or null if there is none.
Recipe find_recipe(std::string_view word);

// The two bitmaps of a dial with one needle (resource `needle_resource`): its
// face, drawn along that needle's table, and the needle's picture. The
// records must hold the background and that needle.
std::vector<Bitmap> one_needle_dial(const GAUGEHDR& gauge, ID32 needle_resource,
                                    RgbCanvas (*draw_face)(const Dial& dial),
                                    std::variant<RgbCanvas, IndexedCanvas> needle);

// Oil pressure gauge: a dial face (256) and a needle (4352).
namespace oilpress {
std::vector<Bitmap> recipe(const GAUGEHDR& gauge);
RgbCanvas draw_face(const Dial& dial);
IndexedCanvas draw_needle();
}  // namespace oilpress

// Hydraulic pressure gauge: a face printed with uneven divisions (256) and
// the white bar needle (4352).
namespace hydr {
extern const PrintedScale kPrintedScale;
std::vector<Bitmap> recipe(const GAUGEHDR& gauge);
RgbCanvas draw_face();
}  // namespace hydr

// Fuel pressure gauge: a face marked along the needle's table (256) and the
// white bar needle (4352).
namespace fuelpress {
std::vector<Bitmap> recipe(const GAUGEHDR& gauge);
RgbCanvas draw_face(const Dial& dial);
}  // namespace fuelpress

// Fuel quantity gauge: a face marked along the needle's table (256) and the
// long pointer (4352).
namespace fuelqty {
std::vector<Bitmap> recipe(const GAUGEHDR& gauge);
RgbCanvas draw_face(const Dial& dial);
}  // namespace fuelqty

// Accelerometer: a face marked evenly all round (256) and a bar needle with
// a grey counterweight and hub (4608).
namespace accel {
extern const PrintedScale kPrintedScale;
std::vector<Bitmap> recipe(const GAUGEHDR& gauge);
RgbCanvas draw_face();
IndexedCanvas draw_needle();
}  // namespace accel

// Airspeed indicator: the face (256), the plain pointer (4352) and the
// pointer striped in orange (4608).
namespace airspeed {
inline constexpr Rgb kStripeOrange = {.red = 188, .green = 126, .blue = 0};
extern const PrintedScale kPrintedScale;
std::vector<Bitmap> recipe(const GAUGEHDR& gauge);
RgbCanvas draw_face();
RgbCanvas draw_striped_pointer();
}  // namespace airspeed

// Altimeter: face (256), long and short pointers (4608, 4864), drum strip
// (5120) and its window mask (5121), ten-thousands marker (5632).
namespace altimeter {
std::vector<Bitmap> recipe(const GAUGEHDR& gauge);
RgbCanvas draw_face();
RgbCanvas draw_short_pointer();
RgbCanvas draw_marker();
// The drum strip with one label every 0.1 from `first` to `last`.
RgbCanvas draw_drum(double first, double last);
std::string drum_label(double first, int index);
RgbCanvas draw_drum_window_mask();
}  // namespace altimeter

// Flap position indicator: the lever strip (256) and the handle at the top,
// middle and bottom of the slot (4352, 4353, 4354), 50 x 200 each.
namespace flaps {
inline constexpr int kHandleTops[3] = {44, 100, 163};  // top row of the handle in each frame
std::vector<Bitmap> recipe(const GAUGEHDR& gauge);
RgbCanvas draw_strip();
RgbCanvas draw_handle(int top);
}  // namespace flaps

// Radio compass: the face with index slot and knob (256), the card (4352),
// the bearing pointer (4608).
namespace radcomp {
std::vector<Bitmap> recipe(const GAUGEHDR& gauge);
RgbCanvas draw_face();
RgbCanvas draw_card();
RgbCanvas draw_pointer();
}  // namespace radcomp

}  // namespace artwork
