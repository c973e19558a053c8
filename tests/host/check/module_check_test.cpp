// `gaugehost check` against the shipped modules, the test modules with planted
// faults (tests/fixtures), copies of a good module with damaged bytes, and
// every input the fuzzer ever found to break it (tests/fuzz/regressions).
#include <nlohmann/json.hpp>

#include "host/check/module_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/record_layout.h"
#include "tests/support/test_support.h"

namespace gaugehost::module_check_test {
namespace {

namespace fs = std::filesystem;

// The words are the variable part of the file names: "flaps" stands for korvan_flaps.gau.
const std::vector<std::string>& kShipped = testsupport::gauge_words();

std::string shipped(const std::string& word) {
  return (testsupport::cross_tree() / "gauges" / ("korvan_" + word + ".gau")).string();
}
std::string fixture(const std::string& word) {
  return (testsupport::cross_tree() / "fixtures" / ("korvan_" + word + ".gau")).string();
}

// A file that cannot be opened is recorded as a failure and gives an empty vector. EXPECT is
// needed here, since gtest's ASSERT macros return without a value and so only fit void functions.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

TEST(ModuleCheck, EveryShippedModuleIsClean) {
  for (const std::string& word : kShipped) {
    ModuleCheck check = check_module_file(shipped(word));
    // unreadable is an optional reason, kept apart from the findings: it is set when the file
    // could not be taken apart at all, so an empty list of findings alone does not prove a good
    // module.
    EXPECT_FALSE(check.unreadable) << word << ": " << check.unreadable.value_or("");
    EXPECT_TRUE(check.findings.empty()) << word << ":\n" << joined(check.findings);
  }
}

// Each test module carries exactly the faults planted in it; each is found,
// in this order, and nothing else is.
struct Planted {
  const char* word;
  std::vector<std::string> findings;  // a telling part of each expected finding
};

// The texts are matched by position, so a row must list its faults in the order the check reports
// them. Bitmap numbers count up from an element's resource id: the mask of moving 5120 is 5121,
// and frame 2 of icon 5376 is 5378. The ids of the other elements are multiples of 256, while 4609
// is 18 * 256 + 1 and so starts no block.
const Planted kPlanted[] = {
    {"badchain",
     {"element 2 (needle 4608): draw flags 0x3, expected 0x83",
      "element 2 (needle 4608): mapping table not in ascending order of value (entry 2: 30 after 55)",
      "element 3 (moving 5120): the window mask (bitmap 5121) is missing",
      "element 4 (icon 5376): the failure list is missing (null)",
      "element 4 (icon 5376): the icon count's two copies disagree (3 and 2)",
      "element 4 (icon 5376): frame 2 (bitmap 5378) is missing",
      "element 5 (needle 4609): resource id 4609 does not start a block",
      "element 6 (needle 6144): its bitmap (bitmap 6144) is missing",
      "element 7 (type 2 6400): type 2 is not used"}},
    {"twofollowers", {"element 1 (static 256): 2 followers, expected a single one"}},
    {"cycle", {"element 3 is followed by element 2 again: the chain has a cycle"}},
    {"badmouse",
     {"mouse area 1 (250, 10, 10, 10) starts outside the 200 x 200 background",
      "mouse area 2 (10, 10, 10, 10): mouse flags 0x20000001, expected 0x20000000 or 0x20200000",
      "mouse area 3 (30, 10, 10, 10): the mouse action is missing (null)"}},
    {"badheader",
     {"gauge header version 700, expected 800",
      "the gauge name \"korvan_other\" is not the file's name \"korvan_badheader\"",
      "mouse list entry 3 has type 0 where a child area (2) or the end of the parent (3) belongs"}},
    {"extras",
     {"imports GetTickCount from KERNEL32.dll: only LoadLibraryA, GetProcAddress and FreeLibrary",
      "extra export korvan_extra_entry"}},
    {"noheader",
     {"Linkage: module init function is missing (null)", "Linkage: module deinit function is missing (null)",
      "Linkage lists no gauge header"}},
};

// gtest finds this by argument lookup, so it must stay in Planted's namespace. Without it a
// failing case would print the struct as raw bytes.
void PrintTo(const Planted& planted, std::ostream* out) { *out << planted.word; }

class PlantedFaults : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedFaults, AreEachReportedAndNothingElse) {
  const Planted& planted = GetParam();
  ModuleCheck check = check_module_file(fixture(planted.word));
  ASSERT_FALSE(check.unreadable) << *check.unreadable;
  // The counts are compared first and fatally: an extra finding fails the test, and the loop below
  // cannot index past the shorter list.
  ASSERT_EQ(check.findings.size(), planted.findings.size()) << joined(check.findings);
  for (std::size_t i = 0; i < planted.findings.size(); ++i) {
    EXPECT_NE(check.findings[i].find(planted.findings[i]), std::string::npos)
        << "expected: " << planted.findings[i] << "\nfound:    " << check.findings[i];
  }
}

// The last argument names each test after its fixture, such as cycle. gtest takes only letters,
// digits and underscores there, and the names must differ, so a new word has to keep to that.
INSTANTIATE_TEST_SUITE_P(Fixtures, PlantedFaults, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.word); });

