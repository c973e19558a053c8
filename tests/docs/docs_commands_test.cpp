// The documents' runnable commands (fenced blocks marked `sh runnable`) still
// run against the main job's dist/, each in a folder of its own, so that
// what they write lands there and not in the checkout.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/docs/documents.h"
#include "tests/support/test_support.h"

namespace docs_commands_test {
namespace {

namespace fs = std::filesystem;

TEST(DocumentReader, TakesOnlyBlocksMarkedRunnableAndJoinsContinuedLines) {
  docs::Document d = docs::read_document_text(
      "```sh\n"
      "not runnable\n"
      "```\n"
      "```sh runnable\n"
      "# a comment\n"
      "first --a \\\n"
      "  --b\n"
      "\n"
      "second\n"
      "```\n");
  ASSERT_EQ(d.runnable.size(), 2u);
  EXPECT_EQ(d.runnable[0].text, "first --a --b");
  EXPECT_EQ(d.runnable[0].line, 6);
  EXPECT_EQ(d.runnable[1].text, "second");
}

TEST(Docs, EveryRunnableCommandRunsAgainstDist) {
  std::size_t commands = 0;
  for (const fs::path& path : docs::project_documents()) {
    for (const docs::Command& command : docs::read_document(path).runnable) {
      ++commands;
      // dist/ and docs/ as the documents name them; everything written stays here.
      testsupport::TempDir dir;
      fs::create_directory_symlink(testsupport::dist_root() / "dist", dir.path() / "dist");
      fs::create_directory_symlink(testsupport::source_dir() / "docs", dir.path() / "docs");
      std::string shell = "cd '" + dir.path().string() + "' && (" + command.text + ") >stdout.txt 2>stderr.txt";
      int status = std::system(shell.c_str());
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << path.filename().string() << ":" << command.line << ": " << command.text << "\n"
          << testsupport::file_bytes(dir.path() / "stderr.txt");
    }
  }
  EXPECT_GT(commands, 0u) << "no document marks a command runnable";
}

}  // namespace
}  // namespace docs_commands_test
