// End-to-end scenarios: command lines of `gaugehost run`, each run through the
// native stand-in and through gaugehost.exe under Wine on the modules in
// dist/. Both must print the same JSON; then the scenario checks it.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace e2e {

struct Scenario {
  std::string name;       // a test name: letters, digits and underscores
  std::string arguments;  // everything after "gaugehost run" (or after `command`)
  std::function<void(const nlohmann::json& report)> check;
  std::string command = "run";  // or "sheet"
};

// In a scenario's arguments, stands for a folder of pictures: the native and
// the Wine run each get their own, and their PNG files must be byte-identical.
inline constexpr const char* kPictures = "{pictures}";

// The four rounding modes of `--rounding`, as the command line names them.
inline const char* const kRoundingModes[] = {"nearest", "upward", "downward", "towardzero"};

// Registers scenarios at start-up; returns true so that it can initialise a constant.
bool add_scenarios(std::initializer_list<Scenario> scenarios);

// The report's element `index` in drawing order.
inline const nlohmann::json& element(const nlohmann::json& report, std::size_t index) {
  return report.at("elements").at(index);
}

}  // namespace e2e
