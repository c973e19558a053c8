/*
 * Keeps a fixed table of the host variables that have a name, and answers questions about it: by
 * name, by token, as a whole, or as a list of names. Rounding builds on the token lookup: a token
 * gives its number of decimals, that gives the rounded value, and a last step decides whether the
 * rounded value may replace the exact one. Parsing a token from text stands apart and doesn't
 * consult the table, so a well-formed number is accepted whether or not it has an entry. The table
 * is constant, so calls can come in any order.
 */
#include "host/run/variables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace gaugehost {
namespace {

// Names split by '|', lowest position first. With per_position 8000 in the flap entry, its range
// of 0 to 16383 reaches steps 0, 1 and 2, one for each name.
constexpr std::string_view kFlapPositions = "up|first step|second step";
// The fuel quantity gauge looks these up every frame and shows them nowhere.
constexpr GaugeReading kLookedUp = {.what = "looked up by the fuel quantity gauge", .unit = "", .digits = 2, .gauge = "korvan_fuelqty"};

// Ranges and start values are in the variable's raw units, and per_unit says how many of those
// make one displayed unit. The load factor, at 624 per G, runs from -2496 (-4 G) to 6864 (11 G)
// and starts at 624 (1 G). Oil pressure's raw maximum of 22000 reads as 110 psi at 200 per unit,
// and as 1100 psi of fuel pressure at 20. Keep names and tokens unique: a lookup stops at the
// first match, so a later duplicate would never be found.
constexpr KnownVariable kVariables[] = {
    {.token = 22, .name = "radio_compass_bearing", .read_by = "radio compass pointer (added to 45)", .minimum = 0, .maximum = 360,
     .start = 0, .decimals = 1, .reading = {.what = "bearing from the card's 0", .unit = "°", .gauge = "korvan_radcomp"}},
    {.token = 45, .name = "radio_compass_card", .read_by = "radio compass card", .minimum = 0, .maximum = 360,
     .start = 0, .decimals = 1, .reading = {.what = "card", .unit = "°", .gauge = "korvan_radcomp"}},
    {.token = 61, .name = "airspeed", .read_by = "airspeed plain pointer (/100)", .minimum = 0, .maximum = 650,
     .start = 0, .decimals = 1, .reading = {.what = "plain pointer", .unit = "kt", .gauge = "korvan_airspeed"}},
    {.token = 63, .name = "airspeed_striped", .read_by = "airspeed striped pointer (/12800)", .minimum = 0, .maximum = 83200,
     .start = 0, .decimals = 0, .reading = {.what = "striped pointer", .unit = "kt", .per_unit = 128, .gauge = "korvan_airspeed"}},
    {.token = 74, .name = "altitude", .read_by = "altimeter pointers", .minimum = 0, .maximum = 99999,
     .start = 0, .decimals = 1, .reading = {.what = "altitude", .unit = "ft", .step = 10, .gauge = "korvan_altimeter"}},
    {.token = 76, .name = "barometric_setting", .read_by = "altimeter drum", .minimum = 28.1, .maximum = 31.5,
     .start = 29.92, .decimals = 2, .reading = {.what = "setting", .unit = "inHg", .digits = 2, .step = 0.01, .gauge = "korvan_altimeter"}},
    {.token = 303, .name = "fuel_lookup_a", .read_by = "fuel quantity gauge's lookup (no element)", .minimum = 0,
     .maximum = 100, .start = 0, .decimals = 2, .reading = kLookedUp},
    {.token = 304, .name = "fuel_lookup_b", .read_by = "fuel quantity gauge's lookup (no element)", .minimum = 0,
     .maximum = 100, .start = 0, .decimals = 2, .reading = kLookedUp},
    {.token = 305, .name = "fuel_lookup_c", .read_by = "fuel quantity gauge's lookup (no element)", .minimum = 0,
     .maximum = 100, .start = 0, .decimals = 2, .reading = kLookedUp},
    {.token = 328, .name = "flap_lever", .read_by = "flap indicator (/8000, a frame each)", .minimum = 0, .maximum = 16383,
     .start = 0, .decimals = 0, .reading = {.what = "lever", .unit = "", .positions = kFlapPositions, .per_position = 8000, .gauge = "korvan_flaps"}},
    {.token = 351, .name = "load_factor", .read_by = "accelerometer (/624)", .minimum = -2496, .maximum = 6864,
     .start = 624, .decimals = 1, .reading = {.what = "load factor", .unit = "G", .per_unit = 624, .digits = 1, .step = 0.1, .gauge = "korvan_accel"}},
    {.token = 562, .name = "oil_pressure", .read_by = "oil pressure (/200) and fuel pressure (/2000)", .minimum = 0, .maximum = 22000,
     .start = 0, .decimals = 0, .reading = {.what = "oil pressure", .unit = "psi", .per_unit = 200, .digits = 1, .step = 0.5, .gauge = "korvan_oilpress"},
     .also = GaugeReading{.what = "fuel pressure", .unit = "psi", .per_unit = 20, .step = 5, .gauge = "korvan_fuelpress"}},
    {.token = 732, .name = "hydraulic_pressure", .read_by = "hydraulic pressure (/144000)", .minimum = 0, .maximum = 576000,
     .start = 0, .decimals = 0, .reading = {.what = "hydraulic pressure", .unit = "psi", .per_unit = 144, .step = 10, .gauge = "korvan_hydr"}},
    {.token = 791, .name = "fuel_quantity", .read_by = "fuel quantity (/100)", .minimum = 0, .maximum = 3200,
     .start = 0, .decimals = 0, .reading = {.what = "fuel quantity", .unit = "lb", .step = 10, .gauge = "korvan_fuelqty"}},
};

}  // namespace

