#include "tests/support/test_support.h"

#include "host/run/variables.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "gauge_manifest.h"

namespace testsupport {
namespace fs = std::filesystem;

fs::path source_dir() { return KORVAN_SOURCE_DIR; }
fs::path cross_tree() { return KORVAN_CROSS_TREE; }
fs::path dist_root() { return KORVAN_DIST_ROOT; }

std::string native_gauge(const std::string& word) {
  return std::string(KORVAN_NATIVE_TREE) + "/gauges/linux/korvan_" + word + ".so";
}
std::string native_fixture(const std::string& word) {
  return std::string(KORVAN_NATIVE_TREE) + "/fixtures/linux/korvan_" + word + ".so";
}

std::string native_gaugehost() { return std::string(KORVAN_NATIVE_TREE) + "/host/cli/gaugehost"; }

namespace {
// Fails at the path itself, so a tree that was not built is reported as such and not as a failed
// run.
std::string shipped(const fs::path& gau) {
  if (!fs::exists(gau)) throw std::runtime_error("missing " + gau.string() + ": build the cross tree first");
  return gau.string();
}
}  // namespace

std::string staged_gauge(const std::string& word) {
  return shipped(cross_tree() / "gauges" / ("korvan_" + word + ".gau"));
}
std::string staged_fixture(const std::string& word) {
  return shipped(cross_tree() / "fixtures" / ("korvan_" + word + ".gau"));
}

std::string known_variable_names() {
  std::string names;
  for (const gaugehost::KnownVariable& v : gaugehost::known_variables()) {
    names += (names.empty() ? "" : ", ") + std::string(v.name);
  }
  return names;
}

const std::vector<std::string>& gauge_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> all;
    for (const manifest::Gauge& gauge : manifest::kGauges) all.emplace_back(gauge.word);
    return all;
  }();
  return words;
}

std::string staged_gauges_folder() {
  std::string any;
  // Asks for every gauge although one would give the folder, because staged_gauge throws for any
  // that is missing.
  for (const std::string& word : gauge_words()) any = staged_gauge(word);
  return std::filesystem::path(any).parent_path().string();
}

gaugehost::RunReport run_staged(const std::string& word, std::vector<std::pair<ID32, double>> variables,
                                std::size_t elements, const std::function<void(gaugehost::RunOptions&)>& adjust) {
  gaugehost::RunOptions options;
  options.module_path = staged_gauge(word);
  options.variables = std::move(variables);
  // Runs last, so it can also replace the module path and the variables set above.
  if (adjust) adjust(options);
  gaugehost::RunReport report = gaugehost::run_gauge(options);
  // These do not stop the test, so the caller gets the report even when they fail.
  EXPECT_EQ(report.gauge, "korvan_" + word);
  EXPECT_EQ(report.elements.size(), elements);
  return report;
}

std::string sound_double() { return KORVAN_SOUND_DOUBLE; }
std::string native_sound_double() { return KORVAN_NATIVE_SOUND_DOUBLE; }
std::string native_sound_double_play_only() { return KORVAN_NATIVE_SOUND_PLAY_ONLY; }
std::string sound_double_play_only() { return KORVAN_SOUND_PLAY_ONLY; }

// RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps the
// exported names apart, as modules share names such as "Linkage".
NativeLibrary::NativeLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
}
// References obtained from linkage(), imports() or gauge() point into the module and must not be
// used after this.
NativeLibrary::~NativeLibrary() { dlclose(handle_); }

MODULE_LINKAGE& NativeLibrary::linkage() const {
  return *static_cast<MODULE_LINKAGE*>(dlsym(handle_, "Linkage"));
}
MODULE_IMPORTS& NativeLibrary::imports() const {
  return *static_cast<MODULE_IMPORTS*>(dlsym(handle_, "ImportTable"));
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool wine_failed_by_itself(std::string_view text) {
  static constexpr std::string_view kMarks[] = {
      "qemu: uncaught target signal",
      "wine client error",
      "wineserver crashed",
      "Inconsistency detected by ld.so",
      "wine: Assertion failed at address",
  };
  for (std::string_view mark : kMarks) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "korvan-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in place, so pattern holds the real path
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}
TempDir::~TempDir() {
  // With an error code remove_all does not throw on a file system error, which a destructor must
  // not let escape.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace testsupport
