// The text form of an explanation: one chain a line, from the host's value
// through the slots the callback read and its result to what the host drew.
#include <cmath>
#include <cstdio>

#include "host/base/text.h"
#include "host/explain/explain.h"
#include "host/run/report.h"

namespace gaugehost {
namespace {

// NaN and the infinities are spelled out here, so this function hands exact_number finite values
// only.
std::string raw_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return exact_number(value);
}

// A callback's result as the JSON writes it: 55.0, not 55.
std::string result_text(double value) {
  // JSON has no number for NaN or infinity, and nlohmann's dump writes null for them; raw_text
  // keeps them readable.
  if (!std::isfinite(value)) return raw_text(value);
  return exact_json(value).dump();
}

// The format must take exactly one double. Text past 63 characters is cut to fit the buffer.
std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string degrees_text(double degrees) { return printed("%.1f", degrees) + "°"; }

std::string percent_text(double fraction) {
  double percent = 100.0 * fraction;
  // The decimal is dropped when it would print as zero: 0.25 gives "25 %", 0.333 gives "33.3 %".
  // The sign is appended apart from the format, where it would need doubling.
  return printed(std::fabs(percent - std::round(percent)) < 0.05 ? "%.0f" : "%.1f", percent) + " %";
}

std::string reading_text(const AxisChain& axis) {
  if (!axis.reading) return "";
  const GaugeReading& r = *axis.reading;
  if (!r.positions.empty()) {
    std::string_view rest = r.positions;
    // Position names are separated by bars and counted from 0. With per_position 1 and the value
    // 2, two names are cut off the front and the third is shown. A negative value, or one that
    // isn't finite, shows the first name; one past the end shows the last, because the loop breaks
    // when no bar is left.
    double at = std::isfinite(axis.value) ? std::trunc(axis.value / r.per_position) : 0.0;
    for (int i = 0; i < at; ++i) {
      std::size_t bar = rest.find('|');
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    return " (" + std::string(rest.substr(0, rest.find('|'))) + ")";
  }
  // The host's value is divided by per_unit and printed with the reading's own number of decimals:
  // 11000 at 200 per unit and one digit gives 55.0.
  std::string value = printed(("%." + std::to_string(r.digits) + "f").c_str(), axis.value / r.per_unit);
  if (r.unit.empty()) return " (" + value + ")";
  return " (" + value + (r.unit == "°" ? "" : " ") + std::string(r.unit) + ")";
}

// "562 oil_pressure = 11000 (55.0 psi) → reads [562 = 11000] → 55.0"
std::string axis_text(const AxisChain& axis) {
  std::string text = std::to_string(axis.token);
  if (axis.known) text += " " + std::string(axis.known->name);
  text += " = " + raw_text(axis.value) + reading_text(axis);
  // An empty list still prints, as "reads []": the call was watched and read nothing. When the
  // call wasn't watched the whole part is left out.
  if (axis.reads) {
    text += " → reads [";
    for (std::size_t i = 0; i < axis.reads->size(); ++i) {
      const CallWatch::SlotRead& read = (*axis.reads)[i];
      text += (i ? ", " : "") + std::to_string(read.token) + " = " + raw_text(read.value);
    }
    text += "]";
  }
  if (axis.has_callback) text += " → " + result_text(axis.result);
  return text;
}

// Adds up the axes' counts, so x and y calls of 40 and 35 instructions show as 75. `any` keeps a
// known total of zero apart from having no count, which adds no text.
std::string instructions_text(const ElementChain& element) {
  std::uint64_t instructions = 0;
  bool any = false;
  for (const AxisChain& axis : element.axes) {
    if (!axis.instructions) continue;
    instructions += *axis.instructions;
    any = true;
  }
  return any ? ", " + std::to_string(instructions) + " instructions" : "";
}

std::string needle_text(const ElementChain& e) {
  std::string text;
  // Tested before the segment, since a value past the scale lies between no two entries. The entry
  // number must be a valid index into this element's table.
  if (e.past_scale) {
    const TableEntryChain& end = e.table[static_cast<std::size_t>(e.past_scale->entry)];
    text = std::string(" → past the ") + (e.past_scale->above ? "last" : "first") + " entry (" +
           std::to_string(e.past_scale->entry) + ": " + raw_text(end.value) + " at " + degrees_text(end.direction) +
           "), stopped there";
  } else if (e.segment) {
    const TableEntryChain& from = e.table[static_cast<std::size_t>((*e.segment)[0])];
    const TableEntryChain& to = e.table[static_cast<std::size_t>((*e.segment)[1])];
    // The needle goes clockwise from one entry to the next, so an end direction that isn't larger
    // than the start has crossed 0 degrees: 300 to 40 passes through 12 o'clock, 40 to 300
    // doesn't.
    bool through_twelve = !(to.direction > from.direction);
    text = " → entries " + std::to_string((*e.segment)[0]) + "–" + std::to_string((*e.segment)[1]) + " (" +
           raw_text(from.value) + " at " + degrees_text(from.direction) + ", " + raw_text(to.value) + " at " +
           degrees_text(to.direction) + ", clockwise" + (through_twelve ? " through 12 o'clock" : "") + "), " +
           percent_text(e.fraction.value_or(0.0));
  } else if (e.table.empty()) {
    text = " → no table";
  } else if (!e.axes.empty() && std::isnan(e.axes.front().result)) {
    text = " → not a number: at the first entry";
  }
  text += " → " + degrees_text(e.angle);
  if (e.degrees_per_unit) text += " (" + printed("%.3g", *e.degrees_per_unit) + "°/unit)";
  return text;
}

std::string size_text(const ElementChain& e) {
  if (!e.bitmap) return " (no bitmap)";
  return " (" + std::to_string((*e.bitmap)[0]) + " × " + std::to_string((*e.bitmap)[1]) + ")";
}

}  // namespace

std::string chain_text(const ElementChain& e) {
  std::string text = std::string(element_kind_name(e.kind)) + " " + std::to_string(e.resource);
  switch (e.kind) {
    case ELEMENT_TYPE_NEEDLE:
      // Without an axis there is no value to follow, so the line stops at the kind and the
      // resource.
      if (e.axes.empty()) break;
      text += ": " + axis_text(e.axes.front()) + needle_text(e);
      break;
    case ELEMENT_TYPE_ICON:
      if (e.axes.empty()) break;
      text += ": " + axis_text(e.axes.front()) + " → ";
      // Frames are numbered as consecutive resources from the element's own: resource 100 at frame
      // 2 is shown as 102.
      text += e.frame ? "frame " + std::to_string(*e.frame) + " of " + std::to_string(e.frames) + " (resource " +
                            std::to_string(e.resource + static_cast<ID32>(*e.frame)) + ")"
                      : "no frame (" + std::to_string(e.frames) + " frames)";
      break;
    case ELEMENT_TYPE_MOVING_IMAGE:
      // The first axis is labelled x and a later one y, so `axes` must hold x first.
      for (std::size_t a = 0; a < e.axes.size(); ++a) {
        const AxisChain& axis = e.axes[a];
        text += std::string(a == 0 ? ": x " : "; y ") + axis_text(axis) + " in " + raw_text(axis.minimum) + "–" +
                raw_text(axis.maximum);
      }
      text += " → strip [" + std::to_string(e.strip[0]) + ", " + std::to_string(e.strip[1]) + "]";
      break;
    default:
      text += size_text(e);
      break;
  }
  return text + instructions_text(e);
}

std::string explanation_text(const Explanation& explanation) {
  std::string text = explanation.gauge;
  // Lookups belong to the frame as a whole, so they stand beside the gauge's name and not in an
  // element's chain.
  if (!explanation.lookups.empty()) {
    text += " (the frame looked up";
    for (ID32 token : explanation.lookups) text += " " + std::to_string(token);
    text += ")";
  }
  text += "\n";
  if (!explanation.watched) text += std::string(kWatchNeedsEmulation) + "\n";
  for (const ElementChain& e : explanation.elements) text += std::to_string(e.index) + " " + chain_text(e) + "\n";
  return text;
}

}  // namespace gaugehost
