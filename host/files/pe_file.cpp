/*
 * Turns the bytes of a PE file into sections, exports, imports, resources and relocations, and
 * afterwards serves reads of the image as it would be mapped. PeFile::parse takes the headers
 * first, then the section table, and only then builds the Image through which the table readers
 * turn RVAs into file offsets. Exports and imports draw on one shared allowance for copied names.
 * Malformed input ends the parse with a PeError from whichever step meets it, so a half-filled
 * PeFile is never returned.
 */
#include "host/files/pe_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "host/base/text.h"
#include "host/files/checked_bytes.h"

namespace gaugehost {
namespace {

using pe_detail::Bytes;

// An rva of 0 means the table is absent. Directories the file does not list keep these zeros, and
// the table readers then have nothing to do.
struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

// Names longer than this are taken as a corrupt pointer, not a real name.
constexpr std::uint64_t longest_name = 4096;

// The names copied out of the export and import tables, in bytes, at most
// this many times the file's size. A sane file holds every name it lists
// (a library's name is copied once for each of its functions); a hostile one
// may list one long name a million times, which would cost memory and time
// out of all proportion to the file.
constexpr std::uint64_t kNameBytesPerFileByte = 4;
// The import entries a file may list: one for each kFileBytesPerImport of
// it, and never fewer than kFewestImportsAllowed.
constexpr std::uint64_t kFileBytesPerImport = 32;
// This floor decides for files under 128 KiB, since 4096 * 32 = 131072; a 1 MiB file may list
// 32768 imports.
constexpr std::uint64_t kFewestImportsAllowed = 4096;

// A running allowance for copied name bytes, passed by reference so that the export and import
// tables spend from the same sum. A file of 10,000 bytes may have 40,000 bytes of names copied out
// of it.
class NameBudget {
 public:
  explicit NameBudget(std::uint64_t file_size) : whole_(kNameBytesPerFileByte * file_size), left_(whole_) {}

  void spend(std::uint64_t bytes, std::string_view table) {
    // Compared before subtracting, because left_ is unsigned and would wrap to a huge allowance.
    if (bytes > left_) {
      throw PeError("the " + std::string(table) + " table's names add up to more than the file can hold (" +
                    std::to_string(whole_) + " bytes, " + std::to_string(kNameBytesPerFileByte) + " times its size)");
    }
    left_ -= bytes;
  }

 private:
  // Kept beside left_ only so that the error can state the full allowance.
  std::uint64_t whole_;
  std::uint64_t left_;
};

// Maps addresses to file offsets through the section table.
class Image {
 public:
  Image(Bytes bytes, const std::vector<PeSection>& sections, std::uint32_t size_of_headers)
      : bytes_(bytes), sections_(sections), size_of_headers_(size_of_headers) {}

  const Bytes& bytes() const { return bytes_; }

  // File offset of `length` bytes at `rva`, which must all lie in the file's data.
  std::uint64_t offset_of(std::uint64_t rva, std::uint64_t length, std::string_view what) const {
    // The headers are mapped at the start of the image exactly as they lie in the file, so here
    // the RVA is the file offset. The header size is itself a number from the file, hence the
    // check against the real bytes.
    if (rva + length <= size_of_headers_) {
      bytes_.require(rva, length, what);
      return rva;
    }
    // Callers step through tables with 64-bit RVAs, so one can pass the 32-bit range; narrowing it
    // would land in some unrelated section.
    const PeSection* section = rva <= UINT32_MAX ? find(static_cast<std::uint32_t>(rva)) : nullptr;
    if (section == nullptr) throw PeError(std::string(what) + " at RVA " + hex(rva) + " lies in no section");
    std::uint64_t into = rva - section->virtual_address;
    // Bytes must be present in the file here, whereas read_image supplies zeros past the raw data.
    // For a section at RVA 0x1000 with raw offset 0x400 and raw size 0x200, RVA 0x1010 gives
    // offset 0x410, but 4 bytes at 0x11FE would end at 0x202 and are refused.
    if (into + length > section->raw_size) {
      throw PeError(std::string(what) + " at RVA " + hex(rva) + " (" + hex(length) + " bytes) runs past the data of section " +
                    section->name);
    }
    std::uint64_t offset = section->raw_offset + into;
    bytes_.require(offset, length, what);
    return offset;
  }

