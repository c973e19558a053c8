// Files by UTF-8 name: why one cannot be read, and writing whole or not at all.
#include "host/base/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/base/host_error.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using gaugehost::HostError;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Files, SayWhyAFileCannotBeRead) {
  testsupport::TempDir dir;
  std::string folder = dir.path().string();
  std::ofstream(dir.path() / "small.txt") << "12345";
  const std::pair<std::string, std::string> cases[] = {
      {folder + "/none.txt", "no such file"},
      {folder, "not a regular file"},
      {folder + "/small.txt/inside", "a part of the path is not a directory"},
      {"", "no file named"},
      {std::string(5000, 'x'), "the name is too long"},
      {folder + "/small.txt", ""},
  };
  for (const auto& [path, reason] : cases) {
    EXPECT_EQ(gaugehost::unreadable_reason(path), reason) << path.substr(0, 80);
  }
  EXPECT_EQ(gaugehost::try_read_file(folder + "/small.txt", 4).problem,
            "it holds 5 bytes, more than the 4 the stand-in takes");
  EXPECT_EQ(gaugehost::read_text_file(folder + "/small.txt", "note"), "12345");
  try {
    gaugehost::read_file(folder + "/none.txt", "layout");
    ADD_FAILURE() << "read a missing file";
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read layout " + folder + "/none.txt: no such file");
  }
}

TEST(Files, NamesAreUtf8WhateverTheirCharacters) {
  testsupport::TempDir dir;
  std::string name = dir.path().string() + "/sp ace \xc3\xbc \xe2\x9c\x88.bin";
  std::vector<std::uint8_t> bytes = {1, 2, 0, 255};
  gaugehost::write_file(name, bytes);
  EXPECT_EQ(gaugehost::read_file(name, "file"), bytes);
  EXPECT_EQ(gaugehost::utf8_from_path(gaugehost::path_from_utf8(name)), name);
}

// A write that fails leaves the file that was there, and no stray file.
TEST(Files, WriteWholeOrNotAtAll) {
  testsupport::TempDir dir;
  fs::path target = dir.path() / "picture.png";
  std::vector<std::uint8_t> first(1000, 'a'), second(10, 'b');
  gaugehost::write_file(target.string(), first);
  gaugehost::write_file(target.string(), second);
  EXPECT_EQ(text_of(target), std::string(10, 'b'));

  const std::pair<std::string, std::string> refused[] = {
      {(dir.path() / "none/x.png").string(), "no such folder " + (dir.path() / "none").string()},
      {(target / "x.png").string(), "no such folder " + target.string()},
      {dir.path().string(), "it is a directory"},
  };
  for (const auto& [path, reason] : refused) {
    try {
      gaugehost::write_file(path, first);
      ADD_FAILURE() << "wrote " << path;
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write " + path + ": " + reason);
    }
  }
  EXPECT_EQ(text_of(target), std::string(10, 'b'));
  std::size_t files = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

}  // namespace
