/*
 * Builds shell command lines, runs them through popen and returns the exit status with both output
 * streams. run does the work for native and Wine commands alike, and run_wine wraps it in a loop
 * of up to three attempts. After each attempt the caller's complete test is asked first, and only
 * an incomplete result is checked for a failure of Wine itself.
 */
#include "tests/e2e/shell.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_support.h"

namespace e2e {

namespace fs = std::filesystem;

const std::string kNative = "dist/host/gaugehost";

Outcome run(const std::string& command) {
  testsupport::TempDir dir;
  fs::path err = dir.path() / "stderr";
  // Standard error goes to a file in the temporary folder, so only one pipe needs draining.
  std::string full = "cd '" + testsupport::dist_root().string() + "' && " + command + " 2>'" + err.string() + "'";
  Outcome outcome;
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) outcome.out.append(buffer, n);
  // Output is read to its end before pclose waits, otherwise a child facing a full pipe could
  // never exit.
  int status = pclose(pipe);
  // A command ended by a signal has no exit code and reports -1, as a failed popen does.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err);
  outcome.err.assign(std::istreambuf_iterator<char>(in), {});
  return outcome;
}

bool wine_failed_by_itself(const Outcome& outcome) {
  return outcome.status == 124 || outcome.status == -1 || testsupport::wine_failed_by_itself(outcome.err);
}

Outcome run_wine(const std::string& arguments, const std::function<bool(const Outcome&)>& complete,
                 int timeout_seconds, const std::string& environment) {
  std::string wine = environment + " WINE_TIMEOUT=" + std::to_string(timeout_seconds) + " bash '" +
                     testsupport::source_dir().string() + "/scripts/wine.sh' dist/host/gaugehost.exe";
  Outcome outcome;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    outcome = run(wine + " " + arguments);
    if (complete(outcome) || !wine_failed_by_itself(outcome)) break;
    std::fprintf(stderr, "note: Wine failed on its own (attempt %d, status %d); running again\n", attempt,
                 outcome.status);
  }
  return outcome;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace e2e
