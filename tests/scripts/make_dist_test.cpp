// scripts/make-dist.sh removes and makes DIST again: only a folder it made
// (or an earlier dist/), never one a slip of the argument names.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace make_dist_test {
namespace {

namespace fs = std::filesystem;
using testsupport::file_bytes;

struct Outcome {
  int status = -1;
  std::string err;
};

// The script with trees that do not exist: a refusal comes before they are read.
Outcome make_dist(const fs::path& dist, const fs::path& dir) {
  std::string command = "bash '" + (testsupport::source_dir() / "scripts/make-dist.sh").string() + "' '" +
                        (dir / "no-native").string() + "' '" + (dir / "no-cross").string() + "' '" + dist.string() +
                        "' >/dev/null 2>'" + (dir / "err").string() + "'";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, file_bytes(dir / "err")};
}

TEST(MakeDist, AFolderItDidNotMakeIsRefusedAndKept) {
  struct Case {
    const char* name;
    const char* file;  // a file of the user's in the folder
  } cases[] = {{"work", "notes.txt"}, {"build", "CMakeCache.txt"}, {"gauges-only", "gauges/korvan_oilpress.gau"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const fs::path dist = dir.path() / c.name;
    fs::create_directories((dist / c.file).parent_path());
    std::ofstream(dist / c.file) << "the user's\n";
    Outcome outcome = make_dist(dist, dir.path());
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "make-dist.sh: " + dist.string() +
                               " is not a folder this script made; give another, or remove it first\n");
    EXPECT_EQ(file_bytes(dist / c.file), "the user's\n");
  }
}

// A folder it made, even one it left half made, is made again (here it
// fails later, at the missing trees, after removing the old content).
TEST(MakeDist, AFolderItMadeIsMadeAgain) {
  for (const char* marker : {".made-by-make-dist", "release"}) {
    SCOPED_TRACE(marker);
    testsupport::TempDir dir;
    const fs::path dist = dir.path() / "dist";
    fs::create_directories(dist / "gauges");
    if (std::string(marker) == "release") {
      fs::create_directories(dist / "release");
    } else {
      std::ofstream(dist / marker) << "";
    }
    std::ofstream(dist / "old.txt") << "old\n";
    Outcome outcome = make_dist(dist, dir.path());
    EXPECT_NE(outcome.status, 0);
    EXPECT_EQ(outcome.err.find("is not a folder this script made"), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(dist / "old.txt"));
  }
}

}  // namespace
}  // namespace make_dist_test
