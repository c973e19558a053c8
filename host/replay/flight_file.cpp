// The flight file's rows, and the two passes over a file: the outline's,
// which reads the header and directives (flight_header.h) and checks every
// row, and the replay's, which streams the rows again. Lines and cells:
// flight_lines.h.
#include "host/replay/flight_file.h"

#include "host/base/files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <utility>

#include "host/replay/column_map.h"
#include "host/replay/flight_header.h"
#include "host/replay/flight_lines.h"

namespace gaugehost {
namespace {

using namespace flight_text;

// Parses data rows under a header, carrying values across empty cells.
class RowParser {
 public:
  // Copies what it needs from the outline, so the columns, their cells and the header's width must
  // be filled in first; later changes to the outline do not reach the parser. Values start at 0,
  // which a column shows until its first filled cell, whatever offset its map gives.
  RowParser(const FlightOutline& outline, Dialect dialect)
      : columns_(outline.columns),
        header_cells_(outline.header_cells),
        time_cell_(outline.time_cell),
        time_factor_(outline.time_factor),
        previous_(outline.columns.size(), 0.0),
        cutter_(dialect) {}

  // None for a row of empty cells only: what a spreadsheet writes for a row
  // it once had.
  std::optional<FlightRow> parse(const LineSource& source, std::string_view line) {
    const std::vector<Cell>& cells = cutter_.cut(source, line);
    std::size_t expected = header_cells_;
    std::size_t count = cells.size();
    // A spreadsheet's separator after the last column.
    if (count == expected + 1 && cells.back().text.empty() && !cells.back().quoted) --count;
    // Comes before the width check, so an empty row passes at any width. It also leaves the
    // previous time and values untouched.
    if (std::all_of(cells.begin(), cells.end(), [](const Cell& cell) { return cell.text.empty() && !cell.quoted; })) {
      return std::nullopt;
    }
    // Under a header of two columns, `1,29,92` cuts into three cells when the separator is a
    // comma, hence the hint about the decimal comma.
    if (count != expected) {
      bool more = count > expected;
      int column = more ? column_at(line, cells[expected].offset - 1) : column_at(line, line.size());
      std::string fix = more && cutter_.dialect().separator == ','
                            ? "; write one cell per column (a decimal comma, as in 29,92, needs ';' between the cells)"
                            : "; write one cell per column (an empty cell keeps the value before it)";
      throw source.error(column, "a row of " + std::to_string(count) + " cells under a header of " +
                                     std::to_string(expected) + fix);
    }
    FlightRow row;
    row.line = source.number();
    const Cell& time = cells[time_cell_];
    if (time.text.empty()) throw source.error(column_at(line, time.offset), "the time is missing");
    row.time = scaled(source, line, time, time_factor_, 0, "time");
    // Tested after scaling, like the order check below it. Equal times are accepted; only a step
    // back is refused.
    if (row.time < 0) throw source.error(column_at(line, time.offset), "time " + std::string(time.text) + " is negative");
    if (previous_time_ && row.time < *previous_time_) {
      throw source.error(column_at(line, time.offset), "time " + std::string(time.text) + " is before the previous row's " +
                                                           previous_text_);
    }
    previous_time_ = row.time;
    // The cell's own text is kept beside the scaled number, so that the message quotes what the
    // file shows.
    previous_text_ = std::string(time.text);
    row.values.resize(previous_.size());
    row.written.resize(previous_.size());
    for (std::size_t c = 0; c < previous_.size(); ++c) {
      const FlightColumn& column = columns_[c];
      const Cell& cell = cells[column.cell];
      if (!cell.text.empty()) {
        previous_[c] = scaled(source, line, cell, column.factor, column.offset, "value");
        // Tells a value this row gives from one carried down: after 500, an empty cell yields 500
        // again with `written` false.
        row.written[c] = true;
      }
      row.values[c] = previous_[c];
    }
    return row;
  }

 private:
  // A cell's number as a column map scales it; the scaled number must be finite too.
  double scaled(const LineSource& source, std::string_view line, const Cell& cell, double factor, double offset,
                const char* what) const {
    double number = cell_number(source, line, cell, cutter_.dialect(), what);
    // Unscaled columns return the parsed number itself. With factor -1 and offset 360, a cell of
    // 90 becomes 270.
    if (factor == 1 && offset == 0) return number;
    double value = number * factor + offset;
    // A finite cell can still overflow here: 1e308 times 10 is infinite.
    if (!std::isfinite(value)) {
      throw source.error(column_at(line, cell.offset), std::string(what) + " " + in_quotes(cell.text) +
                                                           " is out of range once the column map scales it");
    }
    return value;
  }

