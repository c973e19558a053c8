// The release archive the main job leaves in dist/: what it holds, under one
// folder, that its panel snippet places and sizes a window of the gauges it
// carries, that its texts suit a simmer, that its file times come from
// SOURCE_DATE_EPOCH (the last commit's by default), and that packing the
// same inputs again gives the same bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "host/check/module_check.h"
#include "host/draw/panel_layout.h"
#include "host/files/pe_file.h"
#include "host/run/session.h"
#include "tests/support/test_support.h"
#include "gauge_manifest.h"

namespace release_test {
namespace {

namespace fs = std::filesystem;
using testsupport::file_bytes;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kName = "korvan-gauges-" KORVAN_VERSION;

fs::path dist() { return testsupport::dist_root() / "dist"; }
fs::path archive() { return dist() / (kName + ".zip"); }

int shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One entry of a zip file's central directory.
struct ZipEntry {
  std::string name;
  std::uint16_t dos_time = 0, dos_date = 0;
  std::uint16_t extra_length = 0;
};

std::vector<ZipEntry> zip_entries(const std::string& zip) {
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(std::uint8_t(zip.at(at)) | std::uint8_t(zip.at(at + 1)) << 8); };
  auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | std::uint32_t(u16(at + 2)) << 16); };
  std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) {
    ADD_FAILURE() << "no end of central directory";
    return {};
  }
  std::vector<ZipEntry> entries;
  std::size_t at = u32(end + 16);
  for (int i = 0, n = u16(end + 10); i < n; ++i) {
    if (u32(at) != 0x02014b50) {
      ADD_FAILURE() << "central directory entry " << i << " malformed";
      break;
    }
    ZipEntry entry{zip.substr(at + 46, u16(at + 28)), u16(at + 12), u16(at + 14), u16(at + 30)};
    entries.push_back(entry);
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  return entries;
}

// An MS-DOS time and date as zip stores them (UTC here), for a time in
// seconds since 1970; odd seconds round up, as Info-ZIP rounds them.
std::pair<std::uint16_t, std::uint16_t> dos_time_of(std::time_t seconds) {
  seconds = (seconds + 1) & ~std::time_t(1);
  std::tm t{};
  gmtime_r(&seconds, &t);
  return {static_cast<std::uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2),
          static_cast<std::uint16_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday)};
}

std::time_t seconds_of(std::uint16_t dos_time, std::uint16_t dos_date) {
  std::tm t{};
  t.tm_year = (dos_date >> 9) + 80;
  t.tm_mon = (dos_date >> 5 & 15) - 1;
  t.tm_mday = dos_date & 31;
  t.tm_hour = dos_time >> 11;
  t.tm_min = dos_time >> 5 & 63;
  t.tm_sec = (dos_time & 31) * 2;
  return timegm(&t);
}

// scripts/package.sh on `dist` into `out`, with `environment` before it;
// its error output is kept in `out`/stderr.
int package(const fs::path& dist, const fs::path& out, const std::string& environment = "",
            const fs::path& script = testsupport::source_dir() / "scripts/package.sh") {
  fs::create_directories(out);
  return shell("env " + environment + " bash '" + script.string() + "' '" + dist.string() + "' '" + out.string() +
               "' >/dev/null 2>'" + (out / "stderr").string() + "'");
}

// A copy of the dist folder's release inputs, with other times and modes on disk.
fs::path copy_of_dist(const fs::path& dir) {
  fs::path copy = dir / "dist";
  for (const char* folder : {"gauges", "preview", "release"}) {
    fs::create_directories(copy / folder);
    fs::copy(dist() / folder, copy / folder, fs::copy_options::recursive);
  }
  fs::remove_all(copy / "gauges" / "linux");
  EXPECT_EQ(shell("touch -d '2031-05-06 07:08:09' $(find '" + copy.string() + "' -type f) && chmod -R go-rwx '" +
                  copy.string() + "'"),
            0);
  return copy;
}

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

// The archive, unpacked once for all tests; everything lies in its one
// top-level folder, korvan-gauges-<version>/.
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
  static fs::path unpacked() { return unpacked_->path() / kName; }
  static std::string text(const std::string& name) { return file_bytes(unpacked() / name); }

 private:
  static inline testsupport::TempDir* unpacked_ = nullptr;
};

