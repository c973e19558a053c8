// host/replay/: a recorded flight replayed on the panel. Owns the flight file
// (flight_file.h) and the column maps that read other tools' CSV as flights
// (column_map.h), the host variables of a flight at a moment (flight_track.h),
// the engine that moves a flight and its presses through time on any panel
// (flight_player.h), the gauges kept loaded across frames (live_panel.h),
// animated pictures (animation.h), golden pictures (golden.h), and the replay
// itself (here): the frame at a time, the animation of a span of the flight,
// and the frames at its markers checked against golden pictures. Uses the
// drawing, the run of a gauge and the stand-in's base; used by the command
// line and by the workbench (host/serve), which plays flights on its gauges.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "host/base/progress.h"
#include "host/replay/column_map.h"
#include "host/replay/flight_file.h"
#include "host/replay/flight_player.h"
#include "host/replay/flight_track.h"
#include "host/replay/golden.h"
#include "host/replay/live_panel.h"

namespace gaugehost {

// Where the gauges come from and how they are laid out.
struct ReplayPanel {
  std::string gauges;                  // the folder of .gau files
  std::optional<std::string> layout;   // a panel configuration; none: side by side, as `sheet`
  std::string window = "Window00";
  Rgba ground = kNoGround;             // what shows where no gauge draws
};

// A flight on a loaded panel, moving forward in time.
class Replay {
 public:
  // With a column map, the flight is another tool's CSV read through it.
  Replay(const std::string& flight_path, const ReplayPanel& panel, std::optional<ColumnMap> map = std::nullopt);
  ~Replay();
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  const FlightOutline& outline() const { return outline_; }
  const std::string& flight_path() const { return flight_path_; }
  const ReplayPanel& panel() const { return panel_spec_; }
  const std::optional<ColumnMap>& map() const { return map_; }

  // The panel at time `t` (never earlier than the time before): every click
  // and held button up to `t` has acted at its own time.
  // The picture lives until the next frame.
  const Canvas& frame_at(double t);
  // The host variables at the current time.
  std::vector<std::pair<ID32, double>> variables() const { return player_->variables(); }
  // The flight's presses on gauges the panel lacks, which it skips, and the
  // warning that names them (empty when none is skipped).
  std::size_t skipped_presses() const { return player_->skipped_count(); }
  const std::string& skipped_note() const { return player_->skipped_note(); }

 private:
  std::string flight_path_;
  ReplayPanel panel_spec_;
  std::optional<ColumnMap> map_;
  FlightOutline outline_;
  std::unique_ptr<LivePanel> panel_;
  std::unique_ptr<FlightPlayer> player_;
};

// ---- The animation of a span --------------------------------------------------

struct ExportOptions {
  std::string out;   // an .webp file
  int fps = 30;      // frames per second of the animation, 1 to 60
  double speed = 1;  // flight seconds per animation second, 0.01 to 1000
  std::optional<double> from;  // flight seconds; default the first row's time
  std::optional<double> to;    // default the last row's time
  int jobs = 0;      // processes drawing and encoding at once; 0: one per core it may use
};

inline constexpr int kMostFrames = 100000;
inline constexpr int kMostJobs = 64;

// The frames of a span: frame i shows flight time from + i * speed / fps, as
// long as that is not after `to`; it starts i * 1000 / fps ms into the
// animation (rounded to the millisecond).
struct FramePlan {
  double from = 0;
  double step = 0;
  int frames = 0;
  int fps = 1;
  double time(int i) const { return from + static_cast<double>(i) * step; }
  int milliseconds(int i) const;
};
// Throws HostError for limits broken (messages name the option).
FramePlan plan_frames(const FlightOutline& outline, const ExportOptions& options);

struct ExportReport {
  int frames = 0;
  std::array<int, 2> size{};
  std::uint64_t bytes = 0;
  int reused_frames = 0;  // frames the same as the one before: shown longer, not encoded again
  // Processor seconds spent replaying and drawing the frames, and encoding them.
  double drawing_seconds = 0;
  double encoding_seconds = 0;
};

// Writes the animation, streamed: each frame goes to the file as it is
// encoded, and `progress(done, total)` follows. Leaves no file behind on
// failure. The frames are dealt in short runs to `jobs` processes, each
// replaying the flight and the panel of `replay` (animation_export.cpp).
ExportReport export_animation(Replay& replay, const ExportOptions& options, const ProgressCallback& progress = {});

// ---- Frames at markers against golden pictures -------------------------------

struct MarkerCheck {
  std::string label;
  double time = 0;
  std::string picture;  // file name in the golden folder
  GoldenOutcome outcome;
};

// The golden picture's file name of each marker, in order: the label's
// letters and digits in lower case, other runs of characters as one '-',
// "-2", "-3" ... for names taken before.
std::vector<std::string> marker_picture_names(const std::vector<FlightMarker>& markers);

std::vector<MarkerCheck> check_markers(Replay& replay, const std::string& goldens, bool record,
                                       const std::string& diffs);

}  // namespace gaugehost
