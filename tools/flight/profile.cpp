#include "tools/flight/profile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace flight {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A left-hand circuit from runway 27 at a field 250 ft high: take-off to the
// west, a steep turn onto the downwind leg, base and final turns, landing.
constexpr Phase kPhases[] = {
    //  name                    s     power  kt     ft      turn  flaps   marker                      at
    {"engine start",           12.0,  0.20,   0.0,  250.0,    0.0,    -1, "Engine start",            10.0},
    {"line-up",                 8.0,  0.25,   0.0,  250.0,    0.0,  8191, nullptr,                    0.0},
    {"take-off roll",          18.0,  1.00,  80.0,  250.0,    0.0,    -1, "Take-off roll",           12.0},
    {"rotation",                4.0,  1.00,  90.0,  275.0,    0.0,    -1, nullptr,                    0.0},
    {"climb",                  40.0,  1.00, 105.0, 1500.0,    0.0,    -1, nullptr,                    0.0},
    {"steep turn to downwind", 18.0,  0.75, 130.0, 1500.0, -180.0,    -1, "Steep turn",               9.0},
    {"cruise downwind",        25.0,  0.70, 140.0, 1500.0,    0.0,    -1, nullptr,                    0.0},
    {"descent on base",        15.0,  0.35, 110.0, 1100.0,  -90.0,  8191, "Flaps first step",         2.0},
    {"turn to final",          12.0,  0.30, 100.0,  700.0,  -90.0, 16383, "Flaps second step",        2.0},
    {"short final",            15.0,  0.25,  80.0,  250.0,    0.0,    -1, nullptr,                    0.0},
    {"landing roll",           15.0,  0.10,  20.0,  250.0,    0.0,    -1, "Touchdown",                0.5},
    {"taxi and shut-down",     10.0,  0.00,   0.0,  250.0,    0.0,    -1, nullptr,                    0.0},
};

// Where the profile starts: parked on the field, engine stopped.
constexpr Phase kParked = {"parked", 0.0, 0.0, 0.0, 250.0, 0.0, 0, nullptr, 0.0};

constexpr LoadBump kBumps[] = {
    {"rotation", 2.0, 2.0, 0.30},
    {"landing roll", 0.0, 0.6, 0.55},  // touchdown
};
// Airborne (a little air moves the load factor) from lift-off to touchdown.
constexpr const char* kLiftOff = "rotation";
constexpr const char* kTouchdown = "landing roll";

// The pilot's own inputs, as recorded clicks and a held knob.
constexpr const char* kDirectives[] = {
    "# click: 50.0 korvan_flaps 25,56",              // the flap lever up, in the climb
    "# marker: 51.0 Flaps up",
    "# hold: 110.0 korvan_altimeter 36,175 for 2.0",  // the setting up 0.20 inch, one step a repeat
    "# marker: 113.0 Setting 30.12",
};

constexpr double kSetting = 29.92;      // inches of mercury
constexpr double kRunwayHeading = 270.0;
constexpr double kFuelAtStart = 2600.0;  // fuel quantity in the gauge's units (hundredths of its dial)
constexpr double kFuelPerSecond = 0.9;   // at full power; a fifth of it at idle
constexpr double kStripedKt = 340.0;     // the striped pointer's speed, fixed for the flight
// The radio beacon, south of the circuit: its bearing swings widely round
// the circuit and never crosses north.
constexpr double kBeaconEastNm = -0.3, kBeaconNorthNm = -1.2;

double smooth(double f) { return f * f * (3.0 - 2.0 * f); }

struct Sample {
  double time;
  double power, airspeed, altitude, heading, load_g;
  double east_nm, north_nm, fuel;
  int flap_lever;
  int flap_phase;  // the phase whose lever setting is in force, -1 before any
};

double phase_start(const char* name) {
  double begin = 0;
  for (const Phase& p : kPhases) {
    if (std::string(p.name) == name) return begin;
    begin += p.seconds;
  }
  return begin;
}

double duration() { return phase_start(""); }