std::span<const KnownVariable> known_variables() { return kVariables; }

// A token outside the table is no error: it gets kUnnamedDecimals.
int decimals_of(ID32 token) {
  const KnownVariable* known = find_variable(token);
  return known ? known->decimals : kUnnamedDecimals;
}

// With two decimals, 29.9213 becomes 2992.13, then 2992, then 29.92. Infinities and NaN come back
// unchanged.
double to_precision(ID32 token, double value) {
  double scale = std::pow(10.0, decimals_of(token));
  // Past 2^52 a double has no fraction to round; beyond, the product would overflow.
  if (!std::isfinite(value) || std::fabs(value) * scale >= 0x1p52) return value;
  // std::round takes halves away from zero whatever rounding mode is in force.
  double rounded = std::round(value * scale) / scale;
  // For example, -0.04 at one decimal rounds to -0, which compares equal to 0 and is replaced.
  return rounded == 0 ? 0.0 : rounded;  // no -0
}

// Drops floating-point noise but keeps real digits: at two decimals 29.920000001 gives 29.92,
// while 29.9213 stays as it is.
double written_value(ID32 token, double value) {
  double rounded = to_precision(token, value);
  // The tolerance is a millionth of the last decimal place, 1e-8 at two decimals. For an infinity
  // or NaN the difference is NaN, the comparison fails and the value itself is returned.
  return std::fabs(rounded - value) <= 1e-6 * std::pow(10.0, -decimals_of(token)) ? rounded : value;
}

// Accepts decimal or 0x-prefixed hexadecimal, so "45" and "0x2D" give the same token. A bare "0x"
// is too short for the first branch and is refused by the second; "0" alone is valid.
std::optional<ID32> parse_token(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // std::from_chars doesn't accept a 0x prefix itself, so it has to come off first.
    text.remove_prefix(2), base = 16;
  } else if (text.size() > 1 && text[0] == '0') {
    return std::nullopt;  // "0562" is not token 562 written differently, but a mistake
  }
  std::uint64_t token = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), token, base);
  // Parsing must consume the whole text, so "45a" fails, as do signs and leading spaces. The
  // 64-bit result lets 4294967296 parse and then be refused here instead of wrapping to 0 in the
  // cast.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || token > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<ID32>(token);
}

std::string known_variable_names() {
  std::string names;
  for (const KnownVariable& v : known_variables()) names += (names.empty() ? "" : ", ") + std::string(v.name);
  return names;
}

// The match is exact, including case. The pointer leads into the constant table, so it stays valid
// and must not be freed; null means no such name.
const KnownVariable* find_variable(std::string_view name) {
  auto found = std::find_if(std::begin(kVariables), std::end(kVariables), [&](const KnownVariable& v) { return v.name == name; });
  return found == std::end(kVariables) ? nullptr : found;
}

const KnownVariable* find_variable(ID32 token) {
  auto found = std::find_if(std::begin(kVariables), std::end(kVariables), [&](const KnownVariable& v) { return v.token == token; });
  return found == std::end(kVariables) ? nullptr : found;
}

}  // namespace gaugehost