  std::string c_string(std::uint64_t rva, std::string_view what) const {
    std::uint64_t start = offset_of(rva, 1, what);
    // The name must end within the same section's data (or the headers); one
    // scan of that run, so that many long names cost no more than reading them.
    std::uint64_t run = 0;
    // The same test as offset_of makes for a length of 1, so both choose the same branch. That is
    // why the section found below needs no null check: offset_of would have thrown already.
    if (rva + 1 <= size_of_headers_) {
      run = std::min<std::uint64_t>(size_of_headers_, bytes_.size()) - rva;
    } else {
      const PeSection* section = find(static_cast<std::uint32_t>(rva));
      run = section->raw_size - (rva - section->virtual_address);
    }
    // With the terminator counted, the longest name accepted has 4095 characters.
    auto data = bytes_.slice(start, std::min(run, longest_name), what);
    auto end = std::find(data.begin(), data.end(), 0);
    if (end == data.end()) {
      throw PeError(std::string(what) + " at RVA " + hex(rva) +
                    (run < longest_name ? " runs past the data it lies in" : " is not terminated"));
    }
    return std::string(data.begin(), end);
  }

  // A virtual size of 0 falls back to the raw size. The first match in table order wins, and
  // testing the start first keeps the subtraction from wrapping.
  const PeSection* find(std::uint32_t rva) const {
    for (const PeSection& section : sections_) {
      std::uint64_t extent = section.virtual_size != 0 ? section.virtual_size : section.raw_size;
      if (rva >= section.virtual_address && rva - section.virtual_address < extent) return &section;
    }
    return nullptr;
  }

