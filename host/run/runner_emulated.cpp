// Outside Windows there is no module runner: the emulated engine is the
// modules' isolation (engine.h), in the stand-in's own process. What the
// runner's users call still has an answer here: a stop cuts the emulated
// calls under way short, and the runner mode and a runner refuse plainly.
#include <cstdio>

#include "host/emulate/machine.h"
#include "host/run/runner.h"
#include "host/run/runner_protocol.h"

namespace gaugehost {

std::unique_ptr<RunnerChild> start_runner_child(const std::string&) {
  throw HostError("modules run in the emulated engine here: a module runner is gaugehost.exe's, under Windows");
}

void note_module_image(const void*) {}

void prepare_call_cuts() {}

void reset_call_cuts() {
  forget_cut();
  emulate::Machine::clear_stop();
}

void cut_calls_short() noexcept {
  note_cut();
  // Calls under way stop at their next check of the clock.
  emulate::Machine::request_stop();
}

int serve_runner(const std::vector<std::string>&) {
  std::fprintf(stderr, "gaugehost: the runner mode is for the Windows stand-in's own use\n");
  return 2;
}

}  // namespace gaugehost
