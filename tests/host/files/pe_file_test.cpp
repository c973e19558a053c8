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

namespace gaugehost::pe_file_test {
namespace {

const std::filesystem::path fixture_path = KORVAN_PE_FIXTURE;

// A file that cannot be opened is recorded as a failure, but the call goes on and returns an empty
// vector.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // The first three bytes are shifted as int, which they cannot overflow. The top byte is made
  // unsigned first, because 0x80 or more shifted by 24 would not fit an int. BD 04 EF FE gives
  // 0xFEEF04BD.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  // The product binds tighter than the shift, and the cast keeps the low eight bits, so 0x80000000
  // is stored as 00 00 00 80. Nothing checks the range: four bytes must exist from the offset on.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> 8 * i);
}

void put_u16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::string upper(std::string text) {
  // The lambda takes unsigned char because toupper is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The fixture is read and parsed once for the whole suite, and its tests share the result. They
// must leave both objects as they are: a test that damages bytes works on its own copy, or later
// tests would see the damage.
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

  // Returns a reference into the parsed file's own list, so its address can be compared with what
  // section_containing gives. A missing section throws, which ends the test at once instead of
  // handing back a null to follow.
  static const PeSection& section(const std::string& name) {
    for (const PeSection& s : file_->sections())
      if (s.name == name) return s;
    throw std::runtime_error("fixture has no section " + name);
  }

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
  // The range is half open: start plus size minus one is the last address inside. Address 0 lies
  // in the headers, before any section, and 0xFFFFFFF0 is far above the last one, where a careless
  // sum of start and size could wrap.
  EXPECT_EQ(file_->section_containing(text.virtual_address + text.virtual_size - 1), &text);
  EXPECT_EQ(file_->section_containing(0), nullptr);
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
  ASSERT_EQ(file_->exports().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const PeExport& actual = file_->exports()[i];
    SCOPED_TRACE("ordinal " + std::to_string(expected[i].ordinal));
    EXPECT_EQ(actual.ordinal, expected[i].ordinal);
    EXPECT_EQ(actual.name, expected[i].name);
    EXPECT_EQ(actual.is_data, expected[i].is_data);
    EXPECT_TRUE(actual.forwarder.empty());
    // Looking up the section that holds the address ties the data flag to where the export really
    // lies: the table in .data, the functions in .text.
    const PeSection* holder = file_->section_containing(actual.rva);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->name, expected[i].section);
  }
}

TEST_F(PeFixture, ImportsAreExactlyTheThreeLoaderFunctions) {
  std::set<std::pair<std::string, std::string>> imports;
  // Library names are compared in upper case since their case carries no meaning on Windows. The
  // set hides order and repeats, so the separate count of 3 is what catches an import listed
  // twice.
  for (const PeImport& import : file_->imports()) imports.emplace(upper(import.library), import.function);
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
  // A .bmp file starts with a 14-byte file header that a bitmap resource does not carry. Dropping
  // it leaves the bytes the resource should hold.
  const std::vector<std::uint8_t> colours_dib(colours_file.begin() + 14, colours_file.end());
  const std::vector<std::uint8_t> palette_dib(palette_file.begin() + 14, palette_file.end());

  struct Case {
    std::uint32_t id;
    std::uint32_t language;
    const std::vector<std::uint8_t>* bytes;  // nullptr: must not be found
  };
  // Bitmap 6 exists in two languages with different pictures, so a lookup that ignored the
  // language would return the wrong bytes for one of them. Bitmap 5 has no entry in language 1031
  // and must not fall back to the English one; 7 does not exist at all.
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

  // With no language given, either picture of bitmap 6 will do, so just the id is checked and not
  // the bytes.
  const PeResource* any_language = file_->find_resource(resource_type_bitmap, 6);
  ASSERT_NE(any_language, nullptr);
  EXPECT_EQ(any_language->id, 6u);
  EXPECT_EQ(file_->find_resource(resource_type_bitmap, 7), nullptr);

  const PeResource* version = file_->find_resource(resource_type_version, 1, language_en_us);
  ASSERT_NE(version, nullptr);

  // The RCDATA resource has a name, not a number, so it is left out.
  std::multiset<std::uint32_t> types;
  // A multiset keeps repeats, so the three bitmap entries (5 once, 6 in two languages) are counted
  // and not folded into one.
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
  // Each table's key is the language and the code page in hex: 040904B0 is language 0x0409 with
  // code page 0x04B0. The strings are UTF-16 in the file and are expected in UTF-8. U+1D11E takes
  // a surrogate pair there, so it checks that the two halves are joined.
  EXPECT_EQ(info.string_tables, (std::map<std::string, Table>{
                                    {"040904B0",
                                     Table{{"CompanyName", "Fixture makers"},
                                           {"A", "B"},
                                           {"Comments", "Gr\u00f6\u00dfe in \u00b0C \U0001D11E"},
                                           {"Empty", ""}}},
                                    {"040704B0", Table{{"FileDescription", "Pr\u00fcfmodul"}}},
                                }));
  // The same pairs as the table keys, but read from the record's list of translations, where they
  // are numbers. 0x0407 is the 1031 used for the second picture of bitmap 6.
  EXPECT_EQ(info.translations, (std::vector<Translation>{{0x0409, 0x04B0}, {0x0407, 0x04B0}}));
}