TEST_F(Release, HoldsTheBuiltModulesThePreviewsAndTheTextsInOneFolder) {
  std::set<std::string> expected = {"panel_snippet.cfg", "INSTALL.txt", "FILE_ID.DIZ", "LICENSE.txt"};
  for (const auto& entry : fs::directory_iterator(dist() / "gauges")) {
    if (entry.path().extension() == ".gau") expected.insert("Gauges/" + entry.path().filename().string());
  }
  for (const auto& entry : fs::directory_iterator(dist() / "preview")) {
    if (entry.path().extension() == ".png") expected.insert("Preview/" + entry.path().filename().string());
  }
  EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](const std::string& f) { return f.ends_with(".gau"); }),
            std::ssize(manifest::kGauges));
  EXPECT_TRUE(expected.contains("Preview/panel.png"));
  std::set<std::string> in_folder;
  for (const std::string& file : expected) in_folder.insert(kName + "/" + file);
  EXPECT_EQ(files_below(unpacked().parent_path()), in_folder);
  for (const std::string& file : expected) {
    fs::path built = file.starts_with("Gauges/")    ? dist() / "gauges" / fs::path(file).filename()
                     : file.starts_with("Preview/") ? dist() / "preview" / fs::path(file).filename()
                                                    : dist() / "release" / kName / file;
    EXPECT_TRUE(file_bytes(unpacked() / file) == file_bytes(built)) << file << " differs from " << built;
  }
}

// The archive's modules as a panel builder has them: each .gau in a folder
// with nothing else in it runs natively, its own bytes in the emulated
// engine, and shows the readings its gauge's table gives (README, "The
// gauges"): the value each scaling makes of one host value.
TEST_F(Release, ItsModulesRunAsTheyAreInAFolderOfTheirOwn) {
  struct Reading {
    const char* word;
    std::vector<std::pair<ID32, double>> variables;
    std::size_t element;
    double value;
  };
  const Reading readings[] = {
      {"oilpress", {{562, 11000}}, 1, 11000.0 / 200},
      {"hydr", {{732, 288000}}, 1, 288000.0 / 144000},
      {"hydr", {{732, 900000}}, 1, 4.0},  // kept within 0 to 4
      {"fuelpress", {{562, 10000}}, 1, 10000.0 / 2000},
      {"fuelqty", {{791, 1500}}, 1, 1500.0 / 100},
      {"fuelqty", {{791, 9000}}, 1, 32.0},  // kept within 0 to 32
      {"accel", {{351, 1248}}, 1, 1248.0 / 624},
      {"accel", {{351, -9000}}, 1, -4.0},  // kept within -4 to 11
      {"airspeed", {{61, 250}, {63, 51200}}, 1, 250.0 / 100},
      {"airspeed", {{61, 250}, {63, 51200}}, 2, 51200.0 / 12800},
      {"flaps", {{328, 8191}}, 1, 1.0},  // 8191 / 8000, truncated: the lever's frame
  };
  for (const Reading& r : readings) {
    SCOPED_TRACE(std::string(r.word) + " at " + std::to_string(r.variables.front().second));
    testsupport::TempDir alone;
    fs::path gau = alone.path() / ("korvan_" + std::string(r.word) + ".gau");
    fs::copy_file(unpacked() / "Gauges" / gau.filename(), gau);
    gaugehost::RunOptions options;
    options.module_path = gau.string();
    options.variables = r.variables;
    gaugehost::RunReport report = gaugehost::run_gauge(options);
    EXPECT_EQ(report.gauge, "korvan_" + std::string(r.word));
    ASSERT_GT(report.elements.size(), r.element);
    EXPECT_EQ(report.elements[r.element].value, r.value);
  }
}

