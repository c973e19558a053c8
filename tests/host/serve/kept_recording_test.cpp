// A recording kept at a stop: named by the local time, never over a file
// that is there (a user's file, a folder, a link), written whole; and the
// workbench keeps it unless the user has downloaded it as it stands.
#include "host/serve/kept_recording.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

#include "host/base/host_error.h"
#include "host/serve/workbench.h"
#include "tests/host/serve/served_gauges.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve::kept_recording_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so the callers compare with text that is
// not empty.
std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held; the stream closes at the end of the statement, so the text can
// be read back at once.
void put_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// std::tm counts years from 1900 and months from 0, so 2027-01 is stored as 127 and 0. The weekday
// and day of the year stay zero, and the stem must not depend on them.
std::tm local_moment(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

// Single digits are padded, so 1:32:05 becomes 013205 and the names sort by time.
TEST(KeptRecording, IsNamedByItsLocalDateAndTime) {
  struct Case {
    std::tm local;
    const char* stem;
  } cases[] = {
      {local_moment(2027, 1, 5, 1, 32, 5), "recording-2027-01-05-013205"},
      {local_moment(1999, 12, 31, 23, 59, 59), "recording-1999-12-31-235959"},
      {local_moment(2030, 10, 1, 0, 0, 0), "recording-2030-10-01-000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_recording_stem(c.local), c.stem);
}

// The stem of `when` in local time, as the kept files are named.
std::string kept_stem_of(std::chrono::system_clock::time_point when) {
  // Drops the fraction of a second, so two recordings within one second share a stem and need the
  // number that keep_recording adds.
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  return kept_recording_stem(local);
}

TEST(KeptRecording, TakesTheNextFreeNameAndLeavesWhatIsThereAlone) {
  testsupport::TempDir dir;
  // One moment serves every call below, so they all want the same name and the clock cannot move
  // on between them.
  auto when = std::chrono::system_clock::now();
  const std::string stem = kept_stem_of(when);
  EXPECT_TRUE(std::regex_match(stem, std::regex(R"(recording-\d{4}-\d\d-\d\d-\d{6})"))) << stem;
  // The umask belongs to the whole process. It is fixed at 022 so that 0666 becomes 0644 on any
  // machine, and put back after the last file is written.
  mode_t old_mask = umask(022);

  fs::path first = keep_recording(dir.path(), "time,altitude\n0,1\n", when);
  EXPECT_EQ(first, dir.path() / (stem + ".csv"));
  EXPECT_EQ(text_of(first), "time,altitude\n0,1\n");
  // The user's own file's mode (0666 less the umask), not the temporary's.
  EXPECT_EQ(fs::status(first).permissions(), static_cast<fs::perms>(0644));
  // The first name goes without a number, so the second recording of the same moment is -2, not
  // -1.
  fs::path second = keep_recording(dir.path(), "second\n", when);
  EXPECT_EQ(second, dir.path() / (stem + "-2.csv"));
  EXPECT_EQ(text_of(first), "time,altitude\n0,1\n") << "the first is not written over";

  // What stands at the next names: a file of the user's, a folder, a link to
  // a file elsewhere and a link to nowhere. None is replaced or written through.
  testsupport::TempDir elsewhere;
  fs::path target = elsewhere.path() / "target.csv";
  put_text(target, "not yours to write\n");
  put_text(dir.path() / (stem + "-3.csv"), "mine\n");
  fs::create_directory(dir.path() / (stem + "-4.csv"));
  fs::create_symlink(target, dir.path() / (stem + "-5.csv"));
  // fs::exists follows links and would report this name as free, and a plain open for writing
  // would create nowhere.csv through it. The name must count as taken all the same.
  fs::create_symlink(elsewhere.path() / "nowhere.csv", dir.path() / (stem + "-6.csv"));
  fs::path next = keep_recording(dir.path(), "third\n", when);
  umask(old_mask);
  EXPECT_EQ(next, dir.path() / (stem + "-7.csv"));
  EXPECT_EQ(text_of(next), "third\n");
  EXPECT_EQ(text_of(dir.path() / (stem + "-3.csv")), "mine\n");
  EXPECT_TRUE(fs::is_directory(dir.path() / (stem + "-4.csv")));
  EXPECT_TRUE(fs::is_symlink(dir.path() / (stem + "-5.csv")));
  EXPECT_EQ(text_of(target), "not yours to write\n");
  EXPECT_FALSE(fs::exists(elsewhere.path() / "nowhere.csv"));
  // Nothing left over: no temporary, no empty claim.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  // The three recordings (no number, -2 and -7) and the four entries placed at -3 to -6.
  EXPECT_EQ(files, 7);
}

TEST(KeptRecording, AFolderThatCannotTakeItIsAnErrorNamingIt) {
  testsupport::TempDir dir;
  put_text(dir.path() / "a-file", "x");
  for (const fs::path& folder : {dir.path() / "missing", dir.path() / "a-file"}) {
    try {
      keep_recording(folder, "time\n0\n", std::chrono::system_clock::now());
      ADD_FAILURE() << "kept in " << folder;
    } catch (const HostError& e) {
      // The path is compared only up to "recording-", because the rest of the name depends on the
      // moment of the call.
      EXPECT_NE(std::string(e.what()).find("cannot write " + (folder / "recording-").string()), std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(text_of(dir.path() / "a-file"), "x");
}

// ---- The workbench's stop --------------------------------------------------

// TMPDIR set for the length of a test, so that the private folder is found.
class PrivateFoldersUnder {
 public:
  // Must be built before the Workbench whose private folder is to land here, and outlive it. The
  // old value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  explicit PrivateFoldersUnder(const fs::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~PrivateFoldersUnder() {
    if (old_) setenv("TMPDIR", old_->c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  // Empty when TMPDIR was not set at all, which the destructor restores by unsetting it; a
  // variable set to an empty string is put back as such.
  std::optional<std::string> old_;
};

std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> files;
  // The iterator would throw on a missing folder; here that simply counts as no files.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

// The altimeter alone, its setting (76) a column of the recording.
class StoppedBench : public ::testing::Test {
 protected:
  // Three sibling folders: the gauges served, the parent for private folders, and the place for
  // kept recordings. The last two start empty, so any file found there later comes from the
  // workbench.
  void SetUp() override {
    fs::create_directories(gauges());
    fs::copy_file(testsupport::staged_gauge("altimeter"), served_gau(gauges(), "altimeter"));
    fs::create_directories(temporary());
    fs::create_directories(here());
  }
  fs::path gauges() const { return dir_.path() / "gauges"; }
  fs::path temporary() const { return dir_.path() / "tmp"; }
  fs::path here() const { return dir_.path() / "here"; }
  WorkbenchOptions options(const fs::path& keep) const {
    WorkbenchOptions options{.directory = gauges().string(), .layout = {}, .window = "Window00"};
    options.keep_recordings_in = keep;
    return options;
  }

  testsupport::TempDir dir_;
};

TEST_F(StoppedBench, KeepsWhatTheUserHasNotDownloaded) {
  using Step = void (*)(Workbench&);
  // Reading the recording with the default argument counts as a download. The look step passes
  // false, as for a HEAD request, and leaves the recording still to be kept.
  auto take = [](Workbench& bench) { ASSERT_TRUE(std::holds_alternative<std::string>(bench.recording())); };
  auto look = [](Workbench& bench) { ASSERT_TRUE(std::holds_alternative<std::string>(bench.recording(false))); };
  auto stop = [](Workbench& bench) { bench.stop_recording(Clock::now()); };
  // Dated a little ahead so that the change falls clearly after the recording's start; the button
  // press below is dated later still.
  auto set = [](Workbench& bench) { bench.set({{76, 30.12}}, Clock::now() + 5ms); };
  auto hold = [](Workbench& bench) {
    bench.mouse({.gauge = "korvan_altimeter", .x = 36, .y = 175, .button = Button::down}, 0, Clock::now() + 10ms);
  };
  struct Case {
    const char* label;
    // Order matters: set then take leaves nothing new to keep, while take then set leaves a change
    // that the download did not contain.
    std::vector<Step> steps;  // after the recording's start
    bool kept;
    const char* holds;  // a line the kept file has
  } cases[] = {
      {"recording, not downloaded", {set}, true, "30.12"},
      {"stopped, not downloaded", {set, stop}, true, "30.12"},
      {"stopped and downloaded", {set, stop, take}, false, ""},
      {"downloaded while recording, nothing since", {set, take}, false, ""},
      {"downloaded while recording, then stopped", {set, take, stop}, false, ""},
      {"downloaded while recording, then a change", {take, set}, true, "30.12"},
      {"downloaded, then a button held and not let go", {set, take, hold}, true, "# hold: "},
      {"stopped and only looked at (HEAD)", {set, stop, look}, true, "30.12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PrivateFoldersUnder at(temporary());
    std::optional<std::string> note;
    {
      // The inner block destroys the workbench before the folders are looked at, so its cleanup is
      // part of what is checked. The note is copied out first.
      Workbench bench(options(here()));
      bench.start_recording(Clock::now());
      for (Step step : c.steps) step(bench);
      bench.shutdown();
      note = bench.stop_note();
    }
    std::vector<fs::path> kept = files_under(here());
    EXPECT_TRUE(files_under(temporary()).empty()) << "the private folder goes";
    if (!c.kept) {
      EXPECT_TRUE(kept.empty());
      EXPECT_FALSE(note) << *note;
      continue;
    }
    // An ASSERT, since the lines below read kept[0].
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(recording-\d{4}-\d\d-\d\d-\d{6}\.csv)")))
        << kept[0];
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, "the recording was kept as " + kept[0].string());
    std::string text = text_of(kept[0]);
    EXPECT_EQ(text.rfind("# title: Workbench session\n", 0), 0u) << text;
    EXPECT_NE(text.find(c.holds), std::string::npos) << text;
    // Ended as a stop ends it: a last row of empty cells.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n[0-9]+\.[0-9]{3},+\n$)"))) << text;
    // All cases share one folder. A file left here would break the next case's count, and within
    // the same second it would push the next name to -2, which the pattern above does not accept.
    fs::remove(kept[0]);
  }
}

TEST_F(StoppedBench, NothingRecordedKeepsNothing) {
  PrivateFoldersUnder at(temporary());
  Workbench bench(options(here()));
  // Shutting down without ever starting a recording must leave neither a file nor a note.
  bench.shutdown();
  EXPECT_FALSE(bench.stop_note());
  EXPECT_TRUE(files_under(here()).empty());
  EXPECT_TRUE(files_under(temporary()).empty());
}

// A folder that cannot take it: the stop says so, and the recording stays in
// the private folder, alone, where the note says.
TEST_F(StoppedBench, ARecordingThatCannotBeKeptStaysWhereItIs) {
  PrivateFoldersUnder at(temporary());
  std::optional<std::string> note;
  {
    // The folder "gone" is never created, so the write at shutdown fails.
    Workbench bench(options(here() / "gone"));
    bench.start_recording(Clock::now());
    bench.set({{76, 30.12}}, Clock::now() + 5ms);
    bench.shutdown();
    note = bench.stop_note();
  }
  std::vector<fs::path> left = files_under(temporary());
  // Looked at after the workbench is destroyed, so its destructor too must leave the file alone.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].filename(), "recording.csv");
  EXPECT_NE(text_of(left[0]).find("30.12"), std::string::npos);
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->starts_with("cannot write " + (here() / "gone" / "recording-").string())) << *note;
  // The note is checked from both ends because the file name in the middle carries the time of the
  // stop.
  EXPECT_TRUE(note->ends_with(": no such file; the recording stays at " + left[0].string())) << *note;
  EXPECT_EQ(note->find('\n'), std::string::npos);
  fs::remove_all(left[0].parent_path());
}

}  // namespace
}  // namespace gaugehost::serve::kept_recording_test