TEST_F(PeFixture, CorruptVersionRecordsAreRejected) {
  const std::vector<std::uint8_t>& good = file_->find_resource(resource_type_version, 1)->bytes;
  // Takes each proper prefix, from the empty record to one lacking just its last byte. The full
  // length is left out because that one is valid.
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE("truncated to " + std::to_string(length));
    EXPECT_THROW(parse_version_info(std::span(good).first(length)), PeError);
  }

  // The fixed part follows the 16-character key "VS_VERSION_INFO" at offset 40.
  ASSERT_EQ(get_u32(good, 40), 0xFEEF04BDu);
  std::vector<std::uint8_t> bad_signature = good;
  // Flipping the lowest bit turns the stored byte BD into BC and leaves every length and key
  // intact, so the signature check is the one that has to notice.
  bad_signature[40] ^= 1;
  EXPECT_THROW(
      {
        try {
          parse_version_info(bad_signature);
        } catch (const PeError& e) {
          EXPECT_NE(std::string(e.what()).find("signature"), std::string::npos) << e.what();
          // Passing the exception on after looking at its text lets the surrounding EXPECT_THROW
          // see it too.
          throw;
        }
      },
      PeError);

  std::vector<std::uint8_t> wrong_key = good;
  // Three 16-bit words come before the key, so offset 6 is the low byte of its first character and
  // the V becomes X. The key with its terminator takes 32 bytes, up to 38, and padding to a
  // multiple of four brings the value to 40.
  wrong_key[6] = 'X';
  EXPECT_THROW(parse_version_info(wrong_key), PeError);
}

// Targeted damage to the fixture, each caught by its own check with its own reason.
TEST_F(PeFixture, CorruptHeadersAndTablesAreRejectedWithAReason) {
  // The offsets follow the file's own chain. The signature (4 bytes) and the COFF header (20) put
  // the optional header at pe + 24. Its size is the word at pe + 20, and the section table starts
  // right behind it.
  const std::size_t pe = get_u32(*bytes_, 0x3C);
  const std::size_t optional = pe + 24;
  const std::size_t optional_size = (*bytes_)[pe + 20] | (*bytes_)[pe + 21] << 8;
  const std::size_t first_section = optional + optional_size;
  // The root resource directory is at the start of the section. After its 16-byte header comes the
  // first entry, whose second dword, at 20, is the offset the last two cases change.
  const std::size_t rsrc = section(".rsrc").raw_offset;

  struct Case {
    std::string name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string reason;
  };
  // In a section header, offset 16 is the size of the raw data; in the optional header, 96 is the
  // address of the export table. In a resource entry the top bit of the offset marks a
  // subdirectory: 0x80000000 means the one at offset 0, the root itself, and clearing the bit
  // makes a directory pass for data.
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
    // Each case starts from the intact bytes, so the reason found belongs to this damage alone.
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
    if (resource.type == resource_type_version) parse_version_info(resource.bytes);
    if (resource.type == resource_type_bitmap) {
      // A bitmap that will not decode does not condemn the module, so DibError ends here and the
      // next resource is read. A PeError from the parser or the version record goes on to the
      // caller.
      try {
        decode_dib(resource.bytes);
      } catch (const DibError&) {
      }
    }
  }
}

