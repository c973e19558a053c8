// scripts/i386-emulation.sh: the emulator is registered for 32-bit programs
// only where the kernel refuses them. A fake binfmt_misc folder and a probe
// that answers as a kernel would stand in for the machine.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace i386_emulation_test {
namespace {

namespace fs = std::filesystem;
using testsupport::file_bytes;

struct Outcome {
  int status = -1;
  std::string out, err;
};

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The script with `environment` set, its output kept apart.
Outcome emulation_script(const std::string& environment, const std::string& arguments, const fs::path& dir) {
  std::string command = environment + " bash '" + (testsupport::source_dir() / "scripts/i386-emulation.sh").string() +
                        "' " + arguments + " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, file_bytes(dir / "out"), file_bytes(dir / "err")};
}

// The carried 93-byte program runs on this machine, which runs 32-bit
// programs (the Wine tests need them), and exits as it should; a probe that
// fails counts as a refusing kernel.
TEST(I386Emulation, TheCarriedProbeRunsAndAFailingOneCountsAsRefused) {
  testsupport::TempDir dir;
  EXPECT_EQ(emulation_script("", "--check", dir.path()).status, 0);
  EXPECT_EQ(emulation_script("I386_PROBE=/bin/false", "--check", dir.path()).status, 1);
  Outcome bad = emulation_script("", "--register", dir.path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "usage: scripts/i386-emulation.sh [--check]\n");
}

TEST(I386Emulation, RegistersOnlyWhereTheKernelRefuses) {
  if (!fs::exists("/usr/bin/qemu-i386-static")) GTEST_SKIP() << "qemu-user-static is not installed here";
  const std::string kRegistration =
      ":qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:"
      "\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:"
      "/usr/bin/qemu-i386-static:F";
  struct Case {
    const char* name;
    const char* kernel;       // "native": runs them; "refuses": until a registration; "never": refuses for good
    const char* entry;        // an existing qemu-i386 entry's state, or null for none
    int status;
    std::string registered;   // what the register file holds afterwards
    const char* entry_after;  // the entry's state afterwards, or null
    const char* says;         // a part of the one line printed
  };
  const Case cases[] = {
      {"native", "native", nullptr, 0, "", nullptr, "runs 32-bit programs; nothing to register"},
      {"refused", "refuses", nullptr, 0, kRegistration, nullptr, "registered /usr/bin/qemu-i386-static"},
      {"switched off", "refuses", "disabled\n", 0, "", "1\n", "registered /usr/bin/qemu-i386-static"},
      {"native beside a switched-off entry", "native", "disabled\n", 0, "", "disabled\n", "nothing to register"},
      {"still refused", "never", nullptr, 1, kRegistration, nullptr, "still do not run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    fs::path binfmt = dir.path() / "binfmt_misc";
    fs::create_directory(binfmt);
    write(binfmt / "register", "");
    if (c.entry) write(binfmt / "qemu-i386", c.entry);
    // The probe exits 42 as the carried program does, once the kernel runs it.
    fs::path probe = dir.path() / "probe";
    std::string kernel = c.kernel;
    write(probe, "#!/bin/sh\n" +
                     (kernel == "native"    ? std::string("exit 42\n")
                      : kernel == "refuses" ? "[ -s '" + (binfmt / "register").string() + "' ] && exit 42\n" +
                                                  "[ \"$(cat '" + (binfmt / "qemu-i386").string() +
                                                  "' 2>/dev/null)\" = 1 ] && exit 42\nexit 126\n"
                                            : std::string("exit 126\n")));
    fs::permissions(probe, fs::perms::owner_all);

    Outcome outcome =
        emulation_script("BINFMT_MISC='" + binfmt.string() + "' I386_PROBE='" + probe.string() + "'", "", dir.path());
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(file_bytes(binfmt / "register"), c.registered);
    if (c.entry_after) {
      EXPECT_EQ(file_bytes(binfmt / "qemu-i386"), c.entry_after);
    }
    std::string said = c.status == 0 ? outcome.out : outcome.err;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

}  // namespace
}  // namespace i386_emulation_test
