// host/robustness: what a host might do to a module, run through the
// stand-in (here), and the process probes that measure it (process_probe.h).
// Uses host/run and host/base, and the gauges' examples for the sweep's inputs.
//
// Robustness runs of a gauge module through the stand-in: every value
// callback over bad and ordinary values in each rounding mode, every service
// code, a click on every pixel, two instances of the gauge, and many
// load-run-unload cycles. Each run answers with one JSON object whose
// content is the same natively and under Windows, except the measured
// process resources of `cycles`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <vector>

#include "host/base/progress.h"
#include "host/run/report.h"
#include "host/run/session.h"

namespace gaugehost {

// The sweep's inputs: not-a-number, both infinities and zeros, subnormals,
// huge values, the edges of the 32-bit ranges and their neighbours (also
// scaled by the divisors whose quotient the gauges truncate to 32 bits), the
// ends of the scales, and the inputs of every gauge's examples
// (gauges/<word>/expectations.h).
const std::vector<double>& sweep_inputs();

// Every value callback after a frame at each input, in each rounding mode.
// Every variable the elements read gets the input; with `pairs`, the first
// such variable takes each input against each input in the others.
// `progress` after each frame.
nlohmann::ordered_json sweep(const RunOptions& options, bool pairs, const ProgressCallback& progress = {});

// Service codes -1000 to 1000 and both 32-bit extremes, in one loaded module:
// the codes after which anything happened (loader calls, lookups, events,
// the module's writable data changed), with what happened.
nlohmann::ordered_json services(const RunOptions& options);

// A click on every background pixel and `margin` pixels around: the events
// each sent, as runs of neighbouring pixels along a row.
nlohmann::ordered_json clickmap(const RunOptions& options, int margin);

// Two instances: pre-initialise twice, a frame, pre-kill twice; whether the
// sound library is still mapped after each step, and the module after unloading.
nlohmann::ordered_json instances(const RunOptions& options);

// `count` cycles of load, pre-initialise, frame, pre-kill, unload: the loader
// calls tallied, cycles that left a library mapped, and the process's
// resources after a few warm-up cycles and at the end. `progress` after each cycle.
nlohmann::ordered_json cycles(const RunOptions& options, int count, const ProgressCallback& progress = {});

// In a runner (options.runner), each run looks at the runner's process, where
// the module lives: `services` asks it whether a code changed the module's
// data, and `instances` and `cycles` run there whole. A runner serves these
// requests once this has added them (before it serves).
void add_robustness_runner_ops();

}  // namespace gaugehost
