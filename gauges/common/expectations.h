// What a gauge's robustness runs must show, as its folder's expectations.h
// states it: the readings a frame shows and the examples of its description
// (whose inputs join the sweep's, host/robustness), the one clamped reading's
// bounds, its mouse areas and the variables its pre-update looks up. The
// formula itself is each gauge's compute(), which only the tests call, in the
// sweep's rounding modes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace expectations {

using Variables = std::map<std::uint32_t, double>;

// An example in the default rounding mode: the sweep's first variable, the
// others, a reading by element resource (a moving image's axes as .x and .y)
// and what it shows.
struct Example {
  double first;
  double others;
  const char* reading;
  double expected;
};

struct Bounds {
  double low, high;
};

// A mouse area and the event and value a click in it sends.
struct Area {
  int x, y, width, height;
  std::uint32_t event, value;
};

struct Expectations {
  std::span<const char* const> readings;
  std::span<const Example> examples;
  std::optional<Bounds> clamp;          // of the first reading
  std::span<const Area> areas = {};     // in list order: the first that holds a pixel answers
  std::span<const std::uint32_t> lookups = {};  // by pre-update, in order
};

// A conversion to a signed 32-bit integer toward zero; outside the range,
// and for not-a-number, the modules give INT32_MIN as the hardware does.
inline double truncated(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return static_cast<double>(INT32_MIN);
  return static_cast<double>(static_cast<std::int32_t>(x));
}

// Upper bound first, then the lower one: not-a-number passes both.
inline double clamped(double x, double low, double high) {
  if (x > high) x = high;
  if (low > x) x = low;
  return x;
}

}  // namespace expectations
