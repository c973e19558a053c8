// The workbench's HTTP API as pure functions: which route a request names
// and the commands its JSON body holds (the gate, gate.h, checks who asks). Nothing
// here touches the gauges, so a bad request is refused before anything
// changes (and the fuzz target can drive all of it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/replay/flight_file.h"
#include "host/run/session.h"
#include "runtime/panel.h"

namespace gaugehost::serve {

// Limits of what a client may send. A body over kBodyLimit is answered 413.
inline constexpr std::size_t kBodyLimit = 64 * 1024;
inline constexpr std::size_t kHeaderLimit = 8 * 1024;
// Variable values are finite numbers within +-kValueLimit.
inline constexpr double kValueLimit = 1e9;
// Mouse coordinates are integers within +-kCoordinateLimit background pixels.
inline constexpr long long kCoordinateLimit = kFarthestCoordinate;
// An uploaded flight file (POST /api/replay/open) may be this long; it goes
// to a private file as it arrives, never whole into memory.
inline constexpr std::uint64_t kFlightLimit = 256ull * 1024 * 1024;
// The replay's speeds: flight seconds per second.
inline constexpr double kLeastSpeed = 0.25;
inline constexpr double kMostSpeed = 16;
// A replay's times (seconds) lie within 0 to kTimeLimit.
inline constexpr double kTimeLimit = kLatestFlightTime;

struct ApiError {
  int status;           // 400, 401, 403, 404, 405, 409, 413, 415, 503
  std::string message;  // one line
  std::string allow;    // for 405: the methods the path takes
};

enum class Route {
  asset,      // a built-in page file
  panel,      // GET /api/panel
  variables,  // GET /api/variables (every known variable, its units and readings)
  state,      // GET /api/state
  set,        // POST /api/set
  mouse,      // POST /api/mouse
  gauge_png,  // GET /api/gauge/<name>.png
  gauge_restart,  // POST /api/gauge/<name>/restart
  gauge_explain,  // GET /api/explain/<name>[?element=K]
  live,       // GET /api/live (WebSocket)
  replay_state,     // GET /api/replay
  replay_control,   // POST /api/replay
  replay_open,      // POST /api/replay/open (the body is a flight file)
  replay_map,       // POST /api/replay/map (the column map the next flights are read through)
  recorder_state,   // GET /api/recorder
  recorder_start,   // POST /api/recorder/start
  recorder_stop,    // POST /api/recorder/stop
  recording,        // GET /api/recorder/flight.csv
  layout_state,     // GET /api/layout
  layout_text,      // GET /api/layout/panel.cfg (the text, as a download)
  layout_picture,   // GET /api/layout/window.png
  layout_edit,      // POST /api/layout
  layout_undo,      // POST /api/layout/undo
  layout_redo,      // POST /api/layout/redo
  layout_reload,    // POST /api/layout/reload (the panel file as it is on disk)
  layout_save,      // POST /api/layout/save
};

struct RouteMatch {
  Route route;
  std::string name;  // the asset's path or the gauge's name
};

// The route of `method` and `target` (path and query, as sent). Paths are
// matched as sent, never decoded: a gauge name is letters, digits and '_'
// only, so "..", '/' and '%' can never reach a file or a gauge.
// `is_asset` says whether a path is one of the built-in files.
std::variant<RouteMatch, ApiError> route_request(std::string_view method, std::string_view target,
                                                 const std::function<bool(std::string_view)>& is_asset);

// GET /api/gauge/<name>.png?width=W&height=H: the picture at the size a page
// shows it, by the stand-in's own filtered scaler (as `sheet --layout` scales
// a gauge to its place). Both or neither; each side 1 to kLargestScaledSide,
// and the workbench bounds them again by the gauge's own size.
inline constexpr int kLargestScaledSide = 2048;
struct PictureSize {
  int width = 0;
  int height = 0;
};
std::variant<std::optional<PictureSize>, ApiError> parse_picture_size(std::string_view target);

// The value of query parameter `name` of `target`, percent-decoded, if present.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);

// GET /api/state's query: `events_after=I` asks for the events after index
// I, `events=N` for the last N (1 to the event log's size); without either,
// every event the log keeps. Numbers are plain decimals: no sign, no leading
// zero.
struct StateQuery {
  std::optional<std::uint64_t> events_after = std::nullopt;
  std::optional<std::size_t> events_last = std::nullopt;
};
std::variant<StateQuery, ApiError> parse_state_query(std::string_view target);

// ?element=K of /api/explain: an element's index in drawing order, or none for every element.
std::variant<std::optional<int>, ApiError> parse_explain_query(std::string_view target);

// POST /api/set: {"variables": {"562": 11000, "altitude": 1200}}. Tokens are
// decimal numbers (no sign, no leading zero) or known names; `is_variable`
// says which tokens the panel has.
struct VariableChange {
  ID32 token;
  double value;
};
std::variant<std::vector<VariableChange>, ApiError> parse_set(std::string_view body,
                                                              const std::function<bool(ID32)>& is_variable);
// One change as /api/set checks it: `key` as the client wrote it, its token
// (none when it names no variable) and its number (none when it is not
// one). The live feeds check their pairs the same way.
std::variant<VariableChange, ApiError> checked_change(std::string_view key, std::optional<ID32> token,
                                                      std::optional<double> number,
                                                      const std::function<bool(ID32)>& is_variable);

// POST /api/mouse: {"gauge": "korvan_flaps", "x": 25, "y": 100, "button": "click"}.
// `up` needs no coordinates.
enum class Button { click, down, up };
struct MouseCommand {
  std::string gauge;
  int x = 0;
  int y = 0;
  Button button = Button::click;
};
std::variant<MouseCommand, ApiError> parse_mouse(std::string_view body,
                                                 const std::function<bool(std::string_view)>& is_gauge);

// A page's WebSocket message: {"mouse": <the body of /api/mouse>}.
std::variant<MouseCommand, ApiError> parse_live_message(std::string_view message,
                                                        const std::function<bool(std::string_view)>& is_gauge);

// POST /api/replay: {"playing": true, "time": 91.5, "speed": 4, "loop": true}
// or {"marker": 2} / {"marker": "Steep turn"}; every field may be left out.
// `time` and `marker` (a seek) exclude each other.
struct ReplayControl {
  // Every field may be left out: each is only what the request names.
  std::optional<bool> playing = std::nullopt;
  std::optional<double> time = std::nullopt;
  std::optional<double> speed = std::nullopt;
  std::optional<bool> loop = std::nullopt;
  std::optional<std::size_t> marker_index = std::nullopt;
  std::optional<std::string> marker_label = std::nullopt;
};
std::variant<ReplayControl, ApiError> parse_replay_control(std::string_view body);

// POST /api/replay/map: {"name": "log.map", "text": "time = time-sec\n..."}
// sets the column map the flights opened from then on are read through;
// {"text": null} clears it. The name (printable ASCII, at most 80
// characters; "upload.map" when left out) is only shown.
struct MapUpload {
  std::string name = "upload.map";
  std::optional<std::string> text = std::nullopt;
};
std::variant<MapUpload, ApiError> parse_map_upload(std::string_view body);

// The name an uploaded flight's messages give it: the `name` query parameter's
// last path part, printable ASCII, at most 80 characters; "upload.csv" when
// there is none. Only ever shown, never a file name.
std::string upload_name(std::string_view target);

// A request target's path: all of it before any '?'.
std::string_view path_of(std::string_view target);

// The JSON body of an error reply: {"error": "<message>"}.
std::string error_body(const ApiError& error);

}  // namespace gaugehost::serve
