// artwork <word> <module.so> <output dir>
//
// Loads the native build of gauge module <word>, reads its gauge header and
// draws the gauge's bitmaps into <output dir>/<stem>.bmp. Exit status 2 with
// a one-line message on bad input.
#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <variant>

#include "runtime/panel.h"
#include "tools/artwork/bmp.h"
#include "tools/artwork/recipes.h"

namespace {

constexpr int kBadInput = 2;

int fail(const std::string& message) {
  std::fprintf(stderr, "artwork: %s\n", message.c_str());
  return kBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: artwork <gauge word> <gauge module> <output directory>");
  std::string word = argv[1];
  std::string module_path = argv[2];
  std::filesystem::path output_dir = argv[3];

  artwork::Recipe recipe = artwork::find_recipe(word);
  if (recipe == nullptr) return fail("no artwork recipe for gauge '" + word + "'");

  // Lazy binding: the module's loader functions stay unresolved, and are never called here.
  void* module = dlopen(module_path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (module == nullptr) return fail("cannot load " + module_path + ": " + dlerror());
  auto* linkage = static_cast<const MODULE_LINKAGE*>(dlsym(module, "Linkage"));
  if (linkage == nullptr) return fail(module_path + " exports no Linkage record");
  const GAUGEHDR* gauge = linkage->gauge_header_ptrs[0];
  if (gauge == nullptr) return fail(module_path + " has no gauge header");

  try {
    std::filesystem::create_directories(output_dir);
    for (const artwork::Bitmap& bitmap : recipe(*gauge)) {
      auto bytes = std::visit([](const auto& image) { return artwork::encode_bmp(image); }, bitmap.image);
      artwork::write_file(output_dir / (bitmap.stem + ".bmp"), bytes);
    }
  } catch (const std::exception& error) {
    return fail(word + ": " + error.what());
  }
  return 0;
}
