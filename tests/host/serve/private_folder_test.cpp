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

namespace gaugehost::serve {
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
}  // namespace gaugehost::serve
