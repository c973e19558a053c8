// host/serve: the live workbench: the served panel (here), the API's request
// checks (api.h), the HTTP/WebSocket server and its built-in page (server.h,
// its parts in connections.h, page/) and the recorder of sessions
// (recorder.h). Uses host/replay (a flight played on the served gauges by the
// replay's own engine), host/draw (its quick PNG encoder for every served
// picture), host/run and host/base, and Boost.Beast.
//
// The served panel ties together, each in a file and a type of its own:
//   served_gauge.h     one gauge: its run across frames, its picture, its areas
//   panel_variables.h  the panel's host variables and which changed
//   holds.h            buttons held down on areas that repeat
//   event_log.h        the events the gauges sent
//   flight_replay.h    the flight being replayed
//   recorder.h         the session being recorded
//   private_folder.h   the module copies, uploads and recording on disk
//   module_watch.h     hot reload's look at the module files
//   feed.h             the live feeds' datagrams, counted and merged into the next frame
// Here: the gauges' life cycle and the frame loop (workbench.cpp), the JSON
// views (workbench_views.cpp), the layout (workbench_layout.cpp) and the
// replay's and recorder's side (workbench_replay.cpp). It knows nothing of
// sockets: the server calls it from its one event loop, with the API's
// checked commands.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/draw/panel_layout.h"
#include "host/run/variables.h"
#include "host/serve/api.h"
#include "host/serve/event_log.h"
#include "host/serve/feed.h"
#include "host/serve/flight_replay.h"
#include "host/serve/holds.h"
#include "host/serve/module_watch.h"
#include "host/serve/panel_variables.h"
#include "host/serve/private_folder.h"
#include "host/run/runner.h"
#include "host/serve/recorder.h"

namespace gaugehost {
class GaugeRun;
class Explainers;
}

namespace gaugehost::serve {

// The host loop: at most one frame of every gauge a tick, this many ticks a
// second by default; the changes clients make in between are merged into it.
inline constexpr int kFrameRate = 60;
inline constexpr int kMostFrameRate = 240;
// A read of the API, or a press, waits at most this long for a frame under
// way; a gauge slower than that is answered as it was, and says it is busy.
inline constexpr std::chrono::milliseconds kCatchUpWait{250};

// Without a layout the gauges go in rows shaped for the page's stage, which
// beside the variables and above the event log (workbench.css) is about 1.7
// times as wide as it is tall at 1600 x 1000, 1280 x 800 and 1000 x 700; a
// gauge that did not load keeps a square of a round dial's side.
inline constexpr double kStageAspect = 1.7;
inline constexpr int kUnloadedGaugeSide = 200;

struct WorkbenchOptions {
  std::string directory;               // the folder of the .gau files
  std::optional<std::string> layout;   // a panel configuration; none: every module in rows (kStageAspect)
  std::string window = "Window00";
  int frame_rate = kFrameRate;  // ticks a second, 1 to kMostFrameRate
  // Where a recording not yet downloaded is kept at shutdown (kept_recording.h);
  // none: it goes with the private folder.
  std::optional<std::filesystem::path> keep_recordings_in;
};

struct ServedGauge;

// A page asks for a gauge's picture at most this many times its own size a side.
inline constexpr int kMostScaling = 4;

// A variable as the pages show it: token, name, the slider's range, where it
// starts, and the readings its gauges make of it (unit, scale, decimals,
// fine step, a lever's positions). `known` may be null: a bare number.
nlohmann::ordered_json variable_json(ID32 token, const KnownVariable* known);
// Every variable the stand-in knows, and the names of the events it knows: GET /api/variables.
nlohmann::ordered_json variables_table();

class Workbench : private ReplayPanel {
 public:
  // Reads the layout and loads every gauge it places. Throws HostError for a
  // missing folder or a bad layout; a module that does not load is shown
  // with its load error instead.
  explicit Workbench(const WorkbenchOptions& options);
  ~Workbench() override;
  Workbench(const Workbench&) = delete;
  Workbench& operator=(const Workbench&) = delete;