  std::vector<FlightColumn> columns_;
  std::size_t header_cells_;
  std::size_t time_cell_;
  double time_factor_;
  std::vector<double> previous_;
  CellCutter cutter_;
  std::optional<double> previous_time_;
  std::string previous_text_;
};

// A stream of the file at `path`; a folder or a missing file is an error.
std::unique_ptr<std::ifstream> open_flight(const std::string& path) {
  // The stream is returned by pointer so that FlightRows can own it for as long as it reads.
  // note_input() is reached only once the file is open.
  std::string problem = unreadable_reason(path);
  if (!problem.empty()) throw HostError("cannot read flight file " + path + ": " + problem);
  auto in = std::make_unique<std::ifstream>(path_from_utf8(path), std::ios::binary);
  if (!*in) throw HostError("cannot read flight file " + path + ": cannot open it");
  note_input(path);
  return in;
}

}  // namespace

// Builds the message as `file:line:column: what`, for example `log.csv:12:5: the time is missing`.
FlightError::FlightError(const std::string& file, int line, int column, const std::string& what)
    : HostError(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what) {}

// The first data line is the header and fixes the dialect; later ones are rows. Directives are
// taken before or after it. With a map the header is matched by name, without one it is read as a
// flight's own. A fault throws, so a returned outline has a header and at least one row that
// passed the parser.
FlightOutline read_flight_outline(std::istream& in, const std::string& file, const ColumnMap* map) {
  FlightOutline outline;
  outline.file = file;
  LineSource source(in, file);
  std::vector<PendingStep> steps;
  DirectiveParser directives(source, outline, steps);
  std::optional<RowParser> rows;
  std::optional<Dialect> named;
  std::string line;
  while (source.next(line)) {
    if (std::optional<Dialect> separator = separator_line(source, line)) {
      named = separator;
      continue;
    }
    Classified kind = classify(line);
    if (kind.kind == LineKind::directive) {
      directives.parse(line, kind);
    } else if (kind.kind == LineKind::data) {
      if (!rows) {
        // A dialect named by a separator line wins over the one the header suggests.
        Dialect dialect = named.value_or(dialect_of_header(line));
        CellCutter header(dialect);
        const std::vector<Cell>& cells = header.cut(source, line);
        if (map) {
          map_header(source, line, cells, *map, outline);
        } else {
          outline.columns = parse_header(source, line, cells);
          // Without a map the time is the first cell, so the columns follow from cell 1:
          // `time,a,b` gives two columns in cells 1 and 2 and a width of 3.
          for (std::size_t c = 0; c < outline.columns.size(); ++c) outline.columns[c].cell = c + 1;
          outline.header_cells = outline.columns.size() + 1;
        }
        // Has to follow the filling of the outline, because the parser copies the layout now.
        rows.emplace(outline, dialect);
        continue;
      }
      std::optional<FlightRow> row = rows->parse(source, line);
      if (!row) continue;
      // Times do not decrease, so the first and last rows bound the flight. Rows of empty cells
      // are not counted.
      if (outline.rows == 0) outline.first_time = row->time;
      outline.last_time = row->time;
      ++outline.rows;
    }
  }
  int end_line = source.number() + 1;
  if (!rows) throw FlightError(file, end_line, 1, "the file ends before its header (time,...)");
  if (outline.rows == 0) throw FlightError(file, end_line, 1, "the file has no rows under its header");
  // Waits for the end of the file, when the columns and all directives have been read.
  resolve_steps(outline, steps);
  auto by_time = [](const auto& a, const auto& b) { return a.time < b.time; };
  // The stable sort keeps entries with the same time in the order the file gives them.
  std::stable_sort(outline.markers.begin(), outline.markers.end(), by_time);
  std::stable_sort(outline.presses.begin(), outline.presses.end(), by_time);
  return outline;
}

FlightOutline read_flight_outline(const std::string& path, const ColumnMap* map) {
  std::unique_ptr<std::ifstream> stream = open_flight(path);
  std::ifstream& in = *stream;
  return read_flight_outline(in, path, map);
}

// State of the second pass. It lives behind a pointer, so moving a FlightRows leaves the stream
// and the LineSource built on it where they are.
struct FlightRows::Reader {
  Reader(std::unique_ptr<std::istream> stream, const FlightOutline& outline)
      : in(std::move(stream)), source(*in, outline.file) {
    // Where the cells are, without the outline's directives.
    cells.columns = outline.columns;
    cells.header_cells = outline.header_cells;
    cells.time_cell = outline.time_cell;
    cells.time_factor = outline.time_factor;
  }

  // Declared before `source`, which is constructed from `*in`; members are initialised in the
  // order of declaration.
  std::unique_ptr<std::istream> in;
  LineSource source;
  FlightOutline cells;
  std::optional<RowParser> rows;  // from the header on, in the dialect it shows
  std::optional<Dialect> named;   // the dialect a first line "sep=" names
  std::string line;
};

FlightRows::FlightRows(std::unique_ptr<std::istream> in, const FlightOutline& outline)
    : reader_(std::make_unique<Reader>(std::move(in), outline)) {}

FlightRows FlightRows::open(const std::string& path, const FlightOutline& outline) {
  return FlightRows(open_flight(path), outline);
}

// Defined here, where Reader is complete, as unique_ptr needs for destroying it. A moved-from
// FlightRows has no reader, so next() must not be called on it.
FlightRows::FlightRows(FlightRows&&) noexcept = default;
FlightRows& FlightRows::operator=(FlightRows&&) noexcept = default;
FlightRows::~FlightRows() = default;

// Gives the rows in file order, then nullopt at the end. The checks of the first pass run again,
// so a row that no longer fits the outline throws.
std::optional<FlightRow> FlightRows::next() {
  Reader& r = *reader_;
  while (r.source.next(r.line)) {
    if (std::optional<Dialect> separator = separator_line(r.source, r.line)) {
      r.named = separator;
      continue;
    }
    // Directives are skipped here; the outline pass has parsed them already.
    if (classify(r.line).kind != LineKind::data) continue;
    if (!r.rows) {
      // The first data line is the header: it serves to choose the dialect, while the cell
      // positions come from the outline.
      r.rows.emplace(r.cells, r.named.value_or(dialect_of_header(r.line)));
      continue;
    }
    if (std::optional<FlightRow> row = r.rows->parse(r.source, r.line)) return row;
  }
  return std::nullopt;
}

}  // namespace gaugehost
