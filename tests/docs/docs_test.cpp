// The documents say what is so: the stand-in's quoted `sheet --layout`
// command draws docs/panel.png byte for byte, and the developers' guide lists
// what the set-up installs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace docs_test {
namespace {

namespace fs = std::filesystem;

// The command line of a document that starts with `start`, its continued
// lines (ending in a backslash) joined.
std::string quoted_command(const fs::path& document, const std::string& start) {
  std::istringstream lines(testsupport::file_bytes(testsupport::source_dir() / document));
  std::string command;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (!inside && !line.starts_with(start)) continue;
    inside = true;
    bool continued = line.ends_with("\\");
    command += continued ? line.substr(0, line.size() - 1) : line;
    if (!continued) break;
  }
  return command;
}

TEST(Docs, StandInPanelCommandDrawsDocsPanelPng) {
  std::string command = quoted_command("docs/stand-in.md", "dist/host/gaugehost sheet dist/gauges --layout ");
  ASSERT_FALSE(command.empty()) << "docs/stand-in.md quotes no `sheet --layout` command";
  // The picture goes where the document says; here into a folder of the test's own.
  auto png = command.find(" --png ");
  ASSERT_NE(png, std::string::npos) << command;
  auto file_start = png + 7, file_end = command.find(' ', file_start);
  EXPECT_EQ(command.substr(file_start, file_end - file_start), "panel.png") << command;
  testsupport::TempDir dir;
  fs::path drawn = dir.path() / "panel.png";
  command.replace(file_start, file_end - file_start, "'" + drawn.string() + "'");

  int status = std::system(("cd '" + testsupport::dist_root().string() + "' && " + command + " >/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  std::string expected = testsupport::file_bytes(testsupport::source_dir() / "docs/panel.png");
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(testsupport::file_bytes(drawn) == expected)
      << "the documented command draws another picture than docs/panel.png: " << command;
}

// Every package the set-up installs, and its other system-wide changes, are
// listed in the section on what the two commands need.
TEST(Docs, DevelopingListsEverySystemWideChangeOfTheSetUp) {
  std::string guide = testsupport::file_bytes(testsupport::source_dir() / "docs/developing.md");
  auto start = guide.find("## What the two commands need");
  ASSERT_NE(start, std::string::npos);
  std::string section = guide.substr(start, guide.find("\n## ", start + 1) - start);
  std::string flat;  // words may wrap across lines
  for (char c : section) flat += c == '\n' ? ' ' : c;

  std::istringstream setup(testsupport::file_bytes(testsupport::source_dir() / "scripts/setup.sh"));
  std::vector<std::string> packages;
  bool in_list = false;
  for (std::string line; std::getline(setup, line);) {
    line = line.substr(0, line.find('#'));
    if (line.find("_packages=(") != std::string::npos) {
      in_list = true;
      line = line.substr(line.find('(') + 1);
    }
    if (!in_list) {
      // A package installed on its own: `missing NAME`.
      auto missing = line.find("missing ");
      if (missing != std::string::npos && line.find('"') == std::string::npos) {
        std::istringstream words(line.substr(missing + 8));
        std::string name;
        words >> name;
        if (!name.empty() && name.back() == ')') name.pop_back();
        if (!name.empty()) packages.push_back(name);
      }
      continue;
    }
    auto close = line.find(')');
    std::istringstream words(line.substr(0, close));
    for (std::string name; words >> name;) packages.push_back(name);
    if (close != std::string::npos) in_list = false;
  }
  ASSERT_GE(packages.size(), 10u);
  EXPECT_NE(std::find(packages.begin(), packages.end(), "qemu-user-static"), packages.end());
  for (const std::string& name : packages) {
    EXPECT_NE(flat.find(name), std::string::npos) << name << " is installed by scripts/setup.sh, not listed in docs/developing.md";
  }
  for (const char* change : {"dpkg --add-architecture i386", "binfmt_misc", "qemu-i386"}) {
    EXPECT_NE(flat.find(change), std::string::npos) << change;
  }
}

}  // namespace
}  // namespace docs_test
