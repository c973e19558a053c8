// Every shipped .gau, read from the file as the host's loader sees it:
// a 32-bit DLL with exactly two data exports, three loader imports, and its
// bitmaps and version record in US English.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "host/files/dib.h"
#include "host/files/pe_file.h"
#include "tests/support/test_support.h"

namespace module_files_test {
namespace {

namespace fs = std::filesystem;
using gaugehost::PeFile;

// An absent gauges folder gives an empty list, not an error, and the parameterised suite below
// then has no cases at all. The names are stems, without ".gau", because the tests build both the
// path and the expected export name from them.
std::vector<std::string> shipped_modules() {
  std::vector<std::string> modules;
  fs::path dir = testsupport::cross_tree() / "gauges";
  if (fs::is_directory(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".gau") modules.push_back(entry.path().stem().string());
    }
  }
  // The order in which a directory iterator yields entries is unspecified, so sorting keeps the
  // order of the cases the same from run to run.
  std::sort(modules.begin(), modules.end());
  return modules;
}

// GoogleTest builds a new fixture for each test, so the module is read from disk again each time
// and no test sees another's parsed state. The parameter is already set when members are
// initialised, which is why GetParam() works here.
class ModuleFile : public ::testing::TestWithParam<std::string> {
 protected:
  PeFile file = PeFile::read(testsupport::cross_tree() / "gauges" / (GetParam() + ".gau"));
};

// A plain test, so it runs even when the list is empty: a tree without modules fails here instead
// of passing with nothing checked.
TEST(ModuleFiles, TheOilPressureModuleIsBuilt) {
  EXPECT_THAT(shipped_modules(), ::testing::Contains("korvan_oilpress"));
}

TEST_P(ModuleFile, IsA32BitDll) {
  EXPECT_EQ(file.machine(), gaugehost::pe_machine_i386);
  EXPECT_TRUE(file.is_pe32());
  EXPECT_TRUE(file.is_dll());
}

TEST_P(ModuleFile, ExportsExactlyTheTwoDataRecords) {
  ASSERT_EQ(file.exports().size(), 2u);
  const auto& first = file.exports()[0];
  const auto& second = file.exports()[1];
  EXPECT_EQ(first.name, "Linkage");
  EXPECT_EQ(first.ordinal, 1);
  EXPECT_TRUE(first.is_data);
  EXPECT_EQ(second.name, "ImportTable");
  EXPECT_EQ(second.ordinal, 2);
  EXPECT_TRUE(second.is_data);
  EXPECT_EQ(file.export_library_name(), GetParam() + ".gau");
}

TEST_P(ModuleFile, ImportsOnlyTheThreeLoaderFunctions) {
  std::multiset<std::string> functions;
  for (const auto& import : file.imports()) {
    std::string library = import.library;
    // Windows matches library names without regard to case, so the name is lowered before it is
    // compared.
    std::transform(library.begin(), library.end(), library.begin(), ::tolower);
    EXPECT_EQ(library, "kernel32.dll");
    functions.insert(import.function);
  }
  // A multiset keeps duplicates: a function imported twice would make four entries and fail, where
  // a set would hide it.
  EXPECT_EQ(functions, (std::multiset<std::string>{"FreeLibrary", "GetProcAddress", "LoadLibraryA"}));
}

TEST_P(ModuleFile, BitmapsAreUsEnglishAndReadable) {
  bool background = false;
  for (const auto& resource : file.resources()) {
    if (resource.type != gaugehost::resource_type_bitmap) continue;
    SCOPED_TRACE("bitmap " + std::to_string(resource.id));
    EXPECT_EQ(resource.language, 1033u);
    gaugehost::Bitmap bitmap = gaugehost::decode_dib(resource.bytes);
    // An 8-bit bitmap must carry all 256 palette entries; a shorter palette fails even if the
    // pixels never use the rest.
    EXPECT_TRUE(bitmap.bits_per_pixel == 24 || (bitmap.bits_per_pixel == 8 && bitmap.palette.size() == 256));
    if (resource.id == 256) background = true;
  }
  EXPECT_TRUE(background);
}

TEST_P(ModuleFile, VersionRecordSaysOnePointZero) {
  const auto* resource = file.find_resource(gaugehost::resource_type_version, 1, 1033);
  ASSERT_NE(resource, nullptr);
  gaugehost::VersionInfo info = gaugehost::parse_version_info(resource->bytes);
  EXPECT_EQ(info.file_version.to_string(), "1.0.0.0");
  EXPECT_EQ(info.product_version.to_string(), "1.0.0.0");
  EXPECT_EQ(info.flags_mask, 0x3Fu);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.os, 0x10004u);
  EXPECT_EQ(info.type, 1u);
  EXPECT_EQ(info.subtype, 0u);
  EXPECT_EQ(info.date, 0u);
  ASSERT_EQ(info.string_tables.size(), 1u);
  // The key is the language and the code page in hex, 0409 then 04B0, the same pair the
  // translation entry holds as numbers below. The ASSERT keeps at() from throwing on a missing
  // key.
  ASSERT_TRUE(info.string_tables.contains("040904B0"));
  const auto& strings = info.string_tables.at("040904B0");
  EXPECT_EQ(strings.at("FileVersion"), "1.0");
  EXPECT_EQ(strings.at("ProductVersion"), "1.0");
  ASSERT_EQ(info.translations.size(), 1u);
  EXPECT_EQ(info.translations[0].language, 0x0409);
  EXPECT_EQ(info.translations[0].code_page, 0x04B0);
}

// The folder is listed when the tests are registered, before any of them runs. The module name
// becomes the end of the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shipped, ModuleFile, ::testing::ValuesIn(shipped_modules()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace module_files_test
