// Column maps (column_map.h): the map's lines, and its columns matched with a
// CSV's header.
#include "host/replay/column_map.h"

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>

#include "host/base/files.h"
#include "host/replay/flight_header.h"

namespace gaugehost {
namespace {

using namespace flight_text;

// Error text shared by the parser's messages, so that a wrong line is answered with both forms a
// map line can take.
constexpr const char* kLineForms =
    "write 'SOURCE_COLUMN = VARIABLE [* FACTOR] [+ OFFSET]', or 'time = SOURCE_COLUMN [* FACTOR]'";

// The characters a variable's name or token is made of.
bool is_variable_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Parses a map line by line into `map_`: parse() takes the data lines in file order, then finish()
// checks what can be known only at the end. The first fault throws, so a map is either read whole
// or not returned at all.
class MapParser {
 public:
  // Source and map are held by reference, so both must outlive the parser. The source must also be
  // the one that delivered the current line, since error places take their line number from it.
  MapParser(const LineSource& source, ColumnMap& map) : source_(source), map_(map) {}

  void parse(std::string_view line) {
    // Only a view is kept: the helpers and error() use it while this call runs, and the caller
    // reuses the string behind it for the next line.
    line_ = line;
    std::size_t equals = outside_quotes(0, '=');
    if (equals == std::string_view::npos) throw error(line.size(), "no '=': " + std::string(kLineForms));
    Piece left = trimmed(line, 0, equals);
    // The comparison sees the raw text, quotes included. So `time = t` is the time line, while
    // `"time" = altitude` maps a CSV column that happens to be called time.
    if (lower_case(left.text) == "time") return time_line(left.offset, equals + 1);
    Piece source = column_name(0, equals);
    std::size_t i = skip_blanks(equals + 1);
    std::size_t start = i;
    while (i < line.size() && is_variable_character(line[i])) ++i;
    if (i == start) throw error(start, "no variable after '=' (a token, or a name such as altitude); " + std::string(kLineForms));
    std::string_view variable = line.substr(start, i - start);
    // The variant holds either the variable's token or, when the name is refused, the message that
    // says why.
    std::variant<ID32, std::string> named = variable_named(variable);
    if (auto* what = std::get_if<std::string>(&named)) throw error(start, *what);
    // Factor 1 and offset 0 stand when the line gives neither. The name is copied because a quoted
    // one is a view into `unquoted_`, which the next quoted name overwrites.
    MappedColumn column{std::string(source.text), std::get<ID32>(named), 1, 0, place(source.offset)};
    i = skip_blanks(i);
    if (i < line.size() && line[i] == '*') column.factor = number(i, "factor");
    i = skip_blanks(i);
    if (i < line.size() && line[i] == '+') column.offset = number(i, "offset");
    i = skip_blanks(i);
    // The optional parts have a fixed order, factor then offset, so anything left is an error. In
    // `a = b + 32 * 2` the offset reads as 32 and parsing stops at '*', which picks the hint about
    // the order.
    if (i < line.size()) {
      std::string hint = line[i] == '-' ? "; write an offset below 0 as '+ -32'"
                         : line[i] == '*' ? "; write '* FACTOR' before '+ OFFSET'"
                                          : "; " + std::string(kLineForms);
      throw error(i, "unexpected " + in_quotes(line.substr(i)) + hint);
    }
    // Keyed by token and not by spelling, so a variable mapped once by name and once by number is
    // still caught. The stored line number lets the message point back to the first mapping.
    if (auto [at, fresh] = variables_.emplace(column.token, source_.number()); !fresh) {
      throw error(start, "variable " + in_quotes(variable) + " (token " + std::to_string(column.token) +
                             ") is mapped already, on line " + std::to_string(at->second));
    }
    // Checked before the push, so a map holds at most kMostColumns columns; the time line does not
    // count towards them.
    if (map_.columns.size() == kMostColumns) {
      throw error(source.offset, "more than " + std::to_string(kMostColumns) + " columns mapped");
    }
    map_.columns.push_back(std::move(column));
  }

  // Call after the last line. The error is placed at column 1 of the line after the end, where the
  // absent time line could be added.
  void finish() const {
    if (!time_line_) {
      throw FlightError(source_.file(), source_.number() + 1, 1,
                        "the map has no time line; write 'time = SOURCE_COLUMN', naming the column of seconds");
    }
  }

 private:
  FlightError error(std::size_t offset, const std::string& what) const {
    return source_.error(column_at(line_, offset), what);
  }
  FilePlace place(std::size_t offset) const { return {source_.number(), column_at(line_, offset)}; }