TEST_F(PeFixture, EveryTruncationIsRejected) {
  for (std::size_t length = 0; length < bytes_->size(); ++length) {
    SCOPED_TRACE("truncated to " + std::to_string(length));
    // Even the fixture without its last byte must be refused, so something the parser checks has
    // to reach to the very end of the file.
    EXPECT_THROW(PeFile::parse(std::vector<std::uint8_t>(bytes_->begin(), bytes_->begin() + length)), PeError);
  }
}

// Damaged bytes in the headers and the tables must be rejected or read
// without stepping outside the buffer (the sanitizer build checks that).
TEST_F(PeFixture, DamagedBytesNeverCrash) {
  // Regions are half-open ranges of file offsets. The first covers everything before the code, so
  // the headers and the section table; the code itself is not worth damaging, as the reader does
  // not interpret it.
  std::vector<std::pair<std::size_t, std::size_t>> regions = {{0, section(".text").raw_offset}};
  for (const char* name : {".edata", ".idata", ".rsrc"}) {
    const PeSection& s = section(name);
    // The raw size is padded to the file alignment and the virtual size may exceed what is stored.
    // The smaller of the two stays inside the file and skips the padding.
    regions.emplace_back(s.raw_offset, s.raw_offset + std::min(s.raw_size, s.virtual_size));
  }
  int rejected = 0;
  // Both outcomes are accepted: a PeError is counted, and a normal return means the damage did no
  // harm to the reading. Any other exception leaves the lambda and fails the test.
  auto attempt = [&](std::vector<std::uint8_t> damaged) {
    try {
      read_everything(std::move(damaged));
    } catch (const PeError&) {
      ++rejected;
    }
  };
  for (auto [begin, end] : regions) {
    for (std::size_t at = begin; at < end; ++at) {
      // Three values for each byte: the largest, the top bit flipped, and one more than before. A
      // byte 0x10 becomes 0xFF, 0x90 and 0x11; 0xFF plus one wraps to 0.
      for (std::uint8_t value : {std::uint8_t{0xFF}, static_cast<std::uint8_t>((*bytes_)[at] ^ 0x80),
                                 static_cast<std::uint8_t>((*bytes_)[at] + 1)}) {
        std::vector<std::uint8_t> damaged = *bytes_;
        damaged[at] = value;
        attempt(std::move(damaged));
      }
    }
  }
  // The fixed seed makes each run try the same damage, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> damaged = *bytes_;
    for (int i = 0; i < 4; ++i) {
      // A region is drawn first and a place in it second, so a short table is hit as often as a
      // long one. No region may be empty, since its length is the divisor. Two of the four hits
      // may fall on the same byte.
      auto [begin, end] = regions[random() % regions.size()];
      damaged[begin + random() % (end - begin)] = static_cast<std::uint8_t>(random());
    }
    attempt(std::move(damaged));
  }
  // Without this the test would also pass if the reader accepted every damaged file.
  EXPECT_GT(rejected, 0);
}

// ---- Generated modules: tables that list more than the file holds ----------

// A 32-bit DLL of headers and one data section at kSectionRva holding
// `section`, whose export table (at `exports`, `exports_size` bytes) and
// import table (at `imports`) the caller lays out; 0: none.
constexpr std::uint32_t kSectionRva = 0x1000;
// The headers of synthetic_dll end at 352 (0x160), so they fit below this offset.
constexpr std::size_t kSectionOffset = 0x200;
// Tables cannot start at offset 0 of the section, because synthetic_dll takes 0 to mean that there
// is no table.
constexpr std::size_t kTablesAt = 16;

