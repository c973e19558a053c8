// What the robustness runs of the stand-in (host/robustness.h) must show for
// the manifest's gauges, from each gauge's records (gauges/<word>/expectations.h,
// listed by the build in gauge_expectations.inc): the readings of
// every value callback, the service codes that act, the click areas, the
// binding of two instances and the balance of many load-unload cycles.
// Shared by the native unit tests and the end-to-end runs under Wine.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace robustness {

// The manifest's gauges, by module word ("oilpress") and gauge name ("korvan_oilpress").
const std::vector<std::string>& gauge_words();

// The sweep of one gauge: every reading equals the gauge's formula computed
// here from its inputs in the same rounding mode, bit for bit (not-a-number
// included); the clamped gauges stay within their bounds; the examples of the
// gauge's description hold; no module call changed the rounding mode.
void expect_sweep_holds(const nlohmann::json& sweep);

// Only codes 4, 6 and 12 act: 4 binds the sound library, 12 frees it, 6 looks
// up the extra variables of the radio compass and the fuel quantity gauge and
// does nothing for the others; every other code leaves the module untouched.
void expect_services_hold(const nlohmann::json& services);

// Every pixel of the background and the margin sends exactly the events of
// the first area of the gauge's table that contains it, or none.
void expect_clickmap_matches(const nlohmann::json& clickmap);

// Pre-initialise twice binds twice; each pre-kill frees once; the library
// stays mapped until the second pre-kill and the module is gone after unloading.
void expect_instances_hold(const nlohmann::json& instances);

// How much the process may grow from the warm start to the end of a cycles run.
struct GrowthBound {
  long long resident_kb;
  long long private_kb;
  long long handles;
  long long modules;
};

// Loads and frees in balance in every cycle, nothing left mapped, the
// rounding mode kept, and the process within `bound` of its warm start.
void expect_cycles_hold(const nlohmann::json& cycles, int count, const GrowthBound& bound);

// The lines the sound-library double wrote: `count` attach-detach pairs in order.
void expect_sound_log_balanced(const std::vector<std::string>& lines, std::size_t count);

}  // namespace robustness
