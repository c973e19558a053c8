// The flight file's header (its columns) and its `#` directives (title,
// steps, markers, clicks and holds), read in the outline's pass over the file
// (flight_file.cpp). Their lines come from flight_lines.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/replay/flight_file.h"
#include "host/replay/flight_lines.h"

namespace gaugehost::flight_text {

// A variable as a header names it: by its token (decimal, or 0x hex, 1 to
// 4294967295) or by its readable name in any case. The token, or what is
// wrong with the text, for a message. Column maps and live feeds name
// variables the same way.
std::variant<ID32, std::string> variable_named(std::string_view text);

// The columns the header names (without `time`), from its cells. Names and
// `time` are compared without case; a trailing empty cell is a spreadsheet's
// last separator, not a column.
std::vector<FlightColumn> parse_header(const LineSource& source, std::string_view line, const std::vector<Cell>& cells);

// A `# step:` word, resolved against the header once the whole file is read.
struct PendingStep {
  std::string name;
  FilePlace place;
};

class DirectiveParser {
 public:
  DirectiveParser(const LineSource& source, FlightOutline& outline, std::vector<PendingStep>& steps)
      : source_(source), outline_(outline), steps_(steps) {}

  void parse(std::string_view line, const Classified& kind);

 private:
  FlightError error(std::size_t offset, const std::string& what) const;
  FilePlace place_of(std::size_t offset) const;
  // What a directive needs next, when the line ends before it.
  [[noreturn]] void missing(const std::string& what) const;
  void title(std::size_t rest);
  void step(const std::vector<Piece>& words);
  double time(const Piece& word) const;
  void marker(const std::vector<Piece>& words);
  long long integer(const Piece& word, long long least, long long most, const std::string& what) const;
  void press(const std::vector<Piece>& words, bool held);

  const LineSource& source_;
  FlightOutline& outline_;
  std::vector<PendingStep>& steps_;
  std::string_view line_;
  std::size_t word_offset_ = 0;
  std::size_t count_ = 0;
  std::int64_t press_runs_ = 0;
  int title_line_ = 0;
};

// Marks the columns the `# step:` words name; throws FlightError for a word
// that names none.
void resolve_steps(FlightOutline& outline, const std::vector<PendingStep>& steps);

}  // namespace gaugehost::flight_text