// The aircraft's state at time t, from the phase table.
Sample sample_at(double t) {
  Sample s{};
  s.time = t;
  s.flap_phase = -1;
  const Phase* previous = &kParked;
  double heading = kRunwayHeading, turn_rate = 0, begin = 0;
  s.altitude = kParked.altitude_ft;
  for (int index = 0; const Phase& phase : kPhases) {
    if (t < begin) break;
    double f = std::min(1.0, (t - begin) / phase.seconds);
    double e = smooth(f);
    auto eased = [&](double Phase::*field) { return previous->*field + (phase.*field - previous->*field) * e; };
    s.power = eased(&Phase::power);
    s.airspeed = eased(&Phase::airspeed_kt);
    s.altitude = eased(&Phase::altitude_ft);
    if (phase.flap_lever >= 0) {
      s.flap_lever = phase.flap_lever;
      s.flap_phase = index;
    }
    ++index;
    heading += phase.turn_deg * e;
    // d(smooth)/df = 6 f (1 - f): the turn's degrees per second now.
    turn_rate = phase.turn_deg * 6.0 * f * (1.0 - f) / phase.seconds;
    begin += phase.seconds;
    previous = &phase;
  }
  s.heading = heading;
  // A level turn at bank b pulls 1 / cos b, where tan b = speed x turn rate / g.
  double speed = s.airspeed * 1852.0 / 3600.0;
  double tan_bank = speed * (turn_rate * kPi / 180.0) / 9.81;
  s.load_g = std::sqrt(1.0 + tan_bank * tan_bank);
  for (const LoadBump& bump : kBumps) {
    double x = (t - phase_start(bump.phase) - bump.after) / bump.seconds;
    if (x > -1 && x < 1) s.load_g += bump.extra_g * 0.5 * (1 + std::cos(kPi * x));
  }
  if (t > phase_start(kLiftOff) + 2.0 && t < phase_start(kTouchdown)) {
    s.load_g += 0.03 * std::sin(2.1 * t) + 0.02 * std::sin(5.3 * t + 1.0);
  }
  return s;
}

// Numbers as the file writes them: fixed decimals without trailing zeros.
std::string decimal(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s = text;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

struct Column {
  const char* name;
  int decimals;
};

constexpr Column kColumns[] = {
    {"altitude", 1},        {"barometric_setting", 2}, {"airspeed", 1},         {"airspeed_striped", 0},
    {"load_factor", 0},     {"flap_lever", 0},         {"oil_pressure", 0},     {"hydraulic_pressure", 0},
    {"fuel_quantity", 1},   {"radio_compass_card", 2}, {"radio_compass_bearing", 2},
};
constexpr std::size_t kColumnCount = std::size(kColumns);
constexpr std::size_t kFlapColumn = 5, kCardColumn = 9;

// The host variables of a sample, in column order.
std::vector<double> readings(const Sample& s) {
  double running = std::min(1.0, s.power / 0.2);  // the pumps come up with the engine
  double card = std::fmod(360.0 - std::fmod(s.heading, 360.0), 360.0);
  if (card < 0) card += 360.0;
  double bearing = std::atan2(kBeaconEastNm - s.east_nm, kBeaconNorthNm - s.north_nm) * 180.0 / kPi;
  if (bearing < 0) bearing += 360.0;
  return {
      s.altitude,
      kSetting,
      s.airspeed,
      128.0 * kStripedKt,
      624.0 * s.load_g,
      static_cast<double>(s.flap_lever),
      15000.0 * std::sqrt(std::max(0.0, s.power)),  // oil 75 and fuel pressure 7.5 at full power
      432000.0 * running + 14400.0 * s.power,      // hydraulic pressure 3.0 to 3.1
      s.fuel,
      card,
      bearing,
  };
}

// Why each column holds its value: the flap lever's setting belongs to the
// phase that made it. A phase that sets the lever writes it again even when
// the text is the one written last, for a click may have moved the lever in
// between, and only a filled cell gives the lever back to the file.
std::vector<int> intents(const Sample& s) {
  std::vector<int> why(kColumnCount, 0);
  why[kFlapColumn] = s.flap_phase;
  return why;
}

// Every half-second sample of the flight, in order, with the position and
// fuel each step flown has moved on.
template <class Visit>
void for_each_sample(Visit visit) {
  constexpr double kStep = 0.5;
  const int steps = static_cast<int>(std::lround(duration() / kStep));
  double east = 0, north = 0, fuel = kFuelAtStart;
  for (int i = 0; i <= steps; ++i) {
    double t = i * kStep;
    Sample s = sample_at(t);
    if (i > 0) {
      double d = s.airspeed / 3600.0 * kStep;
      east += d * std::sin(s.heading * kPi / 180.0);
      north += d * std::cos(s.heading * kPi / 180.0);
      fuel -= kFuelPerSecond * (0.2 + 0.8 * s.power) * kStep * (s.power > 0 ? 1 : 0);
    }
    s.east_nm = east, s.north_nm = north, s.fuel = fuel;
    visit(s);
  }
}

}  // namespace

