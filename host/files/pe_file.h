// host/files: reading module files without running them: the PE reader
// (here, and the version record in version_info.cpp) and bitmap decoding
// (dib.h). Uses host/base, and the records' 32-bit layout from
// runtime/record_layout.h.
//
// Reads what the host needs from a module file: headers, sections, exports,
// imports, resources and the version record. Every offset and size taken from
// the file is checked before use; anything malformed or truncated is a PeError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace gaugehost {

struct PeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint16_t pe_machine_i386 = 0x14c;
inline constexpr std::uint32_t pe_section_executable = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
inline constexpr std::uint32_t resource_type_bitmap = 2;
inline constexpr std::uint32_t resource_type_version = 16;
inline constexpr std::uint32_t language_en_us = 1033;

struct PeSection {
  std::string name;  // up to 8 bytes as stored, trailing NULs removed
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_offset;
  std::uint32_t raw_size;
  std::uint32_t characteristics;

  bool executable() const { return (characteristics & pe_section_executable) != 0; }
};

struct PeExport {
  std::string name;  // empty for an export by ordinal only
  std::uint32_t ordinal;
  std::uint32_t rva;
  bool is_data;           // the address lies in a section that is not executable
  std::string forwarder;  // "LIB.Function" for a forwarded export, else empty
};

struct PeImport {
  std::string library;   // as written in the file, e.g. "KERNEL32.dll"
  std::string function;  // the name, or "#<ordinal>" for an import by ordinal
  std::uint32_t slot_rva = 0;  // the address slot the loader fills with the function's address
};

// One entry of the base relocation table: a place whose contents assume the
// preferred image base.
struct PeRelocation {
  std::uint32_t rva;
  std::uint8_t type;  // 3: a 32-bit address (HIGHLOW); 0: padding
};

// One leaf of the resource tree. Entries whose type, id or language is a
// name rather than a number are skipped: this project's modules use numbers only.
struct PeResource {
  std::uint32_t type;
  std::uint32_t id;
  std::uint32_t language;
  std::vector<std::uint8_t> bytes;
};

class PeFile {
 public:
  // Throws PeError naming the path when the file cannot be read or is malformed.
  static PeFile read(const std::filesystem::path& path);
  static PeFile parse(std::vector<std::uint8_t> bytes);

  std::uint16_t machine() const { return machine_; }
  // Where the image prefers to be mapped; the absolute addresses stored in its
  // data assume this base.
  std::uint64_t image_base() const { return image_base_; }
  std::uint32_t size_of_image() const { return size_of_image_; }
  std::uint32_t size_of_headers() const { return size_of_headers_; }
  std::size_t file_size() const { return file_.size(); }
  // The library entry's RVA; 0 for none.
  std::uint32_t entry_point() const { return entry_point_; }
  bool is_pe32() const { return optional_magic_ == 0x10b; }
  bool is_dll() const { return (characteristics_ & 0x2000) != 0; }  // IMAGE_FILE_DLL

  const std::vector<PeSection>& sections() const { return sections_; }
  // The section whose virtual range holds `rva`, or nullptr.
  const PeSection* section_containing(std::uint32_t rva) const;

  // In ordinal order.
  const std::vector<PeExport>& exports() const { return exports_; }
  const std::string& export_library_name() const { return export_library_name_; }
  // In the order of the file's import table.
  const std::vector<PeImport>& imports() const { return imports_; }
  // The base relocations, in table order, padding left out.
  const std::vector<PeRelocation>& relocations() const { return relocations_; }
  // Whether the file was linked without relocations (IMAGE_FILE_RELOCS_STRIPPED).
  bool relocations_stripped() const { return (characteristics_ & 0x0001) != 0; }

  const std::vector<PeResource>& resources() const { return resources_; }
  // The first language found for (type, id), or nullptr.
  const PeResource* find_resource(std::uint32_t type, std::uint32_t id) const;
  const PeResource* find_resource(std::uint32_t type, std::uint32_t id, std::uint32_t language) const;

  // Copies out.size() bytes of the image as the loader maps it: the headers,
  // then each section's raw data, zero-filled up to its virtual size. False
  // when any of the bytes lies outside the headers and every section.
  bool read_image(std::uint32_t rva, std::span<std::uint8_t> out) const;

 private:
  std::uint16_t machine_ = 0;
  std::uint16_t characteristics_ = 0;
  std::uint16_t optional_magic_ = 0;
  std::uint64_t image_base_ = 0;
  std::uint32_t size_of_image_ = 0;
  std::uint32_t size_of_headers_ = 0;
  std::uint32_t entry_point_ = 0;
  std::vector<std::uint8_t> file_;
  std::vector<PeSection> sections_;
  std::vector<PeExport> exports_;
  std::string export_library_name_;
  std::vector<PeImport> imports_;
  std::vector<PeRelocation> relocations_;
  std::vector<PeResource> resources_;
};

// Four 16-bit parts, most significant first, as in "1.2.3.4".
struct FourPartVersion {
  std::uint16_t major = 0, minor = 0, build = 0, revision = 0;

  friend bool operator==(const FourPartVersion&, const FourPartVersion&) = default;
  std::string to_string() const;
};

struct Translation {
  std::uint16_t language;
  std::uint16_t code_page;

  friend bool operator==(const Translation&, const Translation&) = default;
};

// The contents of a version resource (type 16).
struct VersionInfo {
  std::uint32_t struct_version = 0;
  FourPartVersion file_version;
  FourPartVersion product_version;
  std::uint32_t flags_mask = 0;
  std::uint32_t flags = 0;
  std::uint32_t os = 0;
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  std::uint64_t date = 0;
  // Table key such as "040904B0" -> name -> value, in UTF-8 without trailing NULs.
  std::map<std::string, std::map<std::string, std::string>> string_tables;
  std::vector<Translation> translations;
};

// Throws PeError when the record is malformed or truncated.
VersionInfo parse_version_info(std::span<const std::uint8_t> bytes);

}  // namespace gaugehost
