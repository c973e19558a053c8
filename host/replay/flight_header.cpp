// The flight file's header and directives (flight_header.h).
#include "host/replay/flight_header.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "host/run/session.h"
#include "host/run/variables.h"

namespace gaugehost::flight_text {
namespace {

// A column heading, as variable_named reads it.
ID32 column_token(const LineSource& source, std::string_view line, const Cell& cell) {
  // The variant holds either the token or the text of what is wrong; the fault gets its line and
  // column here, because variable_named knows nothing of the file.
  std::variant<ID32, std::string> named = variable_named(cell.text);
  if (auto* what = std::get_if<std::string>(&named)) throw source.error(column_at(line, cell.offset), *what);
  return std::get<ID32>(named);
}

// The cast matters for bytes of 0x80 and above, as in UTF-8 text: passing a negative char to
// isalnum is undefined.
bool is_name_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// Returns a fault as text instead of throwing, so that each caller can add its own position. The
// first character decides the reading: text that starts with a digit is only ever tried as a
// token, never looked up as a name.
std::variant<ID32, std::string> variable_named(std::string_view text) {
  if (text.empty()) return std::string("an empty column name");
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    std::optional<ID32> token = parse_token(text);
    if (!token) return "bad token " + in_quotes(text) + " (1 to 4294967295)";
    if (*token == 0) return std::string("token 0 names no variable");
    return *token;
  }
  if (const KnownVariable* known = find_variable(lower_case(text))) return known->token;
  return "unknown variable " + in_quotes(text) + " (a token, or one of " + known_variable_names() + ")";
}

std::vector<FlightColumn> parse_header(const LineSource& source, std::string_view line, const std::vector<Cell>& cells) {
  std::size_t count = cells.size();
  // "time,altitude," is cut into three cells and counts as two. Only one empty cell is dropped, so
  // "time,altitude,," still fails on its third cell, as does a quoted empty cell at the end. The
  // count > 1 test keeps the time cell, so count - 1 below cannot wrap around.
  if (count > 1 && cells.back().text.empty() && !cells.back().quoted) --count;
  // CellCutter::cut pushes a cell before it can stop, so even an empty line yields one.
  const Cell& first = cells[0];
  std::string first_word = lower_case(first.text);
  if (first_word != "time") {
    // "time|altitude|...": the cells are there, but cut by something else.
    bool other_separator = first_word.size() > 4 && first_word.starts_with("time") && !is_name_character(first_word[4]);
    throw source.error(column_at(line, first.offset),
                       "the header must begin with a time column ('time'), not " +
                           (first.text.empty() ? std::string("an empty cell") : in_quotes(first.text)) +
                           (other_separator ? "; separate the cells with commas, semicolons or tabs"
                                            : "; write the times in the first column"));
  }
  // Cell 0 is the time, so cells 1 to kMostColumns are allowed and the message points at the first
  // one beyond them.
  if (count - 1 > kMostColumns) {
    throw source.error(column_at(line, cells[kMostColumns + 1].offset),
                       "more than " + std::to_string(kMostColumns) + " variables");
  }
  std::vector<FlightColumn> columns;
  // Keyed by token, not by heading, so a variable given once by name and once by number is caught
  // as a repeat. The value is the cell's place counted from 1, with the time as 1.
  std::map<ID32, std::size_t> seen;
  for (std::size_t i = 1; i < count; ++i) {
    ID32 token = column_token(source, line, cells[i]);
    if (auto [at, fresh] = seen.emplace(token, i + 1); !fresh) {
      throw source.error(column_at(line, cells[i].offset),
                         "column " + in_quotes(cells[i].text) + " is token " + std::to_string(token) + " again (column " +
                             std::to_string(at->second) + ")");
    }
    // The heading is copied because a cell's text is only a view, into the line or into the
    // cutter's buffer, which the next cut clears. Stepping stays false until resolve_steps.
    columns.push_back({token, std::string(cells[i].text), false});
  }
  return columns;
}

// ---- Directives ---------------------------------------------------------------------

void DirectiveParser::parse(std::string_view line, const Classified& kind) {
  // Counted before the word is looked at, so every directive uses up the limit, whatever its kind.
  if (++count_ > kMostDirectives) {
    throw source_.error(1, "more than " + std::to_string(kMostDirectives) + " directives");
  }
  // A view of the caller's line, which error, place_of and missing turn offsets into columns with;
  // it must be set before any of them runs.
  line_ = line;
  // The rest begins just past the colon. In "# title: X" it is 8, and 8 - 5 - 1 = 2 is where the
  // word starts.
  word_offset_ = kind.rest - kind.word.size() - 1;
  // Handled before the line is split into words, since a title keeps its inner spaces.
  if (kind.word == "title") return title(kind.rest);
  // Commas part words only for steps; a press needs its "25,60" left as one word.
  std::vector<Piece> words = words_of(line, kind.rest, kind.word == "step");
  if (kind.word == "step") return step(words);
  if (kind.word == "marker") return marker(words);
  if (kind.word == "click" || kind.word == "hold") return press(words, kind.word == "hold");
  throw error(word_offset_, "unknown directive " + in_quotes(kind.word) + " (title, step, marker, click or hold)");
}

FlightError DirectiveParser::error(std::size_t offset, const std::string& what) const {
  return source_.error(column_at(line_, offset), what);
}

FilePlace DirectiveParser::place_of(std::size_t offset) const { return {source_.number(), column_at(line_, offset)}; }

// The position is the end of the line, where the next word would have stood.
void DirectiveParser::missing(const std::string& what) const { throw error(line_.size(), "missing " + what); }

void DirectiveParser::title(std::size_t rest) {
  // Line numbers start at 1, so 0 means no title so far; an empty title counts as one too.
  if (title_line_) throw error(word_offset_, "a second title (the first is on line " + std::to_string(title_line_) + ")");
  title_line_ = source_.number();
  outline_.title = std::string(trimmed(line_, rest, line_.size()).text);
}

void DirectiveParser::step(const std::vector<Piece>& words) {
  if (words.empty()) missing("the columns that step");
  // One counter serves the whole line and moves only forward, so a long line full of words is
  // scanned once. Its offsets must not decrease, which the order of the words ensures.
  ColumnCounter columns(line_);
  for (const Piece& w : words) {
    // The list is shared by all step lines, so the limit is on their total.
    if (steps_.size() == kMostStepWords) {
      throw error(w.offset, "more than " + std::to_string(kMostStepWords) + " columns that step in all");
    }
    steps_.push_back({std::string(w.text), {source_.number(), columns.at(w.offset)}});
  }
}

double DirectiveParser::time(const Piece& word) const {
  double value = 0;
  NumberFault fault = parse_decimal(word.text, value);
  if (fault != NumberFault::none || value < 0) {
    throw error(word.offset, "bad time " + in_quotes(word.text) + " (seconds, 0 or more)");
  }
  return value;
}

void DirectiveParser::marker(const std::vector<Piece>& words) {
  if (words.empty()) missing("the marker's time");
  if (words.size() < 2) missing("the marker's label");
  if (outline_.markers.size() == kMostMarkers) {
    throw error(word_offset_, "more than " + std::to_string(kMostMarkers) + " markers");
  }
  // The label runs from the second word to the end of the line, so "42.0 Flaps up" gives "Flaps
  // up" with its space.
  Piece label = trimmed(line_, words[1].offset, line_.size());
  // Measured in characters, not bytes: column_at skips UTF-8 continuation bytes, and the column
  // just past the text is one more than its length.
  if (column_at(label.text, label.text.size()) - 1 > static_cast<int>(kMostMarkerLabel)) {
    throw error(label.offset, "a label longer than " + std::to_string(kMostMarkerLabel) + " characters");
  }
  outline_.markers.push_back({time(words[0]), std::string(label.text), place_of(words[0].offset)});
}

long long DirectiveParser::integer(const Piece& word, long long least, long long most, const std::string& what) const {
  long long value = 0;
  auto [end, fault] = std::from_chars(word.text.data(), word.text.data() + word.text.size(), value);
  // The end check refuses trailing text such as "12a"; an empty word or a number too large for
  // long long fails through the error code.
  if (fault != std::errc() || end != word.text.data() + word.text.size() || value < least || value > most) {
    throw error(word.offset, "bad " + what + " " + in_quotes(word.text) + " (" + std::to_string(least) + " to " +
                                 std::to_string(most) + ")");
  }
  return value;
}

void DirectiveParser::press(const std::vector<Piece>& words, bool held) {
  const char* what = held ? "hold" : "click";
  if (words.empty()) missing(std::string("the ") + what + "'s time");
  FlightPress press{.time = time(words[0]), .gauge = {}, .x = 0, .y = 0, .held_repeats = std::nullopt,
                    .place = place_of(words[0].offset)};
  if (words.size() < 2) missing("the gauge's name");
  press.gauge = std::string(words[1].text);
  if (words.size() < 3) missing("the point X,Y in the gauge's pixels");
  std::string_view point = words[2].text;
  // Splits at the first comma, so "25,60,1" fails as a bad y of "60,1".
  std::size_t comma = point.find(',');
  if (comma == std::string_view::npos) throw error(words[2].offset, "bad point " + in_quotes(point) + " (X,Y)");
  press.x = static_cast<int>(
      integer({point.substr(0, comma), words[2].offset}, -kFarthestCoordinate, kFarthestCoordinate, "x"));
  press.y = static_cast<int>(integer({point.substr(comma + 1), words[2].offset + comma + 1}, -kFarthestCoordinate,
                                     kFarthestCoordinate, "y"));
  std::size_t used = 3;
  if (held) {
    if (words.size() < 5) missing("'for SECONDS' or 'times N'");
    if (words[3].text == "for") {
      double seconds = 0;
      // The upper bound also keeps the repeat count small enough for an int: 3600 s gives 36000. A
      // hold of 2.0 s gives 20 repeats and one of 0.25 s gives 3. The tiny amount taken off before
      // rounding up stops a quotient just above a whole number from adding a repeat, and the
      // minimum of 1 covers durations so short that this leaves nothing.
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
  // A click has no repeat count and adds 1. Each press adds at most 100000 to a 64-bit sum that is
  // checked at once, so it cannot overflow.
  press_runs_ += press.held_repeats.value_or(1);
  if (press_runs_ > kMostPressRuns) {
    throw error(word_offset_, "more than " + std::to_string(kMostPressRuns) +
                                  " press runs in all (each click, and each run of a held button)");
  }
  outline_.presses.push_back(std::move(press));
}

void resolve_steps(FlightOutline& outline, const std::vector<PendingStep>& steps) {
  // Lowered once here rather than again for each step word.
  std::vector<std::string> headings;
  for (const FlightColumn& column : outline.columns) headings.push_back(lower_case(column.heading));
  for (const PendingStep& step : steps) {
    auto fail = [&](const std::string& what) { return FlightError(outline.file, step.place.line, step.place.column, what); };
    // Like the header, without case: "# step: Flap_Lever" names a column "flap_lever".
    std::string name = lower_case(step.name);
    if (name == "time") throw fail("time cannot step");
    // Null when the word is no known variable name; it may still be a heading or a token.
    const KnownVariable* named = find_variable(name);
    auto found = outline.columns.begin();
    for (; found != outline.columns.end(); ++found) {
      if (headings[found - outline.columns.begin()] == name) break;
      // A column headed by its number is thus found by its readable name, and one headed by name
      // is found by its token written in decimal.
      if (named ? named->token == found->token : std::to_string(found->token) == step.name) break;
    }
    if (found == outline.columns.end()) throw fail(in_quotes(step.name) + " is not a column of the header");
    found->stepping = true;
  }
}

}  // namespace gaugehost::flight_text
