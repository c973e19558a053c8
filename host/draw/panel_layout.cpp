/*
 * Turns the text of a panel configuration into the checked size and places of one window.
 * parse_panel_window walks the lines once, tracks whether it is inside the wanted section, and
 * hands gauge lines to parse_place and the size line to parse_size; both read their numbers
 * through number. The functions that take a path load the text and go through the same parser. The
 * first bad line ends the parse with a HostError, so a caller gets a whole window or none.
 */
#include "host/draw/panel_layout.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <sstream>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/base/text.h"
#include "host/draw/render.h"
#include "host/run/session.h"

namespace gaugehost {
namespace {

// The whole trimmed field must be the number: from_chars stops at the first byte it cannot use,
// and comparing `end` with the text's end then rejects "12px". A leading "+" is refused too, while
// "010" reads as 10. A value too large for int comes back as an error and does not wrap.
int number(const std::string& field, const std::string& what, const std::string& where, int lowest,
           int highest = kFarthestCoordinate) {
  std::string text = trimmed(field);
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < lowest ||
      value > highest) {
    throw HostError(where + ": " + what + " '" + printable(text.substr(0, 40)) + "' is not a number from " +
                    std::to_string(lowest) + " to " + std::to_string(highest));
  }
  return value;
}

PanelPlace parse_place(const std::string& key, const std::string& value, const std::string& where) {
  std::vector<std::string> fields;
  std::stringstream stream(value);
  // getline gives no field after a final comma, so "a!b, 1, 2," still has three fields, whereas
  // "a!b, 1, 2, 50" has four and is refused.
  for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
  if (fields.size() != 3 && fields.size() != 5) {
    throw HostError(where + ": expected <module>!<gauge name>, x, y[, width, height]");
  }
  std::string name = trimmed(fields[0]);
  // The first "!" divides the name, so a gauge name may hold more of them: "a!b!c" is module "a"
  // and gauge "b!c".
  auto bang = name.find('!');
  PanelPlace place;
  place.key = lower_case(key);
  place.module = trimmed(name.substr(0, bang));
  place.gauge = bang == std::string::npos ? "" : trimmed(name.substr(bang + 1));
  if (bang == std::string::npos || place.module.empty() || place.gauge.empty()) {
    throw HostError(where + ": expected <module>!<gauge name> before the first comma");
  }
  // The module becomes part of the path `<directory>/<module>.gau`, where a separator or a colon
  // could make it name a file elsewhere.
  if (place.module.find_first_of("/\\:") != std::string::npos) {
    throw HostError(where + ": module '" + printable(place.module) + "' must be a bare file name");
  }
  // A name is text: a control byte or a NUL (which would cut the file name
  // short) is a damaged line, not a module.
  for (const std::string* text : {&place.module, &place.gauge}) {
    if (std::any_of(text->begin(), text->end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
      throw HostError(where + ": the name '" + printable(*text) + "' holds a control character");
    }
  }
  place.x = number(fields[1], "x", where, -kFarthestCoordinate);
  place.y = number(fields[2], "y", where, -kFarthestCoordinate);
  if (fields.size() == 5) {
    place.width = number(fields[3], "width", where, 1, kLargestPictureSide);
    place.height = number(fields[4], "height", where, 1, kLargestPictureSide);
  }
  return place;
}

PanelSize parse_size(const std::string& value, const std::string& where) {
  auto comma = value.find(',');
  if (comma == std::string::npos || value.find(',', comma + 1) != std::string::npos) {
    throw HostError(where + ": expected size_mm=width,height");
  }
  return {.width = number(value.substr(0, comma), "width", where, 1, kLargestPictureSide),
          .height = number(value.substr(comma + 1), "height", where, 1, kLargestPictureSide)};
}

}  // namespace

std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The size test refuses a bare "gauge". Taking each byte as unsigned char matters, because
// std::isdigit is undefined for the negative values that bytes above 0x7F have where char is
// signed.
bool is_gauge_key(const std::string& key) {
  std::string k = lower_case(key);
  return k.size() > 5 && k.starts_with("gauge") &&
         std::all_of(k.begin() + 5, k.end(), [](unsigned char c) { return std::isdigit(c); });
}

PanelWindow parse_panel_window(const std::string& text, const std::string& window) {
  PanelWindow result;
  std::vector<PanelPlace>& places = result.places;
  std::set<std::string> keys;
  bool in_window = false;
  bool found = false;
  std::istringstream lines(text);
  int line_number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++line_number;
    // A byte-order mark, as Windows editors write one.
    if (line_number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    // Comments run from ";" or "//" to the end of the line, whole-line or after a value.
    line = trimmed(line.substr(0, std::min(line.find("//"), line.find(';'))));
    if (line.empty()) continue;
    if (line.starts_with("[")) {
      auto close = line.find(']');
      if (close == std::string::npos) {
        throw HostError("line " + std::to_string(line_number) + ": a section name without its closing ']'");
      }
      // A section of the same name may come again further down; its lines then add to the same
      // result, and duplicate keys are caught across both.
      in_window = close != std::string::npos && lower_case(trimmed(line.substr(1, close - 1))) == lower_case(window);
      found = found || in_window;
      continue;
    }
    if (!in_window) continue;
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trimmed(line.substr(0, equals));
    std::string where = "line " + std::to_string(line_number);
    if (lower_case(key) == "size_mm") {
      if (result.size) throw HostError(where + ": a second size_mm in [" + window + "]");
      result.size = parse_size(line.substr(equals + 1), where);
    }
    if (!is_gauge_key(key)) continue;
    // Tested before the line is parsed and added, so 64 gauges pass and the 65th gauge line
    // throws.
    if (places.size() == kMostGaugesInWindow) {
      throw HostError(where + ": [" + window + "] places more than " + std::to_string(kMostGaugesInWindow) +
                      " gauges, the most a window holds");
    }
    PanelPlace place = parse_place(key, line.substr(equals + 1), where);
    // place.key is in lower case, so "Gauge01" and "gauge01" clash, while "gauge1" and "gauge01"
    // count as two keys.
    if (!keys.insert(place.key).second) {
      throw HostError(where + ": a second " + place.key + " in [" + window + "]");
    }
    places.push_back(std::move(place));
  }
  if (!found) throw HostError("the layout has no [" + window + "] section");
  if (places.empty()) throw HostError("the layout's [" + window + "] section places no gauge");
  return result;
}

std::vector<PanelPlace> parse_panel_layout(const std::string& text, const std::string& window) {
  return parse_panel_window(text, window).places;
}

std::vector<PanelPlace> read_panel_layout(const std::string& path, const std::string& window) {
  return read_panel_window(path, window).places;
}

PanelWindow read_panel_window(const std::string& path, const std::string& window) {
  // A panel configuration is a few kilobytes; a megabyte is surely something else.
  std::string text = read_text_file(path, "layout", 1u << 20);
  try {
    return parse_panel_window(text, window);
  } catch (const HostError& e) {
    throw HostError(path + ": " + e.what());
  }
}

}  // namespace gaugehost
