// The PE reader against a small DLL built by the cross compiler at test-build
// time (tests/host/files/fixtures), and against corrupted copies of it.
#include "host/files/pe_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/files/dib.h"
#include "tests/host/files/fixture_sources.h"

namespace gaugehost {
namespace {

const std::filesystem::path fixture_path = KORVAN_PE_FIXTURE;

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // This records a failure and goes on, so a file that cannot be opened also yields an empty
  // vector.
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes, low byte first: BD 04 EF FE gives 0xFEEF04BD. The top byte is cast before its
// shift because it would otherwise be a signed int, and a value from 0x80 up would run into the
// sign bit. The caller must leave four bytes from the offset on.
std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The inverse of get_u32. The product binds tighter than the shift, so byte i is the value shifted
// by 8 * i: 0x100000 is stored as 00 00 10 00.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> 8 * i);
}

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char from 0x80 up can have.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Reads and parses the fixture once for the whole suite. The tests share both objects, so a test
// that damages bytes must work on a copy, or the tests after it would see the damage.
class PeFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bytes_ = new std::vector<std::uint8_t>(read_bytes(fixture_path));
    file_ = new PeFile(PeFile::read(fixture_path));
  }
  static void TearDownTestSuite() {
    delete file_;
    delete bytes_;
  }

  // Throws when the name is not found, so callers can use the reference without a check. It points
  // into file_ and is good until TearDownTestSuite.
  static const PeSection& section(const std::string& name) {
    for (const PeSection& s : file_->sections())
      if (s.name == name) return s;
    throw std::runtime_error("fixture has no section " + name);
  }

  // Both are null until SetUpTestSuite has run, so they can't be used to initialise other statics.
  static std::vector<std::uint8_t>* bytes_;
  static PeFile* file_;
};

std::vector<std::uint8_t>* PeFixture::bytes_ = nullptr;
PeFile* PeFixture::file_ = nullptr;

TEST_F(PeFixture, HeadersSayA32BitDll) {
  EXPECT_EQ(file_->machine(), pe_machine_i386);
  EXPECT_TRUE(file_->is_pe32());
  EXPECT_TRUE(file_->is_dll());
  EXPECT_TRUE(section(".text").executable());
  EXPECT_FALSE(section(".data").executable());
  EXPECT_FALSE(section(".rsrc").executable());

  const PeSection& text = section(".text");
  EXPECT_EQ(file_->section_containing(text.virtual_address), &text);
  // The last byte still belongs to the section. With the line above, this pins both ends of the
  // range, and the comparison by address demands the very element that sections() holds.
  EXPECT_EQ(file_->section_containing(text.virtual_address + text.virtual_size - 1), &text);
  EXPECT_EQ(file_->section_containing(0), nullptr);
  // So close to the top of the 32-bit range that adding even a small size to it would wrap round
  // to a low address.
  EXPECT_EQ(file_->section_containing(0xFFFFFFF0u), nullptr);
}

TEST_F(PeFixture, ExportsCarryOrdinalsNamesAndDataFlag) {
  struct Expected {
    std::uint32_t ordinal;
    std::string name;
    bool is_data;
    std::string section;
  };
  // Ordinals 3 and 4 are gaps; 5 has no name.
  const std::vector<Expected> expected = {
      {1, "FixtureTable", true, ".data"},
      {2, "FixtureAdd", false, ".text"},
      {5, "", false, ".text"},
  };
  EXPECT_EQ(file_->export_library_name(), "pe_fixture.dll");
  // This must stop the test on a mismatch, because the loop indexes exports() by the expected
  // count. Three entries, not five, also shows that gaps in the ordinals are left out of the list.
  ASSERT_EQ(file_->exports().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const PeExport& actual = file_->exports()[i];
    SCOPED_TRACE("ordinal " + std::to_string(expected[i].ordinal));
    EXPECT_EQ(actual.ordinal, expected[i].ordinal);
    EXPECT_EQ(actual.name, expected[i].name);
    EXPECT_EQ(actual.is_data, expected[i].is_data);
    EXPECT_TRUE(actual.forwarder.empty());
    // The data flag is checked against the place the export points to: the table must lie in .data
    // and the functions in .text.
    const PeSection* holder = file_->section_containing(actual.rva);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->name, expected[i].section);
  }
}