 private:
  Bytes bytes_;
  // A reference, so the vector must outlive this object and stay unchanged while it is in use;
  // parse fills it completely before building the Image.
  const std::vector<PeSection>& sections_;
  std::uint32_t size_of_headers_;
};

// Three tables are joined here: the address table indexed by function, and the name and ordinal
// tables, which run in parallel. With an ordinal base of 5, a name whose ordinal entry is 2
// belongs to function 2, which is exported as ordinal 7.
void read_exports(const Image& image, DataDirectory directory, NameBudget& budget, std::vector<PeExport>& exports,
                  std::string& library) {
  if (directory.rva == 0) return;
  const Bytes& bytes = image.bytes();
  std::uint64_t table = image.offset_of(directory.rva, 40, "export directory");
  std::uint32_t name_rva = bytes.u32(table + 12, "export directory");
  std::uint32_t ordinal_base = bytes.u32(table + 16, "export directory");
  std::uint32_t function_count = bytes.u32(table + 20, "export directory");
  std::uint32_t name_count = bytes.u32(table + 24, "export directory");
  std::uint32_t functions_rva = bytes.u32(table + 28, "export directory");
  std::uint32_t names_rva = bytes.u32(table + 32, "export directory");
  std::uint32_t name_ordinals_rva = bytes.u32(table + 36, "export directory");

  if (name_rva != 0) library = image.c_string(name_rva, "export library name");
  budget.spend(library.size(), "export");
  if (function_count == 0) return;
  // The whole table must lie in the file's data before a vector is sized by function_count, so a
  // small file cannot ask for a huge allocation.
  std::uint64_t functions = image.offset_of(functions_rva, 4ull * function_count, "export address table");

  std::vector<std::string> names(function_count);
  if (name_count != 0) {
    std::uint64_t name_table = image.offset_of(names_rva, 4ull * name_count, "export name table");
    std::uint64_t ordinal_table = image.offset_of(name_ordinals_rva, 2ull * name_count, "export ordinal table");
    for (std::uint64_t i = 0; i < name_count; ++i) {
      // These entries are indices into the address table, without the ordinal base added.
      std::uint16_t index = bytes.u16(ordinal_table + 2 * i, "export ordinal table");
      if (index >= function_count) {
        throw PeError("export name " + std::to_string(i) + " refers to function " + std::to_string(index) + " of only " +
                      std::to_string(function_count));
      }
      std::string name = image.c_string(bytes.u32(name_table + 4 * i, "export name table"), "export name");
      // Read even when the function has a name already: the work counts too.
      budget.spend(name.size(), "export");
      // When several names point at one function, the first in the name table is kept.
      if (names[index].empty()) names[index] = std::move(name);
    }
  }

  for (std::uint64_t i = 0; i < function_count; ++i) {
    std::uint32_t rva = bytes.u32(functions + 4 * i, "export address table");
    if (rva == 0) continue;  // a gap in the ordinals
    std::uint64_t ordinal = ordinal_base + i;
    // Ordinals are 16-bit numbers. The sum is made in 64 bits, so a large base shows up here
    // instead of wrapping, and gaps have been skipped before they are judged.
    if (ordinal > 0xFFFF) throw PeError("export ordinal " + std::to_string(ordinal) + " is out of range");
    PeExport entry{std::move(names[i]), static_cast<std::uint32_t>(ordinal), rva, false, {}};
    // An address inside the export directory itself is no function but the text of a forwarder.
    // With the directory at 0x2000 and a size of 0x100, 0x2050 is a forwarder and 0x2100 is an
    // ordinary address.
    if (rva >= directory.rva && rva - directory.rva < directory.size) {
      entry.forwarder = image.c_string(rva, "export forwarder");
      budget.spend(entry.forwarder.size(), "export");
    }
    const PeSection* section = image.find(rva);
    entry.is_data = section != nullptr && !section->executable();
    exports.push_back(std::move(entry));
  }
}

// Walks 20-byte descriptors, one for each library, and under each a list of thunks that ends with
// a zero. The descriptor list ends at the blank entry and not at the directory's size; without
// one, the walk goes on until offset_of throws.
void read_imports(const Image& image, DataDirectory directory, bool wide_thunks, NameBudget& budget,
                  std::vector<PeImport>& imports) {
  if (directory.rva == 0) return;
  const Bytes& bytes = image.bytes();
  const std::uint64_t thunk_size = wide_thunks ? 8 : 4;
  // The top bit of a thunk, whose place depends on the thunk's width, marks an import by ordinal.
  const std::uint64_t by_ordinal = wide_thunks ? 1ull << 63 : 1ull << 31;
  // A sane file gives every import its own thunks and name, some 32 bytes of
  // its tables or more, so it lists no more than this; the limit stops
  // shared thunk lists multiplying without end, and keeps the entries (some
  // 70 bytes each) within a few times the file's size.
  const std::uint64_t most_imports = std::max<std::uint64_t>(kFewestImportsAllowed, bytes.size() / kFileBytesPerImport);

  for (std::uint64_t descriptor_rva = directory.rva;; descriptor_rva += 20) {
    std::uint64_t descriptor = image.offset_of(descriptor_rva, 20, "import descriptor");
    std::uint32_t lookup_rva = bytes.u32(descriptor, "import descriptor");
    std::uint32_t name_rva = bytes.u32(descriptor + 12, "import descriptor");
    std::uint32_t address_rva = bytes.u32(descriptor + 16, "import descriptor");
    if (lookup_rva == 0 && name_rva == 0 && address_rva == 0) return;

    std::string library = image.c_string(name_rva, "import library name");
    budget.spend(library.size(), "import");
    // Names come from the lookup table when there is one, but the slot reported is in the address
    // table, which the loader fills. The two are walked in step: with lookups at 0x3000 and
    // addresses at 0x4000, the third 4-byte thunk is read at 0x3008 and its slot is 0x4008.
    std::uint32_t thunks_rva = lookup_rva != 0 ? lookup_rva : address_rva;
    if (thunks_rva == 0) throw PeError("import of " + library + " has no function list");
    std::uint32_t slots_rva = address_rva != 0 ? address_rva : thunks_rva;
    for (std::uint64_t thunk_rva = thunks_rva, slot_rva = slots_rva;; thunk_rva += thunk_size, slot_rva += thunk_size) {
      std::uint64_t offset = image.offset_of(thunk_rva, thunk_size, "import function list");
      std::uint64_t thunk = wide_thunks ? bytes.u64(offset, "import thunk") : bytes.u32(offset, "import thunk");
      if (thunk == 0) break;
      if (imports.size() >= most_imports) throw PeError("the import table lists more functions than the file can hold");
      std::string function;
      // For example, the 32-bit thunk 0x80000010 becomes "#16".
      if (thunk & by_ordinal) {
        function = "#";  // appended, not "#" + ...: GCC 12 misreads that as an overlapping copy
        function += std::to_string(thunk & 0xFFFF);
      } else {
        // The thunk leads to a 2-byte hint followed by the name. The hint's value is not used, but
        // it must lie in the file's data.
        std::uint64_t hint_name_rva = thunk & 0x7FFFFFFF;
        image.offset_of(hint_name_rva, 2, "import hint");
        function = image.c_string(hint_name_rva + 2, "import name");
      }
      if (slot_rva > UINT32_MAX - thunk_size) throw PeError("import address slot of " + function + " is out of range");
      // The library name is charged again for each function because each PeImport holds its own
      // copy.
      budget.spend(library.size() + function.size(), "import");
      imports.push_back(PeImport{library, std::move(function), static_cast<std::uint32_t>(slot_rva)});
    }
  }
}

// The base relocation table: blocks of (page RVA, block size) and 16-bit
// entries, each a type in its top 4 bits and an offset into the page.
void read_relocations(const Image& image, DataDirectory directory, std::vector<PeRelocation>& relocations) {
  if (directory.rva == 0 || directory.size == 0) return;
  const Bytes& bytes = image.bytes();
  std::uint64_t table = image.offset_of(directory.rva, directory.size, "base relocation table");
  // The loop condition keeps at + 8 within the directory, so a whole block header can be read and
  // the subtraction below cannot wrap. A tail shorter than 8 bytes is ignored.
  for (std::uint64_t at = 0; at + 8 <= directory.size;) {
    std::uint32_t page = bytes.u32(table + at, "base relocation block");
    std::uint32_t block_size = bytes.u32(table + at + 4, "base relocation block");
    // The lower limit also guarantees progress: a block size of 0 would leave the loop at the same
    // place for ever.
    if (block_size < 8 || block_size > directory.size - at) {
      throw PeError("base relocation block at " + hex(directory.rva + at) + " has a size of " + hex(block_size));
    }
    // A block of 12 bytes has an 8-byte header and two entries. On page 0x1000 the word 0x3010 is
    // type 3 at RVA 0x1010.
    for (std::uint64_t entry = 8; entry + 2 <= block_size; entry += 2) {
      std::uint16_t word = bytes.u16(table + at + entry, "base relocation entry");
      std::uint8_t type = static_cast<std::uint8_t>(word >> 12);
      if (type == 0) continue;
      relocations.push_back({static_cast<std::uint32_t>(page + (word & 0x0FFF)), type});
    }
    at += block_size;
  }
}

// Walks the resource tree depth first and appends each leaf to out. Offsets inside the tree count
// from its root, while a leaf's data is given by an RVA of the image. visited_ and total_ build up
// over the whole walk, so read() is good for one call on each object.
class ResourceReader {
 public:
  ResourceReader(const Image& image, DataDirectory directory, std::vector<PeResource>& out)
      : image_(image), root_(directory.rva), out_(out) {}