  // One host frame: the repeats now due of held buttons, then pre-update,
  // value callbacks and pre-draw of every loaded gauge, and its picture;
  // returns when every gauge's frame is taken in.
  void frame(Clock::time_point now);
  // The same frame without waiting: each gauge's on its worker (a gauge still
  // busy with an earlier one keeps its picture and misses this one). A gauge
  // whose frames send events goes before those after it, which start when
  // it is taken in. on_frame_done's call says a gauge's frame is done; then
  // collect() takes in those done (and starts the gauges waiting for them).
  void start_frame(Clock::time_point now);
  // True when it took anything in.
  bool collect();
  // Whether every gauge's frame of the last start_frame is taken in (those
  // still busy from an earlier frame aside).
  bool frame_done() const;
  // Called on a worker's thread when a gauge's frame is done: it must only
  // hand the news to the loop. Set before the first start_frame.
  void on_frame_done(std::function<void()> tell);
  // Whether a frame now would show anything new: a change since the last
  // frame, a feed's values, a button held, a replay playing. Idle otherwise: no frame is made.
  bool frame_due() const;
  // A frame now when changes wait for one, and the frame under way taken in
  // (kCatchUpWait at most), so that an answer shows every change made before it.
  void catch_up(Clock::time_point now);
  // Reloads every gauge whose module files changed and have settled since
  // the last look: pre-kill, unload, load the new files, keeping the variables.
  void watch_files();
  // Keeps the recording (see keep_recordings_in), then pre-kill and unload of
  // every gauge; removes the private copies. Idempotent.
  void shutdown();
  // What the stop did with the recording, in one line ("the recording was
  // kept as PATH", or why it was not and where it stays); none when there
  // was nothing to keep.
  const std::optional<std::string>& stop_note() const { return stop_note_; }

  bool is_gauge(std::string_view name) const;
  bool is_variable(ID32 token) const;

  // The API's answers and commands.
  nlohmann::ordered_json panel() const;
  // The variables, the gauges' elements and the events `query` asks for:
  // {"frame", "variables", "gauges", "events", "events_next" (the index the
  // next event gets), "events_dropped" (no longer kept), "held"}.
  nlohmann::ordered_json state(const StateQuery& query = {}) const;
  // A client's changes; they pause the replay, and the recorder notes them.
  void set(const std::vector<VariableChange>& changes, Clock::time_point now = Clock::now());
  // Runs a click, a press or a release (pausing the replay); the events its action sent, as
  // {"area": ... or null, "events": [event, ...], "held"} (event_log.h). A gauge
  // that is not loaded gives ApiError 503.
  std::variant<nlohmann::ordered_json, ApiError> mouse(const MouseCommand& command, Holder holder,
                                                       Clock::time_point now);
  // Releases every button that `holder` holds (a page went away).
  void release(Holder holder);
  std::size_t held_buttons() const { return holds_.size(); }
  // The gauge's current picture as PNG: the bytes `gaugehost run ... --png`
  // writes for the same variables. ApiError 503 while the gauge is not loaded.
  std::variant<std::vector<std::uint8_t>, ApiError> png(std::string_view name,
                                                        std::optional<PictureSize> size = std::nullopt);

  // What changed since the last call, as one message for the pages, or none
  // when nothing did. Pictures come as base64 PNG when `pictures`.
  std::optional<nlohmann::ordered_json> take_news(bool pictures);
  // No page is there to be told: what changed is no longer news, and no
  // message is built.
  void skip_news();
  // Everything a page needs to show the panel now, pictures included; of the
  // events, the last kSnapshotEvents.
  nlohmann::ordered_json snapshot();

  std::uint64_t frame_number() const { return frame_number_; }

