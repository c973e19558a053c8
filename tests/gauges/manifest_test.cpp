// The manifest (gauges/CMakeLists.txt) is the one list of the panel's gauges:
// every gauge folder is on it, the variables' table names what its gauges
// read, the README's table has a row for each, and no list written out by
// hand anywhere in the tree has fallen behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gauge_manifest.h"
#include "host/run/variables.h"
#include "tests/support/test_support.h"

namespace manifest_test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> manifest_words() {
  std::set<std::string> words;
  for (const manifest::Gauge& gauge : manifest::kGauges) words.emplace(gauge.word);
  return words;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string joined(const std::set<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

// The gauge words a line names as a word of their own: quoted, in a path or
// a module name ("hydr", 'korvan_hydr', `korvan_hydr.gau`, gauges/hydr/).
bool opens_name(std::string_view line, std::size_t at) {
  return at == 0 || std::string_view("\"'`|/").find(line[at - 1]) != std::string_view::npos;
}
bool closes_name(std::string_view line, std::size_t at) {
  for (std::string_view suffix : {".gau", ".png"}) {
    if (line.substr(at).starts_with(suffix)) at += suffix.size();
  }
  return at < line.size() && std::string_view("\"'`|/!,").find(line[at]) != std::string_view::npos;
}
std::set<std::string> words_named(std::string_view line) {
  constexpr std::string_view kPrefix = "korvan_";
  std::set<std::string> words;
  for (const manifest::Gauge& gauge : manifest::kGauges) {
    for (std::size_t at = line.find(gauge.word); at != std::string_view::npos; at = line.find(gauge.word, at + 1)) {
      bool prefixed = at >= kPrefix.size() && line.substr(at - kPrefix.size(), kPrefix.size()) == kPrefix;
      if ((opens_name(line, at) || (prefixed && opens_name(line, at - kPrefix.size()))) &&
          closes_name(line, at + gauge.word.size())) {
        words.emplace(gauge.word);
        break;
      }
    }
  }
  return words;
}

// A list of gauges written out by hand: consecutive lines that between them
// name all of the panel's gauges but one or more. A list that long is a copy
// of the manifest, and must name every gauge; shorter ones are tests of the
// gauges they name.
struct HandList {
  std::size_t line;
  std::set<std::string> missing;
};

std::vector<HandList> stale_lists(const std::string& text) {
  const std::size_t long_list = manifest::kGaugeCount - 1;
  const std::set<std::string> all = manifest_words();
  std::vector<HandList> stale;
  std::set<std::string> run;
  std::size_t start = 0, number = 0;
  auto close = [&] {
    if (run.size() >= long_list && run.size() < all.size()) {
      HandList list{.line = start, .missing = {}};
      for (const std::string& word : all) {
        if (!run.contains(word)) list.missing.insert(word);
      }
      stale.push_back(list);
    }
    run.clear();
  };
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    ++number;
    std::set<std::string> here = words_named(line);
    if (here.empty()) {
      close();
      continue;
    }
    if (run.empty()) start = number;
    run.insert(here.begin(), here.end());
  }
  close();
  return stale;
}

TEST(Manifest, EveryGaugeFolderIsOnThePanelAndNoOther) {
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(testsupport::source_dir() / "gauges")) {
    if (entry.is_directory() && text_of(entry.path() / "CMakeLists.txt").find("korvan_gauge(") != std::string::npos) {
      folders.insert(entry.path().filename().string());
    }
  }
  EXPECT_EQ(folders, manifest_words()) << "gauges/<word>/ folders against the manifest in gauges/CMakeLists.txt";
}

TEST(Manifest, EachGaugeIsWhollyDescribed) {
  std::set<std::string> modules;
  for (const manifest::Gauge& gauge : manifest::kGauges) {
    SCOPED_TRACE(std::string(gauge.word));
    EXPECT_EQ(gauge.module, "korvan_" + std::string(gauge.word));
    EXPECT_TRUE(modules.insert(std::string(gauge.module)).second) << "twice on the panel";
    EXPECT_FALSE(gauge.title.empty());
    EXPECT_GT(gauge.width, 0);
    EXPECT_GT(gauge.height, 0);
    EXPECT_LE(gauge.x + gauge.width, manifest::kWindowWidth);
    EXPECT_LE(gauge.y + gauge.height, manifest::kWindowHeight);
    EXPECT_FALSE(gauge.previews.empty());
    for (const manifest::Preview& preview : gauge.previews) {
      EXPECT_TRUE(std::regex_match(std::string(preview.label), std::regex("[-+0-9a-z]+"))) << preview.label;
    }
  }
}

