// The README's commands do what it says: the quoted `sheet --layout` command
// draws docs/panel.png byte for byte.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The README's command line that starts with `start`, its continued lines
// (ending in a backslash) joined.
std::string quoted_command(const std::string& start) {
  std::istringstream readme(bytes_of(testsupport::source_dir() / "README.md"));
  std::string command;
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    if (!inside && !line.starts_with(start)) continue;
    inside = true;
    bool continued = line.ends_with("\\");
    command += continued ? line.substr(0, line.size() - 1) : line;
    if (!continued) break;
  }
  return command;
}

TEST(Readme, ItsPanelCommandDrawsDocsPanelPng) {
  std::string command = quoted_command("dist/host/gaugehost sheet dist/gauges --layout ");
  ASSERT_FALSE(command.empty()) << "the README quotes no `sheet --layout` command";
  // The picture goes where the README says; here into a folder of the test's own.
  auto png = command.find(" --png ");
  ASSERT_NE(png, std::string::npos) << command;
  auto file_start = png + 7, file_end = command.find(' ', file_start);
  EXPECT_EQ(command.substr(file_start, file_end - file_start), "panel.png") << command;
  testsupport::TempDir dir;
  fs::path drawn = dir.path() / "panel.png";
  command.replace(file_start, file_end - file_start, "'" + drawn.string() + "'");

  int status = std::system(("cd '" + testsupport::dist_root().string() + "' && " + command + " >/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  std::string expected = bytes_of(testsupport::source_dir() / "docs/panel.png");
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(bytes_of(drawn) == expected)
      << "the README's command draws another picture than docs/panel.png: " << command;
}

}  // namespace
