#include "host/replay/flight_file.h"

#include "host/base/files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "host/run/variables.h"

namespace gaugehost {
namespace {

// ---- Text -------------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The 1-based column of byte `offset`, counting characters, not bytes.
int column_at(std::string_view line, std::size_t offset) {
  int column = 1;
  for (std::size_t i = 0; i < offset && i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

// The byte offset of the first byte that breaks UTF-8, if any.
std::optional<std::size_t> utf8_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return i;
    for (int k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return i;
    }
    std::uint32_t point = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return i;
    i += length;
  }
  return std::nullopt;
}

// A piece of a line and where it starts.
struct Piece {
  std::string_view text;
  std::size_t offset = 0;
};

// Characters of a line up to byte offsets that only grow: each byte is
// counted once however many pieces ask.
class ColumnCounter {
 public:
  explicit ColumnCounter(std::string_view line) : line_(line) {}
  int at(std::size_t offset) {
    for (; counted_ < offset && counted_ < line_.size(); ++counted_) {
      if ((static_cast<unsigned char>(line_[counted_]) & 0xC0) != 0x80) ++column_;
    }
    return column_;
  }

 private:
  std::string_view line_;
  std::size_t counted_ = 0;
  int column_ = 1;
};

Piece trimmed(std::string_view line, std::size_t from, std::size_t to) {
  while (from < to && is_blank(line[from])) ++from;
  while (to > from && is_blank(line[to - 1])) --to;
  return {line.substr(from, to - from), from};
}

std::vector<Piece> cells_of(std::string_view line) {
  std::vector<Piece> cells;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ',') {
      cells.push_back(trimmed(line, start, i));
      start = i + 1;
    }
  }
  return cells;
}

// Words separated by blanks (and by commas, when `commas`).
std::vector<Piece> words_of(std::string_view line, std::size_t from, bool commas = false) {
  std::vector<Piece> words;
  auto separates = [commas](char c) { return is_blank(c) || (commas && c == ','); };
  std::size_t i = from;
  while (i < line.size()) {
    while (i < line.size() && separates(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !separates(line[i])) ++i;
    if (i > start) words.push_back({line.substr(start, i - start), start});
  }
  return words;
}

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// A decimal number as people write it: digits with an optional sign, point
// and exponent. No hex, no "inf" or "nan": a flight holds finite readings.
enum class NumberFault { none, malformed, out_of_range };
NumberFault parse_decimal(std::string_view text, double& value) {
  std::string_view digits = text;
  bool plus = !digits.empty() && digits[0] == '+';
  if (plus) digits.remove_prefix(1);
  // One sign at most: "+-1" is no number.
  std::string_view unsigned_part = !plus && !digits.empty() && digits[0] == '-' ? digits.substr(1) : digits;
  if (unsigned_part.empty() || !(std::isdigit(static_cast<unsigned char>(unsigned_part[0])) || unsigned_part[0] == '.')) {
    return NumberFault::malformed;
  }
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) return NumberFault::out_of_range;
  if (error != std::errc() || end != digits.data() + digits.size()) return NumberFault::malformed;
  return std::isfinite(value) ? NumberFault::none : NumberFault::out_of_range;
}

// ---- Lines --------------------------------------------------------------------------

// Lines of a stream, each at most kMostLineBytes long, checked for UTF-8,
// without the line end (LF or CR LF) or a leading byte-order mark.
class LineSource {
 public:
  LineSource(std::istream& in, std::string file) : in_(in), file_(std::move(file)), buffer_(kMostLineBytes + 2) {}

