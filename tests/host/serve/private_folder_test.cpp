// The workbench's private folder: made at once under a name nobody could
// take in advance, this user's only, and gone with the workbench.
#include "host/serve/private_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "host/base/host_error.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve::private_folder_test {
namespace {

namespace fs = std::filesystem;

// TMPDIR set for the length of a test.
class TemporaryFolderAt {
 public:
  explicit TemporaryFolderAt(const fs::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderAt() {
    if (old_) setenv("TMPDIR", old_->c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

TEST(PrivateFolder, IsNewThisUsersOnlyAndGoesWithItsOwner) {
  testsupport::TempDir temporary;
  TemporaryFolderAt at(temporary.path());
  // Another user's trap at a name a folder might take: never entered.
  fs::create_directory(temporary.path() / "gaugehost-serve-trap");
  fs::path first_path;
  {
    PrivateFolder first;
    PrivateFolder second;
    first_path = first.path();
    EXPECT_EQ(first.path().parent_path(), temporary.path());
    EXPECT_TRUE(first.path().filename().string().starts_with("gaugehost-serve-"));
    EXPECT_NE(first.path(), second.path());
    for (const PrivateFolder* folder : {&first, &second}) {
      EXPECT_TRUE(fs::is_directory(folder->path())) << "made at once";
      EXPECT_EQ(fs::status(folder->path()).permissions(), fs::perms::owner_all) << folder->path();
      EXPECT_NE(folder->path().filename(), "gaugehost-serve-trap");
    }
    std::ofstream(first.path() / "recording.csv") << "time\n";
    fs::create_directories(first.path() / "flights");
    first.remove();
    EXPECT_FALSE(fs::exists(first.path())) << "removed with all it holds";
    first.remove();
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::is_directory(temporary.path() / "gaugehost-serve-trap")) << "another's folder is left alone";
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(temporary.path())) left += entry.path().filename() != "gaugehost-serve-trap";
  EXPECT_EQ(left, 0u) << "the second went with its owner";
}

// A file of the folder is made exclusively: a link standing at its name (as
// if planted) is removed, never written through, and an earlier file of that
// name starts empty.
TEST(PrivateFolder, NewFilesAreNeverWrittenThroughALink) {
  testsupport::TempDir temporary;
  TemporaryFolderAt at(temporary.path());
  PrivateFolder folder;
  fs::path victim = temporary.path() / "victim.txt";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, folder.path() / "recording.csv");
  fs::create_directories(folder.path() / "flights");
  fs::create_symlink(victim, folder.path() / "flights" / "flight-1.csv");
  for (const char* name : {"recording.csv", "flights/flight-1.csv", "flights/flight-2.csv"}) {
    SCOPED_TRACE(name);
    fs::path file = folder.new_file(name);
    EXPECT_EQ(file, folder.path() / name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(file) << "recorded";
    EXPECT_EQ(folder.new_file(name), file);
    EXPECT_EQ(fs::file_size(file), 0u) << "made anew";
  }
  std::ifstream kept(victim);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "precious");
  folder.remove();
  EXPECT_THROW(folder.new_file("late.csv"), HostError);
}

TEST(PrivateFolder, NoTemporaryFolderIsAClearError) {
  testsupport::TempDir temporary;
  TemporaryFolderAt at(temporary.path() / "missing");
  try {
    PrivateFolder folder;
    ADD_FAILURE() << "made " << folder.path();
  } catch (const HostError& error) {
    EXPECT_NE(std::string(error.what()).find("temporary folder"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace gaugehost::serve::private_folder_test
