#include "host/run/session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "host/files/dib.h"
#include "host/base/host_error.h"
#include "geometry/needle_angle.h"

namespace gaugehost {
namespace {

constexpr const char* kSoundLibrary = "GaugeSound";

LoaderPolicy policy_for(const RunOptions& options) {
  LoaderPolicy policy;
  if (!options.sound) policy.refused.push_back(kSoundLibrary);
  if (options.sound_library) policy.substitutes.emplace_back(kSoundLibrary, *options.sound_library);
  return policy;
}

// Icons show the frame whose index is the reading; an index outside the
// frames the element has shows no frame.
std::optional<int> icon_frame(const ELEMENT_ICON& icon, double value) {
  if (!(value >= 0.0) || value >= static_cast<double>(icon.picture_count)) return std::nullopt;
  return static_cast<int>(value);
}

// Where the strip stands behind its window along one axis: the offset of the
// strip's start from the window's. A strip keeps an equal margin of
// m = ceil(window / 2) pixels at both ends: at the range minimum the window's
// middle pixel shows the strip's pixel m, at the maximum its pixel
// strip - 1 - m, and in between the strip moves linearly with the value, to
// the nearest pixel. So a drum whose labels are spread evenly from one
// centred on pixel m to one centred on strip - 1 - m shows, for a reading on
// a label, that label in the middle of the window. Readings outside the range
// stop at its ends, one that is not a number stands at the minimum, and the
// strip never leaves part of the window uncovered.
int strip_offset(double value, double minimum, double maximum, int strip_extent, int window_extent) {
  if (!(maximum > minimum) || strip_extent <= window_extent) return 0;
  double t = std::isnan(value) ? 0.0 : std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0);
  int margin = (window_extent + 1) / 2;
  int window_middle = (window_extent - 1) / 2;
  double shown = margin + t * (strip_extent - 1 - 2 * margin);
  long offset = -std::lround(shown - window_middle);
  return static_cast<int>(std::clamp<long>(offset, window_extent - strip_extent, 0));
}

}  // namespace

std::optional<Bitmap> read_bitmap(const GaugeModule& module, std::uint32_t id) {
  std::optional<std::vector<std::uint8_t>> bytes = module.bitmap(id);
  if (!bytes) return std::nullopt;
  try {
    return decode_dib(*bytes);
  } catch (const DibError& e) {
    throw HostError("bitmap " + std::to_string(id) + " of the module is unreadable: " + e.what());
  }
}

std::optional<std::array<int, 2>> bitmap_size(const GaugeModule& module, std::uint32_t id) {
  std::optional<Bitmap> bitmap = read_bitmap(module, id);
  if (!bitmap) return std::nullopt;
  return std::array<int, 2>{bitmap->width, bitmap->height};
}

GaugeRun::GaugeRun(const RunOptions& options) : options_(options), current_(host_) {
  begin_loader_log(policy_for(options_));
  for (const auto& [token, value] : options_.variables) host_.set(token, value);
  module_ = GaugeModule::open(options_.module_path);

  std::optional<std::array<int, 2>> background = bitmap_size(*module_, 256);
  if (!background) throw HostError("not a gauge module: " + options_.module_path + " has no bitmap 256");
  size_ = *background;
  order_ = drawing_order(module_->gauge());
  areas_ = mouse_areas(module_->gauge().mouse_rect);

  // Binding: the host's function table goes into the entry with id 0x0F.
  bool bound = false;
  // A sane table is a handful of entries; do not run past one that lacks its end.
  constexpr int kMostImports = 64;
  MODULE_IMPORT_ENTRY* entry = &module_->imports().panels;
  for (int i = 0; i < kMostImports && entry->fnptr_id != 0; ++i, ++entry) {
    if (entry->fnptr_id == IMPORT_ID_PANELS) {
      entry->fnptr = HostState::panels();
      bound = true;
      break;
    }
  }
  if (!bound) throw HostError("not a gauge module: " + options_.module_path + " imports no host function table");
}

GaugeRun::~GaugeRun() = default;

std::optional<std::array<int, 2>> GaugeRun::size_of(std::uint32_t id) {
  auto found = bitmap_sizes_.find(id);
  if (found == bitmap_sizes_.end()) found = bitmap_sizes_.emplace(id, bitmap_size(*module_, id)).first;
  return found->second;
}

void GaugeRun::note_rounding_after() {
  rounding_after_ = current_rounding();
  if (rounding_after_ != rounding_name(options_.rounding)) ++rounding_changes_;
  set_rounding(Rounding::nearest);
}