  bool next(std::string& line) {
    if (!in_.good()) return false;
    in_.getline(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    std::streamsize got = in_.gcount();
    if (got == 0 && in_.eof()) return false;
    ++number_;
    if (in_.fail() && !in_.eof()) throw error(1, "line longer than " + std::to_string(kMostLineBytes) + " bytes");
    if (in_.bad()) throw HostError("cannot read " + file_);
    bool ended = !in_.eof();  // the newline was taken and counted
    line.assign(buffer_.data(), static_cast<std::size_t>(got) - (ended ? 1 : 0));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (auto fault = utf8_fault(line)) throw error(column_at(line, *fault), "not UTF-8 text");
    return true;
  }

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

Classified classify(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i == line.size()) return {};
  if (line[i] != '#') return {LineKind::data, {}, 0};
  std::size_t start = ++i;
  while (i < line.size() && is_blank(line[i])) ++i;
  start = i;
  while (i < line.size() && ((line[i] >= 'a' && line[i] <= 'z') || line[i] == '_')) ++i;
  if (i == start || i == line.size() || line[i] != ':') return {LineKind::comment, {}, 0};
  return {LineKind::directive, line.substr(start, i - start), i + 1};
}

// ---- Rows ---------------------------------------------------------------------------

// Parses data rows under a header, carrying values across empty cells.
class RowParser {
 public:
  explicit RowParser(std::size_t columns) : previous_(columns, 0.0) {}

  FlightRow parse(const LineSource& source, std::string_view line) {
    std::vector<Piece> cells = cells_of(line);
    std::size_t expected = previous_.size() + 1;
    if (cells.size() != expected) {
      int column = cells.size() > expected ? column_at(line, cells[expected].offset - 1) : column_at(line, line.size());
      throw source.error(column, "a row of " + std::to_string(cells.size()) + " cells under a header of " +
                                     std::to_string(expected));
    }
    FlightRow row;
    row.line = source.number();
    const Piece& time = cells[0];
    if (time.text.empty()) throw source.error(column_at(line, time.offset), "the time is missing");
    row.time = number(source, line, time, "time");
    if (row.time < 0) throw source.error(column_at(line, time.offset), "time " + std::string(time.text) + " is negative");
    if (previous_time_ && row.time < *previous_time_) {
      throw source.error(column_at(line, time.offset), "time " + std::string(time.text) + " is before the previous row's " +
                                                           previous_text_);
    }
    previous_time_ = row.time;
    previous_text_ = std::string(time.text);
    row.values.resize(previous_.size());
    row.written.resize(previous_.size());
    for (std::size_t c = 0; c < previous_.size(); ++c) {
      const Piece& cell = cells[c + 1];
      if (!cell.text.empty()) {
        previous_[c] = number(source, line, cell, "value");
        row.written[c] = true;
      }
      row.values[c] = previous_[c];
    }
    return row;
  }

 private:
  static double number(const LineSource& source, std::string_view line, const Piece& cell, const char* what) {
    double value = 0;
    switch (parse_decimal(cell.text, value)) {
      case NumberFault::none:
        return value;
      case NumberFault::out_of_range:
        throw source.error(column_at(line, cell.offset), std::string(what) + " " + in_quotes(cell.text) + " is out of range");
      case NumberFault::malformed:
        break;
    }
    throw source.error(column_at(line, cell.offset), "bad " + std::string(what) + " " + in_quotes(cell.text) +
                                                         " (a decimal number)");
  }

  std::vector<double> previous_;
  std::optional<double> previous_time_;
  std::string previous_text_;
};

// ---- Header -------------------------------------------------------------------------

// A column heading: a token (decimal or 0x hex) or a readable name.
ID32 column_token(const LineSource& source, std::string_view line, const Piece& piece) {
  // Counted only for a message: counting it for every heading would rescan the line.
  auto column = [&] { return column_at(line, piece.offset); };
  if (piece.text.empty()) throw source.error(column(), "an empty column name");
  if (std::isdigit(static_cast<unsigned char>(piece.text[0]))) {
    std::string_view digits = piece.text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2), base = 16;
    std::uint64_t token = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), token, base);
    if (error != std::errc() || end != digits.data() + digits.size() || token > 0xFFFFFFFFu) {
      throw source.error(column(), "bad token " + in_quotes(piece.text) + " (1 to 4294967295)");
    }
    if (token == 0) throw source.error(column(), "token 0 names no variable");
    return static_cast<ID32>(token);
  }
  if (const KnownVariable* known = find_variable(piece.text)) return known->token;
  throw source.error(column(), "unknown variable " + in_quotes(piece.text) + " (a token, or one of " + known_variable_names() + ")");
}

