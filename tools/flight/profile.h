// The synthetic sample flight: a circuit of about three minutes described as
// a table of phases, sampled into a flight file (CSV) in the units the gauges
// read. Owns only the profile and its sampling; uses nothing of the stand-in.
#pragma once

#include <string>

namespace flight {

// One phase of the circuit: how long it lasts and where it leaves the
// aircraft. Values move from the previous phase's to this one's along a
// smooth ease-in, ease-out curve.
struct Phase {
  const char* name;
  double seconds;
  double power;        // engine power, 0 (stopped) to 1 (take-off)
  double airspeed_kt;
  double altitude_ft;
  double turn_deg;     // heading change over the phase; negative turns left
  int flap_lever;      // the lever the file sets as the phase begins, or -1 to leave it
  const char* marker;   // a marker in the phase, or null
  double marker_after;  // its time from the phase's start
};

// A short rise of the load factor on top of the turns' (rotation, touchdown).
struct LoadBump {
  const char* phase;  // begins this long after the phase begins
  double after;
  double seconds;
  double extra_g;
};

// The whole flight file, byte for byte the same on every run.
std::string sample_flight_csv();
// The same flight as another tool's log: one row a second, a column per
// value in its own units with the unit in its name (altitude-ft, nlf), and
// columns no gauge reads; docs/flights/sim_log.map reads it as a flight.
std::string sample_log_csv();

}  // namespace flight
