/*
 * Edits a panel window by patching the original text at byte offsets, so untouched lines are
 * carried over as they stand. The text is read in two passes: parse_panel_window gives the values
 * and find_window_lines their positions. The two are paired by order, so both must accept the same
 * lines. edit_panel_text applies the moves, checks the removals, applies the size, builds the
 * added lines, and joins everything at the end. It changes only its own copy of the lines and
 * throws HostError on a bad edit, and the joined text is parsed again before it is returned.
 */
#include "host/draw/panel_edit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "host/base/host_error.h"
#include "host/base/text.h"
#include "host/draw/render.h"
#include "host/run/session.h"

namespace gaugehost {
namespace {

// Places lie within this many pixels of the window's origin, as the reader takes them.
constexpr int kFarthestPlace = kFarthestCoordinate;

// The file cut into lines, each keeping its own end ("\n", "\r\n" or none at the end).
std::vector<std::string> split_lines(const std::string& text) {
  // Joining the pieces gives the text back byte for byte, which edit_panel_text relies on.
  // "a\r\nb" becomes "a\r\n" and "b"; a text ending in "\n" yields no empty last piece.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// A line without its end.
std::size_t content_length(const std::string& line) {
  std::size_t length = line.size();
  if (length > 0 && line[length - 1] == '\n') --length;
  if (length > 0 && line[length - 1] == '\r') --length;
  return length;
}

std::string ending_of(const std::string& line) { return line.substr(content_length(line)); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One comma-separated field of a value: the text between the commas, and
// where its word starts and ends within the line.
struct Field {
  std::size_t begin, end;            // the field, commas excluded
  std::size_t word_begin, word_end;  // without the blanks around it
};

// Where the lines of the window are, found by the same rules the reader
// follows: comments from ";" or "//" on, sections in [], keys before "=".
struct WindowLines {
  std::vector<std::size_t> headers;  // section header lines of the window
  std::vector<std::size_t> gauges;   // gauge lines, in order
  std::optional<std::size_t> size;   // its size_mm line
  std::vector<std::size_t> value_begin, value_end;  // per line: the value after "=", before a comment
};

// Offsets are taken in the raw line, not the trimmed one, because the edit writes back into the
// raw text. A section may appear more than once, and its lines are then gathered in file order, as
// the parser does. Malformed headers are not reported here, since read_panel_text runs the parser
// first and that throws.
WindowLines find_window_lines(const std::vector<std::string>& lines, const std::string& window) {
  WindowLines found;
  found.value_begin.assign(lines.size(), 0);
  found.value_end.assign(lines.size(), 0);
  bool in_window = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& raw = lines[i];
    std::size_t start = i == 0 && raw.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // find gives npos, the largest size_t, when there is no comment, so the minimum then falls on
    // the content's end. In "gauge00=a!b, 1, 2 ; x" stop is 18, the index of the ";".
    std::size_t stop = std::min({content_length(raw), raw.find("//", start), raw.find(';', start)});
    std::string line = trimmed(raw.substr(start, stop - start));
    if (line.empty()) continue;
    if (line.starts_with("[")) {
      auto close = line.find(']');
      in_window = close != std::string::npos && lower_case(trimmed(line.substr(1, close - 1))) == lower_case(window);
      if (in_window) found.headers.push_back(i);
      continue;
    }
    if (!in_window) continue;
    auto equals = raw.find('=', start);
    if (equals == std::string::npos || equals >= stop) continue;
    std::string key = lower_case(trimmed(raw.substr(start, equals - start)));
    found.value_begin[i] = equals + 1;
    found.value_end[i] = stop;
    if (key == "size_mm") found.size = i;
    if (is_gauge_key(key)) found.gauges.push_back(i);
  }
  return found;
}

// Splits the bytes from `begin` up to `end` at their commas; later commas belong to a comment and
// are ignored. There is at least one field even for an empty range, and a blank field gets
// word_begin equal to word_end.
std::vector<Field> fields_of(const std::string& line, std::size_t begin, std::size_t end) {
  std::vector<Field> fields;
  std::size_t start = begin;
  while (true) {
    std::size_t comma = line.find(',', start);
    std::size_t stop = comma == std::string::npos || comma >= end ? end : comma;
    Field field{start, stop, start, stop};
    while (field.word_begin < stop && is_blank(line[field.word_begin])) ++field.word_begin;
    while (field.word_end > field.word_begin && is_blank(line[field.word_end - 1])) --field.word_end;
    fields.push_back(field);
    if (stop == end) break;
    start = stop + 1;
  }
  return fields;
}

// The line with the numbers of fields `first`... replaced where they differ
// (a number written "010" that still reads 10 stays as written).
std::string with_numbers(const std::string& line, const std::vector<Field>& fields, std::size_t first,
                         const std::vector<std::optional<int>>& numbers, const std::vector<int>& old_numbers) {
  std::string out = line;
  // Goes from the last number to the first, because a replacement may change the length and shift
  // what lies after it. In "a!b, 5, 20", writing 100 for the 5 first would move the 20 two places
  // right and leave its offsets stale.
  for (std::size_t k = numbers.size(); k-- > 0;) {
    if (!numbers[k] || *numbers[k] == old_numbers[k]) continue;
    const Field& field = fields[first + k];
    out.replace(field.word_begin, field.word_end - field.word_begin, std::to_string(*numbers[k]));
  }
  return out;
}

void check_range(int value, int lowest, int highest, const std::string& what) {
  if (value < lowest || value > highest) {
    throw HostError(what + " " + std::to_string(value) + " is not from " + std::to_string(lowest) + " to " +
                    std::to_string(highest));
  }
}

void check_place_numbers(std::optional<int> x, std::optional<int> y, std::optional<int> width,
                         std::optional<int> height, const std::string& what) {
  if (x) check_range(*x, -kFarthestPlace, kFarthestPlace, what + ": x");
  if (y) check_range(*y, -kFarthestPlace, kFarthestPlace, what + ": y");
  if (width) check_range(*width, 1, kLargestPictureSide, what + ": width");
  if (height) check_range(*height, 1, kLargestPictureSide, what + ": height");
}

void ensure_ending(std::string& line, const std::string& ending) {
  if (ending_of(line).empty()) line += ending;
}

}  // namespace

PanelText read_panel_text(const std::string& text, const std::string& window) {
  PanelWindow parsed = parse_panel_window(text, window);
  WindowLines lines = find_window_lines(split_lines(text), window);
  // Places and lines are matched by index below, so differing counts would tie a place to the
  // wrong line number.
  if (lines.gauges.size() != parsed.places.size()) throw HostError("the layout's gauge lines could not be told apart");
  PanelText out;
  out.size = parsed.size;
  for (std::size_t i = 0; i < parsed.places.size(); ++i) {
    out.places.push_back({static_cast<int>(lines.gauges[i]) + 1, parsed.places[i]});
  }
  return out;
}

std::string edit_panel_text(const std::string& text, const std::string& window, const PanelEdit& edit,
                            const KnownGauge& known) {
  PanelText before = read_panel_text(text, window);
  std::vector<std::string> lines = split_lines(text);
  WindowLines where = find_window_lines(lines, window);
  // Looks the line up in the state before the edit, so line numbers keep their meaning while
  // `lines` changes. Throwing here also keeps the index line - 1 in range for a number such as 0.
  auto place_at = [&](int line) -> const NumberedPlace& {
    for (const NumberedPlace& numbered : before.places) {
      if (numbered.line == line) return numbered;
    }
    throw HostError("line " + std::to_string(line) + " is no gauge line of [" + window + "]");
  };
  std::string file_ending = "\n";
  for (const std::string& line : lines) {
    if (!ending_of(line).empty()) {
      file_ending = ending_of(line);
      break;
    }
  }

  std::set<int> touched;
  for (const PlaceMove& move : edit.moves) {
    const NumberedPlace& numbered = place_at(move.line);
    std::string what = "line " + std::to_string(move.line);
    // A second move would be compared with the old numbers in `before`, not with those the first
    // one wrote.
    if (!touched.insert(move.line).second) throw HostError(what + " is edited twice");
    check_place_numbers(move.x, move.y, move.width, move.height, what);
    const PanelPlace& place = numbered.place;
    // The reader takes three or five fields, not four, so a line without a size cannot gain just
    // one side. A place that has a size may change its width or height alone.
    if (!place.width && move.width.has_value() != move.height.has_value()) {
      throw HostError(what + " gives no size: a new one needs both width and height");
    }
    std::string& line = lines[static_cast<std::size_t>(move.line - 1)];
    std::size_t index = static_cast<std::size_t>(move.line - 1);
    std::vector<Field> fields = fields_of(line, where.value_begin[index], where.value_end[index]);
    // Field 0 is the module and gauge name, so x, y, width and height are fields 1 to 4. The
    // parser sets width and height together, so a present width means that the height can be read
    // too.
    if (place.width) {
      line = with_numbers(line, fields, 1, {move.x, move.y, move.width, move.height},
                          {place.x, place.y, *place.width, *place.height});
    } else {
      std::string sizes;
      if (move.width) {
        const Field& y = fields[2];
        std::string separator(1, ',');
        // The blanks before y are repeated before both new numbers to keep the line's spacing. At
        // 100 x 50, "a!b, 10, 20" becomes "a!b, 10, 20, 100, 50", and "a!b,10,20" becomes
        // "a!b,10,20,100,50".
        separator += line.substr(y.begin, y.word_begin - y.begin);
        sizes = separator + std::to_string(*move.width) + separator + std::to_string(*move.height);
      }
      // Inserting behind y leaves the offsets of x and y valid for with_numbers; changing the
      // numbers first could make word_end stale.
      line.insert(fields[2].word_end, sizes);
      line = with_numbers(line, fields, 1, {move.x, move.y}, {place.x, place.y});
    }
  }
  std::set<int> removed;
  for (int line : edit.removed) {
    place_at(line);
    if (touched.count(line) || !removed.insert(line).second) {
      throw HostError("line " + std::to_string(line) + " is removed twice or both moved and removed");
    }
  }

  if (edit.size) {
    check_range(edit.size->width, 1, kLargestPictureSide, "the window's width");
    check_range(edit.size->height, 1, kLargestPictureSide, "the window's height");
  }
  std::optional<std::string> new_size_line;
  if (edit.size && where.size) {
    std::string& line = lines[*where.size];
    std::vector<Field> fields = fields_of(line, where.value_begin[*where.size], where.value_end[*where.size]);
    line = with_numbers(line, fields, 0, {edit.size->width, edit.size->height},
                        {before.size->width, before.size->height});
  } else if (edit.size) {
    new_size_line = "size_mm=" + std::to_string(edit.size->width) + "," + std::to_string(edit.size->height);
  }

  // New gauges after the window's last gauge line, written in its manner, numbered on from the highest.
  std::vector<std::string> added_lines;
  // read_panel_text has already thrown for a window without gauges, so back() has an element.
  std::size_t last = where.gauges.back();
  {
    // The model line lends its indent and its spelling of "gauge"; `digits` is the offset just
    // past those five letters. For "  Gauge07=..." the indent is 2 and `digits` is 7, so new lines
    // start with "  Gauge".
    const std::string& model = lines[last];
    std::size_t indent = model.find_first_not_of(" \t");
    std::size_t digits = indent + 5;
    // Gaps are not filled, and places being removed still count: with gauge00 and gauge07 present,
    // new ones become gauge08, gauge09 and gauge10.
    int next = 0;
    for (const NumberedPlace& numbered : before.places) {
      int number = 0;
      const std::string& key = numbered.place.key;
      auto [end, error] = std::from_chars(key.data() + 5, key.data() + key.size(), number);
      if (error != std::errc() || number >= kFarthestPlace) throw HostError("the window's gauge numbers run out");
      next = std::max(next, number + 1);
    }
    for (const PanelPlace& place : edit.added) {
      std::string what = "the new " + printable(place.gauge);
      if (!known(place.module, place.gauge)) {
        throw HostError("no gauge " + printable(place.module) + "!" + printable(place.gauge) + " in the folder");
      }
      if (place.width.has_value() != place.height.has_value()) throw HostError(what + " needs both width and height");
      check_place_numbers(place.x, place.y, place.width, place.height, what);
      // Two digits at least, as the host numbers its lines.
      std::string number(next < 10 ? 1 : 0, '0');
      number += std::to_string(next);
      ++next;
      std::string line = model.substr(0, digits) + number + "=" + place.module + "!" + place.gauge + ", " +
                         std::to_string(place.x) + ", " + std::to_string(place.y);
      if (place.width) line += ", " + std::to_string(*place.width) + ", " + std::to_string(*place.height);
      added_lines.push_back(line);
    }
  }

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A removed line turns into an empty string, its ending included. Its index is still visited,
    // so added lines are written there even when the window's last gauge line goes.
    std::string line = removed.count(static_cast<int>(i) + 1) ? "" : lines[i];
    bool size_here = new_size_line && i == where.headers.front();
    // A final line without an ending needs one before more text follows, or the two would run
    // together. A removed line is left out, as an ending would turn it into a blank line.
    if (!line.empty() && ((i == last && !added_lines.empty()) || size_here)) ensure_ending(line, file_ending);
    out += line;
    if (size_here) out += *new_size_line + file_ending;
    if (i == last) {
      for (const std::string& added : added_lines) out += added + file_ending;
    }
  }
  // The result must read as a layout: a window left without a gauge does not.
  read_panel_text(out, window);
  return out;
}

}  // namespace gaugehost