std::vector<FlightColumn> parse_header(const LineSource& source, std::string_view line) {
  std::vector<Piece> cells = cells_of(line);
  if (cells[0].text != "time") {
    throw source.error(column_at(line, cells[0].offset),
                       "the header must begin with 'time', not " + in_quotes(cells[0].text));
  }
  if (cells.size() - 1 > kMostColumns) {
    throw source.error(column_at(line, cells[kMostColumns + 1].offset),
                       "more than " + std::to_string(kMostColumns) + " variables");
  }
  std::vector<FlightColumn> columns;
  std::map<ID32, std::size_t> seen;
  for (std::size_t i = 1; i < cells.size(); ++i) {
    ID32 token = column_token(source, line, cells[i]);
    if (auto [at, fresh] = seen.emplace(token, i + 1); !fresh) {
      throw source.error(column_at(line, cells[i].offset),
                         "column " + in_quotes(cells[i].text) + " is token " + std::to_string(token) + " again (column " +
                             std::to_string(at->second) + ")");
    }
    columns.push_back({token, std::string(cells[i].text), false});
  }
  return columns;
}

// ---- Directives ---------------------------------------------------------------------

struct PendingStep {
  std::string name;
  FilePlace place;
};

class DirectiveParser {
 public:
  DirectiveParser(const LineSource& source, FlightOutline& outline, std::vector<PendingStep>& steps)
      : source_(source), outline_(outline), steps_(steps) {}

  void parse(std::string_view line, const Classified& kind) {
    if (++count_ > kMostDirectives) {
      throw source_.error(1, "more than " + std::to_string(kMostDirectives) + " directives");
    }
    line_ = line;
    word_offset_ = kind.rest - kind.word.size() - 1;
    if (kind.word == "title") return title(kind.rest);
    std::vector<Piece> words = words_of(line, kind.rest, kind.word == "step");
    if (kind.word == "step") return step(words);
    if (kind.word == "marker") return marker(words);
    if (kind.word == "click" || kind.word == "hold") return press(words, kind.word == "hold");
    throw error(word_offset_, "unknown directive " + in_quotes(kind.word) + " (title, step, marker, click or hold)");
  }

 private:
  FlightError error(std::size_t offset, const std::string& what) const {
    return source_.error(column_at(line_, offset), what);
  }
  FilePlace place_of(std::size_t offset) const { return {source_.number(), column_at(line_, offset)}; }

  // What a directive needs next, when the line ends before it.
  [[noreturn]] void missing(const std::string& what) const { throw error(line_.size(), "missing " + what); }

  void title(std::size_t rest) {
    if (title_line_) throw error(word_offset_, "a second title (the first is on line " + std::to_string(title_line_) + ")");
    title_line_ = source_.number();
    outline_.title = std::string(trimmed(line_, rest, line_.size()).text);
  }

  void step(const std::vector<Piece>& words) {
    if (words.empty()) missing("the columns that step");
    ColumnCounter columns(line_);
    for (const Piece& w : words) {
      if (steps_.size() == kMostStepWords) {
        throw error(w.offset, "more than " + std::to_string(kMostStepWords) + " columns that step in all");
      }
      steps_.push_back({std::string(w.text), {source_.number(), columns.at(w.offset)}});
    }
  }

  double time(const Piece& word) const {
    double value = 0;
    NumberFault fault = parse_decimal(word.text, value);
    if (fault != NumberFault::none || value < 0) {
      throw error(word.offset, "bad time " + in_quotes(word.text) + " (seconds, 0 or more)");
    }
    return value;
  }