  std::size_t skip_blanks(std::size_t i) const {
    while (i < line_.size() && is_blank(line_[i])) ++i;
    return i;
  }

  // The first `wanted` at or after `from` that no double quotes hold.
  std::size_t outside_quotes(std::size_t from, char wanted) const {
    // The scan starts outside quotes, so `from` must not lie inside a quoted name. A doubled quote
    // flips the state twice and leaves it as it was: in `"a""=b" = x` the first '=' is skipped and
    // the second found.
    bool quoted = false;
    for (std::size_t i = from; i < line_.size(); ++i) {
      if (line_[i] == '"') quoted = !quoted;
      if (!quoted && line_[i] == wanted) return i;
    }
    return std::string_view::npos;
  }

  // A source column's name between `from` and `to`: quoted (doubled quotes
  // inside) or the text itself, without blanks around it.
  Piece column_name(std::size_t from, std::size_t to) {
    // For a quoted name the result points into `unquoted_` and stays valid until the next quoted
    // name is read; otherwise it points into the line.
    Piece text = trimmed(line_, from, to);
    if (text.text.empty()) throw error(text.offset, "no column name before '='; " + std::string(kLineForms));
    if (text.text.front() != '"') return text;
    unquoted_.clear();
    std::size_t i = text.offset + 1, end = text.offset + text.text.size();
    // Each round copies up to the next quote; a second quote right behind it stands for one quote
    // in the name, and a single one ends it. `"say ""hi"""` gives `say "hi"` in three rounds.
    while (true) {
      std::size_t close = line_.find('"', i);
      // The bound matters as well as the search: a quote past `end` belongs to a later part of the
      // line and cannot close this name.
      if (close == std::string_view::npos || close >= end) {
        throw error(text.offset, "a quoted column name without its closing quote");
      }
      unquoted_.append(line_.substr(i, close - i));
      i = close + 1;
      if (i < end && line_[i] == '"') {
        unquoted_.push_back('"');
        ++i;
        continue;
      }
      break;
    }
    if (i != end) throw error(i, "text after a quoted column name; write a quote inside it as two (\"\")");
    if (unquoted_.empty()) throw error(text.offset, "an empty column name");
    return {unquoted_, text.offset};
  }

  // The number after the operator at `at`, up to a blank or the next
  // operator; `at` moves past it.
  double number(std::size_t& at, const char* what) const {
    std::size_t operator_at = at;
    std::size_t start = skip_blanks(at + 1), i = start;
    // A '+' ends the number unless it is its first character or follows an exponent's e. From `*
    // 2e+3+5` the factor is 2e+3 and `at` is left on the second '+', where the offset begins.
    while (i < line_.size() && !is_blank(line_[i]) && line_[i] != '*' &&
           !(line_[i] == '+' && i > start && line_[i - 1] != 'e' && line_[i - 1] != 'E')) {
      ++i;
    }
    std::string_view text = line_.substr(start, i - start);
    double value = 0;
    if (text.empty()) throw error(operator_at, std::string("no ") + what + " after " + in_quotes(line_.substr(operator_at, 1)));
    if (parse_decimal(text, value) != NumberFault::none) {
      throw error(start, std::string("bad ") + what + " " + in_quotes(text) + " (a decimal number, such as 0.3048)");
    }
    at = i;
    return value;
  }

  void time_line(std::size_t word, std::size_t from) {
    if (time_line_) {
      throw error(word, "a second time line (the first is on line " + std::to_string(time_line_) + ")");
    }
    // Only '*' splits a time line. In `time = t + 3` the column sought is therefore `t + 3`,
    // blanks and plus included.
    std::size_t star = outside_quotes(from, '*');
    std::size_t name_end = star == std::string_view::npos ? line_.size() : star;
    Piece source = column_name(from, name_end);
    map_.time_source = std::string(source.text);
    map_.time_place = place(source.offset);
    if (star != std::string_view::npos) {
      std::size_t i = star;
      map_.time_factor = number(i, "factor");
      // Written as a negated comparison so that NaN would be refused along with zero and negative
      // factors.
      if (!(map_.time_factor > 0)) {
        throw error(skip_blanks(star + 1), "the time's factor must be above 0, so that times still go forward");
      }
      i = skip_blanks(i);
      if (i < line_.size()) throw error(i, "unexpected " + in_quotes(line_.substr(i)) + "; the time takes a factor only");
    }
    time_line_ = source_.number();
  }

