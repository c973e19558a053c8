// host/check: the module check, one source per kind of record it checks
// (checker.h holds the shared parts). Uses host/files and host/base; never
// loads or runs a module.
//
// `gaugehost check`: a module file read without running it, and every way it
// departs from what the host expects of a gauge module: its exports and
// imports, its module and gauge records, its element chain, mapping tables and
// mouse areas, and its bitmap and version resources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/files/pe_file.h"

namespace gaugehost {

struct ModuleCheck {
  std::string file;                       // as named by the caller
  std::optional<std::string> unreadable;  // why the file could not be read at all
  std::vector<std::string> findings;      // one clear sentence each

  bool clean() const { return !unreadable && findings.empty(); }
};

// The findings for a module file already read; `gauge_name` is the name the
// gauge must carry (the file name without its extension).
std::vector<std::string> check_module_image(const PeFile& file, const std::string& gauge_name);

// Reads and checks the bytes of a module file; a file that is not a readable
// PE image is `unreadable`. Never runs any of the module's code.
ModuleCheck check_module_bytes(const std::string& file, std::vector<std::uint8_t> bytes);

// Reads and checks the file at `path`; the gauge name expected is its stem.
ModuleCheck check_module_file(const std::string& path);

// `<file>: ok`, or one `<file>: <finding>` line per finding, or
// `<file>: cannot be read: <why>`; each line ends in a newline.
std::string check_text(const ModuleCheck& check);

// {"file": ..., "findings": [...]} with "error" for a file that cannot be read.
nlohmann::ordered_json check_json(const ModuleCheck& check);

// 0 when every module is clean, 2 when any file cannot be read, else 1.
int check_status(const std::vector<ModuleCheck>& checks);

// One line of a batch: {"check": [check_json of each module]}.
nlohmann::ordered_json check_modules_json(const std::vector<std::string>& paths);

// The command `check MODULE... [--json]`: prints to `out` and returns the exit status.
int run_check_command(const std::vector<std::string>& paths, bool json, std::ostream& out);

}  // namespace gaugehost
