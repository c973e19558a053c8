// Under Windows modules run in the stand-in's own process: there is no runner yet.
#include "host/run/runner.h"

namespace gaugehost {

Runner::Runner(const std::string&, const std::string& module_path, double call_timeout_seconds)
    : module_path_(module_path), timeout_(call_timeout_seconds) {
  throw HostError("module runners are not available here; use --in-process");
}

Runner::~Runner() = default;

nlohmann::json Runner::call(const nlohmann::json&) { throw HostError("no module runner"); }

void Runner::stop() {}

int serve_runner() { return 2; }

}  // namespace gaugehost