// The variables' table (host/run/variables.cpp) names every variable a gauge
// of the manifest reads, and no variable that no gauge reads.
TEST(Manifest, TheVariablesTableNamesWhatTheGaugesRead) {
  std::set<ID32> read;
  for (const manifest::Gauge& gauge : manifest::kGauges) {
    for (std::uint32_t token : gauge.reads) {
      read.insert(token);
      EXPECT_NE(gaugehost::find_variable(ID32{token}), nullptr)
          << "host/run/variables.cpp has no name for variable " << token << ", which " << gauge.word << " reads";
    }
  }
  for (const gaugehost::KnownVariable& variable : gaugehost::known_variables()) {
    EXPECT_TRUE(read.contains(variable.token))
        << "host/run/variables.cpp names " << variable.name << " (" << variable.token
        << "), which no gauge of the manifest reads";
  }
}

// The panel's readings set every variable a gauge shows, so the panel picture
// shows each gauge at a reading of its own choice.
TEST(Manifest, ThePanelPictureSetsWhatEachGaugeReads) {
  std::string readings;
  for (const manifest::Gauge& gauge : manifest::kGauges) readings += " " + std::string(gauge.panel_readings);
  for (const manifest::Gauge& gauge : manifest::kGauges) {
    const gaugehost::KnownVariable* first = gaugehost::find_variable(ID32{gauge.reads[0]});
    ASSERT_NE(first, nullptr) << gauge.word;
    EXPECT_NE(readings.find("--set " + std::to_string(gauge.reads[0]) + "="), std::string::npos)
        << gauge.word << ": the panel picture leaves " << first->name << " at its start";
  }
}

TEST(Manifest, TheReadmeTableHasARowForEachGauge) {
  std::set<std::string> rows;
  std::istringstream lines(text_of(testsupport::source_dir() / "README.md"));
  const std::regex row(R"(^\| [^|]* \(`korvan_([a-z]+)\.gau`\) \|.*)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, row)) rows.insert(match[1]);
  }
  EXPECT_EQ(rows, manifest_words()) << "README.md's table of the gauges against the manifest";
}

// Every text of the tree (code, tests, scripts, documents, the release's
// texts) is searched for lists of gauges written out by hand.
TEST(Manifest, NoListOfGaugesInTheTreeFallsBehindIt) {
  const fs::path root = testsupport::source_dir();
  const std::regex text_file(R"(.*\.(cpp|h|mjs|js|sh|md|txt|in|cmake|cfg|html|css)$)");
  std::vector<std::string> stale;
  for (const char* top : {"host", "tools", "tests", "scripts", "docs", "release", "runtime", "gauges", "cmake"}) {
    for (auto it = fs::recursive_directory_iterator(root / top); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == "node_modules" || name == "goldens")) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || !std::regex_match(name, text_file)) continue;
      const fs::path relative = fs::relative(it->path(), root);
      if (relative == fs::path("gauges/CMakeLists.txt")) continue;  // the manifest itself
      for (const HandList& list : stale_lists(text_of(it->path()))) {
        stale.push_back(relative.generic_string() + ":" + std::to_string(list.line) + " lacks " + joined(list.missing));
      }
    }
  }
  for (const char* file : {"README.md", "CMakeLists.txt"}) {
    for (const HandList& list : stale_lists(text_of(root / file))) {
      stale.push_back(std::string(file) + ":" + std::to_string(list.line) + " lacks " + joined(list.missing));
    }
  }
  EXPECT_TRUE(stale.empty()) << "lists of gauges written by hand that the manifest (gauges/CMakeLists.txt) "
                                "has outgrown; read manifest::kGauges or gauge_manifest.json instead:\n  "
                             << [&] {
                                  std::string all;
                                  for (const std::string& line : stale) all += line + "\n  ";
                                  return all;
                                }();
}

// The search itself: a list one gauge short is found and named, a complete
// one or a test of a few gauges is not.
TEST(Manifest, TheSearchFindsAListOneGaugeShort) {
  const std::set<std::string> all = manifest_words();
  const std::vector<std::string> words(all.begin(), all.end());
  std::string complete, short_one, few;
  for (const std::string& word : words) complete += "  \"" + word + "\",\n";
  for (std::size_t i = 1; i < words.size(); ++i) short_one += "{\"korvan_" + words[i] + "\", 1},\n";
  for (std::size_t i = 0; i < 3; ++i) few += "run \"dist/gauges/korvan_" + words[i] + ".gau\"\n";
  EXPECT_TRUE(stale_lists("int x;\n" + complete + "}\n").empty());
  EXPECT_TRUE(stale_lists(few).empty());
  std::vector<HandList> found = stale_lists("// list\n" + short_one);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[0].missing, std::set<std::string>{words[0]});
}

}  // namespace
}  // namespace manifest_test