TEST(ModuleCheck, TheFixtureWithoutFaultsIsClean) {
  ModuleCheck check = check_module_file(fixture("testgauge"));
  EXPECT_TRUE(check.clean()) << joined(check.findings);
}

// A copy of the oil pressure module whose records the tests find and damage
// through the same 32-bit layout the check reads.
class DamagedModule : public ::testing::Test {
 public:  // the damage of a table case reaches in through a reference
  // Loads a fresh copy and follows the records from the Linkage export to the gauge header, the
  // first element and the first element after it. A list is a pointer to an array of pointers,
  // hence the double u32 for root and needle. The base and the sections must be set before the
  // first u32, which needs them to turn an address into a file offset. Calling this again undoes
  // all damage.
  void SetUp() override {
    bytes = read_bytes(shipped("oilpress"));
    PeFile file = PeFile::parse(bytes);
    base = static_cast<std::uint32_t>(file.image_base());
    sections = file.sections();
    for (const PeExport& e : file.exports()) {
      if (e.name == "Linkage") linkage = base + e.rva;
    }
    header = u32(linkage + record_layout::linkage::gauge_headers);
    root = u32(u32(header + record_layout::gauge::elements));
    needle = u32(u32(root + record_layout::element::next));
  }

  // Turns an address in the loaded image into a position in the file. With a section at 0x2000 in
  // memory and 0x800 in the file, base + 0x2010 becomes 0x810. The first comparison keeps the
  // unsigned subtraction after it from wrapping. The limit is raw_size, so an address that exists
  // only in memory, with no bytes in the file, throws.
  std::size_t offset_of(std::uint32_t address) const {
    std::uint32_t rva = address - base;
    for (const PeSection& s : sections) {
      if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) return s.raw_offset + rva - s.virtual_address;
    }
    throw std::runtime_error("address outside the file's data");
  }
  // Little-endian: the bytes 00 11 00 00 read as 0x1100, which is 4352. The top byte is cast
  // before its shift because it would otherwise be a signed int, and 0x80 or more would run into
  // the sign bit.
  std::uint32_t u32(std::uint32_t address) const {
    std::size_t at = offset_of(address);
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  }
  // Overwrites four bytes in place, lowest first, so the file keeps its length and the addresses
  // found by SetUp stay valid.
  void put(std::uint32_t address, std::uint32_t value) {
    std::size_t at = offset_of(address);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> 8 * i);
  }
  // Takes the first match, so a pattern must be long enough to occur nowhere earlier. It throws
  // when there is none, so that a test cannot go on to damage the wrong bytes.
  std::size_t find(const std::vector<std::uint8_t>& pattern) const {
    auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    if (it == bytes.end()) throw std::runtime_error("pattern not in the file");
    return it - bytes.begin();
  }
  // The file name matters: the check compares it with the gauge name in the header, and another
  // name would add a finding.
  ModuleCheck check() const { return check_module_bytes("korvan_oilpress.gau", bytes); }

  std::vector<std::uint8_t> bytes;
  std::vector<PeSection> sections;
  std::uint32_t base = 0, linkage = 0, header = 0, root = 0, needle = 0;
};

// The baseline for the tests below: with no findings here, what they see comes from the damage
// they do.
TEST_F(DamagedModule, TheUndamagedCopyIsClean) {
  ModuleCheck result = check();
  EXPECT_TRUE(result.clean()) << joined(result.findings);
}

