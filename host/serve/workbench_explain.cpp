// The explanation of a served gauge: its module run afresh, apart from the
// live run, at the panel's variables now.
#include "host/explain/explain.h"
#include "host/serve/served_gauge.h"
#include "host/serve/workbench.h"

namespace gaugehost::serve {

std::variant<nlohmann::ordered_json, ApiError> Workbench::explain(std::string_view name, std::optional<int> element) {
  Gauge* gauge = find(name);
  if (!gauge) return ApiError{404, "no gauge '" + std::string(name) + "'", ""};
  if (!gauge->run) return ApiError{503, gauge->name + " is not loaded: " + gauge->error, ""};
  if (element && static_cast<std::size_t>(*element) >= gauge->shown.size()) {
    return ApiError{400, "no element " + std::to_string(*element) + ": " + gauge->name + " has " +
                             std::to_string(gauge->shown.size()) + " elements",
                    ""};
  }
  RunOptions options;
  options.module_path = (gauge->private_copy / gauge->files.source().filename()).string();
  options.variables = variables_.all();
  try {
    nlohmann::ordered_json answer = explanation_json(explain_gauge(options, element));
    answer["cost"] = frame_cost_json(measure_frame_cost(options));
    return answer;
  } catch (const ModuleFault& fault) {
    return ApiError{500, "the explanation's own run of " + gauge->name + " faulted: " + fault.finding().text(), ""};
  }
}

}  // namespace gaugehost::serve
