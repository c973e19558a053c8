// The emulated machine itself: images where they want to be or moved, and
// the host's functions as the module's code reaches them.
#include "host/emulate/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "runtime/record_layout.h"
#include "runtime/panel.h"
#include "tests/support/test_support.h"

namespace machine_test {
namespace {

using gaugehost::PeFile;
using gaugehost::PeImport;
using gaugehost::emulate::Machine;

// Every import answered by one host function that does nothing.
Machine::Resolver answer_all(Machine& machine) {
  std::uint32_t nothing = machine.host_function("nothing", 1, [](Machine&, std::span<const std::uint32_t>) { return 0u; });
  return [nothing](const PeImport&) { return std::optional<std::uint32_t>(nothing); };
}

// The same module twice in one address space: the second is moved, and its
// pointers point into its own image, fixed up by its relocations.
TEST(Machine, AnImageWhoseBaseIsTakenIsMovedWithItsPointers) {
  PeFile file = PeFile::read(testsupport::staged_gauge("oilpress"));
  Machine machine;
  Machine::Resolver resolve = answer_all(machine);
  std::uint32_t first = machine.map_image(file, "first.gau", resolve).base;
  std::uint32_t second = machine.map_image(file, "second.gau", resolve).base;
  EXPECT_EQ(first, file.image_base());
  ASSERT_NE(second, first);
  for (std::uint32_t base : {first, second}) {
    SCOPED_TRACE(base);
    std::uint32_t linkage = Machine::export_address(file, base, "Linkage");
    ASSERT_NE(linkage, 0u);
    EXPECT_EQ(machine.get<std::uint32_t>(linkage + record_layout::linkage::module_id), MODULE_ID_GAUGE);
    std::uint32_t header = machine.get<std::uint32_t>(linkage + record_layout::linkage::gauge_headers);
    EXPECT_GE(header, base);
    EXPECT_LT(header, base + file.size_of_image());
    EXPECT_EQ(machine.get<std::uint32_t>(header + record_layout::gauge::version), GAUGE_HEADER_VERSION);
    std::uint32_t name = machine.get<std::uint32_t>(header + record_layout::gauge::name);
    EXPECT_EQ(machine.c_string(name, 64), "korvan_oilpress");
  }
  EXPECT_THAT(machine.where(second + 0x1234), ::testing::StartsWith("second.gau+0x1234"));
}

// Each import is bound to what the resolver answers; one it does not answer
// stops the mapping, naming it.
TEST(Machine, ImportsAreBoundOrNamed) {
  PeFile file = PeFile::read(testsupport::staged_gauge("oilpress"));
  std::set<std::string> asked;
  Machine machine;
  std::uint32_t loader = machine.host_function("loader", 1, [](Machine&, std::span<const std::uint32_t>) { return 0u; });
  machine.map_image(file, "oil.gau", [&](const PeImport& import) {
    asked.insert(import.function);
    return std::optional<std::uint32_t>(loader);
  });
  EXPECT_EQ(asked, (std::set<std::string>{"FreeLibrary", "GetProcAddress", "LoadLibraryA"}));
  for (const PeImport& import : file.imports()) {
    EXPECT_EQ(machine.get<std::uint32_t>(static_cast<std::uint32_t>(file.image_base()) + import.slot_rva), loader);
  }
  Machine refusing;
  try {
    refusing.map_image(file, "oil.gau", [](const PeImport& import) -> std::optional<std::uint32_t> {
      if (import.function == "GetProcAddress") return std::nullopt;
      return 0x1234;
    });
    ADD_FAILURE() << "mapped";
  } catch (const gaugehost::emulate::LoadError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("imports GetProcAddress from KERNEL32.dll"));
  }
}

}  // namespace
}  // namespace machine_test
