/*
 * Turns the result of a run into ordered JSON and then into text with a fixed layout. to_json
 * builds the top-level object, handing elements, events and loader calls to their own helpers, and
 * report_text prints it. Fields appear in the order they are inserted, so moving an assignment
 * changes the output. Measured values pass through exact_json, which from_exact_json reverses,
 * while angles are rounded by reported_angle.
 */
#include "host/run/report.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace gaugehost {
const char* element_kind_name(ELEMENT_TYPE_ENUM kind) {
  switch (kind) {
    case ELEMENT_TYPE_STATIC_IMAGE:
      return "static";
    case ELEMENT_TYPE_NEEDLE:
      return "needle";
    case ELEMENT_TYPE_ICON:
      return "icon";
    case ELEMENT_TYPE_MOVING_IMAGE:
      return "moving";
  }
  // Reached only by a value outside the four kinds, which keeps the report printable.
  return "unknown";
}

namespace {

nlohmann::ordered_json element_json(const ElementDisplay& display) {
  nlohmann::ordered_json out;
  out["kind"] = element_kind_name(display.kind);
  out["resource"] = display.resource;
  switch (display.kind) {
    case ELEMENT_TYPE_NEEDLE:
      out["token"] = display.token;
      out["value"] = exact_json(display.value);
      out["angle"] = reported_angle(display.angle);
      break;
    case ELEMENT_TYPE_ICON:
      out["token"] = display.token;
      out["value"] = exact_json(display.value);
      // An icon without a frame is written as null, so the key is present either way.
      out["frame"] = display.frame ? nlohmann::ordered_json(*display.frame) : nlohmann::ordered_json(nullptr);
      break;
    // For a moving image the common value field holds x, so it is reported under that name.
    case ELEMENT_TYPE_MOVING_IMAGE:
      out["x"] = exact_json(display.value);
      out["y"] = exact_json(display.y_value);
      out["strip"] = {display.strip[0], display.strip[1]};
      break;
    default:
      break;
  }
  return out;
}

}  // namespace

nlohmann::ordered_json exact_json(double value) {
  if (std::isnan(value)) return nullptr;
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

double from_exact_json(const nlohmann::json& value) {
  if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
  if (value.is_string()) {
    // Any string other than "-inf" reads as positive infinity.
    return value.get<std::string>() == "-inf" ? -std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::infinity();
  }
  return value.get<double>();
}

std::string report_text(const nlohmann::ordered_json& report) {
  std::string text = "{\n";
  std::size_t field = 0;
  for (const auto& [key, value] : report.items()) {
    text += "  " + nlohmann::ordered_json(key).dump() + ": ";
    // Only the first item decides the layout. Events, being arrays, go one to a line; a size such
    // as [200,100], an empty array or an object stays on the key's line.
    bool listed = value.is_array() && !value.empty() && value.front().is_structured();
    if (listed) {
      text += "[\n";
      for (std::size_t i = 0; i < value.size(); ++i) {
        text += "    " + value[i].dump() + (i + 1 < value.size() ? ",\n" : "\n");
      }
      text += "  ]";
    } else {
      text += value.dump();
    }
    // The counter is raised before the comparison, so the last field gets no comma.
    text += ++field < report.size() ? ",\n" : "\n";
  }
  return text + "}\n";
}

double reported_angle(double degrees) {
  // Rounding comes before the wrap because it can itself reach 360: 359.9999999 becomes 360 and is
  // reported as 0. One turn at most is taken off, so 725 would give 365.
  double rounded = std::round(degrees * 1e6) / 1e6;
  return rounded >= 360.0 ? rounded - 360.0 : rounded;
}

// A start index at or past the end gives an empty array.
nlohmann::ordered_json events_json(const std::vector<std::pair<ID32, std::uint32_t>>& events, std::size_t from) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (std::size_t i = from; i < events.size(); ++i) out.push_back({events[i].first, events[i].second});
  return out;
}

nlohmann::ordered_json loader_json(const std::vector<LoaderCall>& calls, std::size_t from) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (std::size_t i = from; i < calls.size(); ++i) {
    nlohmann::ordered_json argument = calls[i].argument ? nlohmann::ordered_json(*calls[i].argument) : nullptr;
    out.push_back({calls[i].function, argument, calls[i].found});
  }
  return out;
}

nlohmann::ordered_json to_json(const RunReport& report) {
  nlohmann::ordered_json out;
  out["gauge"] = report.gauge;
  out["size"] = {report.size[0], report.size[1]};
  // Set before the loop so that a run without elements reports [] and not null.
  out["elements"] = nlohmann::ordered_json::array();
  for (const ElementDisplay& display : report.elements) out["elements"].push_back(element_json(display));
  out["events"] = events_json(report.events);
  // The dropped counts appear only when they are not zero, so a missing key means nothing was
  // dropped.
  if (report.events_dropped) out["events_dropped"] = report.events_dropped;
  out["lookups"] = report.lookups;
  if (report.lookups_dropped) out["lookups_dropped"] = report.lookups_dropped;
  out["loader"] = loader_json(report.loader);
  if (report.loader_dropped) out["loader_dropped"] = report.loader_dropped;
  out["sound"] = {{"loaded", report.sound.loaded}, {"play", report.sound.play}, {"stop", report.sound.stop}};
  out["rounding_after"] = report.rounding_after;
  return out;
}

}  // namespace gaugehost
