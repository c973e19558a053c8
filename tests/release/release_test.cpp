// The release archive the main job leaves in dist/: what it holds, that its
// panel snippet places gauges it carries, that its texts suit a simmer, and
// that packing the same inputs again gives the same bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "host/check/module_check.h"
#include "host/draw/panel_layout.h"
#include "host/files/pe_file.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kName = "korvan-gauges-" KORVAN_VERSION;

fs::path dist() { return testsupport::dist_root() / "dist"; }
fs::path archive() { return dist() / (kName + ".zip"); }

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

int shell(const std::string& command) { return std::system(command.c_str()); }

// Every file below `root`, as relative paths with forward slashes.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).generic_string());
  }
  return files;
}

std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the text must end with a line end";
  return lines;
}

// The archive, unpacked once for all tests.
class Release : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(archive())) << archive() << " is missing: run scripts/build.sh first";
    unpacked_ = new testsupport::TempDir;
    ASSERT_EQ(shell("cd '" + unpacked_->path().string() + "' && '" CMAKE_COMMAND "' -E tar xf '" +
                    archive().string() + "'"),
              0);
  }
  static void TearDownTestSuite() { delete unpacked_; }
  static fs::path unpacked() { return unpacked_->path(); }
  static std::string text(const std::string& name) { return bytes_of(unpacked() / name); }

 private:
  static inline testsupport::TempDir* unpacked_ = nullptr;
};

TEST_F(Release, HoldsTheBuiltModulesThePreviewsAndTheTexts) {
  std::set<std::string> expected = {"panel_snippet.cfg", "INSTALL.txt", "FILE_ID.DIZ"};
  for (const auto& entry : fs::directory_iterator(dist() / "gauges")) {
    if (entry.path().extension() == ".gau") expected.insert("Gauges/" + entry.path().filename().string());
  }
  for (const auto& entry : fs::directory_iterator(dist() / "preview")) {
    if (entry.path().extension() == ".png") expected.insert("Preview/" + entry.path().filename().string());
  }
  EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](const std::string& f) { return f.ends_with(".gau"); }),
            9);
  EXPECT_TRUE(expected.contains("Preview/panel.png"));
  EXPECT_EQ(files_below(unpacked()), expected);
  for (const std::string& file : expected) {
    fs::path built = file.starts_with("Gauges/")    ? dist() / "gauges" / fs::path(file).filename()
                     : file.starts_with("Preview/") ? dist() / "preview" / fs::path(file).filename()
                                                    : dist() / "release" / kName / file;
    EXPECT_TRUE(bytes_of(unpacked() / file) == bytes_of(built)) << file << " differs from " << built;
  }
}

// The version in the archive's name is the one every module's version record shows.
TEST_F(Release, ItsNameCarriesTheVersionTheModulesShow) {
  for (const auto& entry : fs::directory_iterator(unpacked() / "Gauges")) {
    SCOPED_TRACE(entry.path().filename().string());
    gaugehost::PeFile file = gaugehost::PeFile::read(entry.path());
    const auto* resource = file.find_resource(gaugehost::resource_type_version, 1, 1033);
    ASSERT_NE(resource, nullptr);
    gaugehost::VersionInfo info = gaugehost::parse_version_info(resource->bytes);
    EXPECT_EQ(info.string_tables.at("040904B0").at("FileVersion"), KORVAN_VERSION);
    EXPECT_EQ(info.string_tables.at("040904B0").at("ProductVersion"), KORVAN_VERSION);
    EXPECT_EQ(info.file_version.to_string(), std::string(KORVAN_VERSION) + ".0.0");
    EXPECT_EQ(info.product_version.to_string(), std::string(KORVAN_VERSION) + ".0.0");
  }
}