TEST_F(DamagedModule, PointersOutsideTheImageAreFindings) {
  struct Case {
    const char* name;
    // Gets the fixture by reference, so a case uses the addresses found by the SetUp call just
    // before it.
    std::function<void(DamagedModule&)> damage;
    std::string finding;
  };
  // The addresses near the top of the 32-bit range test the bounds check itself: 0xFFFFFFFC + 4
  // wraps to 0 and would look small. The two callbacks get the header's address, which is inside
  // the image but is data, so being inside is not enough for them. The value callback's text stops
  // at 0x because the address depends on the module.
  const Case cases[] = {
      {"gauge header", [](DamagedModule& m) { m.put(m.linkage + record_layout::linkage::gauge_headers, 0x10); },
       "the gauge header at 0x10 lies outside the image"},
      {"element list", [](DamagedModule& m) { m.put(m.header + record_layout::gauge::elements, 0xFFFFFFF0); },
       "gauge header: the element list at 0xfffffff0 lies outside the image"},
      {"gauge name", [](DamagedModule& m) { m.put(m.header + record_layout::gauge::name, 0x7); },
       "the gauge name at 0x7 is not a string inside the image"},
      {"mapping table", [](DamagedModule& m) { m.put(m.needle + record_layout::needle::table, 0x30); },
       "element 2 (needle 4352): the mapping table of 2 entries at 0x30 does not lie inside the image"},
      {"failure list", [](DamagedModule& m) { m.put(m.root + record_layout::element::failures, 0xFFFFFFFC); },
       "element 1 (static 256): the failure list at 0xfffffffc lies outside the image"},
      {"mouse list", [](DamagedModule& m) { m.put(m.header + record_layout::gauge::mouse_areas, 0x20); },
       "mouse list entry 1 at 0x20 lies outside the image"},
      {"value callback", [](DamagedModule& m) { m.put(m.needle + record_layout::needle::callback, m.header); },
       "element 2 (needle 4352): the value callback 0x"},
      {"service callback in data", [](DamagedModule& m) { m.put(m.header + record_layout::gauge::callback, m.header); },
       "does not point into code"},
  };
  for (const Case& c : cases) {
    // Restores the good bytes, so the damage does not add up from case to case.
    SetUp();
    c.damage(*this);
    ModuleCheck result = check();
    ASSERT_FALSE(result.unreadable) << c.name;
    // Exactly one finding: a bad pointer is reported once, and nothing behind it is followed or
    // reported as well.
    ASSERT_EQ(result.findings.size(), 1u) << c.name << ":\n" << joined(result.findings);
    EXPECT_NE(result.findings[0].find(c.finding), std::string::npos) << c.name << ": " << result.findings[0];
  }
}

TEST_F(DamagedModule, HugeCountsAndEndlessChainsAreBounded) {
  // The largest count there is: a loop that trusted it would run far past the file, and the count
  // times the size of an entry does not fit in 32 bits.
  put(needle + record_layout::needle::table_count, 0xFFFFFFFF);
  // The needle is followed by the list that holds it: an endless chain.
  put(needle + record_layout::element::next, u32(root + record_layout::element::next));
  ModuleCheck result = check();
  ASSERT_EQ(result.findings.size(), 2u) << joined(result.findings);
  EXPECT_EQ(result.findings[0], "element 2 (needle 4352): the mapping table claims 4294967295 entries");
  EXPECT_EQ(result.findings[1], "element 2 is followed by element 2 again: the chain has a cycle");
}

TEST_F(DamagedModule, ResourceDamageIsNamed) {
  // The fixed part of the version record: signature, structure version, file
  // and product versions, flags mask, then the flags.
  std::size_t fixed = find({0xBD, 0x04, 0xEF, 0xFE});
  // 4 bytes of signature, 4 of structure version, 8 each for the file and product versions and 4
  // for the flags mask put the flags at 28.
  bytes[fixed + 28] = 1;
  // Bitmap 4352 (the needle, 120 x 20 at 8 bits) made run-length compressed.
  std::size_t needle_bitmap = find({40, 0, 0, 0, 120, 0, 0, 0, 20, 0, 0, 0, 1, 0, 8, 0});
  // Offset 16 of the bitmap header, just past the pattern, is the low byte of the compression
  // field; 1 means 8-bit run-length encoding.
  bytes[needle_bitmap + 16] = 1;
  ModuleCheck result = check();
  // The findings come in the check's own order, bitmaps before the version record, not in the
  // order of the damage.
  ASSERT_EQ(result.findings.size(), 2u) << joined(result.findings);
  EXPECT_EQ(result.findings[0].find("bitmap 4352 cannot be read: compressed bitmaps"), 0u) << result.findings[0];
  EXPECT_EQ(result.findings[1], "version resource: file flags is 0x1, expected 0x0");
}

