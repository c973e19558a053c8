// The module check's inner parts, shared by its files (one per kind of
// record checked): bounds on every walk, the checked reads of records from
// the image, and the Checker that gathers findings.
#pragma once

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/record_layout.h"
#include "host/files/dib.h"
#include "host/files/pe_file.h"
#include "host/base/text.h"
#include "runtime/panel.h"

namespace gaugehost::check_detail {

namespace lay = record_layout;

// Bounds on walks through data read from the file: far beyond any real gauge,
// small enough that a corrupt file is answered at once.
inline constexpr int longest_chain = 64;
inline constexpr int most_followers = 16;
inline constexpr std::uint32_t longest_table = 4096;
inline constexpr int longest_mouse_list = 256;
inline constexpr std::size_t longest_gauge_name = 256;
inline constexpr std::uint32_t block_size = 256;  // resource ids each element owns
inline constexpr std::uint32_t first_block = 4352;
inline constexpr std::size_t most_findings = 100;

inline constexpr std::uint32_t background_id = 256;
inline constexpr std::uint32_t draw_flags = 0x83;
inline constexpr std::uint32_t click = 0x20000000;
inline constexpr std::uint32_t click_repeating = 0x20200000;

// A record's bytes as read from the image.
class Record {
 public:
  explicit Record(std::uint32_t size) : bytes_(size) {}
  std::span<std::uint8_t> bytes() { return bytes_; }

  std::uint32_t u32(std::uint32_t at) const {
    return static_cast<std::uint32_t>(bytes_.at(at)) | static_cast<std::uint32_t>(bytes_.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes_.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes_.at(at + 3)) << 24;
  }
  std::int32_t i32(std::uint32_t at) const { return static_cast<std::int32_t>(u32(at)); }
  double f64(std::uint32_t at) const {
    std::uint64_t bits = u32(at) | static_cast<std::uint64_t>(u32(at + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Pointers stored in the module's data are 32-bit addresses at its preferred base.
class Image {
 public:
  explicit Image(const PeFile& file) : file_(file) {}

  // The RVA of `length` bytes at `address`, or nothing when they leave the image.
  std::optional<std::uint32_t> rva(std::uint32_t address, std::uint64_t length) const {
    if (address < file_.image_base()) return std::nullopt;
    std::uint64_t rva = address - file_.image_base();
    if (rva + length > file_.size_of_image()) return std::nullopt;
    return static_cast<std::uint32_t>(rva);
  }

  std::uint32_t address_of_rva(std::uint32_t rva) const {
    return static_cast<std::uint32_t>(file_.image_base() + rva);
  }

  std::optional<Record> record_at_rva(std::uint32_t rva, std::uint32_t size) const {
    Record record(size);
    if (!file_.read_image(rva, record.bytes())) return std::nullopt;
    return record;
  }

  std::optional<Record> record(std::uint32_t address, std::uint32_t size) const {
    auto at = rva(address, size);
    if (!at) return std::nullopt;
    return record_at_rva(*at, size);
  }

  bool is_code(std::uint32_t address) const {
    auto at = rva(address, 1);
    const PeSection* section = at ? file_.section_containing(*at) : nullptr;
    return section != nullptr && section->executable();
  }

  // A NUL-terminated string of at most `longest` characters, or nothing.
  std::optional<std::string> c_string(std::uint32_t address, std::size_t longest) const {
    std::string text;
    std::array<std::uint8_t, 1> byte{};
    for (std::size_t i = 0; i <= longest; ++i) {
      if (address + i > UINT32_MAX) return std::nullopt;
      auto at = rva(static_cast<std::uint32_t>(address + i), 1);
      if (!at || !file_.read_image(*at, byte)) return std::nullopt;
      if (byte[0] == 0) return text;
      text.push_back(static_cast<char>(byte[0]));
    }
    return std::nullopt;
  }

 private:
  const PeFile& file_;
};

inline const char* kind_name(std::uint32_t type) {
  switch (type) {
    case 0: return "static";
    case 1: return "needle";
    case 4: return "icon";
    case 5: return "moving";
    default: return nullptr;
  }
}

class Checker {
 public:
  Checker(const PeFile& file, std::string gauge_name) : file_(file), image_(file), name_(std::move(gauge_name)) {}

  std::vector<std::string> run();

 private:
  struct Exported {
    std::uint32_t rva;
  };

  // The file as a whole (check_file.cpp).
  void finding(std::string text);
  // A function pointer the host calls: present and in the module's code.
  void code_pointer(std::uint32_t address, const std::string& what);
  void expect_zero(std::uint32_t value, const std::string& what);
  std::pair<std::optional<Exported>, std::optional<Exported>> check_exports();
  void check_imports();

  // Resources (check_bitmaps.cpp, check_version.cpp).
  // Every bitmap: US English, uncompressed, 24-bit or 8-bit with 256 colours.
  void check_bitmaps();
  // The bitmap with `id` in US English, when it is there and readable; a
  // finding naming `what` when it is missing.
  const Bitmap* bitmap(std::uint32_t id, const std::string& what);
  void check_version();

  // Module records (check_records.cpp).
  void check_import_table(Exported exported);
  // Returns the address of the gauge header, when there is one to follow.
  std::optional<std::uint32_t> check_linkage(Exported exported);
  void check_gauge(std::uint32_t address);

  // Elements (check_records.cpp).
  void check_chain(std::uint32_t address);
  // Checks one element; returns the address of its follower (0 at the end),
  // or nothing when the chain cannot be followed further.
  std::optional<std::uint32_t> check_element(int index, std::uint32_t address, std::map<std::uint32_t, int>& blocks);
  void check_failures(const std::string& label, std::uint32_t list);
  std::optional<std::uint32_t> follower(const std::string& label, std::uint32_t list);
  void check_needle(const std::string& label, std::uint32_t address);
  void check_icon(const std::string& label, std::uint32_t address, std::uint32_t resource);
  void check_moving(const std::string& label, std::uint32_t address, std::uint32_t resource);

  // Mouse areas (check_mouse.cpp).
  void check_mouse_list(std::uint32_t address);
  // Parent, end of parent and end of list: area 0, cursor -1, the rest 0.
  void check_plain_entry(const Record& entry, const std::string& what);
  void check_child(const Record& entry, int number);

  const PeFile& file_;
  Image image_;
  std::string name_;
  std::uint32_t header_address_ = 0;
  std::map<std::uint32_t, std::optional<Bitmap>> bitmaps_;  // US English bitmaps by id; nothing when unreadable
  std::vector<std::string> findings_;
};

}  // namespace gaugehost::check_detail