  void marker(const std::vector<Piece>& words) {
    if (words.empty()) missing("the marker's time");
    if (words.size() < 2) missing("the marker's label");
    if (outline_.markers.size() == kMostMarkers) {
      throw error(word_offset_, "more than " + std::to_string(kMostMarkers) + " markers");
    }
    Piece label = trimmed(line_, words[1].offset, line_.size());
    if (column_at(label.text, label.text.size()) - 1 > static_cast<int>(kMostMarkerLabel)) {
      throw error(label.offset, "a label longer than " + std::to_string(kMostMarkerLabel) + " characters");
    }
    outline_.markers.push_back({time(words[0]), std::string(label.text), place_of(words[0].offset)});
  }

  long long integer(const Piece& word, long long least, long long most, const std::string& what) const {
    long long value = 0;
    auto [end, fault] = std::from_chars(word.text.data(), word.text.data() + word.text.size(), value);
    if (fault != std::errc() || end != word.text.data() + word.text.size() || value < least || value > most) {
      throw error(word.offset, "bad " + what + " " + in_quotes(word.text) + " (" + std::to_string(least) + " to " +
                                   std::to_string(most) + ")");
    }
    return value;
  }

  void press(const std::vector<Piece>& words, bool held) {
    const char* what = held ? "hold" : "click";
    if (words.empty()) missing(std::string("the ") + what + "'s time");
    FlightPress press{.time = time(words[0]), .gauge = {}, .x = 0, .y = 0, .held_repeats = std::nullopt,
                      .place = place_of(words[0].offset)};
    if (words.size() < 2) missing("the gauge's name");
    press.gauge = std::string(words[1].text);
    if (words.size() < 3) missing("the point X,Y in the gauge's pixels");
    std::string_view point = words[2].text;
    std::size_t comma = point.find(',');
    if (comma == std::string_view::npos) throw error(words[2].offset, "bad point " + in_quotes(point) + " (X,Y)");
    press.x = static_cast<int>(integer({point.substr(0, comma), words[2].offset}, -100000, 100000, "x"));
    press.y = static_cast<int>(integer({point.substr(comma + 1), words[2].offset + comma + 1}, -100000, 100000, "y"));
    std::size_t used = 3;
    if (held) {
      if (words.size() < 5) missing("'for SECONDS' or 'times N'");
      if (words[3].text == "for") {
        double seconds = 0;
        if (parse_decimal(words[4].text, seconds) != NumberFault::none || !(seconds > 0) || seconds > 3600) {
          throw error(words[4].offset, "bad duration " + in_quotes(words[4].text) + " (seconds, above 0 up to 3600)");
        }
        // One repeat at the start and one every repeat interval while the button stays down.
        press.held_repeats = std::max(1, static_cast<int>(std::ceil(seconds / kHoldRepeatSeconds - 1e-9)));
      } else if (words[3].text == "times") {
        press.held_repeats = static_cast<int>(integer(words[4], 1, 100000, "repeat count"));
      } else {
        throw error(words[3].offset, "expected 'for SECONDS' or 'times N', not " + in_quotes(words[3].text));
      }
      used = 5;
    }
    if (words.size() > used) throw error(words[used].offset, "unexpected " + in_quotes(words[used].text));
    press_runs_ += press.held_repeats.value_or(1);
    if (press_runs_ > kMostPressRuns) {
      throw error(word_offset_, "more than " + std::to_string(kMostPressRuns) +
                                    " press runs in all (each click, and each run of a held button)");
    }
    outline_.presses.push_back(std::move(press));
  }

  const LineSource& source_;
  FlightOutline& outline_;
  std::vector<PendingStep>& steps_;
  std::string_view line_;
  std::size_t word_offset_ = 0;
  std::size_t count_ = 0;
  std::int64_t press_runs_ = 0;
  int title_line_ = 0;
};

