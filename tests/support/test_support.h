// Where the tests find the modules, and a way to hold a Linux build of a
// module open with the stand-in's loader layer answering its loader calls.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/run/session.h"
#include "runtime/panel.h"

namespace testsupport {

// The project's source directory.
std::filesystem::path source_dir();

// The 32-bit tree whose modules the tests read (build/cross by default).
std::filesystem::path cross_tree();

// The folder whose dist/ the end-to-end runs use (the project's by default).
std::filesystem::path dist_root();

// A .gau of the 32-bit tree, as the stand-in runs it (in the emulated
// engine). `word` is the module's word ("oilpress"); fixtures are the test
// modules.
std::string staged_gauge(const std::string& word);
std::string staged_fixture(const std::string& word);

// The words of the panel's gauges, in panel order, from the manifest
// (gauges/CMakeLists.txt; manifest::kGauges for the rest of each record).
// The stand-in's variables' names in its table's order, joined by ", " as
// the message of an unknown name lists them.
std::string known_variable_names();

const std::vector<std::string>& gauge_words();

// The folder every gauge of the manifest is staged in, side by side, as the
// native stand-in expects a panel's modules.
std::string staged_gauges_folder();

// The whole stand-in run of staged gauge `word` at the given host variables;
// `adjust` sets any further option (presses, frames, rounding). Expects the
// report to name the gauge and to show `elements` elements.
gaugehost::RunReport run_staged(const std::string& word, std::vector<std::pair<ID32, double>> variables,
                                std::size_t elements,
                                const std::function<void(gaugehost::RunOptions&)>& adjust = {});

// The Linux build of a module or a fixture in this tree.
std::string native_gauge(const std::string& word);
std::string native_fixture(const std::string& word);

// The stand-in built in this tree, whose runner mode runs modules for the tests.
std::string native_gaugehost();

// The sound-library test doubles of the 32-bit tree, which the emulated
// loader answers "GaugeSound" with.
std::string sound_double();
// The Linux build of the full double, for the sources' Linux builds (NativeLibrary).
std::string native_sound_double();
std::string native_sound_double_play_only();
std::string sound_double_play_only();

// A Linux build of a module, loaded for as long as this lives.
class NativeLibrary {
 public:
  explicit NativeLibrary(const std::string& path);
  ~NativeLibrary();
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  MODULE_LINKAGE& linkage() const;
  MODULE_IMPORTS& imports() const;
  GAUGEHDR& gauge() const { return *linkage().gauge_header_ptrs[0]; }
  void service(std::int32_t code) const { gauge().gauge_callback(&gauge(), code, 0); }

 private:
  void* handle_;
};

// A file's bytes, or nothing when it cannot be read.
std::string file_bytes(const std::filesystem::path& path);

// Whether `text` (a run's standard error, or one line of it) holds one of
// Wine's own failures under emulation: a helper process crashing by itself,
// the server going away, the dynamic loader or Wine's own assertions inside
// its processes. Never the stand-in's words; a run that failed so may be run
// again.
bool wine_failed_by_itself(std::string_view text);

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
