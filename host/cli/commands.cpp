#include "host/cli/commands.h"

#include <algorithm>
#include <iterator>

namespace gaugehost {
namespace {

constexpr Command kCommands[] = {
    {.name = "run",
     .usage = "gaugehost run MODULE [--set TOKEN=VALUE]... [--frames N] [--click X,Y]... [--hold X,Y,N]...\n"
              "                     [--rounding nearest|upward|downward|towardzero] [--no-sound]\n"
              "                     [--sound-library FILE] [--png FILE]\n",
     .run = run_command,
     .batch_line = run_batch_line},
    {.name = "sheet",
     .usage = "gaugehost sheet DIR [--set TOKEN=VALUE]... [--layout PANEL_CFG [--window NAME]] --png FILE\n",
     .run = sheet_command,
     .batch_line = sheet_batch_line},
    {.name = "check",
     .usage = "gaugehost check MODULE... [--json]   (reads each file without running it; prints <file>: ok or its\n"
              "                                     findings; exit 0 all clean, 1 findings, 2 a file cannot be read)\n",
     .run = check_command,
     .batch_line = check_batch_line},
    {.name = "replay",
     .usage = "gaugehost replay FLIGHT [--gauges DIR] [--layout PANEL_CFG [--window NAME]]\n"
              "                 --out FILE.webp [--fps N] [--speed S] [--from T] [--to T]\n"
              "               | --at T --png FILE\n"
              "               | --check DIR [--record] [--diffs DIR]\n"
              "                 (a flight file on the panel; --check exits 1 when a frame differs from its golden\n"
              "                 picture or has none)\n",
     .run = replay_command,
     .batch_line = replay_batch_line},
    {.name = "batch",
     .usage = "gaugehost batch FILE   (one run, sheet, check, replay or robustness command line per line; one JSON "
              "object per line)\n",
     .run = batch_command,
     .batch_line = nullptr},
    {.name = "sweep",
     .usage = "gaugehost sweep MODULE [--pairs]             (every value callback over bad and ordinary values,\n"
              "                                              in each rounding mode)\n",
     .run = robustness_command,
     .batch_line = robustness_batch_line},
    {.name = "services",
     .usage = "gaugehost services MODULE [--set TOKEN=VALUE]...  (service codes -1000 to 1000 and both 32-bit "
              "extremes)\n",
     .run = robustness_command,
     .batch_line = robustness_batch_line},
    {.name = "clickmap",
     .usage = "gaugehost clickmap MODULE [--margin N]        (a click on every pixel and N pixels around; default 20)\n",
     .run = robustness_command,
     .batch_line = robustness_batch_line},
    {.name = "instances",
     .usage = "gaugehost instances MODULE                    (two instances: pre-initialise and pre-kill twice)\n",
     .run = robustness_command,
     .batch_line = robustness_batch_line},
    {.name = "cycles",
     .usage = "gaugehost cycles MODULE [--count N]           (N load-run-unload cycles; default 1000)\n"
              "  each robustness command also takes --no-sound and --sound-library FILE\n",
     .run = robustness_command,
     .batch_line = robustness_batch_line},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

const Command* find_command(std::string_view name) {
  auto found = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const Command& c) { return c.name == name; });
  return found == std::end(kCommands) ? nullptr : found;
}

}  // namespace gaugehost
