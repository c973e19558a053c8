// The flight file: a recorded or made-up flight as CSV text (UTF-8).
//
//   # title: Sample circuit
//   # step: flap_lever
//   # marker: 42.0 Flaps up
//   # click: 62.0 korvan_flaps 25,60
//   # hold: 120.0 korvan_altimeter 36,175 for 2.0
//   time,altitude,airspeed,328
//   0,250,0,8191
//   0.5,,3.2,
//
// The header's first column is `time` (seconds, never decreasing); every other
// column is a host variable, by token or by its readable name (variables.h of
// host/run), in any case. An empty cell keeps the previous value (0 before
// the column's first value). The cells are cut as a spreadsheet writes them
// (flight_lines.h): by the header's separator (comma, semicolon or tab, or
// the one a first line "sep=;" names, as Excel writes it),
// quoted or not, with decimal commas where the separator is not the comma.
// `#` lines are comments; a `#` followed by a lowercase word and a colon is a
// directive.
//
// A file is read twice: once whole, for its outline (header, directives, the
// time span) and to find any error before anything is drawn; then row by row
// while it replays, holding one row at a time, so that a file of any length
// replays in the same memory.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "runtime/panel.h"

namespace gaugehost {

// The latest flight time, in seconds, that a command or the workbench takes.
inline constexpr double kLatestFlightTime = 1e9;

// A malformed flight file or column map; what() is "FILE:LINE:COLUMN: what".
struct FlightError : HostError {
  FlightError(const std::string& file, int line, int column, const std::string& what);
};

// Where a directive stands in its file, for messages about it later.
struct FilePlace {
  int line = 0;
  int column = 0;
};

struct FlightColumn {
  ID32 token = 0;
  std::string heading;    // as the header writes it: "altitude" or "74"
  bool stepping = false;  // holds its value from row to row instead of changing linearly
  // Which cell of a row holds it (0 is the time's, without a column map), and
  // what the cell's number becomes: number * factor + offset.
  std::size_t cell = 0;
  double factor = 1;
  double offset = 0;
};

struct FlightMarker {
  double time = 0.0;
  std::string label;
  FilePlace place;
};

// A recorded click or held button on one gauge, in its background pixels.
struct FlightPress {
  double time = 0.0;
  std::string gauge;  // the gauge's name, "korvan_flaps"
  int x = 0;
  int y = 0;
  // A hold: the button stays down for this many repeats of the area's
  // action, one every kHoldRepeatSeconds from `time`; none for a click.
  std::optional<int> held_repeats;
  FilePlace place;
};

// The host's repeat rate for a held button, as the replay runs it.
inline constexpr double kHoldRepeatSeconds = 0.1;

// What a whole pass over the file finds, besides its rows.
struct FlightOutline {
  std::string file;  // the name messages give
  std::string title;
  std::vector<FlightColumn> columns;  // the variables, in header order (without `time`)
  std::vector<FlightMarker> markers;  // in order of time, then of line
  std::vector<FlightPress> presses;   // in order of time, then of line
  double first_time = 0.0;
  double last_time = 0.0;
  std::int64_t rows = 0;
  // Where a row's cells are: how many the header has, which is the time's,
  // and what its number is multiplied by (a column map may move and scale it).
  std::size_t header_cells = 0;
  std::size_t time_cell = 0;
  double time_factor = 1;
  // The header's columns a column map leaves out, as the header writes them.
  std::vector<std::string> ignored_columns;
};

// One row of values; empty cells already hold the value before them.
struct FlightRow {
  double time = 0.0;
  std::vector<double> values;  // one per column of the outline
  std::vector<bool> written;   // whether the cell was filled in the file
  int line = 0;
};

// Limits that keep a damaged or hostile file from taking unbounded memory or
// time: whatever it holds, reading it is linear in its size, and replaying it
// runs at most kMostPressRuns actions (each click, and each run of a held
// button's action, counts one).
inline constexpr std::size_t kMostLineBytes = 65536;
inline constexpr std::size_t kMostColumns = 1024;
inline constexpr std::size_t kMostDirectives = 100000;
inline constexpr std::size_t kMostStepWords = kMostColumns;
inline constexpr std::size_t kMostMarkers = 1000;
inline constexpr std::size_t kMostMarkerLabel = 200;  // characters
inline constexpr std::int64_t kMostPressRuns = 100000;

struct ColumnMap;

// The whole file read once; throws FlightError (or HostError when the file
// cannot be opened). With a column map (column_map.h) the header's columns
// are the map's, in any order and among others; without one the first is
// `time` and every other names a variable.
FlightOutline read_flight_outline(std::istream& in, const std::string& file, const ColumnMap* map = nullptr);
FlightOutline read_flight_outline(const std::string& path, const ColumnMap* map = nullptr);

// The rows of a flight, one at a time, read again from the start of the file.
class FlightRows {
 public:
  FlightRows(std::unique_ptr<std::istream> in, const FlightOutline& outline);
  static FlightRows open(const std::string& path, const FlightOutline& outline);
  FlightRows(FlightRows&&) noexcept;
  FlightRows& operator=(FlightRows&&) noexcept;
  ~FlightRows();

  // The next row, or none after the last. Throws FlightError.
  std::optional<FlightRow> next();

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace gaugehost