TEST_F(PeFixture, ImportsAreExactlyTheThreeLoaderFunctions) {
  std::set<std::pair<std::string, std::string>> imports;
  // Only the library name is folded to upper case, since Windows ignores its case. Function names
  // are matched exactly and stay as they are.
  for (const PeImport& import : file_->imports()) imports.emplace(upper(import.library), import.function);
  // The set would swallow an import listed twice, so the count is taken from the list itself.
  EXPECT_EQ(file_->imports().size(), 3u);
  EXPECT_EQ(imports, (std::set<std::pair<std::string, std::string>>{
                         {"KERNEL32.DLL", "FreeLibrary"},
                         {"KERNEL32.DLL", "GetProcAddress"},
                         {"KERNEL32.DLL", "LoadLibraryA"},
                     }));
}

TEST_F(PeFixture, ResourcesAreFoundByTypeIdAndLanguage) {
  const std::vector<std::uint8_t> colours_file = read_bytes(fixture_sources / "colours24.bmp");
  const std::vector<std::uint8_t> palette_file = read_bytes(fixture_sources / "palette8.bmp");
  // A .bmp file starts with a 14-byte file header that a bitmap resource does not carry. Without
  // it the rest should equal the resource byte for byte.
  const std::vector<std::uint8_t> colours_dib(colours_file.begin() + 14, colours_file.end());
  const std::vector<std::uint8_t> palette_dib(palette_file.begin() + 14, palette_file.end());

  struct Case {
    std::uint32_t id;
    std::uint32_t language;
    const std::vector<std::uint8_t>* bytes;  // nullptr: must not be found
  };
  // Bitmap 6 exists in two languages with different contents, so its two rows show that the
  // language picks the bytes. Bitmap 5 exists in one only, and asking for it in 1031 must find
  // nothing rather than fall back to the other.
  const Case cases[] = {
      {5, language_en_us, &colours_dib},
      {6, language_en_us, &palette_dib},
      {6, 1031, &colours_dib},
      {5, 1031, nullptr},
      {7, language_en_us, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bitmap " + std::to_string(c.id) + " language " + std::to_string(c.language));
    const PeResource* found = file_->find_resource(resource_type_bitmap, c.id, c.language);
    if (c.bytes == nullptr) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->type, resource_type_bitmap);
    EXPECT_EQ(found->id, c.id);
    EXPECT_EQ(found->language, c.language);
    EXPECT_EQ(found->bytes, *c.bytes);
  }

  // Without a language either version of bitmap 6 would do, so only the id is checked.
  const PeResource* any_language = file_->find_resource(resource_type_bitmap, 6);
  ASSERT_NE(any_language, nullptr);
  EXPECT_EQ(any_language->id, 6u);
  EXPECT_EQ(file_->find_resource(resource_type_bitmap, 7), nullptr);

  const PeResource* version = file_->find_resource(resource_type_version, 1, language_en_us);
  ASSERT_NE(version, nullptr);

  // The RCDATA resource has a name, not a number, so it is left out.
  std::multiset<std::uint32_t> types;
  // A multiset keeps repeats, so the three bitmaps must turn up as three entries.
  for (const PeResource& r : file_->resources()) types.insert(r.type);
  EXPECT_EQ(types, (std::multiset<std::uint32_t>{resource_type_bitmap, resource_type_bitmap, resource_type_bitmap,
                                                 resource_type_version}));
}