TEST_F(DamagedModule, BitmapsInAnotherLanguageAreNamed) {
  // Resource directory: type -> id -> language; each directory is 16 bytes of
  // header (named and numbered entry counts at 12 and 14), then 8-byte entries
  // (id, then offset with the high bit set for a further directory).
  const PeSection* rsrc = nullptr;
  for (const PeSection& s : sections) {
    if (s.name == ".rsrc") rsrc = &s;
  }
  ASSERT_NE(rsrc, nullptr);
  // Offsets in the resource tree count from the start of the section, not of the image.
  auto at = [&](std::uint32_t offset) { return u32(base + rsrc->virtual_address + offset); };
  // Looks an id up in one directory and returns the offset of its entry, not of what the entry
  // points to: the callers read the target at + 4 or overwrite the id at + 0. The two 16-bit
  // counts share the word at 12, and their sum covers the named and the numbered entries.
  auto entry_of = [&](std::uint32_t directory, std::uint32_t id) -> std::uint32_t {
    std::uint32_t count = (at(directory + 12) & 0xFFFF) + (at(directory + 12) >> 16);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (at(directory + 16 + 8 * i) == id) return directory + 16 + 8 * i;
    }
    throw std::runtime_error("no resource entry " + std::to_string(id));
  };
  // Type 2 is the bitmap type. The mask takes off the high bit that marks a further directory and
  // leaves its offset.
  std::uint32_t bitmaps = at(entry_of(0, 2) + 4) & 0x7FFFFFFF;
  std::uint32_t languages = at(entry_of(bitmaps, 4352) + 4) & 0x7FFFFFFF;
  // Only the language id changes, from US English (1033) to German (1031); the bitmap's data stays
  // whole, so the language is the one thing to report.
  put(base + rsrc->virtual_address + entry_of(languages, 1033), 1031);
  ModuleCheck result = check();
  ASSERT_EQ(result.findings.size(), 1u) << joined(result.findings);
  EXPECT_EQ(result.findings[0], "bitmap 4352 is in language 1031, not 1033");
}

TEST_F(DamagedModule, FilesThatAreNotReadableImagesAreUnreadable) {
  // The cuts range from less than a DOS header to a single missing byte, which must be noticed as
  // well. They are made on copies, so the member bytes is still whole for the damage further down.
  const std::pair<std::size_t, const char*> truncations[] = {{10, "not a PE file"}, {300, "truncated"},
                                                             {bytes.size() / 2, "truncated"}, {bytes.size() - 1, "truncated"}};
  for (auto [length, reason] : truncations) {
    ModuleCheck result = check_module_bytes("korvan_oilpress.gau", {bytes.begin(), bytes.begin() + length});
    ASSERT_TRUE(result.unreadable) << length;
    EXPECT_NE(result.unreadable->find(reason), std::string::npos) << length << ": " << *result.unreadable;
  }
  // The export directory moved to an address in no section.
  std::uint32_t pe = bytes[0x3C] | bytes[0x3D] << 8;
  // 24 is the 4-byte PE signature plus the 20-byte file header; the data directories start 96
  // bytes into a 32-bit optional header, the export directory first. Setting the top byte of its
  // address moves 0x6000, say, to 0x70006000.
  std::size_t export_directory = pe + 24 + 96;
  bytes[export_directory + 3] = 0x70;
  ModuleCheck moved = check();
  ASSERT_TRUE(moved.unreadable);
  EXPECT_NE(moved.unreadable->find("export directory"), std::string::npos) << *moved.unreadable;
}

// A file the host would not take as a gauge module says so in its one
// finding, instead of listing every record another library lacks.
TEST_F(DamagedModule, ALibraryThatIsNoGaugeModuleGetsThatOneFinding) {
  // A readable library under a module's file name: the name alone must not make it count as a
  // gauge module.
  ModuleCheck sound = check_module_bytes("GaugeSound.gau", read_bytes(testsupport::dist_root() / "dist/host/GaugeSound.dll"));
  EXPECT_EQ(sound.findings, std::vector<std::string>{"not a gauge module: it exports no Linkage record"});
  std::uint32_t pe = bytes[0x3C] | bytes[0x3D] << 8;
  // The machine field follows the 4-byte signature. 64 86, low byte first, is 0x8664, the number
  // for x64.
  bytes[pe + 4] = 0x64;
  bytes[pe + 5] = 0x86;
  EXPECT_EQ(check().findings, std::vector<std::string>{"not a gauge module: it is built for machine 0x8664, not i386"});
}