void resolve_steps(FlightOutline& outline, const std::vector<PendingStep>& steps) {
  for (const PendingStep& step : steps) {
    auto fail = [&](const std::string& what) { return FlightError(outline.file, step.place.line, step.place.column, what); };
    if (step.name == "time") throw fail("time cannot step");
    const KnownVariable* named = find_variable(step.name);
    auto found = std::find_if(outline.columns.begin(), outline.columns.end(), [&](const FlightColumn& c) {
      if (c.heading == step.name) return true;
      if (named) return named->token == c.token;
      return std::to_string(c.token) == step.name;
    });
    if (found == outline.columns.end()) throw fail(in_quotes(step.name) + " is not a column of the header");
    found->stepping = true;
  }
}

}  // namespace

FlightError::FlightError(const std::string& file, int line, int column, const std::string& what)
    : HostError(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what) {}

FlightOutline read_flight_outline(std::istream& in, const std::string& file) {
  FlightOutline outline;
  outline.file = file;
  LineSource source(in, file);
  std::vector<PendingStep> steps;
  DirectiveParser directives(source, outline, steps);
  std::optional<RowParser> rows;
  std::string line;
  while (source.next(line)) {
    Classified kind = classify(line);
    if (kind.kind == LineKind::directive) {
      directives.parse(line, kind);
    } else if (kind.kind == LineKind::data) {
      if (!rows) {
        outline.columns = parse_header(source, line);
        rows.emplace(outline.columns.size());
        continue;
      }
      FlightRow row = rows->parse(source, line);
      if (outline.rows == 0) outline.first_time = row.time;
      outline.last_time = row.time;
      ++outline.rows;
    }
  }
  int end_line = source.number() + 1;
  if (!rows) throw FlightError(file, end_line, 1, "the file ends before its header (time,...)");
  if (outline.rows == 0) throw FlightError(file, end_line, 1, "the file has no rows under its header");
  resolve_steps(outline, steps);
  auto by_time = [](const auto& a, const auto& b) { return a.time < b.time; };
  std::stable_sort(outline.markers.begin(), outline.markers.end(), by_time);
  std::stable_sort(outline.presses.begin(), outline.presses.end(), by_time);
  return outline;
}

namespace {

// A stream of the file at `path`; a folder or a missing file is an error.
std::unique_ptr<std::ifstream> open_flight(const std::string& path) {
  std::string problem = unreadable_reason(path);
  if (!problem.empty()) throw HostError("cannot read flight file " + path + ": " + problem);
  auto in = std::make_unique<std::ifstream>(path_from_utf8(path), std::ios::binary);
  if (!*in) throw HostError("cannot read flight file " + path + ": cannot open it");
  note_input(path);
  return in;
}

}  // namespace

FlightOutline read_flight_outline(const std::string& path) {
  std::unique_ptr<std::ifstream> stream = open_flight(path);
  std::ifstream& in = *stream;
  return read_flight_outline(in, path);
}

struct FlightRows::Reader {
  Reader(std::unique_ptr<std::istream> stream, const FlightOutline& outline)
      : in(std::move(stream)), source(*in, outline.file), rows(outline.columns.size()) {}

  std::unique_ptr<std::istream> in;
  LineSource source;
  RowParser rows;
  bool header_seen = false;
  std::string line;
};

FlightRows::FlightRows(std::unique_ptr<std::istream> in, const FlightOutline& outline)
    : reader_(std::make_unique<Reader>(std::move(in), outline)) {}

FlightRows FlightRows::open(const std::string& path, const FlightOutline& outline) {
  return FlightRows(open_flight(path), outline);
}

FlightRows::FlightRows(FlightRows&&) noexcept = default;
FlightRows& FlightRows::operator=(FlightRows&&) noexcept = default;
FlightRows::~FlightRows() = default;

std::optional<FlightRow> FlightRows::next() {
  Reader& r = *reader_;
  while (r.source.next(r.line)) {
    if (classify(r.line).kind != LineKind::data) continue;
    if (!r.header_seen) {
      r.header_seen = true;
      continue;
    }
    return r.rows.parse(r.source, r.line);
  }
  return std::nullopt;
}

}  // namespace gaugehost
