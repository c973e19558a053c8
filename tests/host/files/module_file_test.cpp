// A module file judged before any loading: what the host would refuse, and
// the gauge name read from the file's own records.
#include "host/files/module_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/base/host_error.h"
#include "tests/support/test_support.h"

namespace module_file_test {
namespace {

// The file must exist: a failed open gives an empty vector, and the tests index the result
// directly.
std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ModuleFile, EveryShippedModuleIsAGaugeModuleNamedAfterItsFile) {
  for (const std::string& word : testsupport::gauge_words()) {
    std::filesystem::path path = testsupport::cross_tree() / "gauges" / ("korvan_" + word + ".gau");
    gaugehost::PeFile file = gaugehost::read_module_file(path.string());
    EXPECT_EQ(gaugehost::not_a_gauge_module(file), std::nullopt) << word;
    EXPECT_EQ(gaugehost::gauge_name_in(file), "korvan_" + word);
  }
}

TEST(ModuleFile, OtherFilesAreRefusedWithTheReason) {
  std::filesystem::path oil = testsupport::cross_tree() / "gauges/korvan_oilpress.gau";
  std::vector<std::uint8_t> other_machine = bytes_of(oil);
  // The dword at 0x3C locates the PE signature. Its low 16 bits are enough while the headers start
  // below 64 KiB. The machine word follows the four signature bytes, low byte first, so 64 86
  // reads as 0x8664.
  std::uint32_t pe = other_machine[0x3C] | other_machine[0x3D] << 8;
  other_machine[pe + 4] = 0x64;
  other_machine[pe + 5] = 0x86;
  std::vector<std::uint8_t> not_a_dll = bytes_of(oil);
  // The characteristics word sits 18 bytes into the COFF header, so the DLL flag 0x2000 is bit
  // 0x20 of its high byte, at 19.
  not_a_dll[pe + 4 + 19] &= ~0x20;  // the DLL bit of the characteristics
  auto judged = [](std::vector<std::uint8_t> bytes) {
    return gaugehost::not_a_gauge_module(gaugehost::PeFile::parse(std::move(bytes))).value_or("a gauge module");
  };
  EXPECT_EQ(judged(other_machine), "it is built for machine 0x8664, not i386");
  EXPECT_EQ(judged(not_a_dll), "it is not a DLL");
  EXPECT_EQ(judged(bytes_of(testsupport::dist_root() / "dist/host/GaugeSound.dll")), "it exports no Linkage record");

  testsupport::TempDir dir;
  std::string text = (dir.path() / "text.gau").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // read.
  std::ofstream(text) << "hello";
  try {
    gaugehost::read_module_file(text);
    ADD_FAILURE() << "took a text file";
  } catch (const gaugehost::HostError& e) {
    // The whole message is compared, which pins the order of prefix, path and parser's reason.
    EXPECT_EQ(std::string(e.what()), "not a gauge module: " + text + ": not a PE file: no MZ header");
  }
}

}  // namespace
}  // namespace module_file_test