// The repository's licence, with Windows line ends.
TEST_F(Release, CarriesTheLicence) {
  std::string licence = file_bytes(testsupport::source_dir() / "LICENSE");
  ASSERT_NE(licence.find("MIT License"), std::string::npos);
  ASSERT_NE(licence.find("Copyright (c) 2026 The Korvan panel gauges authors"), std::string::npos);
  std::string crlf;
  for (char c : licence) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(text("LICENSE.txt") == crlf);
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

// The window's keys as the snippet writes them: name, then value.
std::map<std::string, std::string> window_keys(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> keys;
  bool in_window = false;
  for (const std::string& line : lines) {
    if (line.starts_with("[")) in_window = line == "[Window00]";
    auto equals = line.find('=');
    if (in_window && equals != std::string::npos && !line.starts_with("gauge")) {
      EXPECT_TRUE(keys.emplace(line.substr(0, equals), line.substr(equals + 1)).second) << line;
    }
  }
  return keys;
}

TEST_F(Release, TheSnippetPlacesEveryModuleOnceOnOneWindow) {
  std::string snippet = text("panel_snippet.cfg");
  std::vector<std::string> lines = crlf_lines(snippet);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[Window Titles]");
  EXPECT_EQ(lines[1], "Window00=Korvan Panel");
  std::vector<gaugehost::PanelPlace> places = gaugehost::parse_panel_layout(snippet, "Window00");
  ASSERT_EQ(places.size(), manifest::kGaugeCount);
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
  // The window: its size covers every gauge, with the margins at the left
  // and top repeated at the right and bottom; an anchor, shown at load, and
  // an ident above the host's own numbers.
  std::map<std::string, std::string> keys = window_keys(lines);
  EXPECT_EQ(keys.size(), 4u) << "size_mm, position, visible, ident";
  int left = places[0].x, top = places[0].y, right = 0, bottom = 0;
  for (const auto& place : places) {
    left = std::min(left, place.x), top = std::min(top, place.y);
    right = std::max(right, place.x + *place.width), bottom = std::max(bottom, place.y + *place.height);
  }
  EXPECT_EQ(keys["size_mm"], std::to_string(right + left) + "," + std::to_string(bottom + top));
  gaugehost::PanelWindow window = gaugehost::parse_panel_window(snippet, "Window00");
  ASSERT_TRUE(window.size.has_value());
  EXPECT_GE(window.size->width, right);
  EXPECT_GE(window.size->height, bottom);
  EXPECT_THAT(keys["position"], ::testing::MatchesRegex("[0-8]"));
  EXPECT_EQ(keys["visible"], "1");
  EXPECT_THAT(keys["ident"], ::testing::MatchesRegex("[1-9][0-9]{4,}"));
  // The four come before the gauge lines.
  auto first_gauge = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("gauge"); });
  for (const char* key : {"size_mm=", "position=", "visible=", "ident="}) {
    auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(key); });
    EXPECT_LT(line, first_gauge) << key;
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
  for (const char* step : {"Gauges\\", "panel folder", "panel.cfg.bak", "panel_snippet.cfg", "renumber",
                           "korvan-gauges-" KORVAN_VERSION "\\", "LICENSE.txt"}) {
    EXPECT_NE(guide.find(step), std::string::npos) << step;
  }
  for (const auto& entry : fs::directory_iterator(unpacked() / "Gauges")) {
    EXPECT_NE(guide.find(entry.path().filename().string()), std::string::npos) << entry.path().filename();
  }
}

// What a simmer must know beyond the steps: the 32-bit host, each window
// key with the snippet's own value, how to open the window, which half of
// each knob does what, and why the sound library is never needed.
TEST_F(Release, TheInstallGuideExplainsTheWindowTheKnobsAndTheSoundLibrary) {
  std::string guide = text("INSTALL.txt");
  std::string flat;  // one line, single spaces: phrases may wrap
  for (char c : guide) {
    char d = c == '\r' || c == '\n' ? ' ' : c;
    if (!(d == ' ' && !flat.empty() && flat.back() == ' ')) flat += d;
  }
  auto says = [&](const std::string& phrase) { return flat.find(phrase) != std::string::npos; };
  EXPECT_TRUE(says("They need the 32-bit version of the simulator"));
  std::map<std::string, std::string> keys = window_keys(crlf_lines(text("panel_snippet.cfg")));
  for (const auto& [key, value] : keys) EXPECT_TRUE(says(key + "=" + value)) << key << "=" << value;
  EXPECT_TRUE(says("0 top left, 1 top centre, 2 top right, 3 middle left, 4 centre, 5 middle right, 6 bottom left, "
                   "7 bottom centre, 8 bottom right"));
  EXPECT_TRUE(says("10000 or more"));
  EXPECT_TRUE(says("OPENING THE WINDOW"));
  EXPECT_TRUE(says("right half (up-arrow cursor) to raise the barometric setting (event 65883)"));
  EXPECT_TRUE(says("left half (down-arrow cursor) to lower it (event 65884)"));
  EXPECT_TRUE(says("right half (up-arrow cursor) sends event 65663, its left half (down-arrow cursor) event 65662"));
  EXPECT_TRUE(says("The gauges play no sound and need no other files"));
  EXPECT_TRUE(says("No such library comes with this release, none is needed"));
}

TEST_F(Release, EveryEntryLiesInTheFolderWithOneTimeAndNoExtraFields) {
  std::vector<ZipEntry> entries = zip_entries(file_bytes(archive()));
  ASSERT_FALSE(entries.empty());
  for (const ZipEntry& entry : entries) {
    EXPECT_TRUE(entry.name.starts_with(kName + "/")) << entry.name;
    EXPECT_EQ(entry.dos_time, entries[0].dos_time) << entry.name;
    EXPECT_EQ(entry.dos_date, entries[0].dos_date) << entry.name;
    EXPECT_EQ(entry.extra_length, 0) << entry.name;
  }
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; }));
}