  // ---- The panel's layout (workbench_layout.cpp) ----
  // The gauges take the places of `places`, matched by their keys: a kept
  // gauge keeps running at its new place, a gauge whose key is gone is
  // unloaded, a new key loads its module. One gauge may have several places;
  // the second and later are named <gauge>_<key>.
  void relayout(const std::vector<PanelPlace>& places, std::optional<PanelSize> size);
  // A place's gauge as served: its name and its own size (0 x 0 while not loaded).
  struct PlacedGauge {
    std::string name;
    std::array<int, 2> size;
  };
  std::optional<PlacedGauge> placed_gauge(const std::string& key) const;
  // The module files of the folder, by name without ".gau", sorted.
  std::vector<std::string> folder_modules() const;
  // The window as `sheet --layout` draws it at the same variables: the live
  // pictures scaled to their places on the window's size. ApiError 503 while
  // a gauge is not loaded.
  std::variant<std::vector<std::uint8_t>, ApiError> window_png();
  // Why each element of the gauge shows what it shows, for the panel's
  // variables now (host/explain): the JSON of `gaugehost explain` with the
  // frame's "cost". From a run of its own of the gauge's module, so that the
  // live one is not touched. ApiError 404, 503 while not loaded, 400 for an
  // element it lacks (workbench_explain.cpp).
  std::variant<nlohmann::ordered_json, ApiError> explain(std::string_view name, std::optional<int> element);
  // Loads a gauge's module again, as a new build would: after a fault.
  std::variant<nlohmann::ordered_json, ApiError> restart(std::string_view name);

  // ---- A flight replayed on the served gauges (workbench_replay.cpp) ----
  // Opens the flight file at `path`, its messages naming it `name` (a file
  // the command line named: by its path, as given); the replay
  // then stands paused at the flight's first row, and the panel's variables
  // the file has no column for are 0, as a replay starts them. A `spooled`
  // file (an upload) is removed when the flight closes. Throws FlightError
  // (or HostError), and nothing changes then.
  void open_flight(const std::string& path, const std::string& name, bool spooled, Clock::time_point now);
  // Plays, pauses, seeks, changes speed or loop; the replay's state after.
  // ApiError 400 without a flight or for a marker it does not have.
  std::variant<nlohmann::ordered_json, ApiError> control_replay(const ReplayControl& control, Clock::time_point now);
  // {"flight": null or its outline, "time", "playing", "speed", "loop", "error"};
  // without the outline (only where the replay stands) when not `whole`.
  nlohmann::ordered_json replay_state(bool whole = true) const;
  // A new private file for an upload to go to.
  std::filesystem::path spool_path();
  // The column map the flights opened from now on are read through (column_map.h); none: flight files.
  void set_flight_map(std::optional<ColumnMap> map) { flight_map_ = std::move(map); }

  // ---- The live feeds (feed.h) ----
  // Their datagrams arrive here; what they took reaches the variables at the
  // next frame, unless a flight plays.
  FeedBoard& feeds() { return feeds_; }

  // ---- The recorder (recorder.h) ----
  nlohmann::ordered_json start_recording(Clock::time_point now);
  nlohmann::ordered_json stop_recording(Clock::time_point now);
  nlohmann::ordered_json recorder_state(Clock::time_point now) const { return recorder_.state(now); }
  // The recording as a flight file; ApiError 404 before the first one.
  // `taken`: the user has it now (a download), so a stop need not keep it
  // unless something comes after.
  std::variant<std::string, ApiError> recording(bool taken = true);

 private:
  using Gauge = ServedGauge;

