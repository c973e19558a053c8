// The flight file's lines and cells (flight_lines.h).
//
// The cells are cut here rather than by a CSV library: Debian's C parser
// (libcsv) reports neither where a cell starts nor where a fault is, which
// every message here gives as LINE:COLUMN, and has no build for the Windows
// stand-in; the header-only one (fast-cpp-csv-parser) fixes the number of
// columns at compile time. A flight's cells are one line's worth of RFC 4180
// (quoted cells, doubled quotes inside them), with `#` lines between that are
// not CSV at all, so the lines are read first and each data line is cut on
// its own.
#include "host/replay/flight_lines.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

namespace gaugehost::flight_text {
namespace {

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

}  // namespace

// ---- Text -------------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int column_at(std::string_view line, std::size_t offset) { return ColumnCounter(line).at(offset); }

int ColumnCounter::at(std::size_t offset) {
  for (; counted_ < offset && counted_ < line_.size(); ++counted_) {
    if ((static_cast<unsigned char>(line_[counted_]) & 0xC0) != 0x80) ++column_;
  }
  return column_;
}

Piece trimmed(std::string_view line, std::size_t from, std::size_t to) {
  while (from < to && is_blank(line[from])) ++from;
  while (to > from && is_blank(line[to - 1])) --to;
  return {line.substr(from, to - from), from};
}

std::vector<Piece> words_of(std::string_view line, std::size_t from, bool commas) {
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

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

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

LineSource::LineSource(std::istream& in, std::string file)
    : in_(in), file_(std::move(file)), buffer_(kMostLineBytes + 2) {}

bool LineSource::next(std::string& line) {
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

// ---- Cells --------------------------------------------------------------------------

Dialect dialect_of_header(std::string_view line) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  // Blanks before the first cell are no separator.
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') quoted = !quoted;  // a doubled quote turns it back
    if (quoted) continue;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  // Nor are tabs after the last cell.
  std::size_t trailing = 0;
  for (std::size_t end = line.size(); end > 0 && line[end - 1] == '\t'; --end) ++trailing;
  if (!quoted) tabs -= std::min(tabs, trailing);
  if (commas >= semicolons && commas >= tabs) return {',', false};
  if (semicolons >= tabs) return {';', true};
  return {'\t', true};
}

std::optional<Dialect> separator_line(const LineSource& source, std::string_view line) {
  if (source.number() != 1 || line.size() < 4 || lower_case(line.substr(0, 4)) != "sep=") return std::nullopt;
  std::string_view rest = line.substr(4);
  // A tab is the separator itself, not a blank around it.
  while (rest.size() > 1 && (rest.back() == ' ' || rest.back() == '\r')) rest.remove_suffix(1);
  if (rest == ",") return Dialect{',', false};
  if (rest == ";") return Dialect{';', true};
  if (rest == "\t") return Dialect{'\t', true};
  throw source.error(5, "the separator line names " + (rest.empty() ? std::string("no separator") : in_quotes(rest)) +
                            "; write sep=, or sep=; or sep= and a tab");
}

const std::vector<Cell>& CellCutter::cut(const LineSource& source, std::string_view line) {
  cells_.clear();
  unquoted_.clear();
  // Unquoted text is never longer than the line: the views into it stay put.
  unquoted_.reserve(line.size());
  char separator = dialect_.separator;
  auto blank = [separator](char c) { return c == ' ' || (c == '\t' && separator != '\t'); };
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i < line.size() && line[i] == '"') {
      std::size_t quote = i++;
      std::size_t from = unquoted_.size();
      while (true) {
        std::size_t close = line.find('"', i);
        if (close == std::string_view::npos) {
          throw source.error(column_at(line, quote),
                             "a quoted cell without its closing quote; end the cell with '\"' on the same line");
        }
        unquoted_.append(line.substr(i, close - i));
        i = close + 1;
        if (i < line.size() && line[i] == '"') {
          unquoted_.push_back('"');
          ++i;
          continue;
        }
        break;
      }
      while (i < line.size() && blank(line[i])) ++i;
      if (i < line.size() && line[i] != separator) {
        throw source.error(column_at(line, i), "text after a quoted cell's closing quote; write a quote inside a "
                                               "quoted cell as two (\"\")");
      }
      cells_.push_back({std::string_view(unquoted_).substr(from), quote, true});
    } else {
      std::size_t end = line.find(separator, i);
      if (end == std::string_view::npos) end = line.size();
      std::size_t to = end;
      while (to > i && blank(line[to - 1])) --to;
      cells_.push_back({line.substr(i, to - i), i, false});
      i = end;
    }
    if (i >= line.size()) break;
    ++i;  // the separator
  }
  return cells_;
}

double cell_number(const LineSource& source, std::string_view line, const Cell& cell, Dialect dialect,
                   const char* what) {
  std::string_view text = cell.text;
  std::string pointed;
  std::size_t comma = text.find(',');
  bool one_comma = comma != std::string_view::npos && text.find(',', comma + 1) == std::string_view::npos &&
                   text.find('.') == std::string_view::npos;
  if (dialect.decimal_comma && one_comma) {
    pointed = std::string(text);
    pointed[comma] = '.';
    text = pointed;
  }
  double value = 0;
  switch (parse_decimal(text, value)) {
    case NumberFault::none:
      return value;
    case NumberFault::out_of_range:
      throw source.error(column_at(line, cell.offset), std::string(what) + " " + in_quotes(cell.text) + " is out of range");
    case NumberFault::malformed:
      break;
  }
  // A comma the dialect does not read as a decimal point: say how to write it.
  std::string hint = comma == std::string_view::npos ? "a decimal number"
                     : dialect.decimal_comma        ? "a decimal number, without a thousands separator"
                                                    : "a decimal number: with ',' between the cells, write 29.92, not "
                                                      "29,92";
  throw source.error(column_at(line, cell.offset), "bad " + std::string(what) + " " + in_quotes(cell.text) + " (" +
                                                       hint + ")");
}

}  // namespace gaugehost::flight_text
