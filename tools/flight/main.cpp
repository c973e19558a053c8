// sample_flight [FILE] [--log FILE]
//
// Writes the synthetic sample flight (a circuit of about three minutes) as a
// flight file to FILE, or to standard output; with --log, the same flight as
// another tool's log (docs/flights/sample_circuit_log.csv). Exit status 2
// with a one-line message on bad input.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/flight/profile.h"

namespace {

// Written beside the target and renamed, so that no half-written file is ever left.
bool write_text(const std::string& path, const std::string& text) {
  std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  if (error) {
    std::filesystem::remove(partial, error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes the synthetic sample flight as a flight file (CSV).", "sample_flight"};
  std::string path;
  std::string log;
  app.add_option("file", path, "the file to write (default: standard output)");
  app.add_option("--log", log, "also write the flight as another tool's log (CSV) to this file");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "sample_flight: " << e.what() << '\n';
    return 2;
  }
  if (!log.empty() && !write_text(log, flight::sample_log_csv())) {
    std::cerr << "sample_flight: cannot write " << log << '\n';
    return 2;
  }
  std::string text = flight::sample_flight_csv();
  if (path.empty()) {
    if (!log.empty()) return 0;
    std::cout << text;
    return std::cout ? 0 : 2;
  }
  if (!write_text(path, text)) {
    std::cerr << "sample_flight: cannot write " << path << '\n';
    return 2;
  }
  return 0;
}