TEST_F(Release, TheSnippetPlacesEveryModuleOnceOnOneWindow) {
  std::string snippet = text("panel_snippet.cfg");
  std::vector<std::string> lines = crlf_lines(snippet);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[Window Titles]");
  EXPECT_EQ(lines[1], "Window00=Korvan Panel");
  std::vector<gaugehost::PanelPlace> places = gaugehost::parse_panel_layout(snippet, "Window00");
  ASSERT_EQ(places.size(), 9u);
  std::set<std::string> modules;
  std::vector<std::pair<int, int>> right_bottom;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const gaugehost::PanelPlace& place = places[i];
    SCOPED_TRACE(place.key);
    char key[32];
    std::snprintf(key, sizeof key, "gauge%02zu", i);
    EXPECT_EQ(place.key, key) << "numbered from 00 without gaps";
    EXPECT_TRUE(modules.insert(place.module).second) << "placed twice";
    EXPECT_EQ(place.gauge, place.module) << "each module's one gauge carries the module's name";
    fs::path module = unpacked() / "Gauges" / (place.module + ".gau");
    ASSERT_TRUE(fs::is_regular_file(module)) << "not in the archive";
    // The module as the host reads it, its header's name the one the line gives.
    gaugehost::PeFile file = gaugehost::PeFile::read(module);
    EXPECT_THAT(gaugehost::check_module_image(file, place.gauge), IsEmpty());
    EXPECT_THAT(gaugehost::check_module_image(file, place.gauge + "_other"),
                Contains(HasSubstr("is not the file's name")));
    ASSERT_TRUE(place.width && place.height);
    EXPECT_GE(place.x, 0);
    EXPECT_GE(place.y, 0);
  }
  // A sensible panel: no two gauges overlap.
  for (std::size_t i = 0; i < places.size(); ++i) {
    for (std::size_t j = i + 1; j < places.size(); ++j) {
      const auto &a = places[i], &b = places[j];
      bool apart = a.x + *a.width <= b.x || b.x + *b.width <= a.x || a.y + *a.height <= b.y || b.y + *b.height <= a.y;
      EXPECT_TRUE(apart) << a.key << " overlaps " << b.key;
    }
  }
}

TEST_F(Release, FileIdDizIsTenShortAsciiLinesAtMostWithATitleStandingAlone) {
  std::vector<std::string> lines = crlf_lines(text("FILE_ID.DIZ"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_LE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Korvan panel gauges " KORVAN_VERSION);
  EXPECT_EQ(lines[1], "") << "the first line stands alone";
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 45u) << line;
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
        << line;
  }
}

TEST_F(Release, TheInstallGuideTellsTheStepsAndNamesEveryModule) {
  std::string guide = text("INSTALL.txt");
  std::vector<std::string> lines = crlf_lines(guide);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "KORVAN PANEL GAUGES " KORVAN_VERSION);
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
        << line;
  }
  for (const char* step : {"Gauges\\", "panel folder", "panel.cfg.bak", "panel_snippet.cfg", "renumber"}) {
    EXPECT_NE(guide.find(step), std::string::npos) << step;
  }
  for (const auto& entry : fs::directory_iterator(unpacked() / "Gauges")) {
    EXPECT_NE(guide.find(entry.path().filename().string()), std::string::npos) << entry.path().filename();
  }
}

// Packing copies of the same inputs, with other times and modes on disk,
// gives the archive's bytes again.
TEST(ReleasePacking, TheSameInputsGiveTheSameBytes) {
  testsupport::TempDir dir;
  fs::path copy = dir.path() / "dist";
  for (const char* folder : {"gauges", "preview", "release"}) {
    fs::create_directories(copy / folder);
    fs::copy(dist() / folder, copy / folder, fs::copy_options::recursive);
  }
  fs::remove_all(copy / "gauges" / "linux");
  ASSERT_EQ(shell("touch -d '2031-05-06 07:08:09' $(find '" + copy.string() + "' -type f) && chmod -R go-rwx '" +
                  copy.string() + "'"),
            0);
  fs::path out = dir.path() / "out";
  ASSERT_EQ(shell("bash '" + (testsupport::source_dir() / "scripts/package.sh").string() + "' '" + copy.string() +
                  "' '" + out.string() + "' >/dev/null"),
            0);
  std::string again = bytes_of(out / (kName + ".zip"));
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(again == bytes_of(archive())) << "the archive's bytes depend on more than its inputs";
}

}  // namespace