  void read() { read_directory(0, 0, 0, 0); }

 private:
  static constexpr std::uint32_t high_bit = 0x80000000;

  // Levels: 0 lists types, 1 lists ids of one type, 2 lists languages of one id.
  void read_directory(int level, std::uint32_t offset, std::uint32_t type, std::uint32_t id) {
    // Each directory belongs to one parent; a shared or cyclic one is corrupt.
    if (!visited_.insert(offset).second) throw PeError("resource directory " + hex(offset) + " is referenced twice");
    const Bytes& bytes = image_.bytes();
    std::uint64_t header = image_.offset_of(std::uint64_t{root_} + offset, 16, "resource directory");
    // Named and numbered entries are counted separately but stored in one run, so both counts are
    // needed to reach them all.
    std::uint64_t count = std::uint64_t{bytes.u16(header + 12, "resource directory")} + bytes.u16(header + 14, "resource directory");
    std::uint64_t entries = image_.offset_of(std::uint64_t{root_} + offset + 16, 8 * count, "resource directory entries");

    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint32_t name = bytes.u32(entries + 8 * i, "resource directory entry");
      std::uint32_t target = bytes.u32(entries + 8 * i + 4, "resource directory entry");
      if (name & high_bit) continue;  // named entries are not used by this project
      bool is_directory = (target & high_bit) != 0;
      // The top bit tells a directory from a data entry; the other 31 bits are the offset from the
      // root.
      std::uint32_t target_offset = target & ~high_bit;
      if (level < 2) {
        if (!is_directory) throw PeError("resource entry " + std::to_string(name) + " points at data where a directory belongs");
        // Each level fixes one part of the key and passes it down: type 2, then id 101, then
        // language 1033 reaches read_data as 2/101/1033. The level test also bounds the recursion
        // to three directories deep.
        read_directory(level + 1, target_offset, level == 0 ? name : type, level == 1 ? name : id);
      } else {
        if (is_directory) throw PeError("resource language " + std::to_string(name) + " points at a further directory");
        read_data(target_offset, type, id, name);
      }
    }
  }

