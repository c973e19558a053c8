/*
 * Keeps the one table that ties a command's word to its summary, its usage and its two entry
 * points, and gives two ways into it: the whole table in order, or one row by its name. A caller
 * finds the row, then calls `run` for a command line or `batch_line` for a line of a batch. The
 * table is a constant that lives as long as the program, so the span and the pointers given out
 * stay valid and nobody frees them.
 */
#include "host/cli/commands.h"

#include <algorithm>
#include <iterator>

namespace gaugehost {
namespace {

// The order of the rows is the order commands() gives. Names must differ, since find_command stops
// at the first match. The rows `batch` and `serve` have a null `batch_line`, so test the pointer
// before calling it. The five rows from `sweep` to `cycles` share robustness_command, and
// is_robustness_command knows them by that very pointer: a new row with it also needs its own
// branch in run_robustness_command.
constexpr Command kCommands[] = {
    {.name = "run",
     .summary = "run one module through its life; print what it showed and did as JSON",
     .usage = "  gaugehost run MODULE [--set TOKEN=VALUE]... [--frames N] [--click X,Y]... [--hold X,Y,N]...\n"
              "                [--rounding nearest|upward|downward|towardzero] [--no-sound | --sound-library FILE]\n"
              "                [--png FILE [--background RRGGBB]]\n",
     .run = run_command,
     .batch_line = run_batch_line},
    {.name = "explain",
     .summary = "one frame of a module; for each element the chain from host variable to pixels",
     .usage = "  gaugehost explain MODULE [--set TOKEN=VALUE]... [--element K] [--rounding MODE] [--json]\n"
              "                [--plot FILE.png] [--no-sound | --sound-library FILE]\n",
     .run = explain_command,
     .batch_line = explain_batch_line},
    {.name = "sheet",
     .summary = "draw every module of a folder, or one window of a panel layout, into a PNG",
     .usage = "  gaugehost sheet DIR [--set TOKEN=VALUE]... [--layout PANEL_CFG [--window NAME]] --png FILE\n"
              "                [--background RRGGBB]\n",
     .run = sheet_command,
     .batch_line = sheet_batch_line},
    {.name = "check",
     .summary = "read module files without running them; report every departure from the host's conventions",
     .usage = "  gaugehost check MODULE... [--json]\n",
     .run = check_command,
     .batch_line = check_batch_line},
    {.name = "replay",
     .summary = "drive the panel from a flight file: an animation, one frame, or golden checks at its markers",
     .usage = "  gaugehost replay FLIGHT [--map MAP] [--gauges DIR] [--layout PANEL_CFG [--window NAME]]\n"
              "                   [--background RRGGBB]\n"
              "                   --out FILE.webp [--fps N] [--speed S] [--from T] [--to T] [--jobs N]\n"
              "                 | --at T --png FILE\n"
              "                 | --check DIR [--record] [--diffs DIR]\n",
     .run = replay_command,
     .batch_line = replay_batch_line},
    {.name = "batch",
     .summary = "run each command line of a file; print one JSON object per line",
     .usage = "  gaugehost batch FILE\n",
     .run = batch_command,
     .batch_line = nullptr},
    {.name = "sweep",
     .summary = "every value callback over bad and ordinary values, in each rounding mode",
     .usage = "  gaugehost sweep MODULE [--pairs]\n",
     .run = robustness_command,
     .batch_line = robustness_batch_line},
    {.name = "services",
     .summary = "service codes -1000 to 1000 and both 32-bit extremes, and what each did",
     .usage = "  gaugehost services MODULE [--set TOKEN=VALUE]...\n",
     .run = robustness_command,
     .batch_line = robustness_batch_line},
    {.name = "clickmap",
     .summary = "a click on every background pixel and N pixels around it, and the events sent",
     .usage = "  gaugehost clickmap MODULE [--margin N]\n",
     .run = robustness_command,
     .batch_line = robustness_batch_line},
    {.name = "instances",
     .summary = "two instances of one gauge: pre-initialise and pre-kill twice",
     .usage = "  gaugehost instances MODULE\n",
     .run = robustness_command,
     .batch_line = robustness_batch_line},
    {.name = "cycles",
     .summary = "N cycles of load, run and unload; loader calls and process resources",
     .usage = "  gaugehost cycles MODULE [--count N]\n",
     .run = robustness_command,
     .batch_line = robustness_batch_line},
    {.name = "serve",
     .summary = "the live workbench: the panel in a browser, driven by the modules, until Ctrl-C",
     .usage = "  gaugehost serve DIR [--layout PANEL_CFG [--window NAME] [--layout-writable]] [--port N]\n"
              "                [--bind ADDRESS] [--token SECRET | --token-file FILE] [--allow-host NAME]...\n"
              "                [--max-connections N] [--replay FLIGHT] [--map MAP]\n"
              "                [--feed udp://ADDRESS:PORT]... [--feed-from ADDRESS]...\n",
     .run = serve_command,
     .batch_line = nullptr},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

// Looks the name up row by row; the result points into the table, or is null when no row has that
// name.
const Command* find_command(std::string_view name) {
  // Compares whole names, case included: "run" finds the first row, while "Run", "runs" and an
  // empty name find nothing.
  auto found = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const Command& c) { return c.name == name; });
  // std::begin of an array is a plain pointer, so a hit can be returned as it is. The end pointer
  // lies past the last row and must become null, or a caller would read beyond the table.
  return found == std::end(kCommands) ? nullptr : found;
}

}  // namespace gaugehost