TEST_F(PeFixture, BitmapResourceDecodes) {
  const PeResource* found = file_->find_resource(resource_type_bitmap, 6, language_en_us);
  ASSERT_NE(found, nullptr);
  Bitmap bitmap = decode_dib(found->bytes);
  EXPECT_EQ(bitmap.bits_per_pixel, 8);
  EXPECT_EQ(bitmap.indices, (std::vector<std::uint8_t>{0, 1, 2, 1}));
  // at() answers with a colour, so this covers the palette as well as the indices.
  EXPECT_EQ(bitmap.at(0, 1), (Rgb{9, 8, 7}));
}

TEST_F(PeFixture, VersionInfoFieldsStringsAndTranslations) {
  const PeResource* version = file_->find_resource(resource_type_version, 1, language_en_us);
  ASSERT_NE(version, nullptr);
  VersionInfo info = parse_version_info(version->bytes);

  EXPECT_EQ(info.struct_version, 0x10000u);
  EXPECT_EQ(info.file_version, (FourPartVersion{1, 2, 3, 4}));
  EXPECT_EQ(info.file_version.to_string(), "1.2.3.4");
  EXPECT_EQ(info.product_version, (FourPartVersion{5, 6, 7, 8}));
  EXPECT_EQ(info.flags_mask, 0x3Fu);
  EXPECT_EQ(info.flags, 0x2u);
  EXPECT_EQ(info.os, 0x40004u);
  EXPECT_EQ(info.type, 2u);
  EXPECT_EQ(info.subtype, 0u);
  EXPECT_EQ(info.date, 0u);

  // "A"/"B" and the empty value exercise the 32-bit padding between blocks.
  using Table = std::map<std::string, std::string>;
  // The text in Comments goes beyond plain ASCII on purpose: its last character lies above U+FFFF
  // and takes two units in UTF-16, which must be joined into one character.
  EXPECT_EQ(info.string_tables, (std::map<std::string, Table>{
                                    {"040904B0",
                                     Table{{"CompanyName", "Fixture makers"},
                                           {"A", "B"},
                                           {"Comments", "Gr\u00f6\u00dfe in \u00b0C \U0001D11E"},
                                           {"Empty", ""}}},
                                    {"040704B0", Table{{"FileDescription", "Pr\u00fcfmodul"}}},
                                }));
  // Each pair holds the two numbers that also key a string table above: {0x0409, 0x04B0} written
  // as eight hex digits is 040904B0.
  EXPECT_EQ(info.translations, (std::vector<Translation>{{0x0409, 0x04B0}, {0x0407, 0x04B0}}));
}

TEST_F(PeFixture, CorruptVersionRecordsAreRejected) {
  const std::vector<std::uint8_t>& good = file_->find_resource(resource_type_version, 1)->bytes;
  // Tries each length short of the full one, from no bytes at all to one byte missing. The full
  // record is left out because it is the good one.
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE("truncated to " + std::to_string(length));
    EXPECT_THROW(parse_version_info(std::span(good).first(length)), PeError);
  }

  // The fixed part follows the 16-character key "VS_VERSION_INFO" at offset 40.
  ASSERT_EQ(get_u32(good, 40), 0xFEEF04BDu);
  std::vector<std::uint8_t> bad_signature = good;
  // Three 16-bit fields and the key of 16 two-byte characters, its terminator included, take 6 +
  // 32 = 38 bytes, and padding to a multiple of four gives 40. Flipping one bit there spoils the
  // signature and nothing else.
  bad_signature[40] ^= 1;
  EXPECT_THROW(
      {
        try {
          parse_version_info(bad_signature);
        } catch (const PeError& e) {
          EXPECT_NE(std::string(e.what()).find("signature"), std::string::npos) << e.what();
          // EXPECT_THROW sees only the type of an exception, so the message is checked inside and
          // the exception is then passed on to it.
          throw;
        }
      },
      PeError);

  std::vector<std::uint8_t> wrong_key = good;
  // The key begins at byte 6, after the three 16-bit fields, so this changes its first letter.
  wrong_key[6] = 'X';
  EXPECT_THROW(parse_version_info(wrong_key), PeError);
}

