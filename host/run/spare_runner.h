// Runners started ahead of need (host/run/runner.h has the runner itself), so
// that a load does not wait for a process's start (seconds under emulation).
#pragma once

namespace gaugehost {

// From now on one runner is kept started ahead of need: for the commands
// that load module after module (batch, serve).
void keep_spare_runner();

// Starts runners of this program's runner mode (default_runner) until
// `count` wait, all at once, for a panel whose modules load one after
// another; nothing when modules run in this process.
void start_spare_runners(int count);

}  // namespace gaugehost