  void read_data(std::uint32_t offset, std::uint32_t type, std::uint32_t id, std::uint32_t language) {
    const Bytes& bytes = image_.bytes();
    std::uint64_t entry = image_.offset_of(std::uint64_t{root_} + offset, 16, "resource data entry");
    std::uint32_t data_rva = bytes.u32(entry, "resource data entry");
    std::uint32_t size = bytes.u32(entry + 4, "resource data entry");
    // Real resources never share data, so together they fit in the file.
    total_ += size;
    // Tested before the bytes are copied, so many entries pointing at the same data cannot
    // multiply the memory used. The 64-bit total cannot wrap first, as it is checked after each
    // 32-bit addition.
    if (total_ > bytes.size()) throw PeError("resource data adds up to more than the file holds");
    std::string what = "resource " + std::to_string(type) + "/" + std::to_string(id) + "/" + std::to_string(language);
    auto data = bytes.slice(image_.offset_of(data_rva, size, what), size, what);
    out_.push_back(PeResource{type, id, language, std::vector<std::uint8_t>(data.begin(), data.end())});
  }

  const Image& image_;
  std::uint32_t root_;
  std::vector<PeResource>& out_;
  std::set<std::uint32_t> visited_;
  std::uint64_t total_ = 0;
};

}  // namespace