std::vector<std::uint8_t> synthetic_dll(const std::vector<std::uint8_t>& section, std::size_t exports,
                                        std::size_t exports_size, std::size_t imports) {
  std::vector<std::uint8_t> file(kSectionOffset + section.size());
  file[0] = 'M';
  file[1] = 'Z';
  put_u32(file, 0x3C, 0x40);
  std::copy_n("PE\0\0", 4, file.begin() + 0x40);
  // The 224 bytes are 96 of fixed fields and 16 data directories of 8 bytes each. With the COFF
  // header at 68, the optional header starts at 88 and the single section header at 312.
  const std::size_t coff = 0x44, optional = coff + 20, optional_size = 224, header = optional + optional_size;
  const auto section_size = static_cast<std::uint32_t>(section.size());
  put_u16(file, coff, pe_machine_i386);
  put_u16(file, coff + 2, 1);
  put_u16(file, coff + 16, optional_size);
  put_u16(file, coff + 18, 0x2102);  // a 32-bit DLL
  put_u16(file, optional, 0x10b);
  // The next four fields are the image base, the image size, the size of the headers and the
  // number of data directories. That last number must agree with the 224 bytes above.
  put_u32(file, optional + 28, 0x10000000);
  put_u32(file, optional + 56, kSectionRva + section_size);
  put_u32(file, optional + 60, kSectionOffset);
  put_u32(file, optional + 92, 16);
  if (exports != 0) {
    // The data directories start at 96, each an address and a size: exports first, imports next at
    // 104. The caller gives offsets within the section, which become addresses here.
    put_u32(file, optional + 96, kSectionRva + static_cast<std::uint32_t>(exports));
    put_u32(file, optional + 100, static_cast<std::uint32_t>(exports_size));
  }
  if (imports != 0) {
    put_u32(file, optional + 104, kSectionRva + static_cast<std::uint32_t>(imports));
    // The size covers one descriptor and the closing empty one, however many the caller laid out.
    // The case with two descriptors expects both to be read, so the empty descriptor has to end
    // the list and not this size.
    put_u32(file, optional + 108, 40);
  }
  std::copy_n(".data", 5, file.begin() + header);
  // Virtual and raw size are equal, so every byte of the section is both mapped and stored. Offset
  // 16 in the section is address 0x1010 and file offset 0x210.
  put_u32(file, header + 8, section_size);
  put_u32(file, header + 12, kSectionRva);
  put_u32(file, header + 16, section_size);
  put_u32(file, header + 20, kSectionOffset);
  put_u32(file, header + 36, 0xC0000040);  // initialized data, read and write
  std::copy(section.begin(), section.end(), file.begin() + kSectionOffset);
  return file;
}

std::uint32_t rva(std::size_t at) { return kSectionRva + static_cast<std::uint32_t>(at); }

// The buffer must already have room for the text and its closing zero; nothing is grown here.
void put_text(std::vector<std::uint8_t>& bytes, std::size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin() + at);
  bytes[at + text.size()] = 0;
}

// The function name of thunk `t` in dll_importing.
std::string imported_name(std::size_t t, std::size_t length, bool shared) {
  // For t = 12 and length 3 this gives FFF when shared and F12fff otherwise. An own name is
  // therefore longer than the length asked for, by the F and the digits.
  return shared ? std::string(length, 'F') : "F" + std::to_string(t) + std::string(length, 'f');
}

// `descriptors` import descriptors sharing one library name of
// `library_length` characters and one list of `thunks` functions, named
// (imported_name) each its own or all one name.
std::vector<std::uint8_t> dll_importing(std::size_t descriptors, std::size_t library_length, std::size_t thunks,
                                        std::size_t name_length, bool shared_name) {
  // The parts lie one after another: descriptors with an empty one to end them, library name,
  // thunk list with a zero to end it, names. With 1 descriptor, a 16-character library name and
  // 300 thunks they start at 16, 56, 76 and 1280. The terminators need no writing, as the vector
  // starts out zeroed.
  const std::size_t library_at = kTablesAt + 20 * (descriptors + 1);
  const std::size_t list_at = library_at + library_length + 4;
  // The 32 spare bytes of each name hold the two-byte hint before it, the F and number in front of
  // an own name, and the closing zero.
  const std::size_t names_at = list_at + 4 * (thunks + 1), name_size = name_length + 32;
  std::vector<std::uint8_t> section(names_at + name_size * (shared_name ? 1 : thunks));
  for (std::size_t d = 0; d < descriptors; ++d) {
    // A descriptor is 20 bytes, with the address of its thunk list at 0 and that of the library
    // name at 12. Every descriptor gets the same two addresses, so a few bytes more in the file
    // list all the functions again.
    put_u32(section, kTablesAt + 20 * d, rva(list_at));
    put_u32(section, kTablesAt + 20 * d + 12, rva(library_at));
  }
  // The length includes the extension, so it must be at least 4: 8 gives LLLL.dll.
  put_text(section, library_at, std::string(library_length - 4, 'L') + ".dll");
  for (std::size_t t = 0; t < thunks; ++t) {
    std::size_t name_at = names_at + (shared_name ? 0 : name_size * t);
    put_u32(section, list_at + 4 * t, rva(name_at));
    // The thunk points at the hint, which stays 0, and the text follows two bytes later.
    put_text(section, name_at + 2, imported_name(t, name_length, shared_name));
  }
  return synthetic_dll(section, 0, 0, kTablesAt);
}

