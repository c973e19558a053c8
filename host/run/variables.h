// The host variables the nine gauges read, by the stand-in's own readable
// names and with the readings their gauges make of them: for people who set
// them by hand (the workbench's sliders) or write them into a flight (replay
// files). The host gives its variables no names and no units; these are the
// stand-in's choice, and a token works wherever a name does.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/panel.h"

namespace gaugehost {

// What a gauge shows of a variable: raw value / per_unit, in `unit`, to
// `digits` decimals (what its dial or drum can tell apart).
struct GaugeReading {
  std::string_view what;    // "oil pressure"
  std::string_view unit;    // "psi"; empty for a bare number or a position
  double per_unit = 1;      // raw value per unit
  int digits = 0;
  double step = 1;          // a fine step of a slider, in units (shift: ten of them)
  // A lever's positions, '|' apart; the position is the raw value /
  // per_position, truncated, as the gauge picks its frame.
  std::string_view positions = {};
  double per_position = 0;
  std::string_view gauge = {};  // the gauge that makes this reading
};

struct KnownVariable {
  ID32 token;
  std::string_view name;     // lower case, words joined by '_'
  std::string_view read_by;  // which gauge shows it, and how it is scaled
  double minimum;            // the range a slider spans: the gauge's scale
  double maximum;
  double start;              // where a pilot expects it when the panel comes up
  // The decimals of the raw value worth showing (the workbench's field) and
  // writing free of binary noise (written_value): a little finer than its
  // gauges tell apart.
  int decimals = -1;  // every entry gives its own
  GaugeReading reading;      // the first (or only) gauge's
  std::optional<GaugeReading> also = std::nullopt;  // a second gauge's, of the same variable
};

// Every variable the nine gauges read (by an element or a lookup), in token order.
std::span<const KnownVariable> known_variables();

// The variable of a name or of a token; none when the stand-in knows neither.
const KnownVariable* find_variable(std::string_view name);
const KnownVariable* find_variable(ID32 token);

// A token as the stand-in reads one wherever it takes one (a flight's column,
// the API, the command line): decimal digits without a leading zero, or 0x
// and hex digits; nothing else, at most 0xFFFFFFFF. Token 0 comes back as 0, for the caller to refuse
// or take; none for any other text.
std::optional<ID32> parse_token(std::string_view text);

// The names of every known variable, in token order, joined by ", ": what a
// message lists when a name is not one of them.
std::string known_variable_names();

// The decimals of a token's raw value: its variable's, or kUnnamedDecimals.
int decimals_of(ID32 token);
// `value` rounded to the token's decimals, as near as a double comes (29.97,
// not 29.970000000000002); a value too large to have decimals stays as it is.
double to_precision(ID32 token, double value);

// `value` as recordings and replay --at write it: to the token's precision
// when it differs from that by binary noise only (a millionth of its last
// decimal or less: 30.120000000000033 is 30.12), else as it is, so that a
// recording replays to the session's very pictures.
double written_value(ID32 token, double value);

// The range of a variable the stand-in has no name for.
inline constexpr double kUnnamedMinimum = 0.0;
inline constexpr double kUnnamedMaximum = 100.0;
inline constexpr int kUnnamedDecimals = 6;

}  // namespace gaugehost
