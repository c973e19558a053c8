// Running the stand-in from the end-to-end tests: natively, and as
// gaugehost.exe under Wine with the project's prefix.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace e2e {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The native stand-in in dist/.
extern const std::string kNative;

// Runs a shell command in the folder holding dist/, capturing both streams.
Outcome run(const std::string& command);

// Wine's own processes run under user-mode emulation here and now and then
// crash or hang on their own, before or after our program has run. Such a run
// says nothing of the program: it is run again, twice at most, and only when
// Wine itself reported the failure and the output is not `complete`.
bool wine_failed_by_itself(const Outcome& outcome);
Outcome run_wine(const std::string& arguments, const std::function<bool(const Outcome&)>& complete,
                 int timeout_seconds = 180, const std::string& environment = "");

std::vector<std::string> lines_of(const std::string& text);

}  // namespace e2e