template <class Call>
auto GaugeRun::call_module(Call call) {
  set_rounding(options_.rounding);
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    note_rounding_after();
  } else {
    auto result = call();
    note_rounding_after();
    return result;
  }
}

void GaugeRun::service(std::int32_t code) {
  GAUGEHDR& gauge = module_->gauge();
  if (!gauge.gauge_callback) return;
  call_module([&] { gauge.gauge_callback(&gauge, code, 0); });
}

void GaugeRun::initialize() { service(PANEL_SERVICE_PRE_INITIALIZE); }

void GaugeRun::kill() { service(PANEL_SERVICE_PRE_KILL); }

ElementDisplay GaugeRun::update(ELEMENT_HEADER* element) {
  ElementDisplay display;
  display.element = element;
  display.kind = element->element_type;
  display.resource = element->resource_id;
  auto read = [&](MODULE_VAR& slot, ELEMENT_CALLBACK callback) {
    if (slot.id != 0) host_.fill(slot);
    return callback ? call_module([&] { return callback(element); }) : slot.var_value;
  };
  switch (element->element_type) {
    case ELEMENT_TYPE_NEEDLE: {
      auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(element);
      display.token = needle->source_var.id;
      display.value = read(needle->source_var, needle->update_cb);
      display.angle = needle_angle(element->position, needle->nonlinearity, needle->nonlinearity_count,
                                   display.value);
      break;
    }
    case ELEMENT_TYPE_ICON: {
      auto* icon = reinterpret_cast<ELEMENT_ICON*>(element);
      display.token = icon->source_var.id;
      display.value = read(icon->source_var, icon->update_cb);
      display.frame = icon_frame(*icon, display.value);
      break;
    }
    case ELEMENT_TYPE_MOVING_IMAGE: {
      auto* moving = reinterpret_cast<ELEMENT_MOVING_IMAGE*>(element);
      display.value = read(moving->source_var_x, moving->update_x_cb);
      display.y_value = read(moving->source_var_y, moving->update_y_cb);
      auto strip = size_of(element->resource_id);
      auto window = size_of(element->resource_id + 1);
      if (strip && window) {
        display.strip = {strip_offset(display.value, moving->min_x, moving->max_x, (*strip)[0], (*window)[0]),
                         strip_offset(display.y_value, moving->min_y, moving->max_y, (*strip)[1], (*window)[1])};
      }
      break;
    }
    default:
      break;
  }
  return display;
}

void GaugeRun::frame() {
  service(PANEL_SERVICE_PRE_UPDATE);
  displays_.clear();
  for (ELEMENT_HEADER* element : order_) displays_.push_back(update(element));
  service(PANEL_SERVICE_PRE_DRAW);
}

void GaugeRun::press(const MousePress& press) {
  const MOUSERECT* area = hit_test(areas_, press.x, press.y);
  if (area && area->mouse_function) {
    int calls = 1;
    if (press.held_repeats && (area->mouse_flags & MOUSE_DOWN_REPEAT)) calls = *press.held_repeats;
    PIXPOINT point{.x = press.x, .y = press.y};
    for (int i = 0; i < calls; ++i) {
      call_module([&] { return area->mouse_function(&point, area->mouse_flags); });
    }
  }
  frame();
}

RunReport GaugeRun::report() const {
  RunReport report{
      .gauge = module_->gauge().gauge_name ? module_->gauge().gauge_name : "",
      .size = size_,
      .elements = displays_,
      .events = host_.events(),
      .lookups = host_.lookups(),
      .loader = loader_log(),
      .sound = {},
      .rounding_after = rounding_after_,
  };
  // The binding's outcome, as the module's own loader calls show it.
  for (const LoaderCall& call : report.loader) {
    if (!call.argument) continue;
    if (call.function == "LoadLibraryA" && bare_library_name(*call.argument) == "gaugesound") {
      report.sound.loaded = call.found;
    } else if (call.function == "GetProcAddress" && *call.argument == "GaugePlaySound") {
      report.sound.play = call.found;
    } else if (call.function == "GetProcAddress" && *call.argument == "GaugeStopSound") {
      report.sound.stop = call.found;
    }
  }
  return report;
}

RunReport run_gauge(const RunOptions& options, const std::function<void(const GaugeRun&)>& after_last_frame) {
  RunReport report;
  {
    GaugeRun run(options);
    run.initialize();
    for (int i = 0; i < options.frames; ++i) run.frame();
    for (const MousePress& press : options.presses) run.press(press);
    // While the module is loaded: the displays point into its records.
    if (after_last_frame) after_last_frame(run);
    run.kill();
    report = run.report();
  }
  return report;
}

}  // namespace gaugehost
