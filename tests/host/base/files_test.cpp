// Files by UTF-8 name: why one cannot be read, and writing whole or not at all,
// never through a link.
#include "host/base/files.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "host/base/host_error.h"
#include "tests/support/test_support.h"

namespace files_test {
namespace {

namespace fs = std::filesystem;
using testsupport::file_bytes;
using gaugehost::HostError;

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
  EXPECT_EQ(file_bytes(target), std::string(10, 'b'));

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
  EXPECT_EQ(file_bytes(target), std::string(10, 'b'));
  std::size_t files = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

// What lies at the path decides: only a regular file is replaced. A pipe or a
// device is never swapped for a file (as root, renaming over /dev/full would
// replace the device), a symbolic link (a loop of them too) is refused and
// left as it was, never written through, and a read-only file is not replaced
// by a writable one.
TEST(Files, OnlyAWritableRegularFileIsReplacedAndNoLinkIsWrittenThrough) {
  testsupport::TempDir dir;
  fs::path pipe = dir.path() / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::path target = dir.path() / "target.png";
  std::ofstream(target) << "old";
  fs::path locked = dir.path() / "locked.png";
  std::ofstream(locked) << "kept";
  fs::permissions(locked, fs::perms(0444));
  fs::create_symlink("target.png", dir.path() / "link.png");
  fs::create_symlink("gone.png", dir.path() / "dangling.png");
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};

  const std::pair<fs::path, std::string> refused[] = {
      {pipe, "it is not a regular file"},
      {dir.path() / "link.png", "it is a symbolic link; not written through"},
      {dir.path() / "dangling.png", "it is a symbolic link; not written through"},
      {dir.path() / "loop-a", "it is a symbolic link; not written through"},
      {locked, "it is read-only"},
  };
  for (const auto& [path, reason] : refused) {
    try {
      gaugehost::write_file(path.string(), bytes);
      ADD_FAILURE() << "wrote " << path;
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write " + path.string() + ": " + reason);
    }
  }
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "link.png")));
  EXPECT_FALSE(fs::exists(dir.path() / "gone.png")) << "a dangling link made its target";
  EXPECT_EQ(file_bytes(target), "old");
  EXPECT_EQ(file_bytes(locked), "kept");
  EXPECT_EQ(fs::status(locked).permissions(), fs::perms(0444));
  std::size_t files = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
  EXPECT_EQ(files, 7u) << "a temporary file was left behind";
}

// The file that replaces another keeps its mode (a private file stays
// private); a new one takes the system's default, or the mode asked for.
TEST(Files, AReplacedFileKeepsItsModeAndANewOneTakesTheDefault) {
  testsupport::TempDir dir;
  mode_t mask = umask(022);
  umask(mask);
  std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
  const std::pair<std::optional<fs::perms>, fs::perms> kept[] = {
      {fs::perms(0600), fs::perms(0600)},
      {fs::perms(0640), fs::perms(0640)},
      {fs::perms(0755), fs::perms(0755)},
      {std::nullopt, fs::perms(0666 & ~mask)},
  };
  for (const auto& [before, after] : kept) {
    fs::path path = dir.path() / ("file" + std::to_string(static_cast<int>(after)));
    if (before) {
      std::ofstream(path) << "old";
      fs::permissions(path, *before);
    }
    gaugehost::write_file(path.string(), bytes);
    EXPECT_EQ(fs::status(path).permissions(), after) << path;
    EXPECT_EQ(file_bytes(path), "new");
  }
  fs::path backup = dir.path() / "panel.cfg.bak";
  gaugehost::write_file(backup.string(), bytes, fs::perms(0600));
  EXPECT_EQ(fs::status(backup).permissions(), fs::perms(0600));
}

