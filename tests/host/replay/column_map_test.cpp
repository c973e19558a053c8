// Column maps: other tools' CSV read as flights, compared at moments with
// the values the map's factors and offsets give; the shipped log and its map;
// every malformed map, and every clash between a map and a header, named by
// file, line and column.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "host/replay/column_map.h"
#include "host/replay/flight_file.h"
#include "host/replay/flight_track.h"
#include "tests/support/test_support.h"

namespace column_map_test {

using gaugehost::ColumnMap;
using gaugehost::FlightError;
using gaugehost::FlightOutline;
using gaugehost::FlightRows;
using gaugehost::FlightTrack;

// Runs column maps over CSV text held in memory and checks the values, the ignored columns and the
// error messages that come out. Text goes through map_of, then outline_of, which checks the map
// against the header and the rows; values_at then reads the same CSV text a second time through a
// track built on that outline. The two passes must therefore get identical text. An error may come
// from the map alone or from the map meeting the CSV, and both arrive as a FlightError whose whole
// message is compared.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The name m.map is just a label for an in-memory stream, and the expected messages begin with it.
// Faults in the map's own grammar surface here, before any CSV is read.
ColumnMap map_of(const std::string& text) {
  std::istringstream in(text);
  return gaugehost::read_column_map(in, "m.map");
}

// The map is handed over for this pass alone. The later row pass gets the outline and no map, so
// the factors and offsets have to travel in the outline.
FlightOutline outline_of(const std::string& csv, const ColumnMap& map) {
  std::istringstream in(csv);
  return gaugehost::read_flight_outline(in, "log.csv", &map);
}

// The track's value of every token at `t`.
std::map<ID32, double> values_at(const std::string& csv, const FlightOutline& outline, double t) {
  // A new track reads the CSV from its start on each call, so a moment's values never depend on
  // which moments were asked for before. The rows take ownership of the stream.
  FlightTrack track(outline, FlightRows(std::make_unique<std::istringstream>(csv), outline));
  track.advance_to(t);
  std::map<ID32, double> values;
  for (const auto& [token, value] : track.variables()) values[token] = value;
  return values;
}

// The time is in seconds after the map's time factor: a row written as 2000 ms is looked up at 2.
// Just the tokens listed are compared.
struct Expected {
  double time;
  std::map<ID32, double> values;
};

struct MappedCsv {
  const char* name;
  std::string map;
  std::string csv;
  std::vector<Expected> moments;
  // Columns that the map does not name, in the header's order and as it spells them.
  std::vector<std::string> ignored;
};

TEST(ColumnMap, OtherToolsCsvReplaysWithTheMapsValues) {
  // In the first case 2.5 lies a quarter of the way from 0 to 10, so altitude is 250 + 0.25 * 1000
  // = 500, and a heading of 225 becomes 225 * -1 + 360 = 135. In the last, the row at 1 leaves kt
  // empty and stands at 100; halfway to the 200 at time 2 gives 150, and 150 * 128 = 19200 for the
  // second variable.
  const MappedCsv cases[] = {
      {"log_with_unit_suffixes",
       "time = time-sec\naltitude-ft = altitude\nnlf = load_factor * 624\nheading-deg = radio_compass_card * -1 + 360\n",
       "time-sec,altitude-ft,airspeed-kt,nlf,heading-deg\n0,250,0,1,270\n10,1250,90,2,90\n",
       {{0, {{74, 250}, {351, 624}, {45, 90}}},
        {2.5, {{74, 500}, {351, 624 * 1.25}, {45, 90 + 0.25 * 180}}},
        {30, {{74, 1250}, {351, 1248}, {45, 270}}}},
       {"airspeed-kt"}},
      // A spreadsheet: semicolons, decimal commas, quoted names, the time not first.
      {"spreadsheet_time_in_seconds",
       "# metric\ntime = Time (s)\nAltitude (m) = altitude * 3.28084\nOil (bar) = 562 * 2900.75\n",
       "\"Altitude (m)\";\"Time (s)\";\"Note\";\"Oil (bar)\"\n100;0;taxi;0\n300,5;4;climb;5,5\n",
       {{0, {{74, 328.084}, {562, 0}}},
        {1, {{74, (100 + 0.25 * 200.5) * 3.28084}, {562, 0.25 * 5.5 * 2900.75}}},
        {4, {{74, 300.5 * 3.28084}, {562, 5.5 * 2900.75}}}},
       {"Note"}},
      // Milliseconds, a hex token, names in another case, a name with '=' quoted.
      {"milliseconds_and_quoted_names",
       "TIME = \"t=ms\" * 0.001\n\"Flaps = pos\" = 0x148 * 16383\nALT = Altitude + 100\n",
       "t=ms,alt,flaps = pos,spare\n0,0,0,x\n2000,1000,1,y\n",
       {{0, {{74, 100}, {328, 0}}}, {1, {{74, 600}, {328, 8191.5}}}, {2, {{74, 1100}, {328, 16383}}}},
       {"spare"}},
      // One column driving two variables; empty cells keep the value before.
      {"one_column_two_variables",
       "time = s\nkt = airspeed\nkt = airspeed_striped * 128\n",
       "s,kt\n0,100\n1,\n2,200\n",
       {{1, {{61, 100}, {63, 12800}}}, {1.5, {{61, 150}, {63, 19200}}}, {2, {{61, 200}, {63, 25600}}}},
       {}},
  };
  for (const MappedCsv& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnMap map = map_of(c.map);
    FlightOutline outline = outline_of(c.csv, map);
    EXPECT_EQ(outline.ignored_columns, c.ignored);
    for (const Expected& moment : c.moments) {
      std::map<ID32, double> values = values_at(c.csv, outline, moment.time);
      for (const auto& [token, value] : moment.values) {
        // The tolerance grows with the value, since scaled products are not exact: 25600 may be
        // off by 0.0000256, and values below 1 by 1e-9. A token the track does not report reads as
        // 0 here.
        EXPECT_NEAR(values[token], value, 1e-9 * std::max(1.0, std::fabs(value)))
            << "token " << token << " at " << moment.time;
      }
    }
  }
}

// The shipped log, made by tools/flight, read through the shipped map: at three
// moments (on a row, between rows, at the end) every mapped variable is the
// log's cell times the documented factor plus offset.
TEST(ColumnMap, TheShippedLogReplaysWithItsMap) {
  const std::string log = file_text(KORVAN_SOURCE_DIR "/docs/flights/sample_circuit_log.csv");
  const std::string map_text = file_text(KORVAN_SOURCE_DIR "/docs/flights/sim_log.map");
  // A file that cannot be opened reads as empty text, so this stops the test before the header is
  // parsed.
  ASSERT_FALSE(log.empty());
  struct Conversion {
    const char* column;
    ID32 token;
    double factor, offset;
  };
  // Written out by hand instead of taken from the map, so a changed factor in the shipped map has
  // to be changed here as well.
  const Conversion conversions[] = {
      {"altitude-ft", 74, 1, 0},       {"airspeed-kt", 61, 1, 0},
      {"vne-kt", 63, 128, 0},          {"nlf", 351, 624, 0},
      {"flaps-norm", 328, 16383, 0},   {"oil-pressure-psi", 562, 200, 0},
      {"hydraulic-pressure-psi", 732, 144, 0}, {"fuel-gal", 791, 6, 0},
      {"heading-deg", 45, -1, 360},    {"adf-bearing-deg", 22, 1, 0},
      {"inhg", 76, 1, 0},
  };
  // The log's rows as the test reads them: plain comma-separated numbers.
  std::istringstream lines(log);
  std::string line;
  std::getline(lines, line);
  std::vector<std::string> header;
  // The stream copies the line before getline reuses the same string for the cells, so overwriting
  // it is harmless.
  for (std::stringstream cells(line); std::getline(cells, line, ',');) header.push_back(line);
  std::vector<std::vector<double>> rows;
  while (std::getline(lines, line)) {
    std::vector<double> row;
    // std::stod throws on an empty cell, so this simple reader needs a number in each cell of the
    // log.
    for (std::stringstream cells(line); std::getline(cells, line, ',');) row.push_back(std::stod(line));
    rows.push_back(row);
  }
  // A name that is not in the header gives header.size(), which the loop over the conversions
  // asserts against before it indexes a row.
  auto column = [&](const char* name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  ColumnMap map = map_of(map_text);
  FlightOutline outline = outline_of(log, map);
  EXPECT_EQ(outline.ignored_columns, (std::vector<std::string>{"rpm", "roll-deg"}));
  std::size_t time = column("time-sec");
  ASSERT_GT(rows.size(), 100u);
  // Row 60 itself, a third of the way from row 100 to 101, and past the last row.
  struct Moment {
    std::size_t row;
    double fraction;
  };
  for (Moment m : {Moment{60, 0}, Moment{100, 1.0 / 3}, Moment{rows.size() - 1, 0}}) {
    const std::vector<double>& at = rows[m.row];
    // The last row is its own successor, which keeps the index in range and makes the expected
    // value stay put.
    const std::vector<double>& next = rows[std::min(m.row + 1, rows.size() - 1)];
    double t = at[time] + m.fraction * (next[time] - at[time]);
    // For the last row the track is asked 5 seconds past the end, where it must still give that
    // row's values.
    std::map<ID32, double> values = values_at(log, outline, m.row + 1 == rows.size() ? t + 5 : t);
    for (const Conversion& c : conversions) {
      std::size_t i = column(c.column);
      ASSERT_LT(i, header.size()) << c.column;
      // Interpolating the raw cells and then scaling equals interpolating the scaled values,
      // because factor and offset are linear. It holds only for columns that do not step.
      double raw = at[i] + m.fraction * (next[i] - at[i]);
      EXPECT_NEAR(values[c.token], raw * c.factor + c.offset, 1e-6) << c.column << " at " << t;
    }
  }
}

struct BadMap {
  const char* name;
  std::string map;
  std::string csv;
  std::string message;
};

TEST(ColumnMap, EachErrorNamesItsFileLineAndColumn) {
  const std::string csv = "time-sec,altitude-ft,nlf\n0,1,1\n";
  // Columns count from 1, and something missing is placed where it was expected: the 20 characters
  // of "altitude-ft altitude" put the missing '=' at 21. A missing time line is placed on the line
  // after the map's last. In bad_mapped_cell the word "fine" passes because its column is ignored,
  // while "one" does not. Scaling 1e10 by 1e300 overflows a double, and times going back are
  // quoted as the file writes them, 1000 and 2000, not as 1 and 2.
  const BadMap cases[] = {
      {"no_equals", "time = time-sec\naltitude-ft altitude\n", csv,
       "m.map:2:21: no '=': write 'SOURCE_COLUMN = VARIABLE [* FACTOR] [+ OFFSET]', or 'time = SOURCE_COLUMN [* "
       "FACTOR]'"},
      {"unknown_variable", "time = time-sec\naltitude-ft = altitud\n", csv,
       "m.map:2:15: unknown variable 'altitud' (a token, or one of " + testsupport::known_variable_names() + ")"},
      {"no_variable", "time = time-sec\nnlf = * 624\n", csv,
       "m.map:2:7: no variable after '=' (a token, or a name such as altitude); write 'SOURCE_COLUMN = VARIABLE [* "
       "FACTOR] [+ OFFSET]', or 'time = SOURCE_COLUMN [* FACTOR]'"},
      {"bad_factor", "time = time-sec\nnlf = load_factor * six\n", csv,
       "m.map:2:21: bad factor 'six' (a decimal number, such as 0.3048)"},
      {"nan_factor", "time = time-sec\nnlf = load_factor * nan\n", csv,
       "m.map:2:21: bad factor 'nan' (a decimal number, such as 0.3048)"},
      {"missing_offset", "time = time-sec\nnlf = load_factor * 624 +\n", csv, "m.map:2:25: no offset after '+'"},
      {"minus_offset", "time = time-sec\nnlf = load_factor - 1\n", csv,
       "m.map:2:19: unexpected '- 1'; write an offset below 0 as '+ -32'"},
      {"offset_before_factor", "time = time-sec\nnlf = load_factor + 1 * 2\n", csv,
       "m.map:2:23: unexpected '* 2'; write '* FACTOR' before '+ OFFSET'"},
      {"time_factor_zero", "time = time-sec * 0\n", csv,
       "m.map:1:19: the time's factor must be above 0, so that times still go forward"},
      {"time_with_offset", "time = time-sec * 2 + 1\n", csv, "m.map:1:21: unexpected '+ 1'; the time takes a factor only"},
      {"second_time_line", "time = time-sec\n# again\nTime = nlf\n", csv,
       "m.map:3:1: a second time line (the first is on line 1)"},
      {"variable_twice", "time = time-sec\naltitude-ft = altitude\nnlf = 74\n", csv,
       "m.map:3:7: variable '74' (token 74) is mapped already, on line 2"},
      {"no_time_line", "# only\naltitude-ft = altitude\n", csv,
       "m.map:3:1: the map has no time line; write 'time = SOURCE_COLUMN', naming the column of seconds"},
      {"unclosed_quote", "time = \"time-sec\nnlf = load_factor\n", csv,
       "m.map:1:8: a quoted column name without its closing quote"},
      {"no_column_name", "time = time-sec\n = altitude\n", csv,
       "m.map:2:2: no column name before '='; write 'SOURCE_COLUMN = VARIABLE [* FACTOR] [+ OFFSET]', or 'time = "
       "SOURCE_COLUMN [* FACTOR]'"},
      // The map against the header and the rows.
      {"column_not_in_header", "time = time-sec\n  airspeed-kt = airspeed\n", csv,
       "m.map:2:3: no column 'airspeed-kt' in the header of log.csv (line 1)"},
      {"time_column_not_in_header", "time = seconds\n", csv, "m.map:1:8: no column 'seconds' in the header of log.csv (line 1)"},
      {"column_twice_in_header", "time = time-sec\nnlf = load_factor\n", "time-sec,NLF,nlf\n0,1,1\n",
       "log.csv:1:14: column 'nlf' again (columns 2 and 3): the column map of m.map cannot tell which it means"},
      {"bad_mapped_cell", "time = time-sec\nnlf = load_factor\n", "time-sec,note,nlf\n0,fine,1\n1,ok,one\n",
       "log.csv:3:6: bad value 'one' (a decimal number)"},
      {"scaled_out_of_range", "time = time-sec\nnlf = load_factor * 1e300\n", "time-sec,nlf\n0,1e10\n",
       "log.csv:2:3: value '1e10' is out of range once the column map scales it"},
      {"time_going_back_after_scaling", "time = ms * 0.001\n", "ms,x\n2000,1\n1000,2\n",
       "log.csv:3:1: time 1000 is before the previous row's 2000"},
  };
  for (const BadMap& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays in place when nothing throws, so such a case fails with a readable difference.
    std::string message = "(no error)";
    try {
      outline_of(c.csv, map_of(c.map));
    } catch (const FlightError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
  }
}

TEST(ColumnMap, TheIgnoredColumnsAreNamedOnceInOneLine) {
  ColumnMap map = map_of("time = t\n");
  std::string header = "t";
  for (int i = 1; i <= 12; ++i) header += ",c" + std::to_string(i);
  // The row is a 0 and twelve commas, thirteen cells to match the header of t and c1 to c12. The
  // note names the first ten ignored columns and counts the other two.
  FlightOutline outline = outline_of(header + "\n0" + std::string(12, ',') + "\n", map);
  EXPECT_EQ(gaugehost::ignored_columns_note(outline),
            "log.csv: the column map leaves out 12 columns, ignored: c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, and 2 more");
  EXPECT_EQ(gaugehost::ignored_columns_note(outline_of("t\n0\n", map)), "");
}

}  // namespace column_map_test