// An export table of `functions` functions, every one forwarded to one text
// of `forwarder_length` characters when that is not 0, and `names` names
// that all name the first function and share one text of `name_length`.
std::vector<std::uint8_t> dll_exporting(std::size_t functions, std::size_t forwarder_length, std::size_t names,
                                        std::size_t name_length) {
  // The export directory takes 40 bytes, so the forwarder text is at 56. The function addresses,
  // name addresses, ordinals and the shared name follow in that order.
  const std::size_t forwarder_at = kTablesAt + 40, functions_at = forwarder_at + forwarder_length + 4;
  const std::size_t names_at = functions_at + 4 * functions, ordinals_at = names_at + 4 * names;
  const std::size_t name_at = ordinals_at + 2 * names + 2;
  std::vector<std::uint8_t> section(name_at + name_length + 8);
  // These fields are the ordinal base, the two counts and the addresses of the three lists. The
  // list of ordinals stays zeroed, so each name belongs to function 0, the one with ordinal 1.
  put_u32(section, kTablesAt + 16, 1);
  put_u32(section, kTablesAt + 20, static_cast<std::uint32_t>(functions));
  put_u32(section, kTablesAt + 24, static_cast<std::uint32_t>(names));
  put_u32(section, kTablesAt + 28, rva(functions_at));
  put_u32(section, kTablesAt + 32, rva(names_at));
  put_u32(section, kTablesAt + 36, rva(ordinals_at));
  // The length includes the five characters of .Call, so it must be 0 or at least 5: 20 gives
  // fifteen Ks and .Call.
  if (forwarder_length != 0) put_text(section, forwarder_at, std::string(forwarder_length - 5, 'K') + ".Call");
  for (std::size_t f = 0; f < functions; ++f) {
    // A function's address outside the table is its code (here the section's end), not a forwarder.
    put_u32(section, functions_at + 4 * f, rva(forwarder_length != 0 ? forwarder_at : section.size() - 4));
  }
  for (std::size_t n = 0; n < names; ++n) put_u32(section, names_at + 4 * n, rva(name_at));
  put_text(section, name_at, std::string(name_length, 'N'));
  // An export counts as a forwarder when its address lies within the export table's range. The
  // size therefore has to reach past the forwarder's closing zero: for 20 characters, 56 + 20 + 1
  // - 16 = 61.
  return synthetic_dll(section, kTablesAt, forwarder_at + forwarder_length + 1 - kTablesAt, 0);
}