PeFile PeFile::read(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (error) throw PeError(path.string() + ": cannot read: " + error.message());
  // Asked before opening, since a stream may open on something other than a file, and reading a
  // pipe could wait without end.
  if (!std::filesystem::is_regular_file(status)) throw PeError(path.string() + ": cannot read: not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PeError(path.string() + ": cannot read: " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw PeError(path.string() + ": cannot read: " + std::strerror(errno));
  try {
    return parse(std::move(bytes));
  } catch (const PeError& e) {
    // parse sees only bytes and knows no path, so the path is put in front of its message here.
    throw PeError(path.string() + ": " + e.what());
  }
}

PeFile PeFile::parse(std::vector<std::uint8_t> file) {
  Bytes bytes(file);
  // The header offset read next occupies bytes 0x3C to 0x3F, which is why 64 bytes are the least
  // that will do. The size test comes first so that an empty file is not indexed.
  if (bytes.size() < 64 || file[0] != 'M' || file[1] != 'Z') throw PeError("not a PE file: no MZ header");
  std::uint64_t pe = bytes.u32(0x3C, "PE header offset");
  // The 4-byte signature and the 20-byte COFF header together; the memcmp below relies on this
  // check.
  bytes.require(pe, 24, "PE header");
  if (std::memcmp(file.data() + pe, "PE\0\0", 4) != 0) throw PeError("not a PE file: no PE signature at " + hex(pe));

  PeFile result;
  std::uint64_t coff = pe + 4;
  result.machine_ = bytes.u16(coff, "COFF header");
  std::uint16_t section_count = bytes.u16(coff + 2, "COFF header");
  std::uint16_t optional_size = bytes.u16(coff + 16, "COFF header");
  result.characteristics_ = bytes.u16(coff + 18, "COFF header");

  std::uint64_t optional = coff + 20;
  bytes.require(optional, optional_size, "optional header");
  result.optional_magic_ = bytes.u16(optional, "optional header");
  bool wide = false;
  if (result.optional_magic_ == 0x20b) {
    wide = true;
  } else if (result.optional_magic_ != 0x10b) {
    throw PeError("unknown optional header magic " + hex(result.optional_magic_));
  }
  // PE32+ has wider fields ahead of the directory count, which moves it from 92 to 108. The
  // optional header must therefore have at least 96 bytes for PE32 and 112 for PE32+.
  const std::uint64_t directory_count_at = wide ? 108 : 92;
  if (optional_size < directory_count_at + 4) throw PeError("optional header of " + std::to_string(optional_size) + " bytes is too small");
  std::uint32_t size_of_headers = bytes.u32(optional + 60, "optional header");
  // The wide base starts 4 bytes earlier and is 4 bytes longer, so both forms end at offset 32.
  // The fields read at 56 and 60 are thus in the same place in either.
  result.image_base_ = wide ? bytes.u64(optional + 24, "optional header") : bytes.u32(optional + 28, "optional header");
  result.size_of_image_ = bytes.u32(optional + 56, "optional header");
  result.size_of_headers_ = size_of_headers;
  std::uint32_t directory_count = bytes.u32(optional + directory_count_at, "optional header");
  result.entry_point_ = bytes.u32(optional + 16, "optional header");
  constexpr std::uint32_t kDirectoriesRead = 6;  // export, import, resource, exception, security, relocation
  std::vector<DataDirectory> directories(kDirectoriesRead);
  // The file may list fewer directories than are read here, or claim any larger number; the
  // smaller of the two counts decides.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(directory_count, kDirectoriesRead); ++i) {
    std::uint64_t at = directory_count_at + 4 + 8ull * i;
    // Directory 5 of a PE32 file lies at 92 + 4 + 40 = 136, so listing it takes an optional header
    // of at least 144 bytes.
    if (at + 8 > optional_size) throw PeError("data directory " + std::to_string(i) + " lies past the optional header");
    directories[i] = {bytes.u32(optional + at, "data directory"), bytes.u32(optional + at + 4, "data directory")};
  }

  // The section table starts where the stated optional header size ends, whatever the number of
  // directories.
  std::uint64_t table = optional + optional_size;
  bytes.require(table, 40ull * section_count, "section table");
  for (std::uint64_t i = 0; i < section_count; ++i) {
    std::uint64_t at = table + 40 * i;
    auto raw_name = bytes.slice(at, 8, "section name");
    PeSection section;
    // A name that fills all 8 bytes has no terminator; find then returns the end and all 8 are
    // kept.
    section.name.assign(raw_name.begin(), std::find(raw_name.begin(), raw_name.end(), 0));
    section.virtual_size = bytes.u32(at + 8, "section header");
    section.virtual_address = bytes.u32(at + 12, "section header");
    section.raw_size = bytes.u32(at + 16, "section header");
    section.raw_offset = bytes.u32(at + 20, "section header");
    section.characteristics = bytes.u32(at + 36, "section header");
    // read_image indexes the file without further checks on the strength of this one. A section
    // with no raw data may carry any offset, as nothing is read through it.
    if (section.raw_size != 0 && std::uint64_t{section.raw_offset} + section.raw_size > bytes.size()) {
      throw PeError("truncated: section " + section.name + " needs bytes " + hex(section.raw_offset) + ".." +
                    hex(std::uint64_t{section.raw_offset} + section.raw_size) + " but there are only " + hex(bytes.size()));
    }
    result.sections_.push_back(std::move(section));
  }

  Image image(bytes, result.sections_, size_of_headers);
  NameBudget names(bytes.size());
  read_exports(image, directories[0], names, result.exports_, result.export_library_name_);
  read_imports(image, directories[1], wide, names, result.imports_);
  if (directories[2].rva != 0) ResourceReader(image, directories[2], result.resources_).read();
  read_relocations(image, directories[5], result.relocations_);
  result.file_ = std::move(file);
  return result;
}

