// The command `replay`: a flight file replayed on the panel, as one frame
// (--at), an animation (--out) or frames at its markers against golden
// pictures (--check).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace gaugehost {

inline constexpr const char* kReplayUsage =
    "gaugehost replay FLIGHT [--gauges DIR] [--layout PANEL_CFG [--window NAME]]\n"
    "                 --out FILE.webp [--fps N] [--speed S] [--from T] [--to T]\n"
    "               | --at T --png FILE\n"
    "               | --check DIR [--record] [--diffs DIR]\n"
    "                 (exit 0; --check: 1 when a frame differs from its golden picture or has none)\n";

struct ReplayOutcome {
  nlohmann::ordered_json report;
  int status = 0;  // 0, or 1 when a check found differences
};

// Runs one replay command line (the words after "replay"). `progress`: show a
// progress bar on standard error when it is a terminal. Throws HostError on
// bad input.
ReplayOutcome run_replay_command(const std::vector<std::string>& words, bool progress);

}  // namespace gaugehost
