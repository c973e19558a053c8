/*
 * Renders a finding as one line of text, with the module's file name only, or as a JSON object
 * with its whole path.
 */
#include <filesystem>

#include "host/run/runner.h"

namespace gaugehost {

std::string Finding::text() const {
  std::string file = std::filesystem::path(module).filename().string();
  std::string line = file + ": " + kind + " in " + call + ": " + detail;
  if (!at.empty()) line += " at " + at;
  return line;
}

nlohmann::ordered_json Finding::json() const {
  nlohmann::ordered_json out = {{"fault", kind}, {"module", module}, {"call", call}, {"detail", detail}};
  // The key stays, as null, when at is empty; text() drops that part.
  out["at"] = at.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(at);
  return out;
}

}  // namespace gaugehost
