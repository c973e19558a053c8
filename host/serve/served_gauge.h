// One gauge of the served panel: its module's run across frames, its
// picture, its mouse areas and the variables it reads. Its life cycle
// (load, reload, unload) is the workbench's (workbench.cpp).
//
// Every call of its module, its drawing and its picture's encoding run on
// its worker (gauge_worker.h): a call the loop waits for (call, redraw), or a
// frame the loop starts and takes in when it is done (start_frame,
// take_frame). While a frame is under way the worker alone touches `run`;
// the loop keeps to the rest, which only it writes, between jobs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/draw/panel_layout.h"
#include "host/draw/render.h"
#include <nlohmann/json.hpp>

#include "host/run/session.h"
#include "host/serve/event_log.h"
#include "host/serve/gauge_worker.h"
#include "host/serve/holds.h"
#include "host/serve/module_watch.h"
#include "host/serve/panel_variables.h"

namespace gaugehost::serve {

// Repeats of held buttons a gauge still busy keeps for its next frame, at most.
inline constexpr std::size_t kMostWaitingRepeats = 8;

struct ServedGauge {
  // `frame_done` is called on the worker's thread when a frame started by
  // start_frame is done.
  ServedGauge(const PanelPlace& place, std::string name, const std::filesystem::path& source,
              std::function<void()> frame_done);
  ~ServedGauge();
  ServedGauge(const ServedGauge&) = delete;
  ServedGauge& operator=(const ServedGauge&) = delete;

  bool loaded() const { return run != nullptr; }
  // Runs `call` on the module, on its worker, with the panel's variables,
  // logging the events it sent at `flight_time` (a press of a replayed
  // flight) or else at the session's time since `started`; the variables the
  // host's own effects moved keep what they made. Waits for a frame under
  // way first (take it in with take_frame after). Returns how many events
  // the call sent. A fault throws ModuleFault here.
  std::size_t call(PanelVariables& variables, EventLog& events, Clock::time_point started,
                   std::optional<double> flight_time, const std::function<void(GaugeRun&)>& call);
  // Adds the variables it reads that the panel does not have yet (at their
  // starting values); true when the panel's variables or its readers changed.
  bool note_variables(PanelVariables& variables);
  // Draws the picture again, on the worker, when what it shows changed.
  void redraw();
  // The picture as PNG, encoded once per picture.
  const std::vector<std::uint8_t>& encoded();

  bool busy() const { return worker_.busy(); }
  std::optional<Clock::time_point> busy_since() const { return worker_.busy_since(); }
  // Waits for the frame under way, at most `limit`; whether it is done.
  bool wait(std::chrono::milliseconds limit) { return worker_.wait(limit); }
  void wait() { worker_.wait(); }
  // Runs `job` on the worker and waits (the module made or let go there).
  void on_worker(const std::function<void()>& job) { worker_.run(job); }

  // ---- A frame on the worker ----
  // Starts one: the repeats of held buttons waiting, pre-update, value
  // callbacks and pre-draw at `variables`, then the picture drawn and
  // encoded when what it shows changed. False while the worker is busy.
  bool start_frame(const PanelVariables::Entries& variables, std::uint64_t frame);
  // Whether a frame started is done and waits to be taken in.
  bool frame_done() const;
  // Whether a frame started is not taken in yet, done or not.
  bool frame_started() const { return frame_ != nullptr; }
  // The number of the frame started; 0 when none is.
  std::uint64_t frame_number() const;
  // Takes the frame in, as call() does, and shows its picture; the frame's
  // number. A fault throws ModuleFault here (the module is then to be unloaded).
  std::uint64_t take_frame(PanelVariables& variables, EventLog& events, Clock::time_point started);
  // How many repeats the frame taken in ran: the recorder notes them.
  int repeats_taken = 0;

  PanelPlace place;
  std::string name;
  ModuleWatch files;
  std::unique_ptr<GaugeRun> run;
  std::filesystem::path private_copy;
  std::string error;  // why the module is not loaded, empty when it is
  nlohmann::ordered_json fault;  // the finding when a fault unloaded it, else null
  GaugeArt art;
  std::array<int, 2> size{};
  std::vector<MouseArea> areas;
  std::vector<ID32> tokens;   // the variables it reads: element sources and lookups
  std::vector<ID32> lookups;  // of the last frame
  std::vector<ElementDisplay> displays;  // of its last call taken in
  std::vector<ElementDisplay> shown;     // the displays the picture shows
  Canvas picture;
  std::vector<std::uint8_t> png;
  bool png_stale = true;
  std::string live_png;      // the pages' picture: base64 PNG through the quick encoder
  int picture_version = 0;  // counts the pictures drawn
  int picture_sent = -1;    // the version the pages have
  bool changed = true;  // news for the pages
  int generation = 0;   // loads so far
  // Repeats of held buttons (x, y) for its next frame.
  std::vector<std::array<int, 2>> waiting_repeats;
  // Whether its last frame sent events: the gauges after it then wait for
  // its frame, so that they show what its events moved in the same frame.
  bool frames_send_events = false;
  // Ticks that found it still busy with an earlier frame, since it loaded.
  std::uint64_t frames_missed = 0;
  bool shown_busy = false;  // the pages were told it is busy

 private:
  struct Turn;
  struct Drawing;
  struct Frame;
  // On the worker: `body` on the module with the host's variables in.
  Turn turn(const PanelVariables::Entries& variables, const std::function<void(GaugeRun&)>& body);
  // On the loop: what a turn did, taken into the panel.
  void take(const Turn& turn, PanelVariables& variables, EventLog& events, EventClock clock, double seconds);
  // On the worker: the picture of `now_showing`, when it differs from the shown one.
  Drawing draw(const std::vector<ElementDisplay>& now_showing) const;
  void show(Drawing drawing);

  std::unique_ptr<Frame> frame_;  // under way, or done and not taken in
  // Last: it goes first, its job done, before what its jobs use.
  GaugeWorker worker_;

};

// A variable's first value: where a pilot expects it (29.92 for the setting), else 0.
double starting_value(ID32 token);

// The page's name for a mouse cursor of the module's list.
const char* cursor_name(int cursor);

}  // namespace gaugehost::serve