std::string sample_flight_csv() {
  std::string out =
      "# title: Sample circuit (synthetic)\n"
      "# A made-up circuit, not a recorded flight: start-up, take-off, climb to 1,500 ft, a steep turn,\n"
      "# cruise, descent with flaps in two steps, landing. Written by tools/flight (sample_flight).\n"
      "# step: flap_lever\n";
  std::vector<std::string> markers;
  double begin = 0;
  for (const Phase& phase : kPhases) {
    if (phase.marker) markers.push_back("# marker: " + decimal(begin + phase.marker_after, 1) + " " + phase.marker);
    begin += phase.seconds;
  }
  for (const std::string& m : markers) out += m + "\n";
  for (const char* d : kDirectives) out += std::string(d) + "\n";
  out += "time";
  for (const Column& c : kColumns) out += std::string(",") + c.name;
  out += "\n";

  constexpr double kStep = 0.5;
  std::vector<std::string> last(kColumnCount);
  std::vector<int> last_why(kColumnCount, 0);
  std::optional<std::vector<double>> previous_values;
  auto write_row = [&](double t, const std::vector<double>& values, const std::vector<int>& why, bool force_card) {
    out += decimal(t, 3);
    for (std::size_t c = 0; c < kColumnCount; ++c) {
      std::string text = decimal(values[c], kColumns[c].decimals);
      // A cell is written when its value or the reason for it changes: an
      // empty cell keeps the one before.
      bool changed = text != last[c] || why[c] != last_why[c] || (force_card && c == kCardColumn);
      out += ",";
      if (changed) out += text;
      last[c] = text;
      last_why[c] = why[c];
    }
    out += "\n";
  };
  for_each_sample([&](const Sample& s) {
    double t = s.time;
    std::vector<double> values = readings(s);
    std::vector<int> why = intents(s);
    // The card wraps from 360 to 0: two rows of one time at the crossing, so
    // that nothing between rows sweeps the long way round.
    if (previous_values && std::abs(values[kCardColumn] - (*previous_values)[kCardColumn]) > 180.0) {
      double before = (*previous_values)[kCardColumn], after = values[kCardColumn];
      bool up = before > after;  // crossing 360 upward into 0
      double distance_to_edge = up ? 360.0 - before : before;
      double span = distance_to_edge + (up ? after : 360.0 - after);
      double f = distance_to_edge / span;
      double crossing = t - kStep + f * kStep;
      std::vector<double> at_crossing(kColumnCount);
      for (std::size_t c = 0; c < kColumnCount; ++c) {
        at_crossing[c] = (*previous_values)[c] + (values[c] - (*previous_values)[c]) * f;
      }
      // The lever steps: the earlier row's setting holds up to the later row.
      bool at_later_row = crossing >= t;
      at_crossing[kFlapColumn] = (at_later_row ? values : *previous_values)[kFlapColumn];
      std::vector<int> crossing_why = at_later_row ? why : last_why;
      at_crossing[kCardColumn] = up ? 360.0 : 0.0;
      write_row(crossing, at_crossing, crossing_why, false);
      at_crossing[kCardColumn] = up ? 0.0 : 360.0;
      write_row(crossing, at_crossing, crossing_why, true);
    }
    write_row(t, values, why, false);
    previous_values = values;
  });
  return out;
}

std::string sample_log_csv() {
  // Natural units, as a simulator's logging writes them; the map
  // docs/flights/sim_log.map turns them into the gauges' variables.
  std::string out =
      "time-sec,altitude-ft,airspeed-kt,vne-kt,nlf,flaps-norm,oil-pressure-psi,hydraulic-pressure-psi,fuel-gal,"
      "heading-deg,adf-bearing-deg,inhg,rpm,roll-deg\n";
  for_each_sample([&](const Sample& s) {
    // One row a second, as a logger set to 1 Hz writes.
    if (std::fmod(s.time, 1.0) != 0.0) return;
    std::vector<double> v = readings(s);
    double heading = std::fmod(std::fmod(s.heading, 360.0) + 360.0, 360.0);
    double roll = -std::acos(std::min(1.0, 1.0 / std::max(1.0, s.load_g))) * 180.0 / kPi;
    double rpm = s.power > 0 ? 700.0 + 2000.0 * s.power : 0.0;
    const double cells[] = {s.time,        v[0],          v[2],          v[3] / 128.0,    v[4] / 624.0,
                            v[5] / 16383.0, v[6] / 200.0,  v[7] / 144.0,  v[8] / 6.0,      heading,
                            v[10],         v[1],          rpm,           roll};
    constexpr int kDecimals[] = {0, 1, 1, 1, 3, 3, 2, 1, 2, 2, 2, 2, 0, 1};
    for (std::size_t c = 0; c < std::size(cells); ++c) out += (c ? "," : "") + decimal(cells[c], kDecimals[c]);
    out += "\n";
  });
  return out;
}

}  // namespace flight
