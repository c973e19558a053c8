// host/run: running a gauge module as the host does: loading it natively or
// under Windows (module.h) with its loader calls logged (loader.h), the host's
// variables and event effects (host_state.h, host_events.h), rounding modes,
// the element walk and hit test (gauge_walk.h), the run itself (here) and its
// JSON report (report.h). Uses host/files, host/base and geometry/; draws
// nothing.
//
// One run of a gauge through its life: load, bind, pre-initialise, frames,
// mouse input, pre-kill, unload; and the report of what happened.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/files/dib.h"
#include "host/run/gauge_walk.h"
#include "host/run/host_state.h"
#include "host/run/loader.h"
#include "host/run/module.h"
#include "host/run/rounding.h"
#include "runtime/panel.h"

namespace gaugehost {

// A press of the left button at a background pixel: a click, or the button
// held down for `repeats` repeats of the area's action.
struct MousePress {
  int x = 0;
  int y = 0;
  std::optional<int> held_repeats;  // none for a single click
};

struct RunOptions {
  std::string module_path;
  std::vector<std::pair<ID32, double>> variables;
  int frames = 1;
  std::vector<MousePress> presses;  // in the order given
  Rounding rounding = Rounding::nearest;
  bool sound = true;
  std::optional<std::string> sound_library;  // a file that answers "GaugeSound"
  std::optional<std::string> png;            // where to draw the last frame
  std::optional<std::uint32_t> png_ground;   // 0xRRGGBB under it; none: transparent
};

// What the host made of one element in the last frame.
struct ElementDisplay {
  ELEMENT_HEADER* element = nullptr;  // valid while the module is loaded
  ELEMENT_TYPE_ENUM kind = ELEMENT_TYPE_STATIC_IMAGE;
  ID32 resource = 0;
  ID32 token = 0;  // needle or icon source variable
  double value = 0.0;  // needle or icon reading; moving image: x reading
  double y_value = 0.0;
  double angle = 0.0;            // needle, degrees clockwise from 12 o'clock
  std::optional<int> frame;      // icon frame shown, none when out of range
  std::array<int, 2> strip{};    // moving image: strip top-left relative to the window
};

struct SoundReport {
  bool loaded = false;
  bool play = false;
  bool stop = false;
};

struct RunReport {
  std::string gauge;
  std::array<int, 2> size{};
  std::vector<ElementDisplay> elements;
  std::vector<std::pair<ID32, std::uint32_t>> events;
  std::vector<ID32> lookups;
  std::vector<LoaderCall> loader;
  SoundReport sound;
  std::string rounding_after;
};

class GaugeRun {
 public:
  explicit GaugeRun(const RunOptions& options);
  ~GaugeRun();
  GaugeRun(const GaugeRun&) = delete;
  GaugeRun& operator=(const GaugeRun&) = delete;

  void initialize();            // code 4
  void frame();                 // code 6, value callbacks, code 10
  void press(const MousePress& press);
  void kill();                  // code 12
  RunReport report() const;     // after kill: also the loader calls of the whole run

  const GaugeModule& module() const { return *module_; }
  const std::vector<ElementDisplay>& displays() const { return displays_; }

  // For the robustness runs: any service code, the host's variables between
  // frames, another rounding mode for the module calls that follow, and how
  // many module calls came back in a mode other than the one they got.
  void service_code(std::int32_t code) { service(code); }
  HostState& host() { return host_; }
  const HostState& host() const { return host_; }
  void set_rounding_mode(Rounding mode) { options_.rounding = mode; }
  long long calls_that_changed_rounding() const { return rounding_changes_; }

 private:
  template <class Call>
  auto call_module(Call call);
  void note_rounding_after();
  void service(std::int32_t code);
  ElementDisplay update(ELEMENT_HEADER* element);

  RunOptions options_;
  HostState host_;
  HostState::Current current_;
  std::unique_ptr<GaugeModule> module_;
  std::vector<ELEMENT_HEADER*> order_;
  std::vector<MouseArea> areas_;
  std::vector<ElementDisplay> displays_;
  std::array<int, 2> size_{};
  std::string rounding_after_;
  long long rounding_changes_ = 0;
  // Sizes of the bitmaps the frames need, read from the module once.
  std::map<std::uint32_t, std::optional<std::array<int, 2>>> bitmap_sizes_;
  std::optional<std::array<int, 2>> size_of(std::uint32_t id);
};

// The whole run of the command `run`; `after_last_frame` sees the run after
// its last frame, before pre-kill (the command line draws it there).
RunReport run_gauge(const RunOptions& options, const std::function<void(const GaugeRun&)>& after_last_frame = {});

// Bitmap `id` decoded from the module's own resources, if it has one.
// Throws HostError when the bitmap is there but unreadable.
std::optional<Bitmap> read_bitmap(const GaugeModule& module, std::uint32_t id);

// Bitmap sizes, read from the module's own resources.
std::optional<std::array<int, 2>> bitmap_size(const GaugeModule& module, std::uint32_t id);

}  // namespace gaugehost
