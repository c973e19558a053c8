// The flight file's text: its lines (bounded, checked for UTF-8), what kind
// each is, and the cells of a header or a row as spreadsheets write them:
// separated by commas, semicolons or tabs, quoted or not. Used by the header
// and directives (flight_header.h) and the rows (flight_file.cpp).
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/replay/flight_file.h"

namespace gaugehost::flight_text {

// The 1-based column of byte `offset`, counting characters, not bytes.
int column_at(std::string_view line, std::size_t offset);

// Characters of a line up to byte offsets that only grow: each byte is
// counted once however many pieces ask.
class ColumnCounter {
 public:
  explicit ColumnCounter(std::string_view line) : line_(line) {}
  int at(std::size_t offset);

 private:
  std::string_view line_;
  std::size_t counted_ = 0;
  int column_ = 1;
};

// A piece of a line and where it starts.
struct Piece {
  std::string_view text;
  std::size_t offset = 0;
};

bool is_blank(char c);
Piece trimmed(std::string_view line, std::size_t from, std::size_t to);
// Words separated by blanks (and by commas, when `commas`).
std::vector<Piece> words_of(std::string_view line, std::size_t from, bool commas = false);
std::string in_quotes(std::string_view text);
std::string lower_case(std::string_view text);  // ASCII letters only

// A decimal number as people write it: digits with an optional sign, point
// and exponent. No hex, no "inf" or "nan": a flight holds finite readings.
enum class NumberFault { none, malformed, out_of_range };
NumberFault parse_decimal(std::string_view text, double& value);

// Lines of a stream, each at most kMostLineBytes long, checked for UTF-8,
// without the line end (LF or CR LF) or a leading byte-order mark.
class LineSource {
 public:
  LineSource(std::istream& in, std::string file);
  bool next(std::string& line);
  int number() const { return number_; }
  const std::string& file() const { return file_; }
  FlightError error(int column, const std::string& what) const { return {file_, number_, column, what}; }

 private:
  std::istream& in_;
  std::string file_;
  std::vector<char> buffer_;
  int number_ = 0;
};

enum class LineKind { blank, comment, directive, data };

struct Classified {
  LineKind kind = LineKind::blank;
  std::string_view word;  // a directive's word
  std::size_t rest = 0;   // where a directive's arguments start
};

Classified classify(std::string_view line);

// How a file writes its cells, as its header line shows.
struct Dialect {
  char separator = ',';
  // Files separated by ';' or tabs come from locales that write 29,92 for 29.92.
  bool decimal_comma = false;
};

// The separator the header uses most outside quotes (a tie goes to the
// comma, then the semicolon); a header of one cell is comma-separated.
Dialect dialect_of_header(std::string_view line);

// Excel writes "sep=;" as a file's first line to name its separator; the
// dialect of that separator when `line` is such a first line (a comma, a
// semicolon or a tab; another one is a FlightError), else none.
std::optional<Dialect> separator_line(const LineSource& source, std::string_view line);

// A cell of a header or a row: its text without blanks around it or its
// quotes, and where it starts (its opening quote, if quoted).
struct Cell {
  std::string_view text;
  std::size_t offset = 0;
  bool quoted = false;
};

// The cells of one line. Views into the line, or into the cutter's own copy
// for a quoted cell with doubled quotes: valid until the next call.
class CellCutter {
 public:
  explicit CellCutter(Dialect dialect) : dialect_(dialect) {}
  const std::vector<Cell>& cut(const LineSource& source, std::string_view line);
  Dialect dialect() const { return dialect_; }

 private:
  Dialect dialect_;
  std::vector<Cell> cells_;
  std::string unquoted_;
};

// The number in a cell, with the dialect's decimal comma; throws FlightError
// naming the cell as `what` ("time", "value").
double cell_number(const LineSource& source, std::string_view line, const Cell& cell, Dialect dialect,
                   const char* what);

}  // namespace gaugehost::flight_text