// Targeted damage to the fixture, each caught by its own check with its own reason.
TEST_F(PeFixture, CorruptHeadersAndTablesAreRejectedWithAReason) {
  const std::size_t pe = get_u32(*bytes_, 0x3C);
  // The signature takes 4 bytes and the COFF header 20, so the optional header starts 24 bytes in.
  // Its size is a field at 16 in the COFF header, hence pe + 20 below, and the section table
  // follows directly after it.
  const std::size_t optional = pe + 24;
  const std::size_t optional_size = (*bytes_)[pe + 20] | (*bytes_)[pe + 21] << 8;
  const std::size_t first_section = optional + optional_size;
  const std::size_t rsrc = section(".rsrc").raw_offset;

  // One way to damage the file. The reason need only be a part of the message, so the wording
  // around it may change.
  struct Case {
    std::string name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string reason;
  };
  // The offsets follow the PE layout. Byte 16 of a section header is its raw size, and byte 96 of
  // a PE32 optional header is the address of the export table. The resource root has a 16-byte
  // header and then 8-byte entries whose second half is an offset, with the top bit marking a
  // subdirectory. So 0x80000000 means the subdirectory at offset 0, the root itself, and clearing
  // that bit makes a type entry claim to be data.
  const std::vector<Case> cases = {
      {"no MZ", [](auto& b) { b[0] = 'X'; }, "no MZ header"},
      {"PE header past the end", [&](auto& b) { put_u32(b, 0x3C, static_cast<std::uint32_t>(b.size())); }, "truncated"},
      {"no PE signature", [&](auto& b) { b[pe] = 'Q'; }, "no PE signature"},
      {"unknown optional magic", [&](auto& b) { b[optional] = 0x77; }, "optional header magic"},
      {"section data past the end", [&](auto& b) { put_u32(b, first_section + 16, 0x100000); }, "section .text"},
      {"export table outside any section", [&](auto& b) { put_u32(b, optional + 96, 0x7FFF0000); }, "lies in no section"},
      {"resource type pointing back at the root", [&](auto& b) { put_u32(b, rsrc + 16 + 4, 0x80000000); },
       "referenced twice"},
      {"resource type pointing at data", [&](auto& b) { put_u32(b, rsrc + 16 + 4, get_u32(b, rsrc + 20) & 0x7FFFFFFF); },
       "points at data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so the reason found can only come from its own damage.
    std::vector<std::uint8_t> damaged = *bytes_;
    c.damage(damaged);
    try {
      PeFile::parse(std::move(damaged));
      ADD_FAILURE() << "accepted";
    } catch (const PeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

// Everything the stand-in reads from a module, as it would read it.
void read_everything(std::vector<std::uint8_t> bytes) {
  PeFile file = PeFile::parse(std::move(bytes));
  for (const PeResource& resource : file.resources()) {
    // A PeError from here is left to the caller, which counts it as a rejection just like one from
    // parse.
    if (resource.type == resource_type_version) parse_version_info(resource.bytes);
    if (resource.type == resource_type_bitmap) {
      // A bitmap that does not decode spoils only itself, so its error is dropped and the
      // remaining resources are still read.
      try {
        decode_dib(resource.bytes);
      } catch (const DibError&) {
      }
    }
  }
}

TEST_F(PeFixture, EveryTruncationIsRejected) {
  // Losing even the very last byte must be noticed, which holds only while the end of the file
  // belongs to something parse checks.
  for (std::size_t length = 0; length < bytes_->size(); ++length) {
    SCOPED_TRACE("truncated to " + std::to_string(length));
    EXPECT_THROW(PeFile::parse(std::vector<std::uint8_t>(bytes_->begin(), bytes_->begin() + length)), PeError);
  }
}

// Damaged bytes in the headers and the tables must be rejected or read
// without stepping outside the buffer (the sanitizer build checks that).
TEST_F(PeFixture, DamagedBytesNeverCrash) {
  // Regions are offsets from begin up to, but not including, end. The first one covers everything
  // ahead of the .text data, which is where the headers and the section table are.
  std::vector<std::pair<std::size_t, std::size_t>> regions = {{0, section(".text").raw_offset}};
  for (const char* name : {".edata", ".idata", ".rsrc"}) {
    const PeSection& s = section(name);
    // The raw size is rounded up to the file alignment and the virtual size may exceed what is
    // stored. The smaller of the two covers the bytes that are both present and used.
    regions.emplace_back(s.raw_offset, s.raw_offset + std::min(s.raw_size, s.virtual_size));
  }
  int rejected = 0;
  // Reading the damaged file to the end is as good as a PeError here, since many bytes do not
  // matter to the reader. Any other exception leaves the lambda and fails the test.
  auto attempt = [&](std::vector<std::uint8_t> damaged) {
    try {
      read_everything(std::move(damaged));
    } catch (const PeError&) {
      ++rejected;
    }
  };
  for (auto [begin, end] : regions) {
    for (std::size_t at = begin; at < end; ++at) {
      // Three changes for each byte: all bits set, the top bit flipped, and one more. A byte of
      // 0x10 becomes 0xFF, 0x90 and 0x11, while 0xFF becomes 0xFF again, 0x7F and, by wrapping, 0.
      for (std::uint8_t value : {std::uint8_t{0xFF}, static_cast<std::uint8_t>((*bytes_)[at] ^ 0x80),
                                 static_cast<std::uint8_t>((*bytes_)[at] + 1)}) {
        std::vector<std::uint8_t> damaged = *bytes_;
        damaged[at] = value;
        attempt(std::move(damaged));
      }
    }
  }
  // The seed is fixed and the standard defines this generator's sequence, so a failing round comes
  // back on the next run.
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> damaged = *bytes_;
    for (int i = 0; i < 4; ++i) {
      // The region is drawn first and the byte within it second, so a small table is hit as often
      // as the large ones. An empty region would make the remainder below divide by zero.
      auto [begin, end] = regions[random() % regions.size()];
      damaged[begin + random() % (end - begin)] = static_cast<std::uint8_t>(random());
    }
    attempt(std::move(damaged));
  }
  // Guards the test itself: with no rejection at all, the damage would not have reached any check.
  EXPECT_GT(rejected, 0);
}

TEST(PeFileErrors, UnreadableFilesNameThePath) {
  const std::filesystem::path directory = std::filesystem::temp_directory_path();
  const std::filesystem::path missing = directory / "korvan-no-such-module.gau";
  const std::filesystem::path text = directory / "korvan-pe-test-text.gau";
  std::ofstream(text) << "this is not a module\n";
  const std::filesystem::path empty = directory / "korvan-pe-test-empty.gau";
  // The braces matter. With parentheses this would declare a stream named empty instead of
  // creating the file at that path.
  std::ofstream{empty};

  const std::pair<std::filesystem::path, std::string> cases[] = {
      {missing, "cannot read"},
      {directory, "not a regular file"},
      {text, "not a PE file"},
      {empty, "not a PE file"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path.string());
    try {
      PeFile::read(path);
      ADD_FAILURE() << "accepted";
    } catch (const PeError& e) {
      std::string message = e.what();
      // rfind with position 0 can match only at the start, so this asks whether the message begins
      // with the path.
      EXPECT_EQ(message.rfind(path.string() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(reason), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  // The checks above record failures without leaving the test, so the two files are removed after
  // a failed case too.
  std::filesystem::remove(text);
  std::filesystem::remove(empty);
}

}  // namespace
}  // namespace gaugehost
