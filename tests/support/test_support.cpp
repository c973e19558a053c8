#include "tests/support/test_support.h"

#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {
namespace fs = std::filesystem;

namespace {
std::string stage(const fs::path& gau, const std::string& so) {
  static TempDir dir;
  fs::path staged = dir.path() / gau.filename();
  if (!fs::exists(staged)) {
    if (!fs::exists(gau)) throw std::runtime_error("missing " + gau.string() + ": build the cross tree first");
    fs::create_directories(dir.path() / "linux");
    fs::create_symlink(fs::absolute(gau), staged);
    fs::create_symlink(fs::absolute(so), dir.path() / "linux" / (gau.stem().string() + ".so"));
  }
  return staged.string();
}
}  // namespace

fs::path source_dir() { return KORVAN_SOURCE_DIR; }
fs::path cross_tree() { return KORVAN_CROSS_TREE; }
fs::path dist_root() { return KORVAN_DIST_ROOT; }

std::string native_gauge(const std::string& word) {
  return std::string(KORVAN_NATIVE_TREE) + "/gauges/linux/korvan_" + word + ".so";
}
std::string native_fixture(const std::string& word) {
  return std::string(KORVAN_NATIVE_TREE) + "/fixtures/linux/korvan_" + word + ".so";
}

std::string staged_gauge(const std::string& word) {
  return stage(cross_tree() / "gauges" / ("korvan_" + word + ".gau"), native_gauge(word));
}
std::string staged_fixture(const std::string& word) {
  return stage(cross_tree() / "fixtures" / ("korvan_" + word + ".gau"), native_fixture(word));
}

std::string sound_double() { return KORVAN_SOUND_DOUBLE; }
std::string sound_double_play_only() { return KORVAN_SOUND_PLAY_ONLY; }

NativeLibrary::NativeLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
}
NativeLibrary::~NativeLibrary() { dlclose(handle_); }

MODULE_LINKAGE& NativeLibrary::linkage() const {
  return *static_cast<MODULE_LINKAGE*>(dlsym(handle_, "Linkage"));
}
MODULE_IMPORTS& NativeLibrary::imports() const {
  return *static_cast<MODULE_IMPORTS*>(dlsym(handle_, "ImportTable"));
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "korvan-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}
TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace testsupport
