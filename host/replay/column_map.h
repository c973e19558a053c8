// A column map: how another tool's CSV (a log, a spreadsheet) reads as a
// flight. A small text file, one line a column:
//
//   # an open simulator's log
//   time = time-sec
//   altitude-ft = altitude
//   nlf = load_factor * 624
//   heading-deg = radio_compass_card * -1 + 360
//
// `SOURCE_COLUMN = VARIABLE [* FACTOR] [+ OFFSET]` names a column of the CSV's
// header (in any case; in double quotes when it holds '=' or '"') and the
// variable it drives, by name or token as a flight's header names it; the
// cell's number times FACTOR plus OFFSET is the variable's value, in the
// gauges' units. One line `time = SOURCE_COLUMN [* FACTOR]` names the
// seconds (a column name holding '*' is quoted there). Blank and `#` lines
// are comments. The CSV's other columns are ignored, and listed once.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "host/replay/flight_file.h"
#include "host/replay/flight_lines.h"

namespace gaugehost {

struct MappedColumn {
  std::string source;  // the CSV's column, as the map writes it
  ID32 token = 0;
  double factor = 1;
  double offset = 0;
  FilePlace place;  // where the map names the source column
};

struct ColumnMap {
  std::string file;  // the name messages give
  std::vector<MappedColumn> columns;
  std::string time_source;
  double time_factor = 1;
  FilePlace time_place;
};

// Throws FlightError naming the map's file, line and column (or HostError
// when it cannot be opened).
ColumnMap read_column_map(std::istream& in, const std::string& file);
ColumnMap read_column_map(const std::string& path);

// The warning that names the columns a map left out of `outline`'s header,
// at most ten of them by name; empty when it left none out.
std::string ignored_columns_note(const FlightOutline& outline);

namespace flight_text {

// The flight reader's side: the header's cells matched with the map's
// columns, filling the outline's columns and where a row's cells are. A map's
// column the header lacks is an error at the map's line; one the header has
// twice, at the header's.
void map_header(const LineSource& source, std::string_view line, const std::vector<Cell>& cells,
                const ColumnMap& map, FlightOutline& outline);

}  // namespace flight_text
}  // namespace gaugehost