// The same rule as Image::find, for use once parsing is over. The two must change together, or an
// export's is_data would be judged by a different section than the one reported here.
const PeSection* PeFile::section_containing(std::uint32_t rva) const {
  for (const PeSection& section : sections_) {
    std::uint64_t extent = section.virtual_size != 0 ? section.virtual_size : section.raw_size;
    if (rva >= section.virtual_address && rva - section.virtual_address < extent) return &section;
  }
  return nullptr;
}

bool PeFile::read_image(std::uint32_t rva, std::span<std::uint8_t> out) const {
  std::uint64_t end = std::uint64_t{rva} + out.size();
  // A range that begins in the headers but runs past them fails this test and is then looked up as
  // section data.
  if (end <= size_of_headers_ && end <= file_.size()) {
    std::copy_n(file_.begin() + rva, out.size(), out.begin());
    return true;
  }
  // Only the section holding the first byte is considered, so a range that crosses into the next
  // section is refused even when the two adjoin. Every refusal comes before the first write,
  // leaving out untouched.
  const PeSection* section = section_containing(rva);
  if (section == nullptr) return false;
  std::uint64_t into = rva - section->virtual_address;
  std::uint64_t extent = section->virtual_size != 0 ? section->virtual_size : section->raw_size;
  if (into + out.size() > extent) return false;
  // Raw data beyond the virtual size is not mapped; bytes past the raw data read as zero.
  std::uint64_t raw = std::min<std::uint64_t>(section->raw_size, extent);
  // With a virtual size of 0x300 and a raw size of 0x200, 4 bytes from 0x1FE into the section are
  // two from the file and two zeros; 4 bytes from 0x2FE have been refused above.
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint64_t at = into + i;
    // The section table was checked against the file's size when it was read.
    out[i] = at < raw ? file_[section->raw_offset + at] : 0;
  }
  return true;
}

// The pointer leads into resources_, so it must not be used after this PeFile is destroyed or
// assigned to.
const PeResource* PeFile::find_resource(std::uint32_t type, std::uint32_t id) const {
  auto it = std::find_if(resources_.begin(), resources_.end(),
                         [&](const PeResource& r) { return r.type == type && r.id == id; });
  return it == resources_.end() ? nullptr : &*it;
}

// All three parts must match; there is no fallback to another language.
const PeResource* PeFile::find_resource(std::uint32_t type, std::uint32_t id, std::uint32_t language) const {
  auto it = std::find_if(resources_.begin(), resources_.end(),
                         [&](const PeResource& r) { return r.type == type && r.id == id && r.language == language; });
  return it == resources_.end() ? nullptr : &*it;
}
}  // namespace gaugehost