  void load(Gauge& gauge);
  void unload(Gauge& gauge);
  // A call of the gauge's module on its worker, after its frame under way is
  // taken in; how many events it sent.
  std::size_t with_host(Gauge& gauge, const std::function<void(GaugeRun&)>& call,
                        std::optional<double> flight_time = std::nullopt);
  // Waits for the gauge's frame under way and takes it in.
  void settle(Gauge& gauge);
  void take_frame(Gauge& gauge);
  // Takes in every gauge's frame that is done; whether there was any.
  bool take_done();
  // Starts the gauges of the frame from next_to_start_ on, up to one whose frames send events.
  void start_next_gauges();
  // Waits for this frame's gauges, at most `limit`, taking in what is done.
  void finish_frame(std::optional<std::chrono::milliseconds> limit);
  // 503 for a press while the gauge's frame under way outlasts kCatchUpWait.
  std::optional<ApiError> refuse_if_busy(Gauge& gauge);
  void tell_frame_done();
  // The gauge's mouse action at (x, y), as the left button goes down.
  // False when the module faulted: it is unloaded and its finding is its error.
  bool run_press(Gauge& gauge, int x, int y, std::optional<double> flight_time = std::nullopt);
  void faulted(Gauge& gauge, const ModuleFault& fault);
  void note_variables(Gauge& gauge);
  void redraw(Gauge& gauge);
  nlohmann::ordered_json gauge_news(Gauge& gauge, bool pictures, bool all);
  Gauge* find(std::string_view name);
  const Gauge* find(std::string_view name) const;
  std::vector<ID32> tokens() const;
  std::size_t index_of(const Gauge& gauge) const;
  // A new gauge of the panel at `place`, loaded.
  void add_gauge(const PanelPlace& place);
  // At shutdown: the recording, ended, written where keep_recordings_in
  // says unless the user has it as it is; the private file to spare when it
  // could not be.
  std::filesystem::path keep_recording_at_stop();
  bool taken_as_is(std::string_view text) const;
  // Whether the feeds' state changed since the pages were last told (their
  // counts, or whether they reach the gauges); taking it clears it.
  bool feed_news() const;
  bool take_feed_news();
  // Ends the held buttons `which` picks, telling the recorder.
  template <class Which>
  void end_holds(Which which);

  // What the replay moves (workbench_replay.cpp).
  bool has_gauge(const std::string& name) const override { return is_gauge(name); }
  std::vector<std::string> gauge_names() const override;
  std::vector<ID32> variable_tokens() const override;
  bool change_variable(ID32 token, double value, Clock::time_point now) override;
  std::vector<std::pair<ID32, double>> replay_press(const std::string& name, int x, int y, bool repeat,
                                                    const std::vector<std::pair<ID32, double>>& variables,
                                                    double flight_time, Clock::time_point now) override;

  // The inspector's runs of its own, of the gauges last inspected (workbench_explain.cpp).
  std::unique_ptr<Explainers> explainers_;
  WorkbenchOptions options_;
  std::mutex tell_mutex_;  // the workers call tell_ on their threads
  std::function<void()> tell_;
  std::vector<std::unique_ptr<Gauge>> gauges_;
  // The frame under way: the next gauge to start (past the end: none), and
  // how many started are not taken in.
  std::size_t next_to_start_ = SIZE_MAX;
  std::size_t under_way_ = 0;
  PanelVariables variables_;
  EventLog events_;
  Holds holds_;
  std::optional<PanelSize> window_size_;
  std::uint64_t frame_number_ = 0;
  Clock::time_point started_ = Clock::now();
  PrivateFolder private_;
  int loads_ = 0;
  int spools_ = 0;
  bool shut_down_ = false;
  // A change (a variable, a press, a load) no frame has shown yet.
  bool frame_pending_ = true;
  // News not yet taken.
  bool panel_changed_ = false;
  bool recorder_changed_ = false;
  FlightReplay replay_{*this};
  std::optional<ColumnMap> flight_map_;
  FeedBoard feeds_;
  bool feeds_applied_ = true;  // as the pages were last told
  Recorder recorder_;
  std::filesystem::path recording_file_;
  // The recording as last downloaded: its size and hash.
  struct Taken {
    std::size_t size;
    std::size_t hash;
  };
  std::optional<Taken> taken_;
  std::optional<std::string> stop_note_;
};

}  // namespace gaugehost::serve