  const LineSource& source_;
  ColumnMap& map_;
  std::string_view line_;
  // Holds the text of the last quoted column name, for the views that column_name() returns.
  std::string unquoted_;
  std::map<ID32, int> variables_;  // the line that maps each
  // Line of the time mapping; 0 means none has been read yet.
  int time_line_ = 0;
};

}  // namespace

ColumnMap read_column_map(std::istream& in, const std::string& file) {
  ColumnMap map;
  map.file = file;
  LineSource source(in, file);
  MapParser parser(source, map);
  std::string line;
  while (source.next(line)) {
    if (classify(line).kind != LineKind::data) continue;  // blank, or a '#' line
    parser.parse(line);
  }
  parser.finish();
  return map;
}

// The reason is asked for before opening because a failed stream alone could not say what is
// wrong; the check on the stream still covers a file that fails to open afterwards.
ColumnMap read_column_map(const std::string& path) {
  std::string problem = unreadable_reason(path);
  if (!problem.empty()) throw HostError("cannot read column map " + path + ": " + problem);
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  if (!in) throw HostError("cannot read column map " + path + ": cannot open it");
  return read_column_map(in, path);
}

std::string ignored_columns_note(const FlightOutline& outline) {
  const std::vector<std::string>& ignored = outline.ignored_columns;
  if (ignored.empty()) return {};
  // With 13 ignored columns the note names the first ten and ends with ", and 3 more".
  constexpr std::size_t kNamed = 10;
  std::string names;
  for (std::size_t i = 0; i < ignored.size() && i < kNamed; ++i) names += (i ? ", " : "") + ignored[i];
  if (ignored.size() > kNamed) names += ", and " + std::to_string(ignored.size() - kNamed) + " more";
  std::size_t count = ignored.size();
  return outline.file + ": the column map leaves out " + std::to_string(count) + (count == 1 ? " column" : " columns") +
         ", ignored: " + names;
}

namespace flight_text {

// Appends to the outline's columns, in the map's order and not the CSV's, so they must be empty on
// entry. Rows are found through `cell`, which is why the two orders may differ.
void map_header(const LineSource& source, std::string_view line, const std::vector<Cell>& cells,
                const ColumnMap& map, FlightOutline& outline) {
  std::size_t count = cells.size();
  // A separator after the last name yields one unquoted empty cell, which is not a column. A lone
  // cell is kept, so the count does not drop to zero here.
  if (count > 1 && cells.back().text.empty() && !cells.back().quoted) --count;
  // Each name's cells, without case, for the map's names to find.
  std::map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < count; ++i) by_name[lower_case(cells[i].text)].push_back(i);
  std::vector<bool> used(count, false);
  auto cell_of = [&](const std::string& name, const FilePlace& place) {
    auto found = by_name.find(lower_case(name));
    if (found == by_name.end()) {
      throw FlightError(map.file, place.line, place.column,
                        "no column " + in_quotes(name) + " in the header of " + outline.file + " (line " +
                            std::to_string(source.number()) + ")");
    }
    // Tested only for names the map asks for: repeated names among the ignored columns do no harm
    // and pass.
    if (found->second.size() > 1) {
      const Cell& second = cells[found->second[1]];
      throw source.error(column_at(line, second.offset),
                         "column " + in_quotes(second.text) + " again (columns " + std::to_string(found->second[0] + 1) +
                             " and " + std::to_string(found->second[1] + 1) + "): the column map of " + map.file +
                             " cannot tell which it means");
    }
    // One cell may be asked for several times, so a single CSV column can drive several variables,
    // or the time and a variable.
    used[found->second[0]] = true;
    return found->second[0];
  };
  outline.time_cell = cell_of(map.time_source, map.time_place);
  outline.time_factor = map.time_factor;
  for (const MappedColumn& mapped : map.columns) {
    std::size_t cell = cell_of(mapped.source, mapped.place);
    outline.columns.push_back({.token = mapped.token,
                               .heading = std::string(cells[cell].text),
                               .stepping = false,
                               .cell = cell,
                               .factor = mapped.factor,
                               .offset = mapped.offset});
  }
  // Columns without a name are left out of the note but still count in `header_cells`, because
  // rows carry cells for them too.
  for (std::size_t i = 0; i < count; ++i) {
    if (!used[i] && !cells[i].text.empty()) outline.ignored_columns.emplace_back(cells[i].text);
  }
  outline.header_cells = count;
}

}  // namespace flight_text
}  // namespace gaugehost
