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
#include "host/run/engine.h"
#include "host/run/gauge_walk.h"
#include "host/run/host_state.h"
#include "host/run/loader.h"
#include "host/run/module.h"
#include "host/run/rounding.h"
#include "host/run/runner.h"
#include "runtime/panel.h"

namespace gaugehost {

// A pixel coordinate, wherever the stand-in takes one (a press's point, a
// gauge's place on a panel window), lies within +-kFarthestCoordinate.
inline constexpr int kFarthestCoordinate = 100000;

// A press of the left button at a background pixel: a click, or the button
// held down for `repeats` repeats of the area's action.
struct MousePress {
  int x = 0;
  int y = 0;
  std::optional<int> held_repeats;  // none for a single click
};

// How modules run unless a command says otherwise: the command line sets it
// once (--in-process, --call-timeout).
struct RunnerChoice {
  std::optional<std::string> program;  // none: in this process
  double call_timeout = 2.0;
};
RunnerChoice& default_runner();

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
  // The program whose runner mode runs the module in a process of its own
  // (host/run/runner.h); none: the module runs in this process.
  std::optional<std::string> runner = default_runner().program;
  double call_timeout = default_runner().call_timeout;  // seconds a runner has for each call
  // The module's calls may be watched, for an explanation (engine.h): slower.
  bool watchable = false;
};

// What the host made of one element in the last frame, with the parts of its
// record that drawing needs: a copy, read in the module's own process.
struct ElementDisplay {
  int index = 0;  // in drawing order
  ELEMENT_TYPE_ENUM kind = ELEMENT_TYPE_STATIC_IMAGE;
  ID32 resource = 0;
  PIXPOINT position{};
  PIXPOINT ofs{};
  std::uint32_t image_flags = 0;
  std::uint32_t picture_count = 0;  // icon frames
  ID32 token = 0;  // needle or icon source variable
  std::array<ID32, 2> moving_tokens{};  // moving image: x and y source variables
  double value = 0.0;  // needle or icon reading; moving image: x reading
  double y_value = 0.0;
  double angle = 0.0;            // needle, degrees clockwise from 12 o'clock
  std::optional<int> frame;      // icon frame shown, none when out of range
  std::array<int, 2> strip{};    // moving image: strip top-left relative to the window
};

// An element's display as it crosses a runner's pipe.
nlohmann::json display_to_json(const ElementDisplay& display);
ElementDisplay display_from_json(const nlohmann::json& json);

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
  // Past kMostLoggedCalls events or lookups, the rest are only counted.
  std::uint64_t events_dropped = 0;
  std::uint64_t lookups_dropped = 0;
  std::uint64_t loader_dropped = 0;
};

class GaugeRun {
 public:
  explicit GaugeRun(const RunOptions& options);
  ~GaugeRun();
  GaugeRun(const GaugeRun&) = delete;
  GaugeRun& operator=(const GaugeRun&) = delete;

  void initialize();            // code 4
  void frame();                 // code 6, value callbacks, code 10
  // A frame in two halves, so that a panel's runners work side by side
  // (frame_all); in process the whole frame runs in start_frame.
  void start_frame();
  void finish_frame();
  void press(const MousePress& press);
  void kill();                  // code 12
  RunReport report() const;     // after kill: also the loader calls of the whole run
  // Unloads the module now rather than at the end of the run, so that a fault
  // at unload is reported (ModuleFault) rather than lost.
  void unload();

  // The module as the host sees it, whatever process it lives in: its file's
  // bitmaps, its gauge's name, background size, mouse areas and the
  // variables its elements read.
  const BitmapSource& bitmaps() const;
  const std::string& gauge_name() const { return gauge_name_; }
  std::array<int, 2> size() const { return size_; }
  const std::vector<MouseArea>& areas() const { return areas_; }
  const std::vector<ID32>& source_tokens() const { return source_tokens_; }
  const std::vector<ElementDisplay>& displays() const { return displays_; }

  // The engine that runs the module in this process, with the module's
  // records; throws HostError when the module runs in a runner.
  ModuleEngine& engine() const;
  bool in_runner() const { return runner_ != nullptr; }
  // In a runner: one of its further requests on the module (runner_ops.h),
  // with the host's variables in and the call's effects out as with any
  // call; its whole answer. A fault throws ModuleFault, as any call's.
  nlohmann::json call_runner_op(const std::string& op, nlohmann::json request);

  // For the robustness runs: any service code, the host's variables between
  // frames, another rounding mode for the module calls that follow, and how
  // many module calls came back in a mode other than the one they got.
  void service_code(std::int32_t code) { service(code); }
  HostState& host() { return host_; }
  const HostState& host() const { return host_; }
  void set_rounding_mode(Rounding mode) { options_.rounding = mode; }
  Rounding rounding_mode() const { return options_.rounding; }
  const std::string& rounding_after() const { return rounding_after_; }
  long long calls_that_changed_rounding() const { return rounding_changes_; }

 private:
  void note_rounding_after();
  // The mode the module left after its last call, kept as rounding_after_.
  const std::string& take_rounding_left();
  void service(std::int32_t code);
  // An element's display from its value callbacks' results: made one at a
  // time, or taken from the frame's results in order.
  ElementDisplay update(const ElementRecord& element, const FrameResults* results, std::size_t* next_value);
  CallAbout about(CallKind kind) const;
  void load_in_runner();
  void call_runner(const char* op, nlohmann::json request);
  void send_to_runner(const char* op, nlohmann::json request);
  nlohmann::json take_runner_answer(const char* op);

  RunOptions options_;
  HostState host_;
  HostState::Current current_;
  std::unique_ptr<ModuleEngine> engine_;
  std::unique_ptr<Runner> runner_;
  std::unique_ptr<BitmapSource> file_bitmaps_;  // in a runner: the module file's own
  std::vector<LoaderCall> runner_loader_;       // in a runner: its loader calls
  std::vector<LoaderCall> loader_after_unload_; // in this process, once unloaded
  std::uint64_t loader_dropped_after_unload_ = 0;
  std::vector<MouseArea> areas_;
  std::string gauge_name_;
  std::vector<ID32> source_tokens_;
  std::vector<ElementDisplay> displays_;
  std::array<int, 2> size_{};
  std::string rounding_after_;
  long long rounding_changes_ = 0;
  // Sizes of the bitmaps the frames need, read from the module once.
  std::map<std::uint32_t, std::optional<std::array<int, 2>>> bitmap_sizes_;
  std::optional<std::array<int, 2>> size_of(std::uint32_t id);
};

// One frame of every run, the runners' side by side; each run's module calls
// are made with its own host current. Every run gets its frame; then the
// first error, if any, is thrown.
void frame_all(const std::vector<GaugeRun*>& runs);

// The whole run of the command `run`; `after_last_frame` sees the run after
// its last frame, before pre-kill (the command line draws it there).
RunReport run_gauge(const RunOptions& options, const std::function<void(const GaugeRun&)>& after_last_frame = {});

// Bitmap `id` decoded from the module's own resources, if it has one.
// Throws HostError when the bitmap is there but unreadable.
std::optional<Bitmap> read_bitmap(const BitmapSource& module, std::uint32_t id);

// Bitmap sizes, read from the module's own resources.
std::optional<std::array<int, 2>> bitmap_size(const BitmapSource& module, std::uint32_t id);

}  // namespace gaugehost
