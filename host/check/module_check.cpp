/*
 * Turns module paths or bytes into ModuleCheck values, and those into text, JSON and an exit
 * status. A path is read by check_module_file, parsed by check_module_bytes and examined by a
 * Checker through check_module_image. A read or parse failure is stored in `unreadable` with the
 * findings left empty, so one bad file does not stop the modules after it. The formatting and
 * status functions therefore test `unreadable` before they look at the findings.
 */
#include "host/check/module_check.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <system_error>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/check/checker.h"
#include "host/files/module_file.h"

namespace gaugehost {

using check_detail::Checker;

std::vector<std::string> check_module_image(const PeFile& file, const std::string& gauge_name) {
  return Checker(file, gauge_name).run();
}

ModuleCheck check_module_bytes(const std::string& file, std::vector<std::uint8_t> bytes) {
  ModuleCheck check{file, std::nullopt, {}};
  std::optional<PeFile> image;
  try {
    image = PeFile::parse(std::move(bytes));
  } catch (const PeError& e) {
    check.unreadable = printable(e.what());
    return check;
  }
  // The stem drops only the last extension: "dir/fuel.v2.gau" must carry the gauge name "fuel.v2".
  check.findings = check_module_image(*image, utf8_from_path(path_from_utf8(file).stem()));
  return check;
}

ModuleCheck check_module_file(const std::string& path) {
  FileRead read = try_read_file(path, kLargestModule);
  if (!read.problem.empty()) return {path, read.problem, {}};
  return check_module_bytes(path, std::move(read.bytes));
}

std::string check_text(const ModuleCheck& check) {
  if (check.unreadable) return check.file + ": cannot be read: " + *check.unreadable + "\n";
  if (check.findings.empty()) return check.file + ": ok\n";
  std::string text;
  for (const std::string& finding : check.findings) text += check.file + ": " + finding + "\n";
  return text;
}

nlohmann::ordered_json check_json(const ModuleCheck& check) {
  nlohmann::ordered_json out = {{"file", check.file}};
  if (check.unreadable) {
    out["error"] = *check.unreadable;
  } else {
    // A module without findings still gets the key, with an empty array.
    out["findings"] = check.findings;
  }
  return out;
}

nlohmann::ordered_json check_modules_json(const std::vector<std::string>& paths) {
  nlohmann::ordered_json modules = nlohmann::ordered_json::array();
  for (const std::string& path : paths) modules.push_back(check_json(check_module_file(path)));
  return {{"check", modules}};
}

int run_check_command(const std::vector<std::string>& paths, bool json, std::ostream& out) {
  std::vector<ModuleCheck> checks;
  // All modules are checked before anything is printed, and the same results serve both the output
  // and the status, so each path is read once.
  for (const std::string& path : paths) checks.push_back(check_module_file(path));
  if (json) {
    nlohmann::ordered_json modules = nlohmann::ordered_json::array();
    for (const ModuleCheck& check : checks) modules.push_back(check_json(check));
    out << nlohmann::ordered_json{{"check", modules}}.dump(2) << '\n';
  } else {
    for (const ModuleCheck& check : checks) out << check_text(check);
  }
  return check_status(checks);
}

int check_status(const std::vector<ModuleCheck>& checks) {
  int status = 0;
  for (const ModuleCheck& check : checks) {
    // An unreadable file outranks findings wherever it stands: findings in the first module and a
    // failed read of the second give 2.
    if (check.unreadable) return 2;
    if (!check.findings.empty()) status = 1;
  }
  return status;
}

}  // namespace gaugehost