// Packing copies of the same inputs, with other times and modes on disk, at
// the time the archive carries, gives the archive's bytes again.
TEST(ReleasePacking, TheSameInputsGiveTheSameBytes) {
  std::vector<ZipEntry> entries = zip_entries(file_bytes(archive()));
  ASSERT_FALSE(entries.empty());
  std::time_t time = seconds_of(entries[0].dos_time, entries[0].dos_date);
  testsupport::TempDir dir;
  fs::path copy = copy_of_dist(dir.path());
  fs::path out = dir.path() / "out";
  ASSERT_EQ(package(copy, out, "SOURCE_DATE_EPOCH=" + std::to_string(time)), 0) << file_bytes(out / "stderr");
  std::string again = file_bytes(out / (kName + ".zip"));
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(again == file_bytes(archive())) << "the archive's bytes depend on more than its inputs";
}

// The file times: SOURCE_DATE_EPOCH when set; else the last commit's in a
// git checkout; else, with no history to read, 2026-01-01 00:00:00 UTC.
TEST(ReleasePacking, FileTimesComeFromSourceDateEpochOrTheLastCommit) {
  testsupport::TempDir dir;
  fs::path copy = copy_of_dist(dir.path());
  auto times_of = [&](const fs::path& out) {
    std::set<std::pair<std::uint16_t, std::uint16_t>> times;
    for (const ZipEntry& entry : zip_entries(file_bytes(out / (kName + ".zip")))) {
      times.insert({entry.dos_time, entry.dos_date});
    }
    return times;
  };
  using Times = std::set<std::pair<std::uint16_t, std::uint16_t>>;

  for (std::time_t epoch : {std::time_t{1700000001}, std::time_t{946684800}}) {
    fs::path out = dir.path() / ("at" + std::to_string(epoch));
    ASSERT_EQ(package(copy, out, "SOURCE_DATE_EPOCH=" + std::to_string(epoch)), 0) << file_bytes(out / "stderr");
    EXPECT_EQ(times_of(out), Times{dos_time_of(epoch)}) << epoch;
  }

  // No SOURCE_DATE_EPOCH in this checkout: its last commit.
  testsupport::TempDir git_out;
  ASSERT_EQ(shell("git -C '" + testsupport::source_dir().string() + "' log -1 --format=%ct >'" +
                  (git_out.path() / "time").string() + "' 2>/dev/null"),
            0)
      << "the source folder is not a git checkout";
  std::time_t commit = std::stoll(file_bytes(git_out.path() / "time"));
  ASSERT_EQ(package(copy, dir.path() / "commit", "-u SOURCE_DATE_EPOCH"), 0);
  EXPECT_EQ(times_of(dir.path() / "commit"), Times{dos_time_of(commit)});

  // The script outside any checkout: the fallback, said on standard error.
  fs::create_directories(dir.path() / "loose/scripts");
  for (const char* script : {"package.sh", "source-date-epoch.sh"}) {
    fs::copy_file(testsupport::source_dir() / "scripts" / script, dir.path() / "loose/scripts" / script);
  }
  fs::path out = dir.path() / "fallback";
  ASSERT_EQ(package(copy, out, "-u SOURCE_DATE_EPOCH GIT_CEILING_DIRECTORIES='" + dir.path().string() + "'",
                    dir.path() / "loose/scripts/package.sh"),
            0);
  EXPECT_EQ(times_of(out), Times{dos_time_of(1767225600)});
  EXPECT_THAT(file_bytes(out / "stderr"), HasSubstr("file times 2026-01-01 00:00:00 UTC"));
}

TEST(ReleasePacking, BadInputGetsOneLineAndStatusTwo) {
  testsupport::TempDir dir;
  fs::path copy = copy_of_dist(dir.path());
  fs::path empty = dir.path() / "empty";
  fs::create_directories(empty / "release" / kName);
  struct Case {
    std::string environment;
    fs::path dist;
    const char* says;
  };
  const Case cases[] = {
      {"SOURCE_DATE_EPOCH=yesterday", copy, "SOURCE_DATE_EPOCH 'yesterday' is not a time from 1980 to 2107"},
      {"SOURCE_DATE_EPOCH=100", copy, "SOURCE_DATE_EPOCH '100' is not a time from 1980 to 2107"},
      {"", dir.path() / "nothere", "no folder"},
      {"", empty, "no modules in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    fs::path out = dir.path() / "out";
    EXPECT_EQ(package(c.dist, out, c.environment), 2);
    std::string err = file_bytes(out / "stderr");
    EXPECT_THAT(err, HasSubstr(c.says));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(out / (kName + ".zip"))) << "no partial archive";
  }
}

}  // namespace
}  // namespace release_test
