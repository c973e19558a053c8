// Every relative link of the README and docs/ leads somewhere: the file is
// there, and an anchor names a heading of it as GitHub spells heading anchors.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/docs/documents.h"
#include "tests/support/test_support.h"

namespace docs_links_test {
namespace {

namespace fs = std::filesystem;
using docs::Document;

TEST(HeadingAnchor, SpelledAsGitHubSpellsThem) {
  struct Case {
    const char* heading;
    const char* anchor;
  } cases[] = {
      {"Try it", "try-it"},
      {"Native runs and the `.gau` file", "native-runs-and-the-gau-file"},
      {"The host stand-in, `gaugehost`", "the-host-stand-in-gaugehost"},
      {"The workbench's tests", "the-workbenchs-tests"},
      {"What the main job leaves in `dist/`", "what-the-main-job-leaves-in-dist"},
      {"Setting 30.12 -- and_more", "setting-3012----and_more"},
  };
  for (const Case& c : cases) EXPECT_EQ(docs::heading_anchor(c.heading), c.anchor) << c.heading;
}

TEST(DocumentReader, SkipsHeadingsAndLinksInsideCode) {
  Document d = docs::read_document_text(
      "# Title\n"
      "See [a](b.md#c) and `[not](a-link.md)`.\n"
      "```sh\n"
      "# not a heading\n"
      "[not](a-link.md)\n"
      "```\n"
      "## Title\n"
      "![picture](pic.png \"its title\")\n");
  EXPECT_EQ(d.anchors, (std::set<std::string>{"title", "title-1"}));
  ASSERT_EQ(d.links.size(), 2u);
  EXPECT_EQ(d.links[0].target, "b.md#c");
  EXPECT_EQ(d.links[0].line, 2);
  EXPECT_EQ(d.links[1].target, "pic.png");
}

// What is a link and what is not, and prose far longer than any page: the
// reader scans it without recursing per character.
TEST(DocumentReader, FindsLinksWhereTheyAreWhole) {
  struct Case {
    const char* text;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {"[a](x.md) [b](y.md \"t\")", {"x.md", "y.md"}},
      {"[a [b](x.md)", {"x.md"}},       // the text may hold a "["
      {"[a] (x.md) [b]", {}},            // a space between the two halves
      {"[a](x.md \"open title)", {}},   // a title never closed
      {"[a](x.md trailing)", {}},        // words after the target that are no title
      {"[a]() [b](", {}},                // no target
      {"[a](x.md)[b](y.md)", {"x.md", "y.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> found;
    for (const docs::Link& link : docs::read_document_text(c.text).links) found.push_back(link.target);
    EXPECT_EQ(found, c.targets);
  }
  std::string prose = "[" + std::string(200000, 'w') + "](far.md)\n[" + std::string(200000, 'w') + "\n";
  Document long_one = docs::read_document_text(prose);
  ASSERT_EQ(long_one.links.size(), 1u);
  EXPECT_EQ(long_one.links[0].target, "far.md");
}

TEST(Docs, EveryRelativeLinkAndAnchorResolves) {
  auto documents = docs::project_documents();
  ASSERT_GE(documents.size(), 2u);
  std::map<fs::path, Document> read;
  for (const fs::path& path : documents) read[fs::weakly_canonical(path)] = docs::read_document(path);

  std::size_t links = 0;
  for (const auto& [path, document] : read) {
    for (const docs::Link& link : document.links) {
      const std::string& target = link.target;
      if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
      ++links;
      std::string where = path.string() + ":" + std::to_string(link.line) + ": " + target;
      auto hash = target.find('#');
      std::string file = target.substr(0, hash);
      fs::path linked = file.empty() ? path : fs::weakly_canonical(path.parent_path() / file);
      ASSERT_TRUE(fs::exists(linked)) << where << ": no such file";
      if (hash == std::string::npos) continue;
      auto known = read.find(linked);
      ASSERT_NE(known, read.end()) << where << ": an anchor into a file that is not a document";
      EXPECT_TRUE(known->second.anchors.contains(target.substr(hash + 1))) << where << ": no such heading";
    }
  }
  EXPECT_GT(links, 0u);
}

}  // namespace
}  // namespace docs_links_test
