// The file as a whole: its kind, its exports and its imports; and the checker's own bookkeeping.
#include "host/check/checker.h"
#include "host/files/module_file.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace gaugehost::check_detail {

// Runs every check on one module and hands back the findings as text lines. A file that is no
// gauge module gets a single finding and nothing else runs. Otherwise the exports supply the entry
// points: Linkage leads to the gauge header, ImportTable to its own check, and either is skipped
// when its export gave no usable position. The checks share findings_, filled through finding()
// and moved out at the end, so a Checker is meant for one run.
std::vector<std::string> Checker::run() {
  // A file the host would not take as a gauge module at all gets that one
  // finding, not every departure of some other library from a gauge's records.
  if (auto why = not_a_gauge_module(file_)) {
    finding("not a gauge module: " + *why);
    return std::move(findings_);
  }
  check_imports();
  auto [linkage, import_table] = check_exports();
  // Must come before the gauge checks: bitmap() and check_child look images up in bitmaps_. With
  // the map still empty, size and position tests would be skipped without a finding.
  check_bitmaps();
  check_version();
  if (import_table) check_import_table(*import_table);
  if (linkage) {
    if (auto header = check_linkage(*linkage)) check_gauge(*header);
  }
  return std::move(findings_);
}

void Checker::finding(std::string text) {
  if (findings_.size() < most_findings) {
    findings_.push_back(printable(text));
  } else if (findings_.size() == most_findings) {
    // This line brings the size to most_findings + 1, so neither branch matches afterwards and the
    // note appears once.
    findings_.push_back("further findings are left out");
  }
}

// A function pointer the host calls: present and in the module's code.
void Checker::code_pointer(std::uint32_t address, const std::string& what) {
  if (address == 0) {
    finding(what + " is missing (null)");
  } else if (!image_.rva(address, 1)) {
    finding(what + " " + hex(address) + " lies outside the image");
  } else if (!image_.is_code(address)) {
    finding(what + " " + hex(address) + " does not point into code");
  }
}

void Checker::expect_zero(std::uint32_t value, const std::string& what) {
  if (value != 0) finding(what + " is " + hex(value) + ", expected 0");
}

// An empty result tells run() not to follow that export. A wrong ordinal or a non-data export is
// reported but still filled in, so its record is checked too.
std::pair<std::optional<Checker::Exported>, std::optional<Checker::Exported>> Checker::check_exports() {
  std::optional<Exported> linkage, import_table;
  for (const PeExport& e : file_.exports()) {
    std::optional<Exported>* slot = nullptr;
    std::uint32_t ordinal = 0;
    if (e.name == "Linkage") {
      slot = &linkage;
      ordinal = 1;
    } else if (e.name == "ImportTable") {
      slot = &import_table;
      ordinal = 2;
    }
    // A second export of a name whose slot is already filled counts as extra, like an unknown
    // name.
    if (slot == nullptr || *slot) {
      std::string what = "extra export ";
      // Ordinal 3 without a name reads "extra export #3"; with the name Foo it reads "extra export
      // Foo (ordinal 3)".
      what += e.name.empty() ? std::string("#") : e.name + " (ordinal ";
      what += std::to_string(e.ordinal);
      if (!e.name.empty()) what += ")";
      finding(what);
      continue;
    }
    if (e.ordinal != ordinal) {
      finding("export " + e.name + " has ordinal " + std::to_string(e.ordinal) + ", expected " + std::to_string(ordinal));
    }
    if (!e.forwarder.empty()) {
      finding("export " + e.name + " is forwarded to " + e.forwarder);
      // A forwarded export has no record in this module, so the slot stays empty and the export is
      // also reported as absent below.
      continue;
    }
    if (!e.is_data) finding("export " + e.name + " is not data (it lies in code or in no section)");
    *slot = Exported{e.rva};
  }
  if (!linkage) finding("no export Linkage");
  if (!import_table) finding("no export ImportTable");
  if (!file_.export_library_name().empty() && file_.export_library_name() != name_ + ".gau") {
    finding("the export directory names the library \"" + file_.export_library_name() + "\", not \"" + name_ +
            ".gau\"");
  }
  return {linkage, import_table};
}

void Checker::check_imports() {
  static const std::set<std::string> loader = {"LoadLibraryA", "GetProcAddress", "FreeLibrary"};
  for (const PeImport& import : file_.imports()) {
    // The library name compares without case, the function name exactly.
    if (lower_case(import.library) != "kernel32.dll" || !loader.contains(import.function)) {
      finding("imports " + import.function + " from " + import.library +
              ": only LoadLibraryA, GetProcAddress and FreeLibrary of KERNEL32 are allowed");
    }
  }
}

}  // namespace gaugehost::check_detail
