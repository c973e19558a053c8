// The explanation of a served gauge: its module run apart from the live run
// (the last few kept between explanations, host/explain), at the panel's variables now.
#include "host/base/files.h"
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
  options.module_path = utf8_from_path(gauge->private_copy / gauge->files.source().filename());
  options.variables = variables_.all();
  if (!explainers_) explainers_ = std::make_unique<Explainers>();
  try {
    return explainers_->explain(gauge->name, options, element, true);
  } catch (const ModuleFault& fault) {
    return ApiError{500, "the inspector's own run of " + gauge->name + " faulted: " + fault.finding().text(), ""};
  }
}

}  // namespace gaugehost::serve
