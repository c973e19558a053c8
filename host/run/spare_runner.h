// A runner started ahead of need (host/run/runner.h has the runner itself).
#pragma once

namespace gaugehost {

// From now on one runner is kept started ahead of need, so that a load does
// not wait for a process's start (seconds under emulation): for the commands
// that load module after module (batch, serve).
void keep_spare_runner();

}  // namespace gaugehost
