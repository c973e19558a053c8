// Requests a runner serves beyond a module's life cycle, added by the layers
// above host/run before the runner serves: the robustness runs' probes of the
// runner's own process, where the module lives (host/robustness). A name must
// not be one of the protocol's own (load, service, frame, press, unload).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>

namespace gaugehost {

class GaugeRun;

// A call on the loaded module, like a service code: the host's variables go
// in and the call's effects come out as with any call; the fields it returns
// join the answer. The parent asks with GaugeRun::call_runner_op.
using ModuleOp = std::function<nlohmann::json(GaugeRun& run, const nlohmann::json& request)>;
void add_module_op(const std::string& name, ModuleOp op);

// A run of its own in the runner's process, asked of a runner with no module
// loaded (Runner::call); what it returns is the answer.
using ProcessOp = std::function<nlohmann::json(const nlohmann::json& request)>;
void add_process_op(const std::string& name, ProcessOp op);

}  // namespace gaugehost