// A module of a few hundred kilobytes may list one long name in every entry
// of its tables; copying it out each time would take gigabytes (and the
// scanning as long). The names copied add up to at most a few times the
// file's size, else the file is refused; sane tables read as before.
TEST(PeFileLimits, NamesListedOverAndOverAreRefusedInProportionToTheFile) {
  // Imports of `lists` descriptors sharing one list of `count` functions, each its own name.
  auto imports_read = [](std::size_t lists, std::size_t count, std::size_t length, std::size_t library_length) {
    // Captures by copy, since the returned check runs long after the arguments of this call are
    // gone.
    return [=](const PeFile& file) {
      ASSERT_EQ(file.imports().size(), lists * count);
      for (std::size_t i = 0; i < file.imports().size(); ++i) {
        const PeImport& import = file.imports()[i];
        EXPECT_EQ(import.function, imported_name(i % count, length, false));
        EXPECT_EQ(import.library, std::string(library_length - 4, 'L') + ".dll");
        // i - i % count is the first import of the same descriptor, and slots are four bytes
        // apart. With count 40, import 45 is compared with import 40 and must lie 20 bytes after
        // it.
        EXPECT_EQ(import.slot_rva, file.imports()[i - i % count].slot_rva + 4 * (i % count));
      }
    };
  };
  const struct {
    std::string name;
    std::vector<std::uint8_t> file;
    std::string refusal;                            // empty: read
    std::function<void(const PeFile&)> read = {};  // what it reads
  } cases[] = {
      {"one long function name, 60000 times", dll_importing(1, 16, 60000, 4000, true), "import table's names"},
      {"one long library name, 12000 descriptors", dll_importing(12000, 4000, 1, 8, false), "import table's names"},
      {"one long forwarder, 60000 exports", dll_exporting(60000, 4000, 1, 8), "export table's names"},
      {"one long export name, 60000 times", dll_exporting(1, 0, 60000, 4000), "export table's names"},
      {"300 imports, each its own 100-character name", dll_importing(1, 16, 300, 100, false), "",
       imports_read(1, 300, 100, 16)},
      {"two descriptors sharing a list of 40", dll_importing(2, 24, 40, 8, false), "", imports_read(2, 40, 8, 24)},
      {"300 exports forwarded to one short name", dll_exporting(300, 20, 1, 8), "",
       [](const PeFile& file) {
         // All 300 functions are listed although one name exists; it goes to the first, and the
         // rest carry just their forwarder.
         ASSERT_EQ(file.exports().size(), 300u);
         EXPECT_EQ(file.exports()[0].name, std::string(8, 'N'));
         for (const PeExport& e : file.exports()) EXPECT_EQ(e.forwarder, std::string(15, 'K') + ".Call");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      PeFile file = PeFile::parse(c.file);
      if (!c.refusal.empty()) ADD_FAILURE() << "accepted";
      if (c.read) c.read(file);
    } catch (const PeError& e) {
      std::string message = e.what();
      // A refusal of a file that should be read fails here, with the reader's message as the
      // explanation.
      EXPECT_FALSE(c.refusal.empty()) << message;
      // The limit is worked out from the generated file. The first case has 244624 bytes, so
      // 978496 are allowed, while its 60000 names of 4000 characters would come to 240 million.
      EXPECT_NE(message.find(c.refusal + " add up to more than the file can hold (" +
                             std::to_string(4 * c.file.size()) + " bytes, 4 times its size)"),
                std::string::npos)
          << message;
    }
  }
}

// Short names cost little, but every import is an entry of its own: a list
// of thunks that all name one function, shared by descriptors, may list no
// more entries than one per 32 bytes of the file (4096 at the least).
TEST(PeFileLimits, ImportEntriesAreBoundedByTheFilesSize) {
  const struct {
    const char* name;
    std::size_t descriptors;
    std::size_t thunks;
    bool read;
  } cases[] = {
      {"4096 imports of one name in a small file", 1, 4096, true},
      {"two descriptors sharing those 4096", 2, 4096, false},
      {"4097 imports of one name", 1, 4097, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file = dll_importing(c.descriptors, 8, c.thunks, 1, true);
    // Makes sure that the minimum of 4096 is what decides. These files have about 17000 bytes, and
    // one entry per 32 bytes would allow just 531.
    ASSERT_LT(file.size() / 32, 4096u);
    try {
      PeFile parsed = PeFile::parse(file);
      EXPECT_TRUE(c.read);
      // Sharing a list does not make it count once: two descriptors with 4096 thunks would be 8192
      // entries, which is why that case is refused.
      EXPECT_EQ(parsed.imports().size(), c.descriptors * c.thunks);
    } catch (const PeError& e) {
      EXPECT_FALSE(c.read) << e.what();
      EXPECT_STREQ(e.what(), "the import table lists more functions than the file can hold");
    }
  }
}

TEST(PeFileErrors, UnreadableFilesNameThePath) {
  const std::filesystem::path directory = std::filesystem::temp_directory_path();
  const std::filesystem::path missing = directory / "korvan-no-such-module.gau";
  const std::filesystem::path text = directory / "korvan-pe-test-text.gau";
  std::ofstream(text) << "this is not a module\n";
  const std::filesystem::path empty = directory / "korvan-pe-test-empty.gau";
  // The braces matter: with parentheses this would declare a stream named empty instead of
  // creating the file.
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
      // Searching backwards from position 0 can match at the start alone, so this checks that the
      // path and a colon come first.
      EXPECT_EQ(message.rfind(path.string() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(reason), std::string::npos) << message;
      // The message has to stay on one line.
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  // The loop uses checks that do not return from the test, so the files are removed even after a
  // failed expectation.
  std::filesystem::remove(text);
  std::filesystem::remove(empty);
}

}  // namespace
}  // namespace gaugehost::pe_file_test