// Random damage anywhere gives findings or an unreadable file, never a crash.
TEST_F(DamagedModule, RandomDamageNeverCrashes) {
  // The fixed seed makes each run do the same damage, so a round named in a failure can be
  // repeated.
  std::mt19937 random(20261212);
  const std::vector<std::uint8_t> good = bytes;
  for (int round = 0; round < 300; ++round) {
    bytes = good;
    // One to eight bytes are replaced. Even rounds, with 1, 3, 5 or 7 of them, stay in the first
    // 1024 bytes; odd rounds, with 2, 4, 6 or 8, reach the whole file.
    int flips = 1 + round % 8;
    for (int i = 0; i < flips; ++i) {
      std::size_t at = random() % (round % 2 == 0 ? 1024 : bytes.size());  // headers half the time
      bytes[at] = static_cast<std::uint8_t>(random());
    }
    EXPECT_NO_THROW(check()) << "round " << round;
  }
}

TEST(CheckCommand, StatusTextAndJson) {
  std::vector<std::string> clean;
  for (const std::string& word : kShipped) clean.push_back(shipped(word));
  std::ostringstream out;
  EXPECT_EQ(run_check_command(clean, false, out), 0);
  std::istringstream lines(out.str());
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // at() throws if there are more lines than files; the count after the loop catches too few.
    EXPECT_EQ(line, clean.at(count) + ": ok");
  }
  EXPECT_EQ(count, kShipped.size());

  std::ostringstream faulty;
  // The status is 1 as soon as one file has findings, even when another is ok.
  EXPECT_EQ(run_check_command({shipped("flaps"), fixture("twofollowers")}, false, faulty), 1);
  EXPECT_EQ(faulty.str(), shipped("flaps") + ": ok\n" + fixture("twofollowers") +
                              ": element 1 (static 256): 2 followers, expected a single one\n");

  testsupport::TempDir dir;
  std::string missing = (dir.path() / "korvan_nothere.gau").string();
  std::string not_pe = (dir.path() / "korvan_text.gau").string();
  std::ofstream(not_pe) << "not a module\n";
  std::ostringstream json;
  // An unreadable file outranks findings: the cycle alone would give 1, but the missing file and
  // the one that is no PE file make it 2. All three still get an entry, in the order given.
  EXPECT_EQ(run_check_command({fixture("cycle"), missing, not_pe}, true, json), 2);
  nlohmann::json report = nlohmann::json::parse(json.str());
  ASSERT_EQ(report["check"].size(), 3u);
  EXPECT_EQ(report["check"][0]["findings"].size(), 1u);
  EXPECT_EQ(report["check"][1]["error"], "no such file");
  EXPECT_NE(report["check"][2]["error"].get<std::string>().find("not a PE file"), std::string::npos);
}

// Every input that once crashed the reader or the check, kept for good.
TEST(FuzzRegressions, EveryKeptInputIsAnsweredWithoutCrashing) {
  fs::path dir = testsupport::source_dir() / "tests/fuzz/regressions";
  ASSERT_TRUE(fs::is_directory(dir));
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() == "README.md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // Declared outside the macro, which puts its statement in a block of its own; the lines below
    // still need the result.
    ModuleCheck result;
    // As the fuzz target does: check, then print both ways.
    EXPECT_NO_THROW(result = check_module_bytes("korvan_fuzz.gau", read_bytes(entry.path())));
    // None of the kept inputs is a good module, so a clean answer would mean that damage went
    // unnoticed.
    EXPECT_FALSE(result.clean());
    // dump() throws on strings that are not valid UTF-8, so this also shows that text quoted from
    // a damaged file was cleaned first.
    EXPECT_NO_THROW(check_json(result).dump());
    // Only line ends and printable ASCII may appear. A byte of 0x80 or more fails whether char is
    // signed (negative) or not (above 0x7E), and the cast prints its number instead of the raw
    // character.
    for (char c : check_text(result)) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace gaugehost::module_check_test