// A header rewritten once the rest is written (the animation's size): only
// bytes already written, and appends go on at the end after it.
TEST(Files, AStreamedFileRewritesOnlyWhatItHasWritten) {
  testsupport::TempDir dir;
  fs::path target = dir.path() / "sized.bin";
  const struct {
    std::uint64_t offset;
    std::string bytes;
    std::string result;  // empty: refused
  } cases[] = {
      {0, "AB", "ABcdefgh"},
      {4, "XY", "abcdXYgh"},
      {6, "ZZ", "abcdefZZ"},
      {7, "ZZ", ""},  // one past the end
      {9, "", ""},
      {8, "", "abcdefgh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    gaugehost::FileWriter writer(target.string());
    writer.write(std::string_view("abcd"));
    writer.write(std::string_view("efgh"));
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    if (c.result.empty()) {
      EXPECT_THROW(writer.write_at(c.offset, bytes), HostError);
      continue;
    }
    writer.write_at(c.offset, bytes);
    writer.write(std::string_view("!"));
    writer.commit();
    EXPECT_EQ(file_bytes(target), c.result + "!");
  }
}

// A streamed file is written under a new name nobody could foresee, private
// while it is written, and shows under its own name only once committed;
// dropped, it leaves the old file. A link put in the file's place meanwhile
// is refused at the commit, and what it names is left alone.
TEST(Files, AStreamedFileTakesItsNameOnlyWhenCommitted) {
  testsupport::TempDir dir;
  fs::path target = dir.path() / "animation.webp";
  std::ofstream(target) << "old";
  fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "precious";
  // A trap at the name a temporary file once took: never opened.
  fs::create_symlink(victim, dir.path() / ("animation.webp.part" + std::to_string(getpid())));
  std::string first_temporary;
  {
    gaugehost::FileWriter writer(target.string());
    writer.write(std::string_view("a"));
    writer.write(std::vector<std::uint8_t>{'b', 'c'});
    first_temporary = writer.temporary().string();
    EXPECT_EQ(writer.temporary().parent_path(), dir.path());
    struct stat status {};
    ASSERT_EQ(lstat(writer.temporary().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(file_bytes(writer.temporary()), "abc");
    EXPECT_EQ(file_bytes(target), "old");
  }
  EXPECT_EQ(file_bytes(target), "old") << "dropped without a commit";
  EXPECT_FALSE(fs::exists(first_temporary));
  {
    gaugehost::FileWriter writer(target.string());
    EXPECT_NE(writer.temporary().string(), first_temporary);
    EXPECT_EQ(writer.temporary().filename().string().find("animation"), std::string::npos)
        << "a name foreseen from the target's";
    writer.write(std::string_view("abc"));
    writer.commit();
    EXPECT_THROW(writer.write(std::string_view("more")), HostError);
  }
  EXPECT_EQ(file_bytes(target), "abc");
  EXPECT_EQ(file_bytes(victim), "precious");

  gaugehost::FileWriter swapped(target.string());
  swapped.write(std::string_view("new"));
  fs::remove(target);
  fs::create_symlink(victim, target);
  try {
    swapped.commit();
    ADD_FAILURE() << "committed over a link";
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + target.string() + ": it is a symbolic link; not written through");
  }
  EXPECT_EQ(file_bytes(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
  std::size_t files = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
  EXPECT_EQ(files, 3u) << "a temporary file was left behind";
}

// A stop by a signal while files are written (two at once, one committed
// before): the temporaries go, the old and the committed files stay, and the
// process ends by that signal.
TEST(Files, AStopBySignalLeavesNoTemporary) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "frames.webp") << "old";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      gaugehost::remove_temporaries_at_a_stop();
      gaugehost::write_file((dir.path() / "done.csv").string(), std::vector<std::uint8_t>{'o', 'k'});
      gaugehost::FileWriter first((dir.path() / "frames.webp").string());
      gaugehost::FileWriter second((dir.path() / "panel.png").string());
      first.write(std::string_view("half"));
      second.write(std::string_view("half"));
      std::raise(signal);
      _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"done.csv", "frames.webp"}));
    EXPECT_EQ(file_bytes(dir.path() / "frames.webp"), "old");
  }
}

// A command's output never replaces what the command reads: `run X.gau --png
// X.gau` would otherwise destroy the module. Outside a command, and once its
// inputs are forgotten, the same file may be written.
TEST(Files, ACommandDoesNotOverwriteItsOwnInput) {
  testsupport::TempDir dir;
  fs::path input = dir.path() / "module.gau";
  std::ofstream(input) << "module";
  fs::create_symlink("module.gau", dir.path() / "alias.gau");
  std::vector<std::uint8_t> picture = {'p', 'n', 'g'};
  {
    gaugehost::CommandInputs inputs;
    gaugehost::read_file(input.string(), "module");
    for (const fs::path& path : {input, dir.path() / "alias.gau", dir.path() / "." / "module.gau"}) {
      try {
        gaugehost::write_file(path.string(), picture);
        ADD_FAILURE() << "overwrote the input through " << path;
      } catch (const HostError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + path.string() + ": it is a file this command reads");
      }
    }
    EXPECT_EQ(file_bytes(input), "module");
    {
      // A batch line is a command of its own.
      gaugehost::CommandInputs line;
      gaugehost::write_file((dir.path() / "other.png").string(), picture);
      gaugehost::write_file(input.string(), picture);
    }
    EXPECT_EQ(file_bytes(input), "png");
    EXPECT_THROW(gaugehost::write_file(input.string(), picture), HostError);
  }
  gaugehost::write_file(input.string(), {});
  EXPECT_EQ(file_bytes(input), "");
}

// A disk that fills up mid-write (here a file size limit, in a child process)
// leaves the old file as it was and no part of the new one.
TEST(Files, AFullDiskLeavesTheOldFileAndNoPartOfTheNew) {
  testsupport::TempDir dir;
  fs::path target = dir.path() / "picture.png";
  std::ofstream(target) << "old";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    int status = 1;
    try {
      gaugehost::write_file(target.string(), std::vector<std::uint8_t>(1 << 20, 'x'));
    } catch (const HostError& e) {
      status = std::string(e.what()) == "cannot write " + target.string() + ": the file would be too large" ? 0 : 3;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write claimed success; 3: another message";
  EXPECT_EQ(file_bytes(target), "old");
  std::size_t files = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
  EXPECT_EQ(files, 1u) << "a partial file was left behind";
}

TEST(Files, FoldersAreMadeOrRefusedInPlainWords) {
  testsupport::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  gaugehost::make_folders((dir.path() / "a/b/c").string());
  EXPECT_TRUE(gaugehost::is_folder((dir.path() / "a/b/c").string()));
  const std::pair<std::string, std::string> refused[] = {
      {(dir.path() / "file").string(), "cannot make folder " + (dir.path() / "file").string() + ": a file of that name is there"},
      {"", "cannot make a folder without a name"},
  };
  for (const auto& [path, message] : refused) {
    try {
      gaugehost::make_folders(path);
      ADD_FAILURE() << "made " << path;
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // Never a throw, whatever the name.
  EXPECT_FALSE(gaugehost::is_file(std::string(5000, 'x')));
  EXPECT_FALSE(gaugehost::is_folder(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace files_test
